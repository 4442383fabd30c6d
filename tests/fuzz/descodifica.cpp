// The form value decoder against a reference built on the C library's own
// sscanf("%2x") in the C locale, on the same span.
//
// One deliberate difference, and only one (prefijo_hex in referencia.h):
// after the white space the scan skips, "0" followed by "x" or "X" is a
// malformed escape, the question mark, where this C library's "%2x" reads
// the prefix as the number 0.
#include "comun.h"
#include "formulario.h"
#include "referencia.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Decodes [texto, texto + largo) into a buffer of exactly the room the
// routine may use, so that AddressSanitizer sees any byte written beyond it.
void prueba(const char *texto, std::size_t largo, const std::string &entrada) {
    const char *cfin = texto + largo;
    std::string esperado = descodifica_ref(texto, cfin);
    std::unique_ptr<char[]> dest(new char[largo + 1]);
    std::memset(dest.get(), 0x55, largo + 1);
    descodifica(texto, cfin, dest.get());
    if (esperado.size() > largo || std::memcmp(dest.get(), esperado.data(), esperado.size()) != 0 ||
        dest[esperado.size()] != '\0') {
        diferencia("descodifica and sscanf(\"%2x\") decode differently", entrada);
    }
    if (longitud_descodificada(texto, cfin) != esperado.size()) {
        diferencia("longitud_descodificada miscounts the decoded bytes", entrada);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    // The text is the input, terminated right after it, in a buffer that
    // ends there: a scan that reads past the terminator is caught.
    std::unique_ptr<char[]> texto(new char[n + 1]);
    std::memcpy(texto.get(), datos, n);
    texto[n] = '\0';
    // The span as both callers pass it (cfin at the terminator), and spans
    // that end one and two characters earlier, where an escape's scan runs
    // past cfin into the rest of the text.
    for (std::size_t corte = 0; corte <= 2 && corte <= n; ++corte) {
        prueba(texto.get(), n - corte, entrada);
    }
    // A start past the end gives the empty text.
    char vacio[1] = {'x'};
    descodifica(texto.get() + n, texto.get(), vacio);
    if (vacio[0] != '\0') {
        diferencia("a span whose start lies past its end is not the empty text", entrada);
    }
    return 0;
}
