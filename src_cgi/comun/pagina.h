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

// Writes the text s to out with & < > " ' as their character references and
// every other byte as it is.
void escapa_html(const char *s, FILE *out);

// Escapes the n bytes at p as escapa_html does, zero bytes included, into
// the cabida bytes at destino: each run of bytes that pass unchanged copied
// whole, the character references between runs. It stops where destino is
// full, never inside a reference. Returns how many bytes of p it took, and
// sets *escritos to how many it wrote; with cabida at 6 or more (the longest
// reference) and n above 0, it takes at least one. escapa_html and the
// request dump's input, whose size has no limit, both go through it.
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
