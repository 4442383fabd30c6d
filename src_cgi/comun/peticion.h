// Reading the request: the method and the declared body length, as values
// the program's main took from its environment.
#pragma once

#include <stdint.h>

// True when the request may carry a form to store: a POST, or no method at
// all (metodo null), as when the program is started by hand. Anything else
// (a GET from a link checker or a prefetch, which some servers send with a
// length of 0) is not a submitted form and must never replace a stored one.
bool admite_formulario(const char *metodo);

// The formatted scan "%ld" on the text at s, as strtoll reads it in the C
// locale: white space, at most one sign, then decimal digits; a value beyond
// the signed 64-bit range takes the nearest bound. Returns false when no
// digit follows; otherwise stores the value in *v and, when fin is given,
// the position after the last digit in *fin.
bool escanea_entero(const char *s, int64_t *v, const char **fin = nullptr);

// The length of the body the request declares: lenstr (the value of
// CONTENT_LENGTH, or null) scanned as "%ld". -1 when it declares none: unset,
// empty, not a number, negative, or beyond the 64-bit range.
int64_t longitud_declarada(const char *lenstr);
