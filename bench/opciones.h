// The command line of the benchmark driver.
#pragma once

#include <string>

// A set of the six programs and the two floors, built alike in one
// directory: on one C library, static or static-PIE.
struct Conjunto {
    const char *nombre; // in the tables
    std::string dir;    // "" when the build made no such set
    bool construido() const { return !dir.empty(); }
    std::string ruta(const char *programa) const { return dir + "/" + programa; }
};

struct Opciones {
    Conjunto musl{"musl", ""};
    Conjunto glibc{"glibc", ""};
    Conjunto pie{"musl static-PIE", ""};
    // The build's set once more, built without confinement.
    Conjunto sin_confinar{"unconfined", ""};
    std::string datos;    // the data directory of every set, named to its programs
    std::string temporal; // inputs, configurations, logs
    std::string lanzador; // the project's server runner, for --server
    int pares = 200;
    bool rapido = false;
    bool servidor = false;
    bool instrucciones = true;
    bool picos = true;      // peak RSS from runs under ptrace
    bool almacenes = false; // only the store programs' rows
    double duracion = 1;    // seconds of each wrk run

    // The set the goals are measured on: musl, what ships, or glibc in a
    // build without musl (the sanitizer build's).
    const Conjunto &principal() const { return musl.construido() ? musl : glibc; }
    // The glibc set shown beside musl's, or null.
    const Conjunto *al_lado() const {
        return musl.construido() && glibc.construido() ? &glibc : nullptr;
    }
};

// Reads the options; prints the usage and exits with status 2 on a wrong one.
Opciones lee_opciones(int argc, char **argv);
