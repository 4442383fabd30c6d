// calcula-producto: multiplies the two integers m and n of the query string
// of a GET request and shows their product, or says why it cannot.
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "producto.h"

#include <inttypes.h>
#include <stdlib.h>

int main() {
    asegura_descriptores();
    cabecera();
    const char *metodo = getenv("REQUEST_METHOD");
    cuerpo c{longitud_declarada(getenv("CONTENT_LENGTH"))};
    if (!solo_cabecera(metodo)) {
        fputs("<!DOCTYPE html>\n"
              "<html>\n<head>\n"
              "<title>Resultado de la multiplicacion</title>\n"
              "</head>\n"
              "<body>\n"
              "<h1>Resultado de la multiplicacion:</h1>\n",
              stdout);
        const char *datos = getenv("QUERY_STRING");
        int64_t m = 0;
        int64_t n = 0;
        if (datos == nullptr) {
            fputs("<p>Error pasando datos desde el formulario al prog. CGI</p>", stdout);
        } else if (lee_factores(datos, &m, &n)) {
            printf("<h3>El producto de %" PRId64 " y %" PRId64 " es ", m, n);
            escribe_producto(m, n, stdout);
            fputs(".</h3>", stdout);
        } else {
            fputs("<p>Error: los datos deben ser numericos.</p>", stdout);
        }
        pie();
    }
    // The body is never used, but it is consumed all the same.
    descarta_cuerpo(&c);
    return 0;
}
