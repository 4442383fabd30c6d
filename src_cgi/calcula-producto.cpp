// calcula-producto: multiplies the two integers m and n of the query string
// of a GET request and shows their product, or says why it cannot.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "producto.h"
#include "salida.h"

#include <unistd.h>

namespace {

// Adds the page's one piece: the product, or why there is none.
void pon_resultado(salida *s, const char *datos) {
    int64_t m = 0;
    int64_t n = 0;
    if (datos == nullptr) {
        pon_texto(s, "<p>Error pasando datos desde el formulario al prog. CGI</p>");
    } else if (lee_factores(datos, &m, &n)) {
        pon_texto(s, "<h3>El producto de ");
        pon_decimal(s, m);
        pon_texto(s, " y ");
        pon_decimal(s, n);
        pon_texto(s, " es ");
        escribe_producto(m, n, s);
        pon_texto(s, ".</h3>");
    } else {
        pon_texto(s, "<p>Error: los datos deben ser numericos.</p>");
    }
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
                      "<html>\n<head>\n"
                      "<title>Resultado de la multiplicacion</title>\n"
                      "</head>\n"
                      "<body>\n"
                      "<h1>Resultado de la multiplicacion:</h1>\n");
        pon_resultado(&s, p.consulta);
        pon_texto(&s, pie_html);
    }
    // The body is never used, but it is consumed all the same.
    descarta_cuerpo(&c);
    return termina(&s);
}
