#include "peticion.h"

#include <stdlib.h>
#include <string.h>

namespace {

bool es_digito(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

bool metodo_post() {
    const char *metodo = getenv("REQUEST_METHOD");
    return metodo == nullptr || strcmp(metodo, "POST") == 0;
}

bool escanea_entero(const char *s, int64_t *v, const char **fin) {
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
    const uint64_t tope = uint64_t{INT64_MAX} + 1;
    uint64_t magnitud = 0;
    for (; es_digito(*s); ++s) {
        uint64_t digito = static_cast<uint64_t>(*s - '0');
        magnitud = magnitud > (tope - digito) / 10 ? tope : magnitud * 10 + digito;
    }
    if (negativo) {
        *v = magnitud == tope ? INT64_MIN : -static_cast<int64_t>(magnitud);
    } else {
        *v = magnitud >= tope ? INT64_MAX : static_cast<int64_t>(magnitud);
    }
    if (fin != nullptr) {
        *fin = s;
    }
    return true;
}

bool longitud_declarada(const char *lenstr, int64_t limite, int64_t *len) {
    int64_t v = 0;
    if (lenstr == nullptr || !escanea_entero(lenstr, &v)) {
        return false;
    }
    if (v < 0 || v > limite) {
        return false;
    }
    *len = v;
    return true;
}

uint64_t cuerpo_anunciado(const char *lenstr) {
    if (lenstr == nullptr || lenstr[0] == '\0') {
        return 0;
    }
    uint64_t n = 0;
    for (const char *s = lenstr; *s != '\0'; ++s) {
        if (!es_digito(*s)) {
            return UINT64_MAX;
        }
        uint64_t digito = static_cast<uint64_t>(*s - '0');
        if (n > (UINT64_MAX - digito) / 10) {
            return UINT64_MAX;
        }
        n = n * 10 + digito;
    }
    return n;
}

void lee_cuerpo(char *input, int64_t len, FILE *in) {
    int64_t n = 0;
    // The count is checked before each read, so a length of 0 reads nothing
    // and a pipe that stays open past the body never blocks the program.
    while (n < len) {
        int c = getc(in);
        if (c == EOF) {
            break;
        }
        input[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    input[n] = '\0';
}
