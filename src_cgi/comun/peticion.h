// Reading the request: the method, the declared body length and the body.
#pragma once

#include <stdint.h>
#include <stdio.h>

// True when the request may carry a form to store: a POST, or no method at
// all, as when the program is started by hand. Anything else (a GET from a
// link checker or a prefetch, which some servers send with a length of 0) is
// not a submitted form and must never replace a stored one.
bool metodo_post();

// White space as the C locale has it; a byte from 128 up is never white space.
inline bool es_blanco(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The formatted scan "%ld" on the text at s: white space, at most one sign,
// then one or more decimal digits. A value beyond the signed 64-bit range
// takes the nearest bound. Returns false when no digit follows; otherwise
// stores the value in *v and, when fin is given, the position after the last
// digit in *fin.
bool escanea_entero(const char *s, int64_t *v, const char **fin = nullptr);

// The declared body length: lenstr (the value of CONTENT_LENGTH, or null)
// scanned as "%ld". Passes, storing the value in *len, when it is a number
// from 0 to limite.
bool longitud_declarada(const char *lenstr, int64_t limite, int64_t *len);

// How much of standard input the request dump shows, from lenstr (the value
// of CONTENT_LENGTH, or null): nothing when it is unset or empty; at most the
// declared length when it is decimal digits and nothing else, since a server
// need not end the input after the body (a length beyond 64 bits bounds
// nothing); all of it, to its end, for any other value.
uint64_t cuerpo_anunciado(const char *lenstr);

// The body read: at most len characters of one line from in into input,
// which must hold len + 1. Stops after len characters, after a line feed
// (kept) or at the end of the input or a read error, then terminates the text.
void lee_cuerpo(char *input, int64_t len, FILE *in);
