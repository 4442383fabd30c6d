/*
 * Escapes a single character through escribe_escapado, as escapa_html does per byte.
 */
#include "cgi.h"

void escapa_caracter(int c, std::FILE *out) {
    escribe_escapado(c, out);
}
