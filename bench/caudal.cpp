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
        b.args = {op.principal().ruta("suelo")};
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

// volcado-peticion's whole page: the header, and the block's end at the end.
void comprueba_volcado(const Corrida &r, const Orden &o, std::uint64_t mb, std::uint64_t bytes) {
    if (r.estado != 0 || r.principio.compare(0, largo_cabecera, cabecera) != 0 ||
        !termina_en(r.final, "</pre>\n</body>\n</html>\n") || r.bytes < bytes) {
        muere("%s failed on %" PRIu64 " MB (status %d, %" PRIu64 " bytes)", o.argv[0], mb, r.estado,
              r.bytes);
    }
}

// The dump on the set s for one input, through a pipe.
Orden volcado(const Conjunto &s, const std::string &entrada, std::uint64_t bytes) {
    Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
    Orden o;
    o.args = {s.ruta("volcado-peticion")};
    o.entorno = entorno_cgi(c, o.args[0], bytes);
    o.entrada = entrada;
    o.por_tubo = true;
    o.prepara();
    return o;
}

struct Tamano {
    std::uint64_t mb;
    double ms, ms_cat, ms_otro;
    double razon, razon_otro; // rates against cat's, paired
    long pico, pico_cat;
};

Tamano mide_tamano(const Opciones &op, const std::string &cat, std::uint64_t mb) {
    std::uint64_t bytes = mb * 1000000;
    std::string entrada = op.temporal + "/entrada-" + std::to_string(mb) + "MB";
    crea_entrada(entrada, bytes);
    const Conjunto *otro = op.al_lado();
    std::vector<Orden> o = {volcado(op.principal(), entrada, bytes)};
    o.push_back(o[0]);
    o[1].args = {cat};
    o[1].prepara();
    if (otro != nullptr) {
        o.push_back(volcado(*otro, entrada, bytes));
    }
    std::vector<std::vector<double>> ms(o.size());
    std::vector<double> razones, razones_otro;
    for (int i = 0; i < (op.rapido ? 2 : 5); ++i) {
        std::vector<double> t(o.size());
        for (std::size_t k = 0; k < o.size(); ++k) {
            std::size_t j = i % 2 == 0 ? k : o.size() - 1 - k;
            Corrida r = corre(o[j]);
            if (j == 1 && (r.estado != 0 || r.bytes != bytes)) {
                muere("cat failed on %" PRIu64 " MB", mb);
            } else if (j != 1) {
                comprueba_volcado(r, o[j], mb, bytes);
            }
            t[j] = r.ms;
            ms[j].push_back(r.ms);
        }
        razones.push_back(t[1] / t[0]);
        if (otro != nullptr) {
            razones_otro.push_back(t[1] / t[2]);
        }
    }
    Tamano r{mb, mediana(ms[0]), mediana(ms[1]), 0, mediana(razones), 0, 0, 0};
    if (otro != nullptr) {
        r.ms_otro = mediana(ms[2]);
        r.razon_otro = mediana(razones_otro);
    }
    r.pico = pico_propio(o[0], op.picos);
    r.pico_cat = pico_propio(o[1], op.picos);
    return r;
}

// The dump where a user sees it: in a shell pipeline, beside the same
// pipeline with cat in its place. The pipes between the three are the
// shell's, each cat reading and writing as cat does.
struct Tuberia {
    double ms = 0, ms_cat = 0;
    double razon = 0; // the dump's rate against cat's, paired
};

Tuberia mide_tuberia(const Opciones &op, const std::string &cat, std::uint64_t mb, int rondas) {
    std::uint64_t bytes = mb * 1000000;
    std::string entrada = op.temporal + "/entrada-" + std::to_string(mb) + "MB";
    std::string bash = busca_en_path("bash");
    if (bash.empty()) {
        muere("bash not found");
    }
    Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
    std::vector<Orden> o(2);
    const std::string enmedio[] = {op.principal().ruta("volcado-peticion"), cat};
    for (std::size_t k = 0; k < o.size(); ++k) {
        // pipefail: a dump that fails fails the run.
        o[k].args = {bash,   "-c",    "set -o pipefail; cat \"$1\" | \"$2\" | cat >/dev/null",
                     "bash", entrada, enmedio[k]};
        o[k].entorno = entorno_cgi(c, enmedio[0], bytes);
        o[k].prepara();
    }
    std::vector<std::vector<double>> ms(o.size());
    std::vector<double> razones;
    for (int i = 0; i < rondas; ++i) {
        double t[2] = {0, 0};
        for (std::size_t k = 0; k < o.size(); ++k) {
            std::size_t j = i % 2 == 0 ? k : o.size() - 1 - k;
            Corrida r = corre(o[j]);
            if (r.estado != 0) {
                muere("the pipeline through %s failed on %" PRIu64 " MB (status %d)",
                      enmedio[j].c_str(), mb, r.estado);
            }
            t[j] = r.ms;
            ms[j].push_back(r.ms);
        }
        razones.push_back(t[1] / t[0]);
    }
    return {mediana(ms[0]), mediana(ms[1]), mediana(razones)};
}

} // namespace

