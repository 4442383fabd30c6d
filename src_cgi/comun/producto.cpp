#include "producto.h"

#include "peticion.h"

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

void escribe_producto(int64_t m, int64_t n, salida *out) {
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
    pon(out, c, static_cast<size_t>(cifras + sizeof cifras - c));
}
