/*
 * Writes the encoded input, then a heading whose decoded text the caller adds.
 */
#include "cgi.h"

void escribe_codificados(std::FILE *fout, const char *input) {
    std::fputs("***************\nDatos codificados\n***************\n", fout);
    std::fprintf(fout, "%s\n", input);
    std::fputs("\n\n***************\nDatos descodificados\n***************\n", fout);
}
