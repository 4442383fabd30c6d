/*
 * Times CGI programs beside their floors in interleaved rounds and prints the results as Markdown
 * tables. par_de builds the two commands, calienta warms them up and checks them, en_rondas times
 * them into one Serie per command, and razon and mediana reduce those to figures. A command's
 * place in the vector given to en_rondas is its sole link to its Serie, so that order and the
 * indices of s must change together. mide_arranque returns rows for the tabla_ functions to print,
 * while the other mide_ functions print as they measure. The code after a call to muere relies on
 * it not returning.
 */
#include "arranque.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- Checks -----------------------------------------------------------------

void comprueba_programa(const Caso &c, const Corrida &r, const char *ruta) {
    if (r.estado != 0) {
        muere("%s (%s) exited with status %d", ruta, c.peticion, r.estado);
    }
    // compare limits the count to what principio holds, so an empty or short output is unequal and
    // ends here without an exception.
    if (r.principio.compare(0, largo_cabecera, cabecera) != 0) {
        muere("%s (%s) did not start with the CGI header", ruta, c.peticion);
    }
    // The ending is sought in final because principio may hold less than the whole output, which
    // is also why calienta compares its size with bytes.
    if (!termina_en(r.final, "</html>\n")) {
        muere("%s (%s) did not end its page", ruta, c.peticion);
    }
    if (r.principio.find(c.exito) == std::string::npos) {
        muere("%s (%s): the page lacks \"%s\"", ruta, c.peticion, c.exito);
    }
}

void comprueba_suelo(const Corrida &r, const char *ruta) {
    if (r.estado != 0 || r.principio != cabecera) {
        muere("the floor %s failed (status %d): is the data directory writable?", ruta, r.estado);
    }
}

// --- Instruction counts -------------------------------------------------------

// Instructions of one run under callgrind, or -1 when it cannot count them.
// valgrind does not know the Landlock calls: it answers them as a kernel
// without Landlock would, so the count is of the program's unconfined path,
// and warns of each on every run, which goes to a log of its own.
long long instrucciones(const std::string &valgrind, Orden o, const Opciones &op) {
    if (valgrind.empty() || !op.instrucciones) {
        return -1;
    }
    std::string salida = op.temporal + "/callgrind.out";
    // An old count is removed first, so that a run which writes none cannot pass off the previous
    // figure as its own.
    unlink(salida.c_str());
    // valgrind and its four options take places 0 to 4, so the measured program is args[5], the
    // one the failure message names. An option added here moves that index.
    std::vector<std::string> args = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + salida,
                                     "--log-file=" + op.temporal + "/callgrind.log", "-q"};
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.args = args;
    // prepara has to follow the change of args. o is a copy, so the caller's order still runs the
    // program directly.
    o.prepara();
    Corrida r = corre(o);
    if (r.estado != 0) {
        muere("callgrind failed on %s (status %d; its log: %s/callgrind.log)", args[5].c_str(),
              r.estado, op.temporal.c_str());
    }
    std::string datos = lee_archivo(salida);
    std::size_t p = datos.find("\nsummary:");
    if (p == std::string::npos) {
        muere("no summary in %s", salida.c_str());
    }
    // The pattern is 9 characters long, so atoll starts right after the colon, skips the blanks
    // and stops at the first character that is no digit: "summary: 123456" gives 123456.
    return std::atoll(datos.c_str() + p + 9);
}

// --- Runs in rounds -------------------------------------------------------------

// A request's program and its floor, in one set.
struct Par {
    Orden programa;
    Orden suelo;
};

// The floor's order is a copy of the program's with other args, so both get the same environment
// and standard input. The callers check that the program exists; the floor is checked here.
Par par_de(const Caso &c, const Conjunto &s, const std::string &entrada) {
    Par p;
    std::string ruta = s.ruta(c.programa);
    p.programa.args = {ruta};
    p.programa.entorno = entorno_cgi(c, ruta);
    p.programa.entrada = entrada;
    p.programa.prepara();
    p.suelo = p.programa;
    p.suelo.args = {s.ruta(nombre_suelo(c.suelo))};
    p.suelo.prepara();
    if (!es_ejecutable(p.suelo.args[0])) {
        muere("the floor %s is not built", p.suelo.args[0].c_str());
    }
    return p;
}

