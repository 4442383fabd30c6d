#include "caudal.h"

#include "archivos.h"
#include "casos.h"
#include "comun.h"
#include "corrida.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

// --- Scripts a user would otherwise write -------------------------------------

void mide_guiones(const Opciones &op) {
    struct Guion {
        const char *lenguaje;
        const char *interprete;
        const char *texto;
    };
    const Guion guiones[] = {
        {"POSIX shell", "sh", "printf 'Content-Type:text/html\\n\\n'\n"},
        {"Perl", "perl", "print \"Content-Type:text/html\\n\\n\";\n"},
        {"Python", "python3", "import sys\nsys.stdout.write(\"Content-Type:text/html\\n\\n\")\n"},
    };
    int pares = std::max(10, op.pares / 4);
    std::printf("## The same header from a script\n\n");
    std::printf("%d pairs each against the start-up floor.\n\n", pares);
    std::printf("| script | script ms | floor ms | ratio |\n|---|---:|---:|---:|\n");
    for (const Guion &g : guiones) {
        // Where a script's first line names them.
        std::string interprete;
        for (const char *dir : {"/usr/bin/", "/bin/"}) {
            if (interprete.empty() && es_ejecutable(dir + std::string(g.interprete))) {
                interprete = dir + std::string(g.interprete);
            }
        }
        if (interprete.empty()) {
            std::printf("| %s | not installed | | |\n", g.lenguaje);
            continue;
        }
        std::string ruta = op.temporal + "/guion-" + g.interprete;
        escribe_archivo(ruta, "#!" + interprete + "\n" + g.texto);
        chmod(ruta.c_str(), 0755);
        Caso c{"guion", "", false, "", "", Suelo::arranque, "", false};
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        a.prepara();
        Orden b = a;
        b.args = {op.suelos + "/suelo"};
        b.prepara();
        std::vector<double> ta, tb, razones;
        for (int i = 0; i < pares + 2; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || ra.principio != cabecera) {
                muere("the %s script failed", g.lenguaje);
            }
            if (i < 2) {
                continue;
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            razones.push_back(ra.ms / rb.ms);
        }
        std::printf("| %s | %.3f | %.3f | %.1f |\n", g.lenguaje, mediana(ta), mediana(tb),
                    mediana(razones));
    }
    std::printf("\n");
}

// --- volcado-peticion on large inputs -----------------------------------------

namespace {

// A deterministic text of n bytes: words, line feeds and, now and then, a
// character the page must escape.
void crea_entrada(const std::string &ruta, std::uint64_t n) {
    struct stat st {};
    if (stat(ruta.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == n) {
        return;
    }
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) {
        muere("cannot write %s", ruta.c_str());
    }
    std::uint32_t x = 12345;
    char b[65536];
    std::uint64_t escrito = 0;
    while (escrito < n) {
        std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, n - escrito));
        for (std::size_t i = 0; i < m; ++i) {
            x = x * 1103515245 + 12345;
            unsigned r = (x >> 16) % 100;
            b[i] = r == 0   ? "&<>\"'"[(x >> 8) % 5]
                   : r < 15 ? ' '
                   : r < 17 ? '\n'
                            : static_cast<char>('a' + r % 26);
        }
        if (std::fwrite(b, 1, m, f) != m) {
            muere("cannot write %s", ruta.c_str());
        }
        escrito += m;
    }
    if (std::fclose(f) != 0) {
        muere("cannot write %s", ruta.c_str());
    }
}

} // namespace

void mide_volcado(const Opciones &op) {
    std::string ruta = op.programas + "/volcado-peticion";
    std::printf("## volcado-peticion on large inputs, beside cat\n\n");
    if (!es_ejecutable(ruta)) {
        std::printf("volcado-peticion: not built\n\n");
        return;
    }
    std::string cat = busca_en_path("cat");
    if (cat.empty()) {
        muere("cat not found");
    }
    std::vector<std::uint64_t> tamanos =
        op.rapido ? std::vector<std::uint64_t>{1, 2, 4} : std::vector<std::uint64_t>{1, 10, 100};
    int veces = op.rapido ? 2 : 5;
    std::printf(
        "Standard input from a file of the size shown (1 MB = 10^6 bytes), output to a pipe "
        "that the benchmark drains; medians of %d runs each, alternately.\n\n",
        veces);
    std::printf(
        "| input MB | volcado-peticion ms | MB/s | ms per MB | peak RSS KiB | cat ms | cat MB/s | "
        "cat peak RSS KiB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double primero_ms_mb = 0, ultimo_ms_mb = 0;
    long primero_rss = 0, ultimo_rss = 0;
    for (std::size_t k = 0; k < tamanos.size(); ++k) {
        std::uint64_t bytes = tamanos[k] * 1000000;
        std::string entrada = op.temporal + "/entrada-" + std::to_string(tamanos[k]) + "MB";
        crea_entrada(entrada, bytes);
        Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        a.entorno.push_back("CONTENT_LENGTH=" + std::to_string(bytes));
        a.entrada = entrada;
        a.prepara();
        Orden b = a;
        b.args = {cat};
        b.prepara();
        std::vector<double> ta, tb;
        long rss = 0, rss_cat = 0;
        for (int i = 0; i < veces; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || !termina_en(ra.final, "</pre>\n</body>\n</html>\n") ||
                ra.bytes < bytes) {
                muere("volcado-peticion failed on %" PRIu64 " MB", tamanos[k]);
            }
            if (rb.estado != 0 || rb.bytes != bytes) {
                muere("cat failed on %" PRIu64 " MB", tamanos[k]);
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            rss = std::max(rss, ra.rss_kib);
            rss_cat = std::max(rss_cat, rb.rss_kib);
        }
        double ms = mediana(ta), ms_cat = mediana(tb);
        double mb = static_cast<double>(tamanos[k]);
        std::printf("| %" PRIu64 " | %.1f | %.0f | %.2f | %ld | %.1f | %.0f | %ld |\n", tamanos[k],
                    ms, mb / (ms / 1000), ms / mb, rss, ms_cat, mb / (ms_cat / 1000), rss_cat);
        if (k == 0) {
            primero_ms_mb = ms / mb;
            primero_rss = rss;
        }
        ultimo_ms_mb = ms / mb;
        ultimo_rss = rss;
    }
    std::printf("\nTime per MB at %" PRIu64 " MB is %.2f times that at %" PRIu64
                " MB (1.00 is linear); peak RSS goes from %ld to %ld KiB.\n\n",
                tamanos.back(), ultimo_ms_mb / primero_ms_mb, tamanos.front(), primero_rss,
                ultimo_rss);
}
