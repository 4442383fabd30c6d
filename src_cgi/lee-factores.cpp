#include "cgi.h"

bool lee_factores(const char *datos, std::int64_t *m, std::int64_t *n) {
    // Literal characters must match exactly, with nothing skipped before
    // them; only the integers skip white space of their own.
    if (datos[0] != 'm' || datos[1] != '=') {
        return false;
    }
    std::int64_t a = 0;
    const char *s = nullptr;
    if (!escanea_entero(datos + 2, &a, &s)) {
        return false;
    }
    if (s[0] != '&' || s[1] != 'n' || s[2] != '=') {
        return false;
    }
    std::int64_t b = 0;
    if (!escanea_entero(s + 3, &b)) {
        return false;
    }
    *m = a;
    *n = b;
    return true;
}
