// Runs a CGI program as a real process, as a web server would: a crafted
// environment and argument vector, standard input from a regular file, and
// standard output and error captured whole. The routines it is built on,
// shared with the benchmark, come with it.
#pragma once

#include "archivos.h"
#include "lanza.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Peticion {
    std::vector<std::string> entorno;    // exactly the environment the program gets
    std::string entrada;                 // the bytes on its standard input
    std::vector<std::string> argumentos; // empty: just the program's path
    std::function<void()> en_hijo;       // run in the child right before exec
    bool sin_argumentos = false;         // true: an argument vector with no entry at all
    std::string archivo_entrada;         // set: standard input is this file, not entrada
};

struct Resultado {
    std::string pagina;  // standard output
    std::string errores; // standard error
    int estado = -1;     // exit status, or 128 + signal
    off_t leido = -1;    // offset of standard input at exit: what was read of it
    // Peak resident set of the child in KiB, as wait4 reports it. It includes
    // what the child shared with the test process right after fork, so it is
    // for comparing runs, not the program's own footprint.
    long memoria = -1;
};

// The path of a program of the test build: of its own set, or of the set
// in CGI_PRUEBA_PROGRAMAS when that is set (the glibc programs).
std::string programa(const std::string &nombre);

// The data directory of the tests, and the FORMULARIOS_DATOS=... entry that
// hands it to the store programs: every test that runs a store puts it in
// the environment it builds, so that no test depends on the directory the
// programs were compiled with.
std::string datos();
std::string variable_datos();

Resultado ejecuta(const std::string &ruta, const Peticion &peticion);

// The length of the body entorno declares: CONTENT_LENGTH as the C library's
// sscanf("%ld") reads it; -1 when it is unset, no number or negative.
long long declarado(const std::vector<std::string> &entorno);

// What a program must take of its standard input, disponible bytes long: the
// declared body, as far as it arrived, and no more than the 1 MiB a program
// reads of a body it has no use for.
off_t consumido(const std::vector<std::string> &entorno, std::size_t disponible);
inline off_t consumido(const Peticion &p) {
    return consumido(p.entorno, p.entrada.size());
}

// A building block of the runners of programs: an anonymous regular file in
// /tmp, so that its offset can be read back.
int archivo_anonimo();
