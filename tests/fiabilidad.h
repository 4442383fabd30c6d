// What the reliability tests of the store programs share: for each program,
// a request that stores when it can, what the data file then holds, and the
// paragraphs and exit status of success and of a storage failure.
#pragma once

#include "almacen.h"

#include <ostream>
#include <regex>
#include <string>
#include <vector>

struct Almacenamiento {
    const Programa *programa;
    std::string cuerpo;    // a request that stores when it can
    std::string contenido; // what the data file then holds
    std::string exito;     // the success paragraph
    std::string fallo;     // the storage error paragraph
    int estado_fallo;      // exit status after a storage failure
    bool lee_sin_archivo;  // whether the body is read when the file cannot be created
};

inline void PrintTo(const Almacenamiento &a, std::ostream *os) {
    *os << a.programa->nombre;
}

extern const std::vector<Almacenamiento> almacenamientos;

// The request of a, with its declared length.
Peticion pide(const Almacenamiento &a);

// A test name from a program's name: guardacrudo.
std::string sin_guiones(std::string nombre);

// The path of a's data file.
std::string ruta_de(const Almacenamiento &a);

// The temporary file a store of a creates beside its data file, by its name:
// the data file's name, a dot and six characters.
std::regex temporal_de(const Almacenamiento &a);

// The page of a run of a that ends with the paragraph.
std::string pagina(const Almacenamiento &a, const std::string &parrafo);
