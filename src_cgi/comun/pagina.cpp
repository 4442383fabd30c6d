#include "pagina.h"

#include "peticion.h"

#include <string.h>

namespace {

// Sixteen bytes at a time, with the compiler's vector types (SSE2 on x86-64,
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

bool lee_factores(const char *datos, int64_t *m, int64_t *n) {
    // Literal characters must match exactly, with nothing skipped before
    // them; only the integers skip white space of their own.
    if (datos[0] != 'm' || datos[1] != '=') {
        return false;
    }
    int64_t a = 0;
    const char *s = nullptr;
    if (!escanea_entero(datos + 2, &a, &s)) {
        return false;
    }
    if (s[0] != '&' || s[1] != 'n' || s[2] != '=') {
        return false;
    }
    int64_t b = 0;
    if (!escanea_entero(s + 3, &b)) {
        return false;
    }
    *m = a;
    *n = b;
    return true;
}

// Not ISO C++, but the one exact type for every product of two 64-bit
// factors that the compilers of this system have.
__extension__ typedef __int128 entero128;
__extension__ typedef unsigned __int128 natural128;

void escribe_producto(int64_t m, int64_t n, FILE *out) {
    entero128 p = static_cast<entero128>(m) * n;
    // Negated as unsigned, which is defined for every value.
    natural128 magnitud = p < 0 ? 0 - static_cast<natural128>(p) : static_cast<natural128>(p);
    // The largest magnitude, 2 to the power 126, has 38 digits; one more
    // place for the sign.
    char cifras[39];
    char *c = cifras + sizeof cifras;
    do {
        *--c = static_cast<char>('0' + static_cast<int>(magnitud % 10));
        magnitud /= 10;
    } while (magnitud != 0);
    if (p < 0) {
        *--c = '-';
    }
    fwrite(c, 1, static_cast<size_t>(cifras + sizeof cifras - c), out);
}

void escapa_html(const char *s, FILE *out) {
    // Escaped into a block of its own and written a block at a time: a
    // stream call per byte costs a function call each on musl, whose
    // putc_unlocked is no macro.
    char trozo[1024];
    size_t n = strlen(s);
    while (n > 0) {
        size_t escritos = 0;
        size_t tomados = escapa_bloque(s, n, trozo, sizeof trozo, &escritos);
        fwrite(trozo, 1, escritos, out);
        s += tomados;
        n -= tomados;
    }
}
