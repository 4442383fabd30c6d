#include "caudal.h"

#include "archivos.h"
#include "casos.h"
#include "comun.h"
#include "corrida.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
    // A quarter of the usual rounds, but at least 10: 100 gives 25, while 20 would give 5 and is
    // raised to 10.
    int pares = std::max(10, op.pares / 4);
    std::printf("## The same header from a script\n\n");
    std::printf("%d pairs each against the start-up floor.\n\n", pares);
    std::printf("| script | script ms | floor ms | ratio |\n|---|---:|---:|---:|\n");
    for (const Guion &g : guiones) {
        // Where a script's first line names them.
        std::string interprete;
        for (const char *dir : {"/usr/bin/", "/bin/"}) {
            // The first directory that has the interpreter wins, since later ones are tried just
            // while the name is empty.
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
        // The script is started directly, like a program, so it needs the execute bit as well as
        // the interpreter line.
        chmod(ruta.c_str(), 0755);
        Caso c{"guion", "", false, "", "", Suelo::arranque, "", false};
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        a.prepara();
        // The floor gets the script's environment unchanged, so the two orders differ in what is
        // executed.
        Orden b = a;
        b.args = {op.principal().ruta("suelo")};
        b.prepara();
        std::vector<double> ta, tb, razones;
        // Two more rounds than are counted; the first two warm the caches and are dropped below,
        // after the script's output has been checked.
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

// The two kinds of body: random bytes (one in 51 is one of the five the page
// escapes) and form-like text, fields of letters, digits and percent escapes
// with an "&" every 40 bytes or so.
enum class Clase { azar, formulario };

const char *nombre_clase(Clase c) {
    return c == Clase::azar ? "random bytes" : "form-like text";
}

// A deterministic input of n bytes of the class, kept between runs.
std::string crea_entrada(const Opciones &op, Clase clase, std::uint64_t n) {
    std::string ruta =
        op.temporal + "/entrada-" + (clase == Clase::azar ? "azar-" : "forma-") + std::to_string(n);
    struct stat st {};
    // The name carries the class and the size, so a file of the right length is taken as it is.
    // One left short by an interrupted write has another length and is written again.
    if (stat(ruta.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == n) {
        return ruta;
    }
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) {
        muere("cannot write %s", ruta.c_str());
    }
    static const char letras[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789%+";
    // The seed is fixed, which makes the bytes the same on each creation. It must not be 0: the
    // shifts and exclusive ors below would then give 0 for ever.
    std::uint32_t x = 2463534242u;
    char b[65536];
    std::uint64_t escrito = 0;
    unsigned campo = 0; // bytes into the field
    while (escrito < n) {
        // The last block is shorter: 100000000 bytes are 1525 full blocks and one of 57600.
        std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, n - escrito));
        for (std::size_t i = 0; i < m; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            if (clase == Clase::azar) {
                b[i] = static_cast<char>(x >> 24);
                continue;
            }
            ++campo;
            // Within a field of 40 bytes the 8th is "=" and the 40th "&"; the rest are picked by
            // the top byte of x. The set has 64 characters once the final NUL is left out, so the
            // 256 values of that byte fall evenly, 4 on each. campo lives outside the loops, so a
            // field runs on across blocks.
            b[i] = campo == 40 ? '&' : campo == 8 ? '=' : letras[(x >> 24) % (sizeof letras - 1)];
            campo %= 40;
        }
        if (std::fwrite(b, 1, m, f) != m) {
            muere("cannot write %s", ruta.c_str());
        }
        escrito += m;
    }
    // Buffered bytes may reach the file just at the close, so a full disk can show up here for the
    // first time.
    if (std::fclose(f) != 0) {
        muere("cannot write %s", ruta.c_str());
    }
    return ruta;
}

// How the body comes: the input file itself on standard input, as a
// server's spool hands it, or through a pipe that a process of the
// benchmark's fills from it.
struct Via {
    const char *nombre;
    bool por_tubo;
};

const Via vias[] = {{"regular file", false}, {"pipe", true}};

// Where the page goes: drained from a pipe or a socket pair, or written to
// /dev/null or to a new regular file. Only the first two are held to the
// goal: to a file or to /dev/null, cat copies without reading (with
// copy_file_range, or not at all), which no program that escapes its input
// can match.
struct Destino {
    const char *nombre;
    bool enchufe;
    bool archivo; // a file: /dev/null, or the benchmark's output file
    bool meta;
};

const Destino destinos[] = {
    {"pipe", false, false, true},
    {"socketpair", true, false, true},
    {"/dev/null", false, true, false},
    {"regular file", false, true, false},
};

// Both times are those of the whole pipeline, the shell and the feeding cat included.
struct Fila {
    double ms = 0, ms_cat = 0;
    double razon = 0; // the dump's rate against cat's: cat's time over the dump's, paired
};

// Writes back the file system that holds dir, and only that one: sync(2)
// would wait on every mounted file system, a stuck network mount among them.
void escribe_sistema(const std::string &dir) {
    // syncfs needs an open descriptor within the file system it writes back, and the directory's
    // own serves.
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || syncfs(fd) != 0) {
        muere("cannot write back the file system of %s", dir.c_str());
    }
    close(fd);
}

