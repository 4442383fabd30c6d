// Start-up against the floor: each request run in pairs with its floor, every
// run checked, and the table of medians, memory, page faults and instruction
// counts.
#pragma once

#include "casos.h"
#include "opciones.h"

#include <string>
#include <vector>

struct Fila {
    const Caso *caso;
    bool construido = false;
    double ms = 0, ms_suelo = 0, razon = 0;
    long rss = 0, rss_suelo = 0;
    long fallos = 0, fallos_suelo = 0;
    long long ins = -1, ins_suelo = -1;
    std::string pagina; // the page body, for the static file of the same size
};

// One row per request; valgrind, when not "", counts the instructions.
std::vector<Fila> mide_arranque(const std::vector<Caso> &todos, const Opciones &op,
                                const std::string &valgrind);

// ruido: what ruido_memoria reports.
void tabla_arranque(const std::vector<Fila> &filas, const Opciones &op, long ruido);
