// What the tests of the three store programs share: a fresh data directory
// holding a previous data file, the request, and the check of one run
// against the exact page, data file and exit status.
#pragma once

#include "nombres.h"
#include "paginas.h"
#include "proceso.h"

#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The content each test leaves in the data file before the request, so that
// "untouched" can be checked byte for byte.
inline const std::string previo = "contenido previo\n";

struct Caso {
    const char *nombre;
    std::optional<std::string> longitud; // CONTENT_LENGTH; none: unset
    std::string cuerpo;                  // standard input
    std::string parrafo;                 // what the page holds between head and tail
    std::optional<std::string> archivo;  // the data file after; none: as it was
    int estado = 0;
};

// Keeps CTest's names short: a case shows as its name.
inline void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

Peticion pide_cuerpo(const std::optional<std::string> &longitud, const std::string &cuerpo);

// The data directory emptied, writable by anyone, with only the previous file.
void prepara_datos(const Programa &p);

// The names in the data directory, to see that no temporary file is left.
std::vector<std::string> archivos_de_datos();

// Runs the program and checks page, standard error, exit status, data file
// and that exactly the declared body was taken from standard input.
void comprueba(const Programa &p, const Caso &c, const Peticion &peticion);

// For each store program: a request that stores when it can, what the data
// file then holds, and the exit status of a storage failure.
struct Almacenamiento {
    const Programa *programa;
    std::string cuerpo;    // a request that stores when it can
    std::string contenido; // what the data file then holds
    int estado_fallo;      // exit status after a storage failure
};

inline void PrintTo(const Almacenamiento &a, std::ostream *os) {
    *os << a.programa->nombre;
}

inline std::string nombre_de(const Almacenamiento &a) {
    return sin_guiones(a.programa->nombre);
}

extern const std::vector<Almacenamiento> almacenamientos;

// The request of a, with its declared length.
Peticion pide(const Almacenamiento &a);

// The start of the one line a store writes on standard error when it fails,
// up to its step and its reason ("guarda-campo: /data/datos3.txt: "), or the
// whole of errores when that is not one such line.
std::string linea_de_fallo(const std::string &errores);

// The step and the reason of that line ("fsync: Input/output error"), or the
// whole of errores when that is not one such line.
std::string paso_y_razon(const std::string &errores);

// The path of a's data file.
std::string ruta_de(const Almacenamiento &a);

// The page of a run of a that stored, and that of one that could not.
std::string pagina_de_exito(const Almacenamiento &a);
std::string pagina_de_fallo(const Almacenamiento &a);
