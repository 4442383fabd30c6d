// The process runner: each program and floor started directly with fork and
// exec, the way a web server starts it, timed from fork to reap; and the
// servers and load generators started in the background.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// What to start: the argument and environment vectors are laid out once, so
// that nothing is built between fork and reap.
struct Orden {
    std::vector<std::string> args;
    std::vector<std::string> entorno;
    std::string entrada; // file on standard input; empty: /dev/null
    // The file comes through a pipe, written by a process of its own, as a
    // server hands a body on, instead of as the file itself.
    bool por_tubo = false;
    // Standard output a socket pair, drained as the pipe is, as a server
    // that hands the program a socket (Apache's mod_cgid).
    bool por_enchufe = false;
    // Set: standard output is this file, created or emptied, and not read.
    std::string archivo_salida;
    std::vector<char *> argv;
    std::vector<char *> envp;

    Orden() = default;
    // A copy points into its own texts, not into those it was copied from.
    Orden(const Orden &o) { *this = o; }
    Orden &operator=(const Orden &o) {
        args = o.args;
        entorno = o.entorno;
        entrada = o.entrada;
        por_tubo = o.por_tubo;
        por_enchufe = o.por_enchufe;
        archivo_salida = o.archivo_salida;
        if (!o.argv.empty()) {
            prepara();
        }
        return *this;
    }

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
    long fallos = 0;         // page faults, minor and major
    long pico_kib = -1;      // the peak resident memory of the program's own image (traced runs)
    int estado = -1;         // exit status, or 128 + signal
    std::string principio;   // the first bytes of standard output
    std::string final;       // its last bytes
    std::uint64_t bytes = 0; // how much it wrote
};

// One run, its standard output drained from a pipe; standard error is this
// process's own.
Corrida corre(const Orden &o);

// One run under ptrace for pico_kib, which wait4 cannot give: the peak it
// reports includes the pages a forked child holds of the benchmark before
// exec, more than a static program's own. The kernel keeps a peak per memory
// image, and at the program's exit, stopped by the tracer before the image
// goes, /proc holds that of the program alone (VmHWM). Not for timing.
Corrida corre_trazado(const Orden &o);

// The peak of one such run in KiB, or -1 when medir is false (programs
// built with LeakSanitizer, which stops them under ptrace).
long pico_propio(const Orden &o, bool medir);

// Starts a child with its standard output and error in a file and returns its
// pid; for the servers and load generators. en_hijo, when set, runs in the
// child right before exec.
pid_t lanza_con_registro(const Orden &o, const std::string &registro,
                         const std::function<void()> &en_hijo = nullptr);

// Waits for pid at most segundos; kills it past that. Returns its exit status,
// or -1 when it had to be killed.
int espera(pid_t pid, double segundos);
