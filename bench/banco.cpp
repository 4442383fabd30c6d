// banco: measures the CGI programs against the cost of starting a process.
//
// Each program runs on a typical request and on its largest accepted one,
// in turn with its floor (the start-up floor, or the store floor for the
// programs that store a form), each started directly with fork and exec the
// way a web server starts it, on the musl set of programs and floors and on
// the glibc one. For every round the wall time from fork to reap is taken,
// and the tables show the medians, the median of the ratios within a round
// and the peak resident memory of each program's own image. Instruction
// counts come from callgrind, which does not move with machine noise. musl's
// static programs are run against static-PIE builds of the same, and
// against the same built without confinement; a
// throughput run feeds volcado-peticion growing inputs through a pipe beside
// cat, and --server puts everything behind lighttpd and behind nginx with
// fcgiwrap and loads it with wrk on loopback.
//
// Every run is checked (exit status, header, end of page, stored data), and
// any failure ends the benchmark with status 1: a figure for a program that
// did not do its work is worth nothing. No figure is compared with a
// threshold here; the goals are shown beside the figures for a reader.
//
// The parts, one source each: the options (opciones), the process runner
// (corrida), the requests (casos), the start-up tables (arranque), the
// throughput runs (caudal), and the server mode (servidor, which has the
// project's runner start and stop each server). comun holds what they all
// use; the system routines of sistema/ (lanza, archivos) start the children
// and read and write the files.
#include "archivos.h"
#include "arranque.h"
#include "casos.h"
#include "caudal.h"
#include "comun.h"
#include "corrida.h"
#include "opciones.h"
#include "servidor.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace {

void maquina() {
    char fecha[64];
    std::time_t t = std::time(nullptr);
    std::strftime(fecha, sizeof fecha, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    utsname u{};
    uname(&u);
    std::string cpu = lee_archivo("/proc/cpuinfo");
    std::size_t p = cpu.find("model name");
    std::string modelo = "unknown";
    if (p != std::string::npos) {
        std::size_t i = cpu.find(": ", p);
        modelo = cpu.substr(i + 2, cpu.find('\n', i) - i - 2);
    }
    std::printf("# CGI programs against the floor\n\n");
    std::printf("%s; %ld CPUs, %s; kernel %s %s.\n\n", fecha, sysconf(_SC_NPROCESSORS_ONLN),
                modelo.c_str(), u.sysname, u.release);
}

int banco(int argc, char **argv) {
    Opciones op = lee_opciones(argc, argv);
    crea_directorio(op.datos);
    fija_datos_cgi(op.datos);
    crea_directorio(op.temporal);
    std::string valgrind;
    if (op.instrucciones) {
        valgrind = busca_en_path("valgrind");
        if (valgrind.empty()) {
            std::fprintf(stderr, "banco: valgrind not found; no instruction counts\n");
        }
    }
    maquina();
    std::vector<Caso> todos = casos();
    if (op.almacenes) {
        std::erase_if(todos, [](const Caso &c) { return c.suelo != Suelo::almacen; });
    }
    std::vector<Fila> filas = mide_arranque(todos, op, valgrind);
    tabla_arranque(filas, op);
    tabla_libc(filas, op);
    std::fflush(stdout);
    if (op.almacenes || !op.rapido) {
        mide_directorio(todos, op);
    }
    if (op.almacenes) {
        return 0;
    }
    mide_pie(todos, op, valgrind);
    mide_confinamiento(todos, op);
    if (!op.rapido) {
        mide_guiones(op);
    }
    mide_volcado(op);
    std::fflush(stdout);
    if (op.servidor) {
        mide_servidor(filas, op);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The routines shared with the tests throw on a failure, which ends the
    // run here like any other.
    try {
        return banco(argc, argv);
    } catch (const std::exception &e) {
        muere("%s", e.what());
    }
}
