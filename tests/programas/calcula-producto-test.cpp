#include "factores.h"
#include "proceso.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

const std::string cabeza = "Content-Type:text/html\n\n"
                           "<!DOCTYPE html>\n<html>\n<head>\n"
                           "<title>Resultado de la multiplicacion</title>\n"
                           "</head>\n<body>\n"
                           "<h1>Resultado de la multiplicacion:</h1>\n";
const std::string cola = "</body>\n</html>\n";

// A GET request as a server hands it over, with a body and a length the
// program must ignore.
Resultado pide(const std::optional<std::string> &datos) {
    Peticion p;
    p.entorno = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "SERVER_PORT=80",
                 "CONTENT_LENGTH=7"};
    if (datos) {
        p.entorno.push_back("QUERY_STRING=" + *datos);
    }
    p.entrada = "m=5&n=6&más";
    return ejecuta(programa("calcula-producto"), p);
}

void comprueba(const Resultado &r, const std::string &parrafo) {
    EXPECT_EQ(r.pagina, cabeza + parrafo + cola);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, 7) << "the declared body, consumed unused, and not a byte more";
}

class CalculaProducto : public testing::TestWithParam<Factores> {};

TEST_P(CalculaProducto, Pagina) {
    const Factores &f = GetParam();
    comprueba(pide(f.datos), f.leidos ? "<h3>El producto de " + std::to_string(f.m) + " y " +
                                            std::to_string(f.n) + " es " + f.producto + ".</h3>"
                                      : "<p>Error: los datos deben ser numericos.</p>");
}

INSTANTIATE_TEST_SUITE_P(Tabla, CalculaProducto, testing::ValuesIn(factores));

TEST(CalculaProducto, SinQueryStringEsUnErrorDeInvocacion) {
    comprueba(pide(std::nullopt), "<p>Error pasando datos desde el formulario al prog. CGI</p>");
}

} // namespace
