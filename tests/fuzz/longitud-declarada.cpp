// The "%ld" scan and the declared body length against the C library: the
// scan succeeds exactly when sscanf("%ld") converts a value, the value is
// strtol's (which takes the nearest bound beyond the 64-bit range) and the
// scan ends where strtol ends. The declared length then passes exactly for
// the values from 0 to the limit. The request dump's bound is strtoull's
// value for a text of decimal digits alone (none beyond 64 bits), and no
// bound for any other non-empty text.
#include "comun.h"
#include "peticion.h"
#include "referencia.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    // CONTENT_LENGTH is an environment value: it ends at its first zero byte.
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    std::string valor(entrada.c_str());
    const char *s = valor.c_str();

    long leido = 0;
    bool convierte = std::sscanf(s, "%ld", &leido) == 1;
    errno = 0;
    char *fin_strtol = nullptr;
    long acotado = std::strtol(s, &fin_strtol, 10);
    bool fuera = errno == ERANGE;

    std::int64_t v = 12345;
    const char *fin = nullptr;
    bool escaneado = escanea_entero(s, &v, &fin);
    if (escaneado != convierte) {
        diferencia("escanea_entero and sscanf(\"%ld\") disagree on whether there is a number",
                   entrada);
    }
    if (escaneado) {
        if (v != acotado || fin != fin_strtol) {
            diferencia("escanea_entero and strtol read a different value or end", entrada);
        }
        if (!fuera && v != leido) {
            diferencia("escanea_entero and sscanf(\"%ld\") read a different value", entrada);
        }
    }

    // The three programs' limits, and the bounds of the range.
    for (std::int64_t limite : {std::int64_t{0}, std::int64_t{80}, std::int64_t{85},
                                std::int64_t{173}, std::int64_t{INT64_MAX}}) {
        std::int64_t len = -7;
        bool pasa = longitud_declarada(s, limite, &len);
        bool debe = convierte && acotado >= 0 && acotado <= limite;
        if (pasa != debe) {
            diferencia("longitud_declarada passes what it should not, or refuses what it should",
                       entrada);
        }
        if (pasa ? len != acotado : len != -7) {
            diferencia("longitud_declarada stores the wrong length, or stores one on failure",
                       entrada);
        }
    }
    std::uint64_t bytes = UINT64_MAX;
    if (valor.empty()) {
        bytes = 0;
    } else if (valor.find_first_not_of("0123456789") == std::string::npos) {
        errno = 0;
        unsigned long long n = std::strtoull(s, nullptr, 10);
        bytes = errno == ERANGE ? UINT64_MAX : n;
    }
    if (cuerpo_anunciado(s) != bytes) {
        diferencia("cuerpo_anunciado and strtoull on the digits disagree", entrada);
    }

    std::int64_t len = -7;
    if (longitud_declarada(nullptr, 173, &len) || len != -7) {
        diferencia("an unset CONTENT_LENGTH passes", entrada);
    }
    return 0;
}
