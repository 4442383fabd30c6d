// The line a program leaves in the server's log: the server keeps what a
// CGI program writes to its standard error, so that is where the reason for
// a failed answer goes.
#pragma once

#include <stddef.h>

// Writes the texts of partes one after another, and a newline, to standard
// error in a single write, so that the lines of programs running side by
// side do not interleave. A line longer than its buffer is cut, and still
// ends with a newline.
void registra(const char *const *partes, size_t cuantas);

// The same for a list written in place: registra({"a: ", b, ": ", c}).
template <size_t N> void registra(const char *const (&partes)[N]) {
    registra(partes, N);
}
