// guarda-campo: stores the value of a one-field form posted to it, encoded
// and decoded, in datos3.txt, and says on its page whether it could.
#include "cgi.h"

#include <cstdlib>
#include <cstring>

int main() {
    asegura_descriptores();
    cabecera();
    std::fputs("<!DOCTYPE html>\n"
               "<html>\n<head>\n"
               "<title>Almacen de datos</title>\n"
               "</head>\n<h1>Almacen de datos</h1>\n"
               "<body>\n",
               stdout);

    const char *lenstr = std::getenv("CONTENT_LENGTH");
    std::int64_t len = 0;
    if (!longitud_declarada(lenstr, 85, &len)) {
        std::fputs("<p>Error en la invocacion: revise el formulario.</p>", stdout);
        pie();
        return 0;
    }

    char input[86];
    lee_cuerpo(input, len, stdin);
    // The field name and its "=" are five characters, skipped unexamined.
    char data[81];
    descodifica(input + 5, input + std::strlen(input), data);

    reemplazo r{CGI_DATA_DIR, CGI_DATA_DIR "/datos3.txt", {}};
    std::FILE *fout = abre_reemplazo(&r);
    bool guardado = false;
    if (fout != nullptr) {
        escribe_codificados(fout, input);
        std::fprintf(fout, "%s\n", data);
        guardado = cierra_reemplazo(&r, fout);
    }
    std::fputs(guardado ? "<p>Datos almacenados.</p>"
                        : "<p>No ha sido posible almacenar los datos.</p>",
               stdout);
    pie();
    return 0;
}
