#include "salida.h"

#include "html.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {

// Writes the block's first 64 KiB, or all of it when it holds less, as long
// as it takes, and moves what follows them to the block's start. An output
// that takes nothing, or takes nothing now (a non-blocking one the caller
// handed over, whose flags are the caller's), is a failed write, as it is
// for cat.
void escribe_bloque(salida *s) {
    const size_t total = s->n < bloque_salida ? s->n : bloque_salida;
    size_t escrito = 0;
    while (s->error == 0 && escrito < total) {
        ssize_t w = write(s->fd, s->datos + escrito, total - escrito);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            s->error = w < 0 ? errno : EIO;
            break;
        }
        escrito += static_cast<size_t>(w);
    }
    if (s->error != 0) {
        s->n = 0;
        return;
    }
    memmove(s->datos, s->datos + escrito, s->n - escrito);
    s->n -= escrito;
}

// Room for the escape: up to 5 bytes past a full block, where a reference
// that begins before its end may run.
size_t cabida(const salida *s) {
    return sizeof s->datos - s->n;
}

} // namespace

bool vacia(salida *s) {
    while (s->n > 0 && s->error == 0) {
        escribe_bloque(s);
    }
    errno = s->error != 0 ? s->error : errno;
    return s->error == 0;
}

void pon(salida *s, const char *p, size_t n) {
    while (n > 0) {
        if (s->n >= bloque_salida) {
            escribe_bloque(s); // full
        }
        size_t cabe = bloque_salida - s->n < n ? bloque_salida - s->n : n;
        memcpy(s->datos + s->n, p, cabe);
        s->n += cabe;
        p += cabe;
        n -= cabe;
    }
}

void pon_escapado(salida *s, const char *p, size_t n) {
    while (n > 0) {
        size_t escritos = 0;
        size_t tomados = escapa_bloque(p, n, s->datos + s->n, cabida(s), &escritos);
        s->n += escritos;
        p += tomados;
        n -= tomados;
        if (n > 0) {
            escribe_bloque(s); // full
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
