#include "pagina.h"

#include "peticion.h"

#include <string.h>

void escapa_html(const char *s, FILE *out) {
    for (; *s != '\0'; ++s) {
        escapa_caracter(static_cast<unsigned char>(*s), out);
    }
}

namespace {

// Sixteen bytes at a time, with the compiler's vector types (SSE2 on x86-64,
// NEON on ARM): the request dump's input is mostly long runs, and a byte by
// byte scan of them costs several times what moving them does.
typedef unsigned char dieciseis __attribute__((vector_size(16)));

// The first byte from p on, before fin, that has a character reference.
const char *siguiente_especial(const char *p, const char *fin) {
    for (; fin - p >= 16; p += 16) {
        dieciseis v;
        memcpy(&v, p, sizeof v);
        dieciseis m = (v == '&') | (v == '<') | (v == '>') | (v == '"') | (v == '\'');
        uint64_t mitades[2];
        memcpy(mitades, &m, sizeof mitades);
        if ((mitades[0] | mitades[1]) != 0) {
            break;
        }
    }
    while (p < fin && referencia(static_cast<unsigned char>(*p)) == nullptr) {
        ++p;
    }
    return p;
}

} // namespace

void escapa_bloque(const char *p, size_t n, FILE *out) {
    const char *fin = p + n;
    while (p < fin) {
        const char *q = siguiente_especial(p, fin);
        if (q > p) {
            fwrite(p, 1, static_cast<size_t>(q - p), out);
        }
        if (q == fin) {
            return;
        }
        escapa_caracter(static_cast<unsigned char>(*q), out);
        p = q + 1;
    }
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
