// The request body on standard input. A program consumes exactly the body
// the request declares, on every path, and never a byte more: some servers
// keep the input open after the body (or hand over the client's connection
// itself), and several of them cut or refuse the page of a program that
// exits with part of the body unread.
//
// A body the program does not show is waited for 10 s in all, from the first
// wait for it: the store's own read and the drain before exit spend from the
// same 10 s, so that a client that sends a byte now and then cannot hold a
// process for longer than that.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct cuerpo {
    int64_t longitud; // as longitud_declarada gives it; -1 when none is declared
    int64_t leido = 0;
    int64_t plazo = 0;    // the monotonic clock's nanosecond the 10 s end at; 0: not begun
    bool agotado = false; // the 10 s are spent: no more is waited for
};

// Bytes of the declared body not yet read.
int64_t restante(const cuerpo *c);

// Reads at most n bytes of what is left of the body into p, waiting for them
// as long as it takes: the request dump's read, which shows what it reads.
// Returns the count; 0 when nothing is left, at the end of the input or on a
// read error.
size_t lee_trozo(cuerpo *c, char *p, size_t n);

// The body read of the store programs: the whole declared body, len bytes,
// into input, which holds len + 1; the text is then ended after its first
// line feed, if any. Returns false when the input ended before len bytes
// came, or the 10 s ran out first: a body cut short is no form.
bool lee_cuerpo(char *input, int64_t len, cuerpo *c);

// Reads what is left of the declared body and throws it away, before the
// program exits: at most 1 MiB of the body in all, and only while it comes,
// giving up after 2 s without a byte or when the 10 s are spent.
void descarta_cuerpo(cuerpo *c);
