#include "formulario.h"

#include <ctype.h>
#include <stdint.h>

namespace {

// How many characters of the span up to cfin one decoding step at cini
// consumes: a percent escape takes three, cut short at the end of the span.
ptrdiff_t paso(const char *cini, const char *cfin) {
    if (*cini != '%') {
        return 1;
    }
    return cfin - cini < 3 ? cfin - cini : 3;
}

int valor_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The formatted scan "%2x" on the text at s, which ends at its terminator:
// white space (not counted), then at most two characters of an optional sign
// and hex digits. "0x" is taken as the start of a prefix that leaves no room
// for a digit, and fails. This is written out rather than left to sscanf
// because the C library here reads "0x" as the number 0.
bool escanea_hex2(const char *s, uint32_t *cod) {
    while (isspace(static_cast<unsigned char>(*s))) {
        ++s;
    }
    int tomados = 0;
    bool negativo = *s == '-';
    if (*s == '+' || *s == '-') {
        ++s;
        ++tomados;
    } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return false;
    }
    uint32_t valor = 0;
    int digitos = 0;
    for (; tomados < 2 && valor_hex(*s) >= 0; ++s, ++tomados, ++digitos) {
        valor = valor * 16 + static_cast<uint32_t>(valor_hex(*s));
    }
    if (digitos == 0) {
        return false;
    }
    *cod = negativo ? 0u - valor : valor;
    return true;
}

} // namespace

void descodifica(const char *cini, const char *cfin, char *dest) {
    for (; cini < cfin; cini += paso(cini, cfin)) {
        if (*cini == '+') {
            *dest++ = ' ';
        } else if (*cini == '%') {
            uint32_t cod = 0;
            if (!escanea_hex2(cini + 1, &cod)) {
                cod = '?';
            }
            *dest++ = static_cast<char>(cod & 0xFF);
        } else {
            *dest++ = *cini;
        }
    }
    *dest = '\0';
}

size_t longitud_descodificada(const char *cini, const char *cfin) {
    size_t n = 0;
    for (; cini < cfin; cini += paso(cini, cfin)) {
        ++n;
    }
    return n;
}

void escribe_codificados(salida *s, const char *input) {
    pon_texto(s, "***************\nDatos codificados\n***************\n");
    pon_texto(s, input);
    pon_texto(s, "\n\n\n***************\nDatos descodificados\n***************\n");
}