// The first runs of each, not counted; the very first of each checked.
// Returns the whole output of the first program's first run, header
// included.
std::string calienta(const Caso &c, const std::vector<Par> &pares, const Opciones &op) {
    std::string salida;
    for (int i = 0; i < (op.rapido ? 2 : 10); ++i) {
        for (const Par &p : pares) {
            Corrida ra = corre(p.programa);
            Corrida rb = corre(p.suelo);
            if (i == 0) {
                comprueba_programa(c, ra, p.programa.argv[0]);
                comprueba_suelo(rb, p.suelo.argv[0]);
                // bytes counts the whole output and principio keeps its beginning; when they
                // agree, principio is the complete page. The no-libc floor's image and the row's
                // page body are built from it.
                if (ra.bytes != ra.principio.size()) {
                    muere("%s (%s): the page is longer than the benchmark keeps",
                          p.programa.argv[0], c.peticion);
                }
                if (salida.empty()) {
                    salida = ra.principio;
                }
            }
        }
    }
    return salida;
}

// ms[i] and fallos[i] belong to round i. Every Serie of one en_rondas call has op.pares entries,
// which lets razon and diferencia pair two of them by index.
struct Serie {
    std::vector<double> ms, fallos;
};

// Runs the orders in turn, op.pares rounds, every other round backwards so
// that none always goes first; a slow moment of the machine hits all of a
// round alike.
std::vector<Serie> en_rondas(const Caso &c, const std::vector<const Orden *> &ordenes,
                             const Opciones &op) {
    std::vector<Serie> s(ordenes.size());
    for (int i = 0; i < op.pares; ++i) {
        for (std::size_t k = 0; k < ordenes.size(); ++k) {
            // With three orders, round 0 runs 0, 1, 2 and round 1 runs 2, 1, 0. Results are stored
            // under j, the order's own place, so the direction does not mix the series.
            std::size_t j = i % 2 == 0 ? k : ordenes.size() - 1 - k;
            Corrida r = corre(*ordenes[j]);
            if (r.estado != 0) {
                muere("%s (%s) failed during the runs", ordenes[j]->argv[0], c.peticion);
            }
            s[j].ms.push_back(r.ms);
            s[j].fallos.push_back(static_cast<double>(r.fallos));
        }
    }
    return s;
}

// The median of the ratios of a's runs to b's, round by round.
double razon(const Serie &a, const Serie &b) {
    // Both series must come from the same en_rondas call, as a's length drives the loop and b is
    // read at the same index. Pairing matters: a = 2, 6, 3 against b = 1, 2, 3 gives ratios 2, 3,
    // 1 and a median of 2, while the ratio of the medians would be 3 / 2 = 1.5.
    std::vector<double> r;
    for (std::size_t i = 0; i < a.ms.size(); ++i) {
        r.push_back(a.ms[i] / b.ms[i]);
    }
    return mediana(r);
}

// a is the program's series and b the floor's. The memory and instruction runs start the commands
// again, after the rounds, so that they do not fall between timed runs. The two no-libc fields
// stay at -1 for mide_arranque to fill.
Medida medida(const Par &p, const Serie &a, const Serie &b, const Opciones &op,
              const std::string &valgrind) {
    Medida m;
    m.ms = mediana(a.ms);
    m.ms_suelo = mediana(b.ms);
    m.razon = razon(a, b);
    m.fallos = static_cast<long>(mediana(a.fallos));
    m.fallos_suelo = static_cast<long>(mediana(b.fallos));
    m.pico = pico_propio(p.programa, op.picos);
    m.pico_suelo = pico_propio(p.suelo, op.picos);
    m.ins = instrucciones(valgrind, p.programa, op);
    m.ins_suelo = instrucciones(valgrind, p.suelo, op);
    return m;
}

