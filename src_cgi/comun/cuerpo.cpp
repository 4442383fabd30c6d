#include "cuerpo.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr int64_t descarte_max = int64_t{1} << 20;
constexpr int espera_ms = 2000;

// True when standard input has something to read (the end of the input
// counts) within the wait.
bool llega(int espera) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = 0;
    do {
        r = poll(&p, 1, espera);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

} // namespace

int64_t restante(const cuerpo *c) {
    return c->longitud > c->leido ? c->longitud - c->leido : 0;
}

size_t lee_trozo(cuerpo *c, char *p, size_t n) {
    int64_t queda = restante(c);
    if (static_cast<uint64_t>(queda) < n) {
        n = static_cast<size_t>(queda);
    }
    if (n == 0) {
        return 0;
    }
    ssize_t r = 0;
    // A server may hand over its end of the input non-blocking: then the
    // program waits for the bytes as it would on a blocking one.
    do {
        r = read(STDIN_FILENO, p, n);
    } while ((r < 0 && errno == EINTR) || (r < 0 && errno == EAGAIN && llega(-1)));
    if (r <= 0) {
        // Nothing more will come: what is left counts as read, so that no
        // later step waits for it.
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
    while (n < total && (r = lee_trozo(c, input + n, total - n)) > 0) {
        n += r;
    }
    input[n] = '\0';
    char *salto = static_cast<char *>(memchr(input, '\n', n));
    if (salto != nullptr) {
        salto[1] = '\0';
    }
    return n == total;
}

void descarta_cuerpo(cuerpo *c) {
    char trozo[4096];
    while (c->leido < descarte_max && restante(c) > 0 && llega(espera_ms)) {
        size_t n = sizeof trozo;
        if (descarte_max - c->leido < static_cast<int64_t>(n)) {
            n = static_cast<size_t>(descarte_max - c->leido);
        }
        if (lee_trozo(c, trozo, n) == 0) {
            break;
        }
    }
}
