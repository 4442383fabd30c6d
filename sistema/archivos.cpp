/*
 * Reads and writes whole files as strings; lee_archivo owns the descriptor that lee_todo drains.
 */
#include "archivos.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

std::string lee_todo(int fd) {
    std::string texto;
    char trozo[65536];
    // Without the rewind, a descriptor left at the end by earlier writes would yield nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, trozo, sizeof trozo)) > 0;) {
        texto.append(trozo, static_cast<std::size_t>(n));
    }
    return texto;
}

std::string lee_archivo(const std::string &ruta) {
    int fd = open(ruta.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + ruta);
    }
    std::string texto = lee_todo(fd);
    close(fd);
    return texto;
}

void escribe_archivo(const std::string &ruta, const std::string &contenido) {
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    // fclose comes last because it flushes the buffer, so a full disk may show only there.
    if (f == nullptr || std::fwrite(contenido.data(), 1, contenido.size(), f) != contenido.size() ||
        std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + ruta);
    }
}

bool existe(const std::string &ruta) {
    struct stat st {};
    // stat follows symbolic links, so a dangling one counts as missing.
    return stat(ruta.c_str(), &st) == 0;
}
