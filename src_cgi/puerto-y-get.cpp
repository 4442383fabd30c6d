// puerto-y-get: shows the port the server received the request on and the
// query string, both exactly as the server passed them.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "salida.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// Adds a paragraph of the label and the value of the variable, escaped. An
// unset variable shows like an empty one: the paragraph keeps its label and
// its place, with nothing where the value goes.
void pon_variable(salida *s, const char *etiqueta, const char *nombre) {
    const char *valor = getenv(nombre);
    pon_texto(s, etiqueta);
    if (valor != nullptr) {
        pon_escapado(s, valor, strlen(valor));
    }
    pon_texto(s, "</p>\n");
}

} // namespace

int main() {
    confina(alcance::nada, nullptr);
    salida s;
    s.fd = STDOUT_FILENO;
    pon_texto(&s, cabecera_cgi);
    const char *metodo = getenv("REQUEST_METHOD");
    cuerpo c{longitud_declarada(getenv("CONTENT_LENGTH"))};
    if (!solo_cabecera(metodo)) {
        pon_texto(&s, "<!DOCTYPE html>\n"
                      "<html>\n<head>\n<meta charset='UTF-8'>\n"
                      "<title>CGI en c</title>\n"
                      "</head>\n"
                      "<body>\n"
                      "<h1>Página Web generada por CGI y programa en c</h1>\n");
        pon_variable(&s, "<p>Puerto:    ", "SERVER_PORT");
        pon_variable(&s, "<p>Datos GET: ", "QUERY_STRING");
        pon_texto(&s, pie_html);
    }
    // The body is never used, but it is consumed all the same.
    descarta_cuerpo(&c);
    return termina(&s);
}
