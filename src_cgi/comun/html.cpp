#include "html.h"

#include <stdint.h>
#include <string.h>

namespace {

// The character reference that stands for c in a page, or null when c
// passes unchanged.
const char *referencia(unsigned char c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

// NEON on ARM): the request dump's input is mostly long runs, and a byte by
// byte scan of them costs several times what moving them does.
typedef unsigned char dieciseis __attribute__((vector_size(16)));

// The place, in memory order, of the first byte set in half of a mask of
// whole bytes; mitad must not be 0.
unsigned primero_en(uint64_t mitad) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<unsigned>(__builtin_ctzll(mitad)) / 8;
#else
    return static_cast<unsigned>(__builtin_clzll(mitad)) / 8;
#endif
}

// The place of the first of the sixteen bytes that has a character
// reference, or 16 when none has.
unsigned primero_especial(dieciseis v) {
    dieciseis m = (v == '&') | (v == '<') | (v == '>') | (v == '"') | (v == '\'');
    uint64_t mitades[2];
    memcpy(mitades, &m, sizeof mitades);
    if (mitades[0] != 0) {
        return primero_en(mitades[0]);
    }
    if (mitades[1] != 0) {
        return 8 + primero_en(mitades[1]);
    }
    return 16;
}

} // namespace

size_t escapa_bloque(const char *p, size_t n, char *destino, size_t cabida, size_t *escritos) {
    const char *inicio = p;
    const char *fin = p + n;
    char *d = destino;
    char *lleno = destino + cabida;
    while (p < fin && d < lleno) {
        // Scanned and copied in one pass, sixteen bytes at a time while both
        // sides have room for them: each sixteen are stored whole, and p and
        // d advance only to the first byte with a reference, so that what
        // was stored past it is written over. (The C library's memcpy, on
        // musl, pays more to start a copy of a short run than to move it.)
        while (fin - p >= 16 && lleno - d >= 16) {
            dieciseis v;
            memcpy(&v, p, sizeof v);
            memcpy(d, &v, sizeof v);
            unsigned k = primero_especial(v);
            p += k;
            d += k;
            if (k < 16) {
                break;
            }
        }
        if (p == fin || d == lleno) {
            break;
        }
        // Near either end byte by byte, and the byte with a reference.
        const char *r = referencia(static_cast<unsigned char>(*p));
        if (r == nullptr) {
            *d++ = *p++;
            continue;
        }
        char *antes = d;
        for (; *r != '\0' && d < lleno; ++r) {
            *d++ = *r;
        }
        if (*r != '\0') {
            d = antes; // no room for the whole reference
            break;
        }
        ++p;
    }
    *escritos = static_cast<size_t>(d - destino);
    return static_cast<size_t>(p - inicio);
}
