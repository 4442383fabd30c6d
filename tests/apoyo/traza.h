// Runs a program under strace, which works on the statically linked
// programs too: to see which system calls it makes on its files, and to make
// one chosen call fail for real (an error returned by the kernel's side of
// the tracer, the call never made) or to kill the program with SIGKILL as it
// enters that call.
#pragma once

#include "proceso.h"

#include <string>
#include <vector>

struct Llamada {
    std::string nombre; // the system call, as strace names it
    std::string linea;  // the whole line strace wrote for it
};

struct Trazado {
    Resultado r;                   // the run, as ejecuta gives it
    std::vector<Llamada> llamadas; // in order
    bool matado = false;           // strace saw the program killed by SIGKILL
};

// Whether strace is there to run, and what a test that needs it says when it
// is not.
bool hay_strace();
inline constexpr const char *sin_strace = "the Debian package strace is not installed";

// Runs ruta with the request under strace, tracing the system calls named
// in trazar (comma-separated, as strace's trace= takes them), with file
// descriptors shown with their paths. inyectar, when not empty, is what
// strace's inject= takes: "fsync:error=EIO:when=2", say.
Trazado traza(const std::string &ruta, const Peticion &peticion, const std::string &trazar,
              const std::string &inyectar = "");