// A file of the benchmark's that a run takes on its standard input, holding
// datos.
std::string archivo_de_entrada(const std::string &nombre, const std::string &datos,
                               const Opciones &op) {
    std::string dir = op.temporal + "/entradas";
    crea_directorio(dir);
    std::string ruta = dir + "/" + nombre;
    escribe_archivo(ruta, datos);
    return ruta;
}

// The request's body in a file of its own, or "" when it has none.
std::string entrada_de(const Caso &c, std::size_t k, const Opciones &op) {
    // lee_cuerpo decides, and not post. The file is named by the request's place in the list, so
    // the body of request 3 goes to entradas/3 and does not overwrite another's.
    return c.lee_cuerpo ? archivo_de_entrada(std::to_string(k), c.cuerpo, op) : "";
}

// A copy of the floor with no C library, at destino, that holds pagina in
// its own image: written over the floor's mark, the length first (the
// struct pagina of suelo-sin-libc.c).
void copia_con_pagina(const std::string &ruta, const std::string &pagina,
                      const std::string &destino) {
    // Fifteen characters and the closing NUL make 16 bytes, and sizeof puts that NUL into the
    // search too.
    static const char marca[16] = "suelo-sin-libc:";
    std::string imagen = lee_archivo(ruta);
    std::size_t k = imagen.find(std::string(marca, sizeof marca));
    // The 24 is the 16 bytes of the mark and the 8 of the length. npos is tested first, because
    // adding to it would wrap round and could pass the size test.
    if (k == std::string::npos || pagina.size() > 65536 || k + 24 + pagina.size() > imagen.size()) {
        muere("%s has no room for a page of %zu bytes", ruta.c_str(), pagina.size());
    }
    // A fixed 8-byte integer in the machine's own byte order, as the copy runs here. For a page of
    // 300 bytes the length fills k + 16 to k + 23 and the text k + 24 to k + 323.
    std::uint64_t largo = pagina.size();
    imagen.replace(k + sizeof marca, sizeof largo, reinterpret_cast<const char *>(&largo),
                   sizeof largo);
    // Both replacements put in as many bytes as they take out, so the image keeps its size and no
    // offset inside the executable moves.
    imagen.replace(k + sizeof marca + sizeof largo, pagina.size(), pagina);
    escribe_archivo(destino, imagen);
    if (chmod(destino.c_str(), 0755) != 0) {
        muere("cannot make %s executable", destino.c_str());
    }
}

// The floor with no C library holding the program's page, so that it writes
// what the program writes, taking the same body; its first run checked.
Orden desnudo_de(const Caso &c, std::size_t k, const Par &p, const std::string &salida,
                 const std::string &ruta, const Opciones &op) {
    Orden o = p.suelo;
    std::string dir = op.temporal + "/suelos";
    crea_directorio(dir);
    o.args = {dir + "/" + std::to_string(k) + "-sin-libc"};
    copia_con_pagina(ruta, salida, o.args[0]);
    o.prepara();
    Corrida r = corre(o);
    // The whole output is compared, header included, because salida is all the program wrote;
    // calienta made sure it fits in principio.
    if (r.estado != 0 || r.principio != salida) {
        muere("the floor %s (%s) did not write the page (status %d)", ruta.c_str(), c.peticion,
              r.estado);
    }
    return o;
}

} // namespace

