// Form values: the decoder of the application/x-www-form-urlencoded
// encoding, and what the two decoding stores write before their values.
#pragma once

#include "salida.h"

#include <stddef.h>

// Decodes the form value in [cini, cfin) into dest: "+" is a space, and a
// "%" with the two characters after it is one escape, always three
// characters, whose byte is the low 8 bits of what sscanf's "%2x" reads
// after the "%": white space skipped (not counted), an optional sign, then
// hex digits, at most two characters in all ("%41" is "A", "% 41" is "A"
// and then "1", "%-1" is 255, "%4z" is 4), and "0x" no number. An escape
// that yields no number is a question mark. dest receives one byte per step
// and a terminator, so it must hold the length of the span plus one. The
// text must be terminated at or after cfin.
void descodifica(const char *cini, const char *cfin, char *dest);

// The number of bytes descodifica would write for [cini, cfin), terminator
// not counted, without writing them.
size_t longitud_descodificada(const char *cini, const char *cfin);

// Adds to the record s what the two decoding stores put before their values:
// the "Datos codificados" banner, the body as read as a line, two empty lines
// and the "Datos descodificados" banner.
void escribe_codificados(salida *s, const char *input);
