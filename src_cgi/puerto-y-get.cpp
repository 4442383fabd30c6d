// puerto-y-get: shows the port the server received the request on and the
// query string, both exactly as the server passed them.
#include "cuerpo.h"
#include "html.h"
#include "marco.h"
#include "peticion.h"

#include <stdlib.h>

int main() {
    asegura_descriptores();
    cabecera();
    const char *metodo = getenv("REQUEST_METHOD");
    cuerpo c{longitud_declarada(getenv("CONTENT_LENGTH"))};
    if (!solo_cabecera(metodo)) {
        fputs("<!DOCTYPE html>\n"
              "<html>\n<head>\n<meta charset='UTF-8'>\n"
              "<title>CGI en c</title>\n"
              "</head>\n"
              "<body>\n"
              "<h1>Página Web generada por CGI y programa en c</h1>\n",
              stdout);
        // An unset variable shows like an empty one: the paragraph keeps its
        // label and its place, with nothing where the value goes.
        const char *puerto = getenv("SERVER_PORT");
        fputs("<p>Puerto:    ", stdout);
        escapa_html(puerto != nullptr ? puerto : "", stdout);
        fputs("</p>\n", stdout);

        const char *datos = getenv("QUERY_STRING");
        fputs("<p>Datos GET: ", stdout);
        escapa_html(datos != nullptr ? datos : "", stdout);
        fputs("</p>\n", stdout);
        pie();
    }
    // The body is never used, but it is consumed all the same.
    descarta_cuerpo(&c);
    return 0;
}
