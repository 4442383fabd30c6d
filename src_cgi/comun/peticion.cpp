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