std::vector<Fila> mide_arranque(const std::vector<Caso> &todos, const Opciones &op,
                                const std::string &valgrind) {
    std::vector<Fila> filas;
    const Conjunto *otro = op.al_lado();
    const std::string sin_libc = op.principal().ruta("suelo-sin-libc");
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        Fila f;
        f.caso = &c;
        if (!es_ejecutable(op.principal().ruta(c.programa))) {
            filas.push_back(f);
            continue;
        }
        f.construido = true;
        f.hay_otro = otro != nullptr && es_ejecutable(otro->ruta(c.programa));
        std::string entrada = entrada_de(c, k, op);
        std::vector<Par> pares = {par_de(c, op.principal(), entrada)};
        if (f.hay_otro) {
            pares.push_back(par_de(c, *otro, entrada));
        }
        std::string salida = calienta(c, pares, op);
        f.pagina = salida.substr(largo_cabecera);
        // The list holds pointers into pares, which must not grow from here on, since a
        // reallocation would leave them dangling. Places 0 and 1 are the principal program and
        // floor, 2 and 3 those of the other set when there is one.
        std::vector<const Orden *> ordenes;
        for (const Par &p : pares) {
            ordenes.push_back(&p.programa);
            ordenes.push_back(&p.suelo);
        }
        // The floor with no C library in the same rounds, once.
        Orden desnudo;
        // desnudo is declared outside the block because ordenes keeps its address until en_rondas
        // is done.
        if (es_ejecutable(sin_libc)) {
            desnudo = desnudo_de(c, k, pares[0], salida, sin_libc, op);
            ordenes.push_back(&desnudo);
        }
        std::vector<Serie> s = en_rondas(c, ordenes, op);
        f.principal = medida(pares[0], s[0], s[1], op, valgrind);
        if (es_ejecutable(sin_libc)) {
            // The no-libc floor was added last, at place 2 or 4 according to hay_otro, so back()
            // finds it in both cases.
            f.principal.ms_sin_libc = mediana(s.back().ms);
            f.principal.razon_sin_libc = razon(s[0], s.back());
        }
        if (f.hay_otro) {
            f.otro = medida(pares[1], s[2], s[3], op, valgrind);
            f.razon_libc = razon(s[0], s[2]);
            f.razon_libc_suelo = razon(s[1], s[3]);
        }
        filas.push_back(f);
    }
    return filas;
}

void tabla_arranque(const std::vector<Fila> &filas, const Opciones &op) {
    const char *libc = op.principal().nombre;
    std::printf("## Start-up against the %s floor\n\n", libc);
    std::printf("%d rounds per request, the program and its floor on %s%s and the floor with no C "
                "library (suelo-sin-libc, which writes the program's own page from its own "
                "image) in turn; times are "
                "medians, the ratio is the median of the ratios within a round. Peak RSS is the "
                "high-water mark of the program's own image (VmHWM at its exit, one run under "
                "ptrace).\n\n",
                op.pares, libc, op.al_lado() != nullptr ? " and on glibc" : "");
    // Fifteen columns, and a sixteenth for the goal unless op.rapido is set. The header, the rule
    // below it, the unbuilt row and the measured row must agree on that number.
    std::printf(
        "| program | request | program ms | floor | floor ms | ratio | peak RSS KiB "
        "| floor peak RSS KiB | RSS over floor KiB | page faults | floor page faults "
        "| instructions | floor instructions | no-libc floor ms | ratio to no-libc floor |%s\n",
        op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n",
                op.rapido ? "" : "---|");
    for (const Fila &f : filas) {
        const Caso &c = *f.caso;
        const char *suelo = nombre_suelo(c.suelo);
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | | | | | | | | | |%s\n", c.programa,
                        c.peticion, suelo, op.rapido ? "" : " |");
            continue;
        }
        const Medida &m = f.principal;
        std::string encima = "n/a";
        // A negative peak stands for one that was not taken, and a difference with it would mean
        // nothing.
        if (m.pico >= 0 && m.pico_suelo >= 0) {
            char b[32];
            std::snprintf(b, sizeof b, "%+ld", m.pico - m.pico_suelo);
            encima = b;
        }
        std::printf("| %s | %s | %.3f | %s | %.3f | %.3f | %s | %s | %s | %ld | %ld | %s | %s |",
                    c.programa, c.peticion, m.ms, suelo, m.ms_suelo, m.razon, cifra(m.pico).c_str(),
                    cifra(m.pico_suelo).c_str(), encima.c_str(), m.fallos, m.fallos_suelo,
                    cifra(m.ins).c_str(), cifra(m.ins_suelo).c_str());
        if (m.razon_sin_libc < 0) {
            std::printf(" n/a | n/a |");
        } else {
            std::printf(" %.3f | %.3f |", m.ms_sin_libc, m.razon_sin_libc);
        }
        if (!op.rapido) {
            // The programs that store nothing are held to the floor with no
            // C library as well; the stores' floor does their replace.
            bool sin_libc =
                c.suelo != Suelo::arranque || m.razon_sin_libc < 0 || m.razon_sin_libc <= 1.10;
            // Yes needs all three conditions. A ratio of 1.05 with peaks of 1300 and 1000 KiB is a
            // no, as the 300 KiB between them exceed 256.
            bool bien = m.razon <= 1.10 && sin_libc && m.pico - m.pico_suelo <= 256;
            std::printf(" %s |", bien ? "yes" : "no");
        }
        std::printf("\n");
    }
    std::printf("\n");
}

