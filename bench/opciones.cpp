/*
 * Builds the benchmark's options in one pass over argv, where a repeated option overwrites its
 * earlier value, and then checks the result as a whole. Defaults that depend on other options wait
 * until after the loop, so the order of the arguments does not matter. A malformed or incomplete
 * command line ends with the usage text and status 2, a number out of range with muere.
 */
#include "opciones.h"

#include "comun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void uso() {
    std::fputs("usage: banco [--musl DIR] [--glibc DIR] [--musl-pie DIR] [--unconfined DIR]\n"
               "             --data DIR --tmp DIR\n"
               "             [--quick] [--server] [--pairs N] [--duration S] [--no-instructions]\n"
               "             [--no-peak] [--stores] [--runner SCRIPT]\n"
               "Each DIR holds the six programs and the two floors of one set; musl or glibc\n"
               "must be given.\n",
               stderr);
    std::exit(2);
}

} // namespace

Opciones lee_opciones(int argc, char **argv) {
    Opciones o;
    bool pares_dados = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value, so the loop does not read it as an option; the next argument
        // is taken even if it begins with "--".
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) {
                uso();
            }
            return argv[++i];
        };
        if (a == "--musl") {
            o.musl.dir = valor();
        } else if (a == "--glibc") {
            o.glibc.dir = valor();
        } else if (a == "--musl-pie") {
            o.pie.dir = valor();
        } else if (a == "--unconfined") {
            o.sin_confinar.dir = valor();
        } else if (a == "--data") {
            o.datos = valor();
        } else if (a == "--tmp") {
            o.temporal = valor();
        } else if (a == "--runner") {
            o.lanzador = valor();
        } else if (a == "--quick") {
            o.rapido = true;
        } else if (a == "--server") {
            o.servidor = true;
        } else if (a == "--no-instructions") {
            o.instrucciones = false;
        } else if (a == "--no-peak") {
            o.picos = false;
        } else if (a == "--stores") {
            o.almacenes = true;
        } else if (a == "--pairs") {
            o.pares = std::atoi(valor().c_str());
            pares_dados = true;
        } else if (a == "--duration") {
            o.duracion = std::atof(valor().c_str());
        } else {
            uso();
        }
    }
    if (!o.principal().construido() || o.datos.empty() || o.temporal.empty()) {
        uso();
    }
    // An explicit count wins: "--quick --pairs 50" keeps 50 in either order.
    if (o.rapido && !pares_dados) {
        o.pares = 8;
    }
    // A cap, even on a given duration: 30 becomes 1, 0.5 stays.
    if (o.rapido) {
        o.duracion = std::min(o.duracion, 1.0);
    }
    // Text without a leading number reads as 0 and is refused here.
    if (o.pares < 1 || o.pares > 100000 || o.duracion <= 0 || o.duracion > 600) {
        muere("pairs must be 1 to 100000 and duration 0 to 600 seconds");
    }
    return o;
}
