#include "salida.h"

#include "html.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

enum : char { sin_ver, nunca_espera, tubo, enchufe };

#ifndef RWF_NOWAIT
constexpr int RWF_NOWAIT = 0x8; // not every C library's headers have it yet
#endif

char clase_de(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return nunca_espera; // the write fails as it would anyway
    }
    return S_ISSOCK(st.st_mode) ? enchufe : S_ISFIFO(st.st_mode) ? tubo : nunca_espera;
}

// One write of at most n bytes that does not wait: -1 with EAGAIN when fd
// takes nothing now.
ssize_t escribe_sin_esperar(salida *s, const char *p, size_t n) {
    if (s->clase == sin_ver) {
        s->clase = clase_de(s->fd);
    }
    if (s->clase == enchufe) {
        return send(s->fd, p, n, MSG_DONTWAIT);
    }
    if (s->clase != tubo) {
        return write(s->fd, p, n);
    }
    iovec v{const_cast<char *>(p), n};
    // The raw call: musl has no wrapper for it. An offset of -1 is the
    // pipe's own.
    ssize_t w = syscall(SYS_pwritev2, s->fd, &v, 1, -1L, -1L, RWF_NOWAIT);
    if (w >= 0 || errno != EOPNOTSUPP) {
        return w;
    }
    // A kernel that knows no RWF_NOWAIT on pipes: there POLLOUT promises
    // room for PIPE_BUF bytes.
    pollfd q{s->fd, POLLOUT, 0};
    if (poll(&q, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
    }
    return write(s->fd, p, n < PIPE_BUF ? n : PIPE_BUF);
}

// Writes the block's first 64 KiB, or all of it when it holds less: with
// espera all of those, as long as it takes (a non-blocking output the caller
// handed over is waited on, as a blocking one would be); without, as far as
// fd takes them now. What it did not write moves to the block's start.
// Returns false only when fd would have made it wait.
bool escribe_bloque(salida *s, bool espera) {
    const size_t total = s->n < bloque_salida ? s->n : bloque_salida;
    size_t escrito = 0;
    bool esperaria = false;
    while (!s->fallo && escrito < total) {
        const char *p = s->datos + escrito;
        size_t n = total - escrito;
        ssize_t w = espera ? write(s->fd, p, n) : escribe_sin_esperar(s, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno == EAGAIN && !espera) {
            esperaria = true;
            break;
        }
        pollfd q{s->fd, POLLOUT, 0};
        if (w < 0 && errno == EAGAIN && (poll(&q, 1, -1) >= 0 || errno == EINTR)) {
            continue;
        }
        if (w <= 0) {
            s->fallo = true;
            break;
        }
        escrito += static_cast<size_t>(w);
    }
    if (s->fallo) {
        s->n = 0;
        return true;
    }
    memmove(s->datos, s->datos + escrito, s->n - escrito);
    s->n -= escrito;
    return !esperaria;
}

// Room for the escape: up to 5 bytes past a full block, where a reference
// that begins before its end may run.
size_t cabida(const salida *s) {
    return sizeof s->datos - s->n;
}

} // namespace

bool vacia(salida *s) {
    while (s->n > 0 && !s->fallo) {
        escribe_bloque(s, true);
    }
    return !s->fallo;
}

void pon(salida *s, const char *p, size_t n) {
    while (n > 0) {
        if (s->n >= bloque_salida) {
            escribe_bloque(s, true); // full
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
            escribe_bloque(s, true); // full
        }
    }
}

bool vacia_sin_esperar(salida *s) {
    while (s->n >= bloque_salida) {
        if (!escribe_bloque(s, false)) {
            return false;
        }
    }
    return true;
}

size_t pon_escapado_sin_esperar(salida *s, const char *p, size_t n) {
    size_t hecho = 0;
    for (;;) {
        size_t escritos = 0;
        hecho += escapa_bloque(p + hecho, n - hecho, s->datos + s->n, cabida(s), &escritos);
        s->n += escritos;
        if (hecho == n || !vacia_sin_esperar(s)) {
            return hecho;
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
