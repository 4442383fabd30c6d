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

// A variable looked for: its name, n bytes long, and where its value goes.
struct buscada {
    const char *nombre;
    size_t n;
    const char **valor;
};

// Sets each variable's value to that of the first entry of env with its
// name; leaves it null when there is none.
template <size_t k> void busca(char *const *env, const buscada (&buscadas)[k]) {
    for (; *env != nullptr; ++env) {
        for (const buscada &b : buscadas) {
            const char *e = *env;
            if (*b.valor == nullptr && strncmp(e, b.nombre, b.n) == 0 && e[b.n] == '=') {
                *b.valor = e + b.n + 1;
            }
        }
    }
}

} // namespace

ajustes lee_ajustes(char *const *env, const char *compilado) {
    const char *datos = nullptr;
    const char *temporal = nullptr;
    busca(env, {{"FORMULARIOS_DATOS", 17, &datos}, {"TMPDIR", 6, &temporal}});
    return {directorio_datos(datos, compilado), temporal};
}

peticion lee_peticion(char *const *env) {
    const char *metodo = nullptr;
    const char *lenstr = nullptr;
    const char *consulta = nullptr;
    const char *puerto = nullptr;
    busca(env, {{"REQUEST_METHOD", 14, &metodo},
                {"CONTENT_LENGTH", 14, &lenstr},
                {"QUERY_STRING", 12, &consulta},
                {"SERVER_PORT", 11, &puerto}});
    return {metodo, longitud_declarada(lenstr), consulta, puerto};
}
