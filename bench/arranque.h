// Start-up against the floor: each request run in pairs with its floor, on
// the musl set and beside it the glibc one, every run checked; the tables of
// medians, memory, page faults and instruction counts, and that of musl's
// static against its static-PIE programs.
#pragma once

#include "casos.h"
#include "opciones.h"

#include <string>
#include <vector>

// What one set gave on one request: its program against its floor.
struct Medida {
    double ms = 0, ms_suelo = 0, razon = 0; // medians; razon that of the pair ratios
    long pico = 0, pico_suelo = 0;          // peak RSS of the image, KiB
    long fallos = 0, fallos_suelo = 0;      // page faults
    long long ins = -1, ins_suelo = -1;     // instructions, -1 when not counted
    // Against the floor with no C library, when it is built: -1 otherwise.
    double ms_sin_libc = -1, razon_sin_libc = -1;
};

struct Fila {
    const Caso *caso;
    bool construido = false;
    Medida principal;      // on op.principal()
    bool hay_otro = false; // op.al_lado() was measured too
    Medida otro;
    double razon_libc = 0;       // the program on musl against on glibc, paired
    double razon_libc_suelo = 0; // the same for the floors
    std::string pagina;          // the page body, for the static file of the same size
};

// One row per request; valgrind, when not "", counts the instructions.
std::vector<Fila> mide_arranque(const std::vector<Caso> &todos, const Opciones &op,
                                const std::string &valgrind);

void tabla_arranque(const std::vector<Fila> &filas, const Opciones &op);

// musl against glibc, when the glibc set was measured beside.
void tabla_libc(const std::vector<Fila> &filas, const Opciones &op);

// The static programs and floors against their static-PIE builds, on the
// typical requests, when op.pie is built.
void mide_pie(const std::vector<Caso> &todos, const Opciones &op, const std::string &valgrind);

// The confined programs against the same built without confinement, on the
// typical requests, when op.sin_confinar is built; the programs that store
// nothing against the floor with no C library as well.
void mide_confinamiento(const std::vector<Caso> &todos, const Opciones &op);
// Each store's typical request in an empty data directory against one with
// 100,000 other files, and against its floor, on tmpfs and on the build's
// disk.
void mide_directorio(const std::vector<Caso> &todos, const Opciones &op);
