// The factor scan against the C library's own sscanf("m=%ld&n=%ld") in the
// C locale: both factors are read exactly when sscanf converts two values,
// each factor is strtol's (which takes the nearest bound beyond the 64-bit
// range) and neither is touched otherwise. The product written for them is
// then the exact product, in plain decimal.
#include "comun.h"
#include "producto.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

__extension__ typedef __int128 entero128;

// The decimal text as a number, or false when it is not plain decimal: an
// optional minus, then digits with no leading zero (but for 0 itself).
bool decimal(const std::string &s, entero128 *v) {
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    if (i == s.size() || (s[i] == '0' && s.size() > i + 1) || (i == 1 && s == "-0")) {
        return false;
    }
    entero128 r = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        r = r * 10 + (s[i] - '0');
    }
    *v = s[0] == '-' ? -r : r;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    // QUERY_STRING is an environment value: it ends at its first zero byte.
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    std::string valor(entrada.c_str());
    const char *s = valor.c_str();

    long mc = 0;
    long nc = 0;
    bool convierte = std::sscanf(s, "m=%ld&n=%ld", &mc, &nc) == 2;

    std::int64_t m = 111;
    std::int64_t k = 222;
    bool leidos = lee_factores(s, &m, &k);
    if (leidos != convierte) {
        diferencia("lee_factores and sscanf(\"m=%ld&n=%ld\") disagree on whether both were read",
                   entrada);
    }
    if (!leidos) {
        if (m != 111 || k != 222) {
            diferencia("lee_factores changed the factors although it read none", entrada);
        }
        return 0;
    }
    char *fin = nullptr;
    errno = 0;
    long m_strtol = std::strtol(s + 2, &fin, 10);
    bool fuera = errno == ERANGE;
    errno = 0;
    long n_strtol = std::strtol(fin + 3, nullptr, 10);
    fuera = fuera || errno == ERANGE;
    if (m != m_strtol || k != n_strtol) {
        diferencia("lee_factores and strtol read different factors", entrada);
    }
    if (!fuera && (m != mc || k != nc)) {
        diferencia("lee_factores and sscanf read different factors", entrada);
    }

    std::string producto = escrito([&](salida *s) { escribe_producto(m, k, s); });
    entero128 v = 0;
    if (!decimal(producto, &v) || v != static_cast<entero128>(m) * k) {
        diferencia("escribe_producto did not write the exact product in plain decimal", entrada);
    }
    std::int64_t p64 = 0;
    if (!__builtin_mul_overflow(m, k, &p64)) {
        char formato[32];
        std::snprintf(formato, sizeof formato, "%" PRId64, p64);
        if (producto != formato) {
            diferencia("escribe_producto and printf write a 64-bit product differently", entrada);
        }
    }
    return 0;
}
