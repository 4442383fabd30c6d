// puerto-y-get: shows the port the server received the request on and the
// query string, both exactly as the server passed them.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "salida.h"

#include <string.h>
#include <unistd.h>

namespace {

// Adds a paragraph of the label and the variable's value, escaped. An unset
// variable (valor null) shows like an empty one: the paragraph keeps its
// label and its place, with nothing where the value goes.
void pon_variable(salida *s, const char *etiqueta, const char *valor) {
    pon_texto(s, etiqueta);
    if (valor != nullptr) {
        pon_escapado(s, valor, strlen(valor));
    }
    pon_texto(s, "</p>\n");
}

} // namespace

int main(int, char **, char **env) {
    prepara_proceso();
    confina(alcance::nada, nullptr);
    peticion p = lee_peticion(env);
    salida s;
    s.fd = STDOUT_FILENO;
    pon_texto(&s, cabecera_cgi);
    cuerpo c{p.longitud};
    if (!solo_cabecera(p.metodo)) {
        pon_texto(&s, "<!DOCTYPE html>\n"
                      "<html>\n<head>\n<meta charset='UTF-8'>\n"
                      "<title>CGI en c</title>\n"
                      "</head>\n"
                      "<body>\n"
                      "<h1>Página Web generada por CGI y programa en c</h1>\n");
        pon_variable(&s, "<p>Puerto:    ", p.puerto);
        pon_variable(&s, "<p>Datos GET: ", p.consulta);
        pon_texto(&s, pie_html);
    }
    // The body is never used, but it is consumed all the same.
    descarta_cuerpo(&c);
    return termina(&s);
}
