#include "cgi.h"

#include <cstdint>

namespace {

bool es_digito(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool escanea_entero(const char *s, std::int64_t *v, const char **fin) {
    while (es_blanco(*s)) {
        ++s;
    }
    bool negativo = *s == '-';
    if (*s == '+' || *s == '-') {
        ++s;
    }
    if (!es_digito(*s)) {
        return false;
    }
    // The magnitude saturates one past INT64_MAX, the largest one needed
    // (that of INT64_MIN), so that no run of digits can overflow it.
    const std::uint64_t tope = std::uint64_t{INT64_MAX} + 1;
    std::uint64_t magnitud = 0;
    for (; es_digito(*s); ++s) {
        std::uint64_t digito = static_cast<std::uint64_t>(*s - '0');
        magnitud = magnitud > (tope - digito) / 10 ? tope : magnitud * 10 + digito;
    }
    if (negativo) {
        *v = magnitud == tope ? INT64_MIN : -static_cast<std::int64_t>(magnitud);
    } else {
        *v = magnitud >= tope ? INT64_MAX : static_cast<std::int64_t>(magnitud);
    }
    if (fin != nullptr) {
        *fin = s;
    }
    return true;
}
