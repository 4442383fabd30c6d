#include "cuerpo.h"

#include "reloj.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int64_t descarte_max = int64_t{1} << 20;
constexpr int inactivo_ms = 2000;
constexpr int64_t total_ns = 10 * ns_por_s;
constexpr int64_t ns_por_ms = 1000000;

// True when standard input has something to read (the end of the input
// counts) within espera milliseconds (negative: no bound of its own), never
// past the end of c's 10 s, which begin at the first wait. poll only looks:
// the descriptor's flags, which the server may share, stay as they are.
bool llega(cuerpo *c, int espera) {
    if (c->plazo == 0) {
        c->plazo = ahora_ns() + total_ns;
    }
    for (;;) {
        int64_t queda = (c->plazo - ahora_ns() + ns_por_ms - 1) / ns_por_ms;
        if (queda <= 0) {
            c->agotado = true;
            return false;
        }
        bool ultimo = espera < 0 || queda <= espera;
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, ultimo ? static_cast<int>(queda) : espera);
        if (r > 0) {
            return true;
        }
        if (r == 0 && !ultimo) {
            return false;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Waits, with no bound, until standard input has something to read.
bool llega_sin_limite() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = 0;
    do {
        r = poll(&p, 1, -1);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

// One read of at most n bytes of the body within the bounds, n already cut
// to what is left of it; 0 when none came.
size_t lee_a_tiempo(cuerpo *c, char *p, size_t n, int espera) {
    while (!c->agotado && llega(c, espera)) {
        ssize_t r = read(STDIN_FILENO, p, n);
        if (r > 0) {
            c->leido += r;
            return static_cast<size_t>(r);
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Nothing more will come: what is left counts as read, so that no
        // later step waits for it.
        c->leido = c->longitud;
        return 0;
    }
    return 0;
}

// n cut to the bytes of the body not yet read.
size_t acota(const cuerpo *c, size_t n) {
    int64_t queda = restante(c);
    return static_cast<uint64_t>(queda) < n ? static_cast<size_t>(queda) : n;
}

} // namespace

int64_t restante(const cuerpo *c) {
    return c->longitud > c->leido ? c->longitud - c->leido : 0;
}

size_t lee_trozo(cuerpo *c, char *p, size_t n) {
    n = acota(c, n);
    if (n == 0) {
        return 0;
    }
    ssize_t r = 0;
    // A server may hand over its end of the input non-blocking: then the
    // program waits for the bytes as it would on a blocking one.
    do {
        r = read(STDIN_FILENO, p, n);
    } while ((r < 0 && errno == EINTR) || (r < 0 && errno == EAGAIN && llega_sin_limite()));
    if (r <= 0) {
        c->leido = c->longitud;
        return 0;
    }
    c->leido += r;
    return static_cast<size_t>(r);
}

bool lee_cuerpo(char *input, int64_t len, cuerpo *c) {
    size_t n = 0;
    const size_t total = static_cast<size_t>(len);
    size_t r = 0;
    while (n < total && (r = lee_a_tiempo(c, input + n, acota(c, total - n), -1)) > 0) {
        n += r;
    }
    input[n] = '\0';
    char *salto = static_cast<char *>(memchr(input, '\n', n));
    if (salto != nullptr) {
        salto[1] = '\0';
    }
    return n == total;
}

namespace {

// Apart from descarta_cuerpo, so that its 64 KiB buffer is in no frame, and
// costs no page fault, when nothing is left to drain, as on most requests.
__attribute__((noinline)) void descarta_resto(cuerpo *c) {
    char trozo[size_t{64} * 1024];
    while (c->leido < descarte_max && restante(c) > 0) {
        size_t n = sizeof trozo;
        if (descarte_max - c->leido < static_cast<int64_t>(n)) {
            n = static_cast<size_t>(descarte_max - c->leido);
        }
        if (lee_a_tiempo(c, trozo, acota(c, n), inactivo_ms) == 0) {
            break;
        }
    }
}

} // namespace

void descarta_cuerpo(cuerpo *c) {
    if (restante(c) > 0) {
        descarta_resto(c);
    }
}
