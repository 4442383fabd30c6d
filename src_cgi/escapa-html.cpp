#include "cgi.h"

void escapa_html(const char *s, std::FILE *out) {
    // A byte at a time: a value to escape is mostly short runs between
    // references, and a stream call for each run and each reference costs
    // many times what the bytes themselves do.
    for (; *s != '\0'; ++s) {
        escribe_escapado(*s, out);
    }
}