void tabla_libc(const std::vector<Fila> &filas, const Opciones &op) {
    if (op.al_lado() == nullptr) {
        return;
    }
    std::printf("## musl against glibc\n\n");
    std::printf("The same rounds: each program and floor built on glibc (static, as the floors "
                "always are) run in turn with the musl ones. musl/glibc is the median of the "
                "ratios within a round.\n\n");
    std::printf("| program | request | musl ms | glibc ms | musl/glibc | musl floor ms "
                "| glibc floor ms | musl/glibc floor | glibc ratio to its floor "
                "| glibc peak RSS KiB | glibc floor peak RSS KiB | glibc instructions "
                "| glibc floor instructions |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const Fila &f : filas) {
        const Caso &c = *f.caso;
        // hay_otro also stays false when the principal program was not built, so this row covers
        // either absence.
        if (!f.hay_otro) {
            std::printf("| %s | %s | not built | | | | | | | | | | |\n", c.programa, c.peticion);
            continue;
        }
        const Medida &m = f.principal;
        const Medida &g = f.otro;
        std::printf("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %s | %s | %s "
                    "| %s |\n",
                    c.programa, c.peticion, m.ms, g.ms, f.razon_libc, m.ms_suelo, g.ms_suelo,
                    f.razon_libc_suelo, g.razon, cifra(g.pico).c_str(), cifra(g.pico_suelo).c_str(),
                    cifra(g.ins).c_str(), cifra(g.ins_suelo).c_str());
    }
    std::printf("\n");
}

void mide_pie(const std::vector<Caso> &todos, const Opciones &op, const std::string &valgrind) {
    if (!op.musl.construido() || !op.pie.construido()) {
        return;
    }
    std::printf("## musl: static against static-PIE\n\n");
    std::printf("The typical requests, %d rounds of the static program, the static-PIE one and "
                "both floors in turn; the ratios are static-PIE over static, medians of the "
                "ratios within a round.\n\n",
                op.pares);
    std::printf("| program | request | static ms | static-PIE ms | ratio | floor static ms "
                "| floor static-PIE ms | floor ratio | page faults static | page faults "
                "static-PIE | instructions static | instructions static-PIE |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        // The label is a key: a request takes part when its peticion is exactly "typical", so
        // renaming it in casos() would silently drop it here, in mide_confinamiento and in
        // filas_de_directorio.
        if (std::strcmp(c.peticion, "typical") != 0 || !es_ejecutable(op.musl.ruta(c.programa)) ||
            !es_ejecutable(op.pie.ruta(c.programa))) {
            continue;
        }
        std::string entrada = entrada_de(c, k, op);
        std::vector<Par> pares = {par_de(c, op.musl, entrada), par_de(c, op.pie, entrada)};
        calienta(c, pares, op);
        // Both programs come first and then both floors, unlike in mide_arranque, so s[2] and s[3]
        // are the static and the static-PIE floor.
        std::vector<Serie> s = en_rondas(
            c, {&pares[0].programa, &pares[1].programa, &pares[0].suelo, &pares[1].suelo}, op);
        std::printf("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %ld | %ld | %s | %s |\n",
                    c.programa, c.peticion, mediana(s[0].ms), mediana(s[1].ms), razon(s[1], s[0]),
                    mediana(s[2].ms), mediana(s[3].ms), razon(s[3], s[2]),
                    static_cast<long>(mediana(s[0].fallos)),
                    static_cast<long>(mediana(s[1].fallos)),
                    cifra(instrucciones(valgrind, pares[0].programa, op)).c_str(),
                    cifra(instrucciones(valgrind, pares[1].programa, op)).c_str());
        // stdout is fully buffered when it is not a terminal, so it is flushed to show each row
        // before the next one is measured.
        std::fflush(stdout);
    }
    std::printf("\n");
}

