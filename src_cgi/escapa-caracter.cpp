#include "cgi.h"

void escapa_caracter(int c, std::FILE *out) {
    const char *r = referencia(c);
    if (r != nullptr) {
        std::fputs(r, out);
    } else {
        // The request dump calls this once for every byte of its input,
        // which may be large: the stream is only ever used by one thread.
        putc_unlocked(c, out);
    }
}
