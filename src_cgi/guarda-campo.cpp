// guarda-campo: stores the value of a one-field form posted to it, encoded
// and decoded, in datos3.txt, and says on its page whether it could.
#include "formulario.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The longest body the form sends, and the field name with its "=" in front
// of the value (four characters and the "="), skipped unexamined.
constexpr int64_t limite = 85;
constexpr int64_t prefijo = 5;

} // namespace

int main() {
    asegura_descriptores();
    cabecera();
    if (solo_cabecera()) {
        return 0;
    }
    fputs("<!DOCTYPE html>\n"
          "<html>\n<head>\n"
          "<title>Almacen de datos</title>\n"
          "</head>\n<h1>Almacen de datos</h1>\n"
          "<body>\n",
          stdout);

    const char *lenstr = getenv("CONTENT_LENGTH");
    int64_t len = 0;
    if (!metodo_post() || !longitud_declarada(lenstr, limite, &len)) {
        fputs("<p>Error en la invocacion: revise el formulario.</p>", stdout);
        pie();
        return 0;
    }

    char input[limite + 1];
    lee_cuerpo(input, len, stdin);
    // One byte per character of the value at most, and the terminator.
    char data[limite - prefijo + 1];
    descodifica(input + prefijo, input + strlen(input), data);

    reemplazo r{CGI_DATA_DIR, CGI_DATA_DIR "/datos3.txt", {}};
    FILE *fout = abre_reemplazo(&r);
    bool guardado = false;
    if (fout != nullptr) {
        escribe_codificados(fout, input);
        fprintf(fout, "%s\n", data);
        guardado = cierra_reemplazo(&r, fout);
    }
    fputs(guardado ? "<p>Datos almacenados.</p>" : "<p>No ha sido posible almacenar los datos.</p>",
          stdout);
    pie();
    return 0;
}