Fila mide_destino(const Opciones &op, const std::string &cat, const std::string &entrada,
                  std::uint64_t bytes, const Via &v, const Destino &d, int rondas) {
    Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
    const bool a_archivo = d.archivo && std::strcmp(d.nombre, "/dev/null") != 0;
    const std::string salida = op.temporal + "/salida-volcado";
    const std::string enmedio[] = {op.principal().ruta("volcado-peticion"), cat};
    std::vector<Orden> o(2);
    for (std::size_t k = 0; k < o.size(); ++k) {
        o[k].args = {enmedio[k]};
        o[k].entorno = entorno_cgi(c, enmedio[0], bytes);
        o[k].entrada = entrada;
        o[k].por_tubo = v.por_tubo;
        o[k].por_enchufe = d.enchufe;
        o[k].archivo_salida = !d.archivo ? "" : a_archivo ? salida : "/dev/null";
        o[k].prepara();
    }
    std::vector<double> ms[2], razones;
    for (int i = 0; i < rondas; ++i) {
        double t[2] = {0, 0};
        for (std::size_t k = 0; k < o.size(); ++k) {
            std::size_t j = i % 2 == 0 ? k : o.size() - 1 - k;
            if (a_archivo) {
                // Each run writes a file of its own, as a user's upload would:
                // not one that its predecessor's output still fills, nor
                // while that output is being written back.
                unlink(salida.c_str());
                escribe_sistema(op.temporal);
            }
            Corrida r = corre(o[j]);
            struct stat st {};
            bool escrito = d.archivo
                               ? !a_archivo || (stat(salida.c_str(), &st) == 0 &&
                                                static_cast<std::uint64_t>(st.st_size) >= bytes)
                               : r.bytes >= bytes;
            if (r.estado != 0 || !escrito) {
                muere("%s to %s through %s failed on %" PRIu64 " bytes (status %d)", v.nombre,
                      d.nombre, enmedio[j].c_str(), bytes, r.estado);
            }
            t[j] = r.ms;
            ms[j].push_back(r.ms);
        }
        razones.push_back(t[1] / t[0]);
    }
    unlink(salida.c_str());
    return {mediana(ms[0]), mediana(ms[1]), mediana(razones)};
}

// The peak of the dump alone on the input, from a pipe to a pipe.
long pico_volcado(const Opciones &op, const std::string &entrada, std::uint64_t bytes) {
    Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
    Orden o;
    o.args = {op.principal().ruta("volcado-peticion")};
    o.entorno = entorno_cgi(c, o.args[0], bytes);
    o.entrada = entrada;
    // The input goes through a pipe, as it does in the timed pipelines, so the peak reflects
    // reading from one and not from a file.
    o.por_tubo = true;
    o.prepara();
    return pico_propio(o, op.picos);
}

} // namespace

void mide_volcado(const Opciones &op) {
    std::printf("## volcado-peticion on large inputs, beside cat\n\n");
    if (!es_ejecutable(op.principal().ruta("volcado-peticion"))) {
        std::printf("volcado-peticion: not built\n\n");
        return;
    }
    std::string cat = busca_en_path("cat");
    if (cat.empty()) {
        muere("cat not found");
    }
    const std::uint64_t mb = op.rapido ? 4 : 100;
    const int rondas = op.rapido ? 2 : 9;
    std::printf("Each input (1 MB = 10^6 bytes) on the standard input of the %s program or of "
                "cat in its place, in turn, %d rounds: the input file itself or a pipe filled "
                "from it; the output drained from a pipe or a socket pair, or written to "
                "/dev/null or to a new regular file (removed and its file system synced before "
                "each run); CONTENT_LENGTH the input's size. The rate against cat is the median "
                "of cat's time over the program's within a round; the goal, to a pipe and to a "
                "socket pair, is 0.5 or more. Peak RSS is the dump's own, one run from a pipe to "
                "a pipe, as in the start-up table; the goal is under 2 MiB.\n\n",
                op.principal().nombre, rondas);
    std::printf(
        "| input | MB | body from | output | volcado-peticion ms | MB/s | cat ms | cat MB/s "
        "| rate against cat | peak RSS KiB |%s\n",
        op.rapido ? "" : " goal met |");
    std::printf("|---|---:|---|---|---:|---:|---:|---:|---:|---:|%s\n", op.rapido ? "" : "---|");
    for (Clase clase : {Clase::azar, Clase::formulario}) {
        std::uint64_t bytes = mb * 1000000;
        std::string entrada = crea_entrada(op, clase, bytes);
        long pico = pico_volcado(op, entrada, bytes);
        for (const Via &v : vias) {
            for (const Destino &d : destinos) {
                Fila f = mide_destino(op, cat, entrada, bytes, v, d, rondas);
                double m = static_cast<double>(mb);
                std::printf("| %s | %" PRIu64
                            " | %s | %s | %.1f | %.0f | %.1f | %.0f | %.3f | %s |",
                            nombre_clase(clase), mb, v.nombre, d.nombre, f.ms, m / (f.ms / 1000),
                            f.ms_cat, m / (f.ms_cat / 1000), f.razon, cifra(pico).c_str());
                if (!op.rapido) {
                    bool bien = f.razon >= 0.5 && (!op.picos || pico < 2048);
                    std::printf(" %s |", !d.meta ? "reported" : bien ? "yes" : "no");
                }
                std::printf("\n");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n");
}
