/*
 * Accepts a declared length only if it scans as an integer from 0 to limite; otherwise *len stays
 * untouched.
 */
#include "cgi.h"

bool longitud_declarada(const char *lenstr, std::int64_t limite, std::int64_t *len) {
    std::int64_t v = 0;
    if (lenstr == nullptr || !escanea_entero(lenstr, &v)) {
        return false;
    }
    if (v < 0 || v > limite) {
        return false;
    }
    *len = v;
    return true;
}
