#include "cgi.h"

void escapa_caracter(int c, std::FILE *out) {
    // The request dump calls this once for every byte of its input, which
    // may be large: the stream is only ever used by one thread, and a
    // reference is a handful of bytes, cheaper one by one than through a
    // string write.
    const char *r = referencia(c);
    if (r == nullptr) {
        putc_unlocked(c, out);
        return;
    }
    for (; *r != '\0'; ++r) {
        putc_unlocked(*r, out);
    }
}
