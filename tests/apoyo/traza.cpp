/*
 * Runs a program through ejecuta with strace in front of it, then turns the strace log into a list
 * of calls. The log goes to a temporary file, apart from the program's own output and errors, and
 * is removed once read.
 */
#include "traza.h"

#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

bool hay_strace() {
    return access("/usr/bin/strace", X_OK) == 0;
}

Trazado traza(const std::string &ruta, const Peticion &peticion, const std::string &trazar,
              const std::string &inyectar) {
    // mkstemp replaces the six X in place, so the array must be writable. The descriptor is closed
    // at once because strace is given the name.
    char registro[] = "/tmp/traza-XXXXXX";
    int fd = mkstemp(registro);
    if (fd < 0) {
        throw std::runtime_error("mkstemp for the strace log");
    }
    close(fd);
    Peticion p = peticion;
    // -qq: nothing of strace's own on the program's standard error.
    p.argumentos = {"strace", "-qq", "-y", "-o", registro, "-e", "trace=" + trazar};
    if (!inyectar.empty()) {
        p.argumentos.insert(p.argumentos.end(), {"-e", "inject=" + inyectar});
    }
    // The "--" ends strace's own options. The argument list was replaced above, so arguments in
    // the request do not reach the program.
    p.argumentos.insert(p.argumentos.end(), {"--", ruta});
    // LeakSanitizer stops the world with ptrace, which a traced process
    // cannot; the sanitizer build's programs must run without it here.
    p.entorno.push_back("ASAN_OPTIONS=detect_leaks=0");

    Trazado t;
    t.r = ejecuta("/usr/bin/strace", p);
    std::string texto = lee_archivo(registro);
    unlink(registro);
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        std::size_t fin = texto.find('\n', inicio);
        if (fin == std::string::npos) {
            fin = texto.size();
        }
        std::string linea = texto.substr(inicio, fin - inicio);
        inicio = fin + 1;
        // This test must precede the filter below, which drops lines starting with '+'.
        if (linea.rfind("+++ killed by SIGKILL", 0) == 0) {
            t.matado = true;
        }
        std::size_t parentesis = linea.find('(');
        if (linea.empty() || linea[0] == '+' || linea[0] == '-' ||
            parentesis == std::string::npos) {
            continue;
        }
        // A line such as "fsync(3</tmp/x>) = 0" is stored under the name "fsync", the text before
        // the first parenthesis.
        t.llamadas.push_back({linea.substr(0, parentesis), linea});
    }
    return t;
}
