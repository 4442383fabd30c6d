// HTML text escaping: no raw & < > " ' of the input survives in the output,
// every "&" of the output starts one of the five references, unescaping the
// output gives the input back, the output is the escaping's definition, and
// escaping byte by byte gives what escaping the whole text to a page
// (pon_escapado) gives, and escaping a block a run at a time (escapa_bloque,
// as the request dump does, zero bytes included) into destinations of any
// size from the longest reference up gives what escaping it byte by byte
// gives, never writing past a destination.
#include "comun.h"
#include "html.h"
#include "referencia.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The text that s escapes, or false when s holds a raw < > " ' or an "&"
// that starts none of the five references.
bool desescapa(const std::string &s, std::string *texto) {
    static const char *const referencias[][2] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
    texto->clear();
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '<' || c == '>' || c == '"' || c == '\'') {
            return false;
        }
        if (c != '&') {
            *texto += c;
            ++i;
            continue;
        }
        bool hallada = false;
        for (const auto &r : referencias) {
            std::size_t largo = std::strlen(r[0]);
            if (s.compare(i, largo, r[0]) == 0) {
                *texto += r[1];
                i += largo;
                hallada = true;
                break;
            }
        }
        if (!hallada) {
            return false;
        }
    }
    return true;
}

// The block escaped through a destination of cabida bytes, emptied each
// time escapa_bloque stops, as the request dump empties its own. The
// destination is a heap allocation of exactly cabida bytes, so that a write
// past it is the address sanitizer's finding.
// With de_a_uno, escapa_bloque is given one byte at a time: escaping byte
// by byte.
std::string por_destinos(const std::string &entrada, std::size_t cabida, bool de_a_uno = false) {
    std::vector<char> destino(cabida);
    std::string s;
    const char *p = entrada.data();
    std::size_t n = entrada.size();
    while (n > 0) {
        std::size_t escritos = cabida + 1;
        std::size_t dados = de_a_uno ? 1 : n;
        std::size_t tomados = escapa_bloque(p, dados, destino.data(), cabida, &escritos);
        if (tomados == 0 || tomados > dados || escritos > cabida) {
            diferencia("escapa_bloque took nothing, or more than it was given, or wrote more "
                       "than its destination holds",
                       entrada);
        }
        s.append(destino.data(), escritos);
        p += tomados;
        n -= tomados;
    }
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    // A value from the environment or the arguments ends at its zero byte;
    // the request dump's input does not, and goes through byte by byte.
    std::string texto(entrada.c_str());

    std::string entero =
        escrito([&](salida *s) { pon_escapado(s, texto.c_str(), std::strlen(texto.c_str())); });
    std::string por_bytes = por_destinos(texto, 6, true);
    std::string todo = por_destinos(entrada, 6, true);

    std::string vuelta;
    if (!desescapa(entero, &vuelta) || vuelta != texto) {
        diferencia("pon_escapado left a raw character, or unescaping does not give the text back",
                   entrada);
    }
    if (!desescapa(todo, &vuelta) || vuelta != entrada) {
        diferencia("escaping byte by byte left a raw character, or unescaping does not give the "
                   "input back",
                   entrada);
    }
    if (entero != escapa_ref(texto)) {
        diferencia("pon_escapado changed a byte that passes unchanged", entrada);
    }
    // The longest reference, sizes on either side of the sixteen bytes the
    // scan takes at a time, and the request dump's own.
    for (std::size_t cabida : {6, 7, 15, 16, 17, 33, 65536}) {
        if (por_destinos(entrada, cabida) != todo) {
            diferencia("escaping a block differs from escaping it byte by byte", entrada);
        }
    }
    if (por_bytes != entero) {
        diferencia("escaping byte by byte differs from escaping the whole text", entrada);
    }
    return 0;
}
