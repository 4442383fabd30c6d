// guarda-crudo: stores the body of a form posted to it exactly as received in
// datos_alumno.txt. The only program whose exit status tells a failure: 1 when
// the body could not be stored.
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"

#include <stdlib.h>

namespace {

// The longest body the form sends.
constexpr int64_t limite = 80;

} // namespace

int main() {
    asegura_descriptores();
    int error = 0;
    cabecera();
    if (solo_cabecera()) {
        return 0;
    }
    fputs("<html>\n<head>\n"
          "<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
          "</head>\n<body>\n",
          stdout);

    const char *lenstr = getenv("CONTENT_LENGTH");
    int64_t len = 0;
    if (!metodo_post() || !longitud_declarada(lenstr, limite, &len)) {
        fputs("<p>Error en formulario.</p>", stdout);
        pie();
        return error;
    }

    // The file is opened before the body is read: when it cannot be, the
    // body stays unread on standard input.
    reemplazo r{CGI_DATA_DIR, CGI_DATA_DIR "/datos_alumno.txt", {}};
    FILE *fout = abre_reemplazo(&r);
    if (fout != nullptr) {
        char input[limite + 1];
        lee_cuerpo(input, len, stdin);
        fputs(input, fout);
        error = cierra_reemplazo(&r, fout) ? 0 : 1;
    } else {
        error = 1;
    }
    fputs(error == 0 ? "<p>Datos escritos correctamente.</p>\n"
                     : "<p>Error de escritura de datos.</p>\n",
          stdout);
    pie();
    return error;
}
