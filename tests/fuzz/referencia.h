// References the routines are checked against, built on the C library where
// the routine follows one of its formatted scans, and on the plain definition
// elsewhere. Used by the fuzz targets and by the whole-program tests.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// White space as the C locale has it.
inline bool blanco_c(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The one deliberate difference from this C library's "%2x": after the white
// space the scan skips, "0" followed by "x" or "X" is a malformed escape (the
// question mark), where glibc reads the prefix as the number 0.
inline bool prefijo_hex(const char *s) {
    while (blanco_c(*s)) {
        ++s;
    }
    return s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// The form value decoder on [cini, cfin), with sscanf("%2x") for each percent
// escape. The text must be terminated at or after cfin.
inline std::string descodifica_ref(const char *cini, const char *cfin) {
    std::string salida;
    while (cini < cfin) {
        if (*cini == '+') {
            salida += ' ';
            cini += 1;
        } else if (*cini == '%') {
            unsigned int cod = 0;
            if (prefijo_hex(cini + 1) || std::sscanf(cini + 1, "%2x", &cod) != 1) {
                cod = '?';
            }
            salida += static_cast<char>(cod & 0xFF);
            // Always three characters, even past cfin: the loop then ends.
            cini += cfin - cini < 3 ? cfin - cini : 3;
        } else {
            salida += *cini;
            cini += 1;
        }
    }
    return salida;
}

// HTML text escaping by its definition.
inline std::string escapa_ref(std::string_view texto) {
    std::string salida;
    for (char c : texto) {
        switch (c) {
        case '&':
            salida += "&amp;";
            break;
        case '<':
            salida += "&lt;";
            break;
        case '>':
            salida += "&gt;";
            break;
        case '"':
            salida += "&quot;";
            break;
        case '\'':
            salida += "&#39;";
            break;
        default:
            salida += c;
        }
    }
    return salida;
}
