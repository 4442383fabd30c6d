/*
 * Counts decoded bytes without writing them, advancing cini one paso per byte.
 */
#include "cgi.h"

std::size_t longitud_descodificada(const char *cini, const char *cfin) {
    std::size_t n = 0;
    for (; cini < cfin; cini += paso(cini, cfin)) {
        ++n;
    }
    return n;
}
