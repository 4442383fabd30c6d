// The process runner: each program and floor started directly with fork and
// exec, the way a web server starts it, timed from fork to reap; and the
// servers and load generators started in the background.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// What to start: the argument and environment vectors are laid out once, so
// that nothing is built between fork and reap.
struct Orden {
    std::vector<std::string> args;
    std::vector<std::string> entorno;
    std::string entrada; // file on standard input; empty: /dev/null
    std::vector<char *> argv;
    std::vector<char *> envp;

    void prepara() {
        argv.clear();
        envp.clear();
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto &e : entorno) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

struct Corrida {
    double ms = 0;
    long rss_kib = 0;
    long fallos = 0;         // page faults, minor and major
    int estado = -1;         // exit status, or 128 + signal
    std::string principio;   // the first bytes of standard output
    std::string final;       // its last bytes
    std::uint64_t bytes = 0; // how much it wrote
};

// One run, its standard output drained from a pipe; standard error is this
// process's own.
Corrida corre(const Orden &o);

// Starts a child with its standard output and error in a file and returns its
// pid; for the servers and load generators.
pid_t lanza_con_registro(const Orden &o, const std::string &registro);

// Waits for pid at most segundos; kills it past that. Returns its exit status,
// or -1 when it had to be killed.
int espera(pid_t pid, double segundos);

// The peak resident memory that a forked child reports when it exits right
// away: what it inherits from this process. Figures of the programs at or
// below it say nothing.
long ruido_memoria();
