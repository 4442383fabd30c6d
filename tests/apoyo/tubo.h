// Runs a CGI program with a pipe on its standard input, as a web server
// feeds it a body, or with standard input closed, under a hang guard: a
// program that is still running after the time bound is killed and the run
// reported as hung. The bound only catches hangs; nothing here measures time.
// What the program left unread in the pipe is read back once it has ended.
// Its standard output is a regular file, or a pipe of its own read only once
// the whole input is in.
#pragma once

#include "proceso.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class Entrada {
    tubo_cerrado, // the pipe ends after the bytes: end of input
    tubo_abierto, // the pipe stays open after the bytes, as a slow client's
    cerrada,      // descriptor 0 closed before exec
};

struct EnTubo {
    std::vector<std::string> entorno;
    std::vector<std::string> argumentos; // empty: just the program's path
    std::string entrada;                 // the bytes written into the pipe
    Entrada modo = Entrada::tubo_cerrado;
    std::function<void()> en_hijo;      // run in the child right before exec
    std::function<void(pid_t)> durante; // run while the program runs, once its input is written
    int limite = 30;                    // seconds before the program counts as hung
    int goteo_ms = 0; // above 0: the input goes in a byte at a time, this far apart
    // Standard output a pipe, read only once the whole input is in, as by a
    // server that writes the whole body before it reads any of the page.
    bool salida_en_tubo = false;
    // With salida_en_tubo, a socket pair instead of a pipe, as a server that
    // hands the program its connection.
    bool enchufe = false;
    // With salida_en_tubo, a pseudo-terminal in raw mode instead, as a page
    // written to a terminal.
    bool terminal = false;
};

struct Final {
    Resultado r;             // leido is not known for a pipe: -1
    bool colgado = false;    // killed by the hang guard
    std::string resto;       // what the program left in the pipe
    std::size_t escrito = 0; // how much of the input went into the pipe
};

Final ejecuta_en_tubo(const std::string &ruta, const EnTubo &peticion);
