// The one writer of every program: the page, header included, and a store's
// record gather in a block and go out with write(2), one call per block, so
// that a small page leaves in a single write. Each write waits as long as
// the output takes. A write that fails or is cut short is remembered, and
// the program's exit status tells it, as a failed write of a shell tool
// does; what follows it goes nowhere.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

// A full block goes out as exactly 64 KiB, so that the writes of a long page
// to a new file stay on the file's 64 KiB boundaries, where the page cache
// takes each whole (writes a few bytes off those boundaries are slower on
// ext4). A reference that begins in a full block's last bytes runs on past
// its end, up to 5 bytes, and those begin the next block.
constexpr size_t bloque_salida = size_t{64} * 1024;

struct salida {
    int fd;        // where the block goes: standard output, or a data file
    size_t n = 0;  // bytes waiting in datos
    int error = 0; // errno of the write that failed, which the rest follows nowhere; 0: none
    // Left uninitialised on purpose: a page touches only what it fills.
    char datos[bloque_salida + 5];
};

// Writes what the block holds, as long as it takes. Returns false when a
// write failed, now or before; errno is then s->error.
bool vacia(salida *s);

// Adds the n bytes at p, writing the block each time it fills.
void pon(salida *s, const char *p, size_t n);

// Adds the text t, its terminator left out. Inline, so that a literal's
// length is known when the program is compiled and the copy of a short one
// is a few moves, not calls of strlen and memcpy.
inline void pon_texto(salida *s, const char *t) {
    pon(s, t, strlen(t));
}

// Adds the n bytes at p, zero bytes included, HTML-escaped (html.h).
void pon_escapado(salida *s, const char *p, size_t n);

// Adds v in plain decimal: a minus sign before a negative value, nothing else.
void pon_decimal(salida *s, int64_t v);

// Writes what is left and returns the program's exit status for its output:
// 0 when every byte went out, 1 otherwise.
int termina(salida *s);
