// What the fuzz targets share, with the tables of the routines: how a
// difference is reported (libFuzzer takes the abort as a crash, keeps the
// input that caused it and stops the run), and what a routine writes.
#pragma once

#include "salida.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

[[noreturn]] inline void diferencia(const char *que, const std::string &entrada) {
    std::fprintf(stderr, "difference: %s, on an input of %zu bytes:", que, entrada.size());
    for (unsigned char c : entrada) {
        std::fprintf(stderr, " %02x", c);
    }
    std::fputc('\n', stderr);
    std::abort();
}

// What escribe puts in a salida, written out through it to a file in memory
// and read back, as a string; a failed write of the block is an exception.
inline std::string escrito(const std::function<void(salida *)> &escribe) {
    int fd = memfd_create("escrito", MFD_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("memfd_create");
    }
    auto s = std::make_unique<salida>();
    s->fd = fd;
    escribe(s.get());
    bool bien = termina(s.get()) == 0;
    std::string texto;
    char trozo[65536];
    ssize_t n = 0;
    off_t desde = 0;
    while (bien && (n = pread(fd, trozo, sizeof trozo, desde)) > 0) {
        texto.append(trozo, static_cast<std::size_t>(n));
        desde += n;
    }
    close(fd);
    if (!bien) {
        throw std::runtime_error("the salida's write failed");
    }
    return texto;
}
