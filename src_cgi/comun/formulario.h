// Form values: the decoder of the application/x-www-form-urlencoded
// encoding, and what the two decoding stores write before their values.
#pragma once

#include <stddef.h>
#include <stdio.h>

// How many characters of the span up to cfin one decoding step at cini
// consumes: a percent escape takes three, cut short at the end of the span.
inline ptrdiff_t paso(const char *cini, const char *cfin) {
    if (*cini != '%') {
        return 1;
    }
    return cfin - cini < 3 ? cfin - cini : 3;
}

// Decodes the form value in [cini, cfin) into dest: "+" is a space, "%" and
// two hex digits the byte they give, a malformed escape a question mark.
// dest receives one byte per step and a terminator, so it must hold the
// length of the span plus one. The text must be terminated at or after cfin.
void descodifica(const char *cini, const char *cfin, char *dest);

// The number of bytes descodifica would write for [cini, cfin), terminator
// not counted, without writing them.
size_t longitud_descodificada(const char *cini, const char *cfin);

// Writes to fout what the two decoding stores put before their values: the
// "Datos codificados" banner, the body as read as a line, two empty lines and
// the "Datos descodificados" banner.
void escribe_codificados(FILE *fout, const char *input);
