#include "cgi.h"

void lee_cuerpo(char *input, std::int64_t len, std::FILE *in) {
    std::int64_t n = 0;
    // The count is checked before each read, so a length of 0 reads nothing
    // and a pipe that stays open past the body never blocks the program.
    while (n < len) {
        int c = std::getc(in);
        if (c == EOF) {
            break;
        }
        input[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    input[n] = '\0';
}
