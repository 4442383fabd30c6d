// Routines shared by the CGI programs. Each lives in a source of its own,
// named after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// --- The response frame -------------------------------------------------

// Writes "Content-Type:text/html" and the empty line that ends the header.
void cabecera();

// Writes the tail every page ends with: "</body>" and "</html>", each a line.
void pie();

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are
// not, so that no file the program opens later can land on one of them and
// receive the page.
void asegura_descriptores();

// --- Reading the request ------------------------------------------------

// White space as the C locale has it; a byte from 128 up is never white space.
inline bool es_blanco(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The formatted scan "%ld" on the text at s: white space, at most one sign,
// then one or more decimal digits. A value beyond the signed 64-bit range
// takes the nearest bound. Returns false when no digit follows; otherwise
// stores the value in *v and, when fin is given, the position after the last
// digit in *fin.
bool escanea_entero(const char *s, std::int64_t *v, const char **fin = nullptr);

// The declared body length: lenstr (the value of CONTENT_LENGTH, or null)
// scanned as "%ld". Passes, storing the value in *len, when it is a number
// from 0 to limite.
bool longitud_declarada(const char *lenstr, std::int64_t limite, std::int64_t *len);

// The body read: at most len characters of one line from in into input,
// which must hold len + 1. Stops after len characters, after a line feed
// (kept) or at the end of the input or a read error, then terminates the text.
void lee_cuerpo(char *input, std::int64_t len, std::FILE *in);

// --- Form values --------------------------------------------------------

// How many characters of the span up to cfin one decoding step at cini
// consumes: a percent escape takes three, cut short at the end of the span.
inline std::ptrdiff_t paso(const char *cini, const char *cfin) {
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
std::size_t longitud_descodificada(const char *cini, const char *cfin);

// Writes to fout what the two decoding stores put before their values: the
// "Datos codificados" banner, the body as read as a line, two empty lines and
// the "Datos descodificados" banner.
void escribe_codificados(std::FILE *fout, const char *input);

// --- Replacing a data file ----------------------------------------------

// A data file that is replaced whole or not at all. The new content goes to a
// temporary file beside it, which is synced and then renamed over it, so that
// a reader, an overlapping request or a crash only ever sees one request's
// complete content.
struct reemplazo {
    const char *dir;  // the data directory, synced after the rename
    const char *ruta; // the data file
    char temporal[4096];
};

// Creates the temporary file and returns a stream on it, or null when the
// data file may not be written or the temporary file cannot be created;
// nothing is left behind then.
std::FILE *abre_reemplazo(reemplazo *r);

// Flushes, syncs and closes fout, gives the temporary file the mode of the
// file it replaces and renames it over the data file. Returns false on any
// failure; the temporary file is then removed and, unless the failure was
// the final sync of the directory, the data file is as it was.
bool cierra_reemplazo(reemplazo *r, std::FILE *fout);

// --- Pages built from the request ---------------------------------------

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

// Writes c to out, or the character reference that stands for it. Inline,
// so that both escaping routines keep it in their per-byte loops: the request
// dump runs it for every byte of its input, on a stream only ever used by one
// thread, and a reference is a handful of bytes, cheaper one by one than
// through a string write.
inline void escribe_escapado(int c, std::FILE *out) {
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
void escapa_html(const char *s, std::FILE *out);

// The same for one character c, a byte value from 0 to 255 as getc returns
// it; the zero byte is written like any other.
void escapa_caracter(int c, std::FILE *out);

// The formatted scan "m=%ld&n=%ld" on datos: "m=" at the very start, an
// integer as escanea_entero reads it, "&n=" right after its last digit and a
// second integer; what follows is not looked at. Returns true and stores both
// factors only when both were read; m and n are left alone otherwise.
bool lee_factores(const char *datos, std::int64_t *m, std::int64_t *n);

// Writes the exact product of m and n to out in plain decimal. It is formed
// in 128 bits, which holds the product of any two 64-bit factors, so a
// product beyond the 64-bit range is shown as it is rather than wrapped.
void escribe_producto(std::int64_t m, std::int64_t n, std::FILE *out);
