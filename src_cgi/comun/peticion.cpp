#include "peticion.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

bool admite_formulario(const char *metodo) {
    return metodo == nullptr || strcmp(metodo, "POST") == 0;
}

bool escanea_entero(const char *s, int64_t *v, const char **fin) {
    char *final = nullptr;
    long long valor = strtoll(s, &final, 10);
    if (final == s) {
        return false;
    }
    *v = valor;
    if (fin != nullptr) {
        *fin = final;
    }
    return true;
}

int64_t longitud_declarada(const char *lenstr) {
    int64_t len = -1;
    // A length beyond the 64-bit range is no length at all: some servers turn
    // a client's negative one into a huge unsigned number, and taking the
    // bound would make the program wait for a body that never ends.
    errno = 0;
    if (lenstr == nullptr || !escanea_entero(lenstr, &len) || errno == ERANGE || len < 0) {
        return -1;
    }
    return len;
}

const char *directorio_datos(const char *valor, const char *compilado) {
    if (valor == nullptr) {
        return compilado;
    }
    return valor[0] == '/' ? valor : nullptr;
}

namespace {

// The value of the entry e when its name is nombre, n bytes long; else null.
const char *valor_de(const char *e, const char *nombre, size_t n) {
    return strncmp(e, nombre, n) == 0 && e[n] == '=' ? e + n + 1 : nullptr;
}

} // namespace

peticion lee_peticion(char *const *env, const char *compilado) {
    const char *metodo = nullptr;
    const char *lenstr = nullptr;
    const char *consulta = nullptr;
    const char *puerto = nullptr;
    const char *datos = nullptr;
    struct buscada {
        const char *nombre;
        size_t n;
        const char **valor;
    };
    const buscada buscadas[] = {
        {"REQUEST_METHOD", 14, &metodo},   {"CONTENT_LENGTH", 14, &lenstr},
        {"QUERY_STRING", 12, &consulta},   {"SERVER_PORT", 11, &puerto},
        {"FORMULARIOS_DATOS", 17, &datos},
    };
    for (; *env != nullptr; ++env) {
        for (const buscada &b : buscadas) {
            if (*b.valor == nullptr) {
                *b.valor = valor_de(*env, b.nombre, b.n);
            }
        }
    }
    return {metodo, longitud_declarada(lenstr), consulta, puerto,
            directorio_datos(datos, compilado)};
}
