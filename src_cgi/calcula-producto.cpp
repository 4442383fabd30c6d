// calcula-producto: multiplies the two integers m and n of the query string
// of a GET request and shows their product, or says why it cannot.
#include "cgi.h"

#include <cinttypes>
#include <cstdlib>

int main() {
    asegura_descriptores();
    cabecera();
    std::fputs("<!DOCTYPE html>\n"
               "<html>\n<head>\n"
               "<title>Resultado de la multiplicacion</title>\n"
               "</head>\n"
               "<body>\n"
               "<h1>Resultado de la multiplicacion:</h1>\n",
               stdout);

    const char *datos = std::getenv("QUERY_STRING");
    std::int64_t m = 0;
    std::int64_t n = 0;
    if (datos == nullptr) {
        std::fputs("<p>Error pasando datos desde el formulario al prog. CGI</p>", stdout);
    } else if (lee_factores(datos, &m, &n)) {
        std::printf("<h3>El producto de %" PRId64 " y %" PRId64 " es ", m, n);
        escribe_producto(m, n, stdout);
        std::fputs(".</h3>", stdout);
    } else {
        std::fputs("<p>Error: los datos deben ser numericos.</p>", stdout);
    }
    pie();
    return 0;
}
