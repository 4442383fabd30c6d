#include "cgi.h"

#include <cstring>

void escapa_html(const char *s, std::FILE *out) {
    // Runs of bytes that pass unchanged go out in one write each.
    while (*s != '\0') {
        std::size_t tramo = std::strcspn(s, "&<>\"'");
        std::fwrite(s, 1, tramo, out);
        s += tramo;
        if (*s != '\0') {
            std::fputs(referencia(*s), out);
            ++s;
        }
    }
}
