// guarda-crudo: stores the body of a form posted to it exactly as received in
// datos_alumno.txt. The only program whose exit status tells a failure: 1 when
// the body could not be stored.
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"

#include <stdlib.h>

namespace {

// The longest body the form sends.
constexpr int64_t limite = 80;

const char invocacion[] = "<p>Error en formulario.</p>";
const char escritura[] = "<p>Error de escritura de datos.</p>\n";

// Stores the body the request carries in the data directory dir (null: none
// usable was given); returns the paragraph that says how it went.
const char *guarda(const char *metodo, const char *dir, cuerpo *c) {
    int64_t len = c->longitud;
    if (!admite_formulario(metodo) || len < 0 || len > limite) {
        return invocacion;
    }
    // The file is opened before the body is read: when it cannot be, the
    // body is not read for the store.
    reemplazo r{"guarda-crudo", dir, "datos_alumno.txt"};
    FILE *fout = abre_reemplazo(&r);
    if (fout == nullptr) {
        return escritura;
    }
    char input[limite + 1];
    if (!lee_cuerpo(input, len, c)) {
        descarta_reemplazo(&r, fout);
        return invocacion;
    }
    fputs(input, fout);
    return cierra_reemplazo(&r, fout) ? "<p>Datos escritos correctamente.</p>\n" : escritura;
}

} // namespace

int main() {
    asegura_descriptores();
    int error = 0;
    cabecera();
    const char *metodo = getenv("REQUEST_METHOD");
    const char *lenstr = getenv("CONTENT_LENGTH");
    cuerpo c{longitud_declarada(lenstr)};
    const char *dir = directorio_datos(getenv("FORMULARIOS_DATOS"), CGI_DATA_DIR);
    if (!solo_cabecera(metodo)) {
        fputs("<html>\n<head>\n"
              "<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
              "</head>\n<body>\n",
              stdout);
        const char *parrafo = guarda(metodo, dir, &c);
        error = parrafo == escritura ? 1 : 0;
        fputs(parrafo, stdout);
        pie();
    }
    descarta_cuerpo(&c);
    return error;
}
