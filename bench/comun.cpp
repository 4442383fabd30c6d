/*
 * Small helpers that keep no state between calls. A failure in crea_directorio ends the process
 * through muere, while the lookups report a miss as false or an empty string and leave the
 * decision to the caller.
 */
#include "comun.h"

#include "archivos.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

[[noreturn]] void muere(const char *formato, ...) {
    std::va_list args;
    va_start(args, formato);
    std::fputs("banco: ", stderr);
    std::vfprintf(stderr, formato, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(1);
}

std::int64_t ahora_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double mediana(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    // For 1, 2, 3 and 10, n is 4 and the result is (2 + 3) / 2 = 2.5.
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool es_ejecutable(const std::string &ruta) {
    struct stat st {};
    return stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(ruta.c_str(), X_OK) == 0;
}

void crea_directorio(const std::string &ruta) {
    // Runs mkdir on each prefix, so "a/b" makes "a" and then "a/b"; EEXIST lets existing ones
    // pass. Starting at 1 skips the empty prefix before a leading slash, on which mkdir would
    // fail.
    for (std::size_t i = 1; i <= ruta.size(); ++i) {
        if (i == ruta.size() || ruta[i] == '/') {
            std::string parte = ruta.substr(0, i);
            if (mkdir(parte.c_str(), 0755) != 0 && errno != EEXIST) {
                muere("cannot create %s: %s", parte.c_str(), std::strerror(errno));
            }
        }
    }
}

std::string busca_en_path(const std::string &nombre, const char *extra) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    if (extra != nullptr) {
        path += ':';
        path += extra;
    }
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find(':', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string ruta = path.substr(i, j - i) + "/" + nombre;
        // An empty PATH entry (j == i) is skipped, as it would turn into a lookup in the root
        // directory.
        if (j > i && es_ejecutable(ruta)) {
            return ruta;
        }
        i = j + 1;
    }
    return "";
}

std::string cifra(long long n) {
    return n < 0 ? "n/a" : std::to_string(n);
}

bool termina_en(const std::string &s, const char *fin) {
    std::size_t n = std::strlen(fin);
    // The size test comes first because the unsigned subtraction would wrap for a shorter s.
    return s.size() >= n && s.compare(s.size() - n, n, fin) == 0;
}

std::string lee_registro(const std::string &ruta) {
    return existe(ruta) ? lee_archivo(ruta) : "";
}
