/* suelo-almacen: the floor of the store programs. The start-up floor plus
 * the least a durable replace of a data file takes: a temporary file beside
 * it, one write of 140 bytes, fsync, rename over the file and fsync of the
 * directory, so that the new content survives a crash. Exits 1 when any step
 * fails, so that a benchmark never times a broken data directory. */
#include "suelo-cuerpo.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef CGI_DATA_DIR
#error "CGI_DATA_DIR must name the data directory"
#endif

int main(void) {
    toma_cuerpo();
    static const char cabecera[] = "Content-Type:text/html\n\n";
    if (write(1, cabecera, sizeof cabecera - 1) != (ssize_t)(sizeof cabecera - 1)) {
        return 1;
    }
    /* The size of a typical stored form: banners, body and value. */
    char contenido[140];
    for (size_t i = 0; i < sizeof contenido; ++i) {
        contenido[i] = i % 20 == 19 ? '\n' : (char)('a' + i % 20);
    }
    char temporal[] = CGI_DATA_DIR "/suelo.txt.XXXXXX";
    int fd = mkstemp(temporal);
    if (fd < 0) {
        return 1;
    }
    int bien = write(fd, contenido, sizeof contenido) == (ssize_t)sizeof contenido;
    bien = bien && fsync(fd) == 0;
    bien = close(fd) == 0 && bien;
    bien = bien && rename(temporal, CGI_DATA_DIR "/suelo.txt") == 0;
    if (!bien) {
        unlink(temporal);
        return 1;
    }
    int dir = open(CGI_DATA_DIR, O_RDONLY | O_DIRECTORY);
    if (dir < 0) {
        return 1;
    }
    bien = fsync(dir) == 0;
    close(dir);
    return bien ? 0 : 1;
}
