#include "salida.h"

#include "html.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

bool vacia(salida *s) {
    size_t escrito = 0;
    while (!s->fallo && escrito < s->n) {
        ssize_t w = write(s->fd, s->datos + escrito, s->n - escrito);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            s->fallo = true;
            break;
        }
        escrito += static_cast<size_t>(w);
    }
    s->n = 0;
    return !s->fallo;
}

void pon(salida *s, const char *p, size_t n) {
    while (n > 0) {
        if (s->n == sizeof s->datos) {
            vacia(s);
        }
        size_t cabe = sizeof s->datos - s->n < n ? sizeof s->datos - s->n : n;
        memcpy(s->datos + s->n, p, cabe);
        s->n += cabe;
        p += cabe;
        n -= cabe;
    }
}

void pon_texto(salida *s, const char *t) {
    pon(s, t, strlen(t));
}

void pon_escapado(salida *s, const char *p, size_t n) {
    while (n > 0) {
        size_t escritos = 0;
        size_t tomados = escapa_bloque(p, n, s->datos + s->n, sizeof s->datos - s->n, &escritos);
        s->n += escritos;
        p += tomados;
        n -= tomados;
        if (n > 0) {
            vacia(s); // full
        }
    }
}

void pon_decimal(salida *s, int64_t v) {
    // Negated as unsigned, which is defined for every value.
    uint64_t magnitud = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char cifras[21];
    char *c = cifras + sizeof cifras;
    do {
        *--c = static_cast<char>('0' + magnitud % 10);
        magnitud /= 10;
    } while (magnitud != 0);
    if (v < 0) {
        *--c = '-';
    }
    pon(s, c, static_cast<size_t>(cifras + sizeof cifras - c));
}

int termina(salida *s) {
    return vacia(s) ? 0 : 1;
}