void mide_volcado(const Opciones &op) {
    const Conjunto &s = op.principal();
    const Conjunto *otro = op.al_lado();
    std::printf("## volcado-peticion on large inputs, beside cat\n\n");
    if (!es_ejecutable(s.ruta("volcado-peticion"))) {
        std::printf("volcado-peticion: not built\n\n");
        return;
    }
    std::string cat = busca_en_path("cat");
    if (cat.empty()) {
        muere("cat not found");
    }
    std::vector<std::uint64_t> tamanos =
        op.rapido ? std::vector<std::uint64_t>{1, 2, 4} : std::vector<std::uint64_t>{1, 10, 100};
    std::printf("From a pipe to a pipe: standard input a pipe that a child of the benchmark "
                "fills from a file of the size shown (1 MB = 10^6 bytes), standard output a pipe "
                "that the benchmark drains; %d rounds of the %s program, cat%s in turn, "
                "medians. The rate against cat is the median of cat's time over the program's "
                "within a round. Peak RSS as in the start-up table.\n\n",
                op.rapido ? 2 : 5, s.nombre, otro != nullptr ? " and the glibc program" : "");
    std::printf("| input MB | volcado-peticion ms | MB/s | rate against cat | peak RSS KiB "
                "| cat ms | cat MB/s | cat peak RSS KiB |%s\n",
                otro != nullptr ? " glibc ms | glibc MB/s | glibc rate against cat |" : "");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
                otro != nullptr ? "---:|---:|---:|" : "");
    std::vector<Tamano> filas;
    for (std::uint64_t mb : tamanos) {
        Tamano t = mide_tamano(op, cat, mb);
        double m = static_cast<double>(mb);
        std::printf("| %" PRIu64 " | %.1f | %.0f | %.3f | %s | %.1f | %.0f | %s |", mb, t.ms,
                    m / (t.ms / 1000), t.razon, cifra(t.pico).c_str(), t.ms_cat,
                    m / (t.ms_cat / 1000), cifra(t.pico_cat).c_str());
        if (otro != nullptr) {
            std::printf(" %.1f | %.0f | %.3f |", t.ms_otro, m / (t.ms_otro / 1000), t.razon_otro);
        }
        std::printf("\n");
        std::fflush(stdout);
        filas.push_back(t);
    }
    const Tamano &a = filas.front();
    const Tamano &z = filas.back();
    int rondas = op.rapido ? 2 : 5;
    Tuberia t = mide_tuberia(op, cat, z.mb, rondas);
    double m = static_cast<double>(z.mb);
    std::printf("\nIn a shell pipeline, `cat FILE | volcado-peticion | cat >/dev/null` beside "
                "`cat FILE | cat | cat >/dev/null` (bash, CONTENT_LENGTH the file's size), %d "
                "rounds in turn on %" PRIu64 " MB: volcado-peticion %.1f ms (%.0f MB/s), cat "
                "%.1f ms (%.0f MB/s); the dump's rate against cat's, the median of the paired "
                "ratios, is %.3f.\n",
                rondas, z.mb, t.ms, m / (t.ms / 1000), t.ms_cat, m / (t.ms_cat / 1000), t.razon);
    long pico_min = a.pico, pico_max = a.pico;
    for (const Tamano &t : filas) {
        pico_min = std::min(pico_min, t.pico);
        pico_max = std::max(pico_max, t.pico);
    }
    std::printf(
        "\nTime per MB at %" PRIu64 " MB is %.2f times that at %" PRIu64 " MB (1.00 is linear).",
        z.mb, (z.ms / static_cast<double>(z.mb)) / (a.ms / static_cast<double>(a.mb)), a.mb);
    if (op.picos) {
        std::printf(" Peak RSS goes from %ld to %ld KiB.", a.pico, z.pico);
    }
    if (!op.rapido) {
        // Flat: the same pages whatever the size, give or take a few that
        // the page cache happens to hold.
        std::printf(" Goals: at least 0.8 of cat's rate at %" PRIu64 " MB in the pipeline, %s "
                    "(%.3f); memory flat (peak RSS within 16 KiB at every size), %s.",
                    z.mb, t.razon >= 0.8 ? "met" : "not met", t.razon,
                    !op.picos                   ? "not measured"
                    : pico_max - pico_min <= 16 ? "met"
                                                : "not met");
    }
    std::printf("\n\n");
}