void mide_confinamiento(const std::vector<Caso> &todos, const Opciones &op) {
    const Conjunto &confinado = op.principal();
    if (!op.sin_confinar.construido()) {
        return;
    }
    const std::string sin_libc = confinado.ruta("suelo-sin-libc");
    std::printf("## Confined against unconfined\n\n");
    std::printf("The typical requests, %d rounds of the %s program, the same built without "
                "confinement, its floor and, for the programs that store nothing, the floor with "
                "no C library, in turn; ratios are medians of the ratios within a round. The "
                "goals: confined at most 1.08 times unconfined, and the programs that store "
                "nothing at most 1.15 times the floor with no C library.\n\n",
                op.pares, confinado.nombre);
    std::printf("| program | request | confined ms | unconfined ms | ratio | floor ms "
                "| no-libc floor ms | ratio to no-libc floor |%s\n",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|%s\n", op.rapido ? "" : "---|");
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        if (std::strcmp(c.peticion, "typical") != 0 || !es_ejecutable(confinado.ruta(c.programa)) ||
            !es_ejecutable(op.sin_confinar.ruta(c.programa))) {
            continue;
        }
        std::string entrada = entrada_de(c, k, op);
        std::vector<Par> pares = {par_de(c, confinado, entrada),
                                  par_de(c, op.sin_confinar, entrada)};
        std::string salida = calienta(c, pares, op);
        // The unconfined set's own floor is warmed up with its pair but left out of the rounds, so
        // place 2 is the confined set's floor and place 3, when present, the one with no C
        // library.
        std::vector<const Orden *> ordenes = {&pares[0].programa, &pares[1].programa,
                                              &pares[0].suelo};
        bool desnudo = c.suelo == Suelo::arranque && es_ejecutable(sin_libc);
        Orden o;
        if (desnudo) {
            o = desnudo_de(c, k, pares[0], salida, sin_libc, op);
            ordenes.push_back(&o);
        }
        std::vector<Serie> s = en_rondas(c, ordenes, op);
        double r = razon(s[0], s[1]);
        // s[3] exists just when desnudo is true. The -1 otherwise lies below 1.15, so the goal
        // then rests on r alone: 1.05 with -1 is a yes, 1.05 with 1.20 a no.
        double r_sin_libc = desnudo ? razon(s[0], s[3]) : -1;
        std::printf("| %s | %s | %.3f | %.3f | %.3f | %.3f |", c.programa, c.peticion,
                    mediana(s[0].ms), mediana(s[1].ms), r, mediana(s[2].ms));
        if (desnudo) {
            std::printf(" %.3f | %.3f |", mediana(s[3].ms), r_sin_libc);
        } else {
            std::printf(" n/a | n/a |");
        }
        if (!op.rapido) {
            std::printf(" %s |", r <= 1.08 && r_sin_libc <= 1.15 ? "yes" : "no");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("\n");
}

namespace {

// --- The stores beside many other files --------------------------------------

constexpr int otros_archivos = 100000;

// Puts otros_archivos empty files of names no store uses in dir, beside
// the data files.
void llena(const std::string &dir) {
    crea_directorio(dir);
    for (int i = 0; i < otros_archivos; ++i) {
        escribe_archivo(dir + "/otro-" + std::to_string(i) + ".txt", "");
    }
}

// The order o with its data directory dir.
Orden con_datos(Orden o, const std::string &dir) {
    for (std::string &e : o.entorno) {
        // The equals sign in the prefix keeps a longer variable name from matching. The entry is
        // replaced and not added, which works because entorno_cgi puts one in every environment.
        if (e.rfind("FORMULARIOS_DATOS=", 0) == 0) {
            e = "FORMULARIOS_DATOS=" + dir;
        }
    }
    o.prepara();
    return o;
}

// The median of the differences of a's runs from b's, round by round.
double diferencia(const Serie &a, const Serie &b) {
    std::vector<double> d;
    for (std::size_t i = 0; i < a.ms.size(); ++i) {
        d.push_back(a.ms[i] - b.ms[i]);
    }
    return mediana(d);
}

// The rows of one data directory's file system: each store's typical
// request in an empty directory, in one holding otros_archivos other
// files, and the store floor in the empty one, in turn.
void filas_de_directorio(const std::vector<Caso> &todos, const Opciones &op,
                         const std::string &base, const char *sistema) {
    const std::string vacio = base + "/vacio";
    const std::string lleno = base + "/lleno";
    crea_directorio(vacio);
    llena(lleno);
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        if (c.suelo != Suelo::almacen || std::strcmp(c.peticion, "typical") != 0 ||
            !es_ejecutable(op.principal().ruta(c.programa))) {
            continue;
        }
        Par p = par_de(c, op.principal(), entrada_de(c, k, op));
        p.programa = con_datos(p.programa, vacio);
        p.suelo = con_datos(p.suelo, vacio);
        Orden entre_otros = con_datos(p.programa, lleno);
        calienta(c, {p}, op);
        // calienta saw the pair alone, which works in the empty directory, so the order beside the
        // other files needs a checked run of its own before it is timed.
        comprueba_programa(c, corre(entre_otros), entre_otros.argv[0]);
        // Place 0 is the empty directory, 1 the full one and 2 the floor, so the difference below
        // is the cost of the other files and the ratio leaves them out.
        std::vector<Serie> s = en_rondas(c, {&p.programa, &entre_otros, &p.suelo}, op);
        std::printf("| %s | %s | %.3f | %.3f | %+.3f | %.3f | %.3f | %s |\n", c.programa, sistema,
                    mediana(s[0].ms), mediana(s[1].ms), diferencia(s[1], s[0]), mediana(s[2].ms),
                    razon(s[0], s[2]), razon(s[0], s[2]) <= 1.10 ? "yes" : "no");
        std::fflush(stdout);
    }
    // Both go before returning: on tmpfs the files occupy memory, and the caller's rmdir works on
    // an empty directory alone.
    std::filesystem::remove_all(vacio);
    std::filesystem::remove_all(lleno);
}

} // namespace

void mide_directorio(const std::vector<Caso> &todos, const Opciones &op) {
    std::printf("## The stores beside %d other files\n\n", otros_archivos);
    std::printf("%d rounds of each store's typical request in an empty data directory, in one "
                "holding %d other files, and the store floor in the empty one, in turn, on %s; "
                "times are medians, the difference and the ratio the medians of those within a "
                "round. The goal: at most 1 ms more beside the other files, and at most 1.10 "
                "times the floor on tmpfs.\n\n",
                op.pares, otros_archivos, op.principal().nombre);
    std::printf("| program | file system | empty ms | beside others ms | difference ms "
                "| floor ms | ratio to floor | ratio goal met |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---|\n");
    // tmpfs, where a store's cost is its own and not the disk's, in a
    // directory of the benchmark's own there; and the disk of the build.
    char plantilla[] = "/dev/shm/banco-almacen-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so plantilla is a writable array and afterwards
    // holds the path. When it fails, the tmpfs rows are left out and the disk rows still follow.
    if (mkdtemp(plantilla) != nullptr) {
        filas_de_directorio(todos, op, plantilla, "tmpfs");
        rmdir(plantilla);
    }
    filas_de_directorio(todos, op, op.temporal + "/almacen", "build's disk");
    std::printf("\n");
}
