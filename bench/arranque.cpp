#include "arranque.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// --- Checks -----------------------------------------------------------------

void comprueba_programa(const Caso &c, const Corrida &r) {
    if (r.estado != 0) {
        muere("%s (%s) exited with status %d", c.programa, c.peticion, r.estado);
    }
    if (r.principio.compare(0, largo_cabecera, cabecera) != 0) {
        muere("%s (%s) did not start with the CGI header", c.programa, c.peticion);
    }
    if (!termina_en(r.final, "</html>\n")) {
        muere("%s (%s) did not end its page", c.programa, c.peticion);
    }
    if (r.principio.find(c.exito) == std::string::npos) {
        muere("%s (%s): the page lacks \"%s\"", c.programa, c.peticion, c.exito);
    }
}

void comprueba_suelo(const char *nombre, const Corrida &r) {
    if (r.estado != 0 || r.principio != cabecera) {
        muere("the floor %s failed (status %d): is the data directory writable?", nombre, r.estado);
    }
}

// --- Instruction counts -------------------------------------------------------

// Instructions of one run under callgrind, or -1 when it cannot count them.
long long instrucciones(const std::string &valgrind, Orden o, const Opciones &op) {
    if (valgrind.empty()) {
        return -1;
    }
    std::string salida = op.temporal + "/callgrind.out";
    unlink(salida.c_str());
    std::vector<std::string> args = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + salida,
                                     "-q"};
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.args = args;
    o.prepara();
    Corrida r = corre(o);
    if (r.estado != 0) {
        muere("callgrind failed on %s (status %d)", args[4].c_str(), r.estado);
    }
    std::string datos = lee_archivo(salida);
    std::size_t p = datos.find("\nsummary:");
    if (p == std::string::npos) {
        muere("no summary in %s", salida.c_str());
    }
    return std::atoll(datos.c_str() + p + 9);
}

std::string cifra_instrucciones(long long n) {
    if (n < 0) {
        return "n/a";
    }
    char b[32];
    std::snprintf(b, sizeof b, "%lld", n);
    return b;
}

std::string suelo_de(const Caso &c, const Opciones &op) {
    return op.suelos + "/" + nombre_suelo(c.suelo);
}

} // namespace

std::vector<Fila> mide_arranque(const std::vector<Caso> &todos, const Opciones &op,
                                const std::string &valgrind) {
    std::vector<Fila> filas;
    std::string entradas = op.temporal + "/entradas";
    crea_directorio(entradas);
    int calentamiento = op.rapido ? 2 : 10;
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        Fila f;
        f.caso = &c;
        std::string ruta = op.programas + "/" + c.programa;
        if (!es_ejecutable(ruta)) {
            filas.push_back(f);
            continue;
        }
        f.construido = true;
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        if (c.lee_cuerpo) {
            a.entrada = entradas + "/" + std::to_string(k);
            escribe_archivo(a.entrada, c.cuerpo);
        }
        a.prepara();
        Orden b = a;
        b.args = {suelo_de(c, op)};
        b.prepara();
        if (!es_ejecutable(b.args[0])) {
            muere("the floor %s is not built", b.args[0].c_str());
        }
        for (int i = 0; i < calentamiento; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (i == 0) {
                comprueba_programa(c, ra);
                comprueba_suelo(b.args[0].c_str(), rb);
                f.pagina = ra.principio.substr(largo_cabecera);
            }
        }
        std::vector<double> ta, tb, razones, ma, mb, fa, fb;
        for (int i = 0; i < op.pares; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || rb.estado != 0) {
                muere("%s (%s) failed during the runs", c.programa, c.peticion);
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            razones.push_back(ra.ms / rb.ms);
            ma.push_back(static_cast<double>(ra.rss_kib));
            mb.push_back(static_cast<double>(rb.rss_kib));
            fa.push_back(static_cast<double>(ra.fallos));
            fb.push_back(static_cast<double>(rb.fallos));
        }
        f.ms = mediana(ta);
        f.ms_suelo = mediana(tb);
        f.razon = mediana(razones);
        // The resident pages of a program's image depend on which of them the
        // page cache holds at the time, so one run can read high or low.
        f.rss = static_cast<long>(mediana(ma));
        f.rss_suelo = static_cast<long>(mediana(mb));
        f.fallos = static_cast<long>(mediana(fa));
        f.fallos_suelo = static_cast<long>(mediana(fb));
        if (op.instrucciones) {
            f.ins = instrucciones(valgrind, a, op);
            f.ins_suelo = instrucciones(valgrind, b, op);
        }
        filas.push_back(f);
    }
    return filas;
}

void tabla_arranque(const std::vector<Fila> &filas, const Opciones &op, long ruido) {
    std::printf("## Start-up against the floor\n\n");
    std::printf("%d pairs per request, program and floor alternately; times are medians, the ratio "
                "is the median of the pair ratios. Peak RSS is the median of what wait4 reports "
                "(a child forked from the benchmark and exiting at once reports %ld KiB).\n\n",
                op.pares, ruido);
    std::printf("| program | request | program ms | floor | floor ms | ratio | peak RSS KiB "
                "| floor RSS KiB | RSS over floor KiB | page faults | floor page faults "
                "| instructions | floor instructions |%s\n",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
                op.rapido ? "" : "---|");
    for (const Fila &f : filas) {
        const Caso &c = *f.caso;
        const char *suelo = nombre_suelo(c.suelo);
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | | | | | | | |%s\n", c.programa,
                        c.peticion, suelo, op.rapido ? "" : " |");
            continue;
        }
        std::printf(
            "| %s | %s | %.3f | %s | %.3f | %.3f | %ld | %ld | %+ld | %ld | %ld | %s | %s |",
            c.programa, c.peticion, f.ms, suelo, f.ms_suelo, f.razon, f.rss, f.rss_suelo,
            f.rss - f.rss_suelo, f.fallos, f.fallos_suelo, cifra_instrucciones(f.ins).c_str(),
            cifra_instrucciones(f.ins_suelo).c_str());
        if (!op.rapido) {
            bool bien = f.razon <= 1.10 && f.rss - f.rss_suelo <= 256;
            std::printf(" %s |", bien ? "yes" : "no");
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (const Fila &f : filas) {
        if (f.construido && (f.rss <= ruido || f.rss_suelo <= ruido)) {
            std::printf(
                "Peak RSS figures at or below %ld KiB are what a forked child inherits from the "
                "benchmark, not the program's own.\n\n",
                ruido);
            break;
        }
    }
}
