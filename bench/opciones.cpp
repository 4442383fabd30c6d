#include "opciones.h"

#include "comun.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void uso() {
    std::fputs("usage: banco --programs DIR --floors DIR --data DIR --tmp DIR\n"
               "             [--quick] [--server] [--pairs N] [--duration S] [--no-instructions]\n"
               "             [--lighttpd-config SCRIPT]\n",
               stderr);
    std::exit(2);
}

} // namespace

Opciones lee_opciones(int argc, char **argv) {
    Opciones o;
    bool pares_dados = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) {
                uso();
            }
            return argv[++i];
        };
        if (a == "--programs") {
            o.programas = valor();
        } else if (a == "--floors") {
            o.suelos = valor();
        } else if (a == "--data") {
            o.datos = valor();
        } else if (a == "--tmp") {
            o.temporal = valor();
        } else if (a == "--lighttpd-config") {
            o.configura = valor();
        } else if (a == "--quick") {
            o.rapido = true;
        } else if (a == "--server") {
            o.servidor = true;
        } else if (a == "--no-instructions") {
            o.instrucciones = false;
        } else if (a == "--pairs") {
            o.pares = std::atoi(valor().c_str());
            pares_dados = true;
        } else if (a == "--duration") {
            o.duracion = std::atof(valor().c_str());
        } else {
            uso();
        }
    }
    if (o.programas.empty() || o.suelos.empty() || o.datos.empty() || o.temporal.empty()) {
        uso();
    }
    if (o.rapido && !pares_dados) {
        o.pares = 8;
    }
    if (o.rapido) {
        o.duracion = std::min(o.duracion, 1.0);
    }
    if (o.pares < 1 || o.pares > 100000 || o.duracion <= 0 || o.duracion > 600) {
        muere("pairs must be 1 to 100000 and duration 0 to 600 seconds");
    }
    return o;
}
