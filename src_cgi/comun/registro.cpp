#include "registro.h"

#include <string.h>
#include <unistd.h>

void registra(const char *const *partes, size_t cuantas) {
    char linea[8192];
    const size_t cabe = sizeof linea - 1; // the newline's place
    size_t largo = 0;
    for (size_t i = 0; i < cuantas && largo < cabe; ++i) {
        size_t n = strnlen(partes[i], cabe - largo);
        memcpy(linea + largo, partes[i], n);
        largo += n;
    }
    linea[largo++] = '\n';
    // Nothing better can be done with a log that refuses the line.
    (void)!write(STDERR_FILENO, linea, largo);
}
