// The request body on standard input. A program consumes exactly the body
// the request declares, on every path, and never a byte more: some servers
// keep the input open after the body (or hand over the client's connection
// itself), and several of them cut or refuse the page of a program that
// exits with part of the body unread.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct cuerpo {
    int64_t longitud; // as longitud_declarada gives it; -1 when none is declared
    int64_t leido = 0;
};

// Bytes of the declared body not yet read.
int64_t restante(const cuerpo *c);

// Reads at most n bytes of what is left of the body into p, waiting for them
// as long as it takes. Returns the count; 0 when nothing is left, at the end
// of the input or on a read error.
size_t lee_trozo(cuerpo *c, char *p, size_t n);

// The body read of the store programs: the whole declared body, len bytes,
// into input, which holds len + 1; the text is then ended after its first
// line feed, if any. Returns false when the input ended before len bytes
// came: a body cut short is no form.
bool lee_cuerpo(char *input, int64_t len, cuerpo *c);

// Reads what is left of the declared body and throws it away, before the
// program exits: at most 1 MiB of the body in all, and only while it comes,
// so that a client that declares a body and never sends it holds the process
// for no more than two seconds without a byte.
void descarta_cuerpo(cuerpo *c);
