// The "%ld" scan and the declared body length against the C library: the
// scan succeeds exactly when sscanf("%ld") converts a value, the value is
// strtol's (which takes the nearest bound beyond the 64-bit range) and the
// scan ends where strtol ends. The declared length is that value when it is
// 0 or more and within the range, and none (-1) otherwise.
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

    // The length is the number when it is one of 0 or more within the range;
    // anything else declares no body.
    if (longitud_declarada(s) != (convierte && !fuera && acotado >= 0 ? acotado : -1)) {
        diferencia("longitud_declarada gives a length other than the scan's", entrada);
    }
    if (longitud_declarada(nullptr) != -1) {
        diferencia("an unset CONTENT_LENGTH declares a body", entrada);
    }
    return 0;
}
