// suelo-almacen: the floor of the store programs. The start-up floor plus a
// durable replace of a data file and nothing else: a record of 140 bytes,
// the size of a typical stored form, written to an unnamed file in the data
// directory, synced, given a random name, renamed over the data file, and
// the directory synced; no parsing, no checks beyond each call's result. It
// links none of the stores' routines, so that what a store costs beyond
// this is its own. Exits 1 when any step fails, so that a benchmark never
// times a broken data directory.
#include "suelo-cuerpo.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#ifndef CGI_DATA_DIR
#error "CGI_DATA_DIR must name the data directory"
#endif

namespace {

bool reemplaza(const char *contenido, size_t n) {
    const char *dir = getenv("FORMULARIOS_DATOS");
    int d =
        openat(AT_FDCWD, dir != nullptr ? dir : CGI_DATA_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = d < 0 ? -1 : openat(d, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unsigned char azar[8] = {};
    bool bien = fd >= 0 && write(fd, contenido, n) == static_cast<ssize_t>(n) && fsync(fd) == 0 &&
                getrandom(azar, sizeof azar, GRND_NONBLOCK) == sizeof azar;
    // ".suelo-" and the random bytes in hexadecimal.
    char nombre[] = ".suelo-0123456789abcdef";
    for (size_t i = 0; i < sizeof azar; ++i) {
        nombre[7 + 2 * i] = "0123456789abcdef"[azar[i] >> 4];
        nombre[8 + 2 * i] = "0123456789abcdef"[azar[i] & 15];
    }
    char propio[32];
    snprintf(propio, sizeof propio, "/proc/self/fd/%d", fd);
    bien = bien && linkat(AT_FDCWD, propio, d, nombre, AT_SYMLINK_FOLLOW) == 0 &&
           renameat(d, nombre, d, "suelo.txt") == 0 && fsync(d) == 0;
    return bien && close(fd) == 0 && close(d) == 0;
}

} // namespace

int main() {
    toma_cuerpo();
    static const char cabecera[] = "Content-Type:text/html\n\n";
    if (write(1, cabecera, sizeof cabecera - 1) != static_cast<ssize_t>(sizeof cabecera - 1)) {
        return 1;
    }
    char contenido[140];
    for (size_t i = 0; i < sizeof contenido; ++i) {
        contenido[i] = i % 20 == 19 ? '\n' : static_cast<char>('a' + i % 20);
    }
    return reemplaza(contenido, sizeof contenido) ? 0 : 1;
}
