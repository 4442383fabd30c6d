#include "cgi.h"

void escapa_html(const char *s, std::FILE *out) {
    // A byte at a time through the unlocked macro: a value to escape is
    // mostly short runs between references, and a stream call for each run
    // and each reference costs many times what the bytes themselves do.
    for (; *s != '\0'; ++s) {
        const char *r = referencia(*s);
        if (r == nullptr) {
            putc_unlocked(*s, out);
        } else {
            for (; *r != '\0'; ++r) {
                putc_unlocked(*r, out);
            }
        }
    }
}
