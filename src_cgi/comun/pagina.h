// Pages built from the request: HTML text escaping, and the factors and
// product of the product page.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// The character reference that stands for c in a page, or null when c passes
// unchanged. The five are single ASCII bytes, never part of a multi-byte
// UTF-8 sequence, so escaping byte by byte and escaping a whole text agree.
inline const char *referencia(int c) {
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    case '\'':
        return "&#39;";
    default:
        return nullptr;
    }
}

// Writes c, a byte value from 0 to 255 as getc returns it, to out, or the
// character reference that stands for it; the zero byte is written like any
// other. Inline, so that escapa_html keeps it in its per-byte loop: a value
// is mostly short runs between references, and a reference is a handful of
// bytes, cheaper one by one than through a string write. The page's stream
// is only ever used by one thread.
inline void escapa_caracter(int c, FILE *out) {
    const char *r = referencia(c);
    if (r == nullptr) {
        putc_unlocked(c, out);
        return;
    }
    for (; *r != '\0'; ++r) {
        putc_unlocked(*r, out);
    }
}

// Writes the text s to out with & < > " ' as their character references and
// every other byte as it is.
void escapa_html(const char *s, FILE *out);

// Escapes the n bytes at p as escapa_html does, zero bytes included, into
// the cabida bytes at destino: each run of bytes that pass unchanged copied
// whole, the character references between runs. It stops where destino is
// full, never inside a reference. Returns how many bytes of p it took, and
// sets *escritos to how many it wrote; with cabida at 6 or more (the longest
// reference) and n above 0, it takes at least one. For the request dump's
// input, whose size has no limit and which is mostly runs.
size_t escapa_bloque(const char *p, size_t n, char *destino, size_t cabida, size_t *escritos);

// The formatted scan "m=%ld&n=%ld" on datos: "m=" at the very start, an
// integer as escanea_entero reads it, "&n=" right after its last digit and a
// second integer; what follows is not looked at. Returns true and stores both
// factors only when both were read; m and n are left alone otherwise.
bool lee_factores(const char *datos, int64_t *m, int64_t *n);

// Writes the exact product of m and n to out in plain decimal. It is formed
// in 128 bits, which holds the product of any two 64-bit factors, so a
// product beyond the 64-bit range is shown as it is rather than wrapped.
void escribe_producto(int64_t m, int64_t n, FILE *out);
