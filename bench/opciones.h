// The command line of the benchmark driver.
#pragma once

#include <string>

struct Opciones {
    std::string programas; // the six programs
    std::string suelos;    // suelo and suelo-almacen
    std::string datos;     // the data directory compiled into both
    std::string temporal;  // inputs, configurations, logs
    std::string configura; // the project's lighttpd configuration generator
    int pares = 200;
    bool rapido = false;
    bool servidor = false;
    bool instrucciones = true;
    double duracion = 1; // seconds of each wrk run
};

// Reads the options; prints the usage and exits with status 2 on a wrong one.
Opciones lee_opciones(int argc, char **argv);
