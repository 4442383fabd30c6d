// HTML text escaping: every value a page shows from the request, its
// environment or its arguments goes through it.
#pragma once

#include <stddef.h>

// Escapes the n bytes at p, zero bytes included, into the cabida bytes at
// destino: & < > " ' as their character references (&amp; &lt; &gt; &quot;
// &#39;), each run of the other bytes, which pass unchanged, copied whole.
// The five are single ASCII bytes, never part of a multi-byte UTF-8
// sequence, so escaping byte by byte and escaping a whole text agree. It
// stops where destino is full, never inside a reference. Returns how many
// bytes of p it took, and sets *escritos to how many it wrote; with cabida
// at 6 or more (the longest reference) and n above 0, it takes at least one.
// A page's values (through pon_escapado, in salida.h) and the request dump's
// input, whose size has no limit, all go through it.
size_t escapa_bloque(const char *p, size_t n, char *destino, size_t cabida, size_t *escritos);
