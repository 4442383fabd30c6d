// Reading the request: the values of the environment a program acts on,
// gathered once by lee_peticion, and the rules that read them.
#pragma once

#include <stdint.h>

// The server's settings a program reads before it confines itself (confina.h),
// since they say where it may still write. Each text points into the
// environment; null where the variable is unset.
struct ajustes {
    const char *datos = nullptr;    // the data directory, as directorio_datos chooses it
    const char *temporal = nullptr; // TMPDIR, where the dump may hold a body
};

// The request as the server described it in the environment, read once the
// program is confined. Each text points into the environment; null where the
// variable is unset.
struct peticion {
    const char *metodo = nullptr;   // REQUEST_METHOD; unset when started by hand
    int64_t longitud = -1;          // CONTENT_LENGTH, as longitud_declarada reads it
    const char *consulta = nullptr; // QUERY_STRING
    const char *puerto = nullptr;   // SERVER_PORT
};

// The settings and the request that env describes: an environment vector
// ended by a null entry, as main receives it, where, as getenv does, the
// first entry of a name counts. compilado is the data directory the program
// was built with. Each depends on nothing but its arguments.
ajustes lee_ajustes(char *const *env, const char *compilado);
peticion lee_peticion(char *const *env);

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

// The data directory: valor, the value of FORMULARIOS_DATOS (null when it is
// unset), when it is an absolute path, else compilado, the one the program
// was built with. A value that is set but not absolute, the empty one
// included, gives null: the store then fails with its line rather than write
// where nobody meant it to.
const char *directorio_datos(const char *valor, const char *compilado);
