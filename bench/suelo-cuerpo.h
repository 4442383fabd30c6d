/* What both floors do with a request's body: take it and drop it, at most
 * CONTENT_LENGTH bytes of standard input, as a program must under a server
 * that writes the body before it reads the page. fcgiwrap answers 502
 * instead of the page when the program has exited before the whole body
 * could be written to it, as a floor that left its body unread found
 * behind nginx. */
#ifndef SUELO_CUERPO_H
#define SUELO_CUERPO_H

#include <stdlib.h>
#include <unistd.h>

static void toma_cuerpo(void) {
    const char *largo = getenv("CONTENT_LENGTH");
    unsigned long long n = 0;
    /* Digits as far as they go; the benchmark's bodies are short. */
    for (; largo != NULL && *largo >= '0' && *largo <= '9' && n < (1ULL << 40); ++largo) {
        n = n * 10 + (unsigned long long)(*largo - '0');
    }
    char b[4096];
    while (n > 0) {
        ssize_t r = read(0, b, n < sizeof b ? (size_t)n : sizeof b);
        if (r <= 0) {
            break;
        }
        n -= (unsigned long long)r;
    }
}

#endif
