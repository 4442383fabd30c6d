/*
 * Runs calcula-producto as a CGI process and compares its page, error output, exit status and
 * count of bytes read with the expected ones. Each row of the factor table supplies a query
 * string; a separate test sends none.
 */
#include "factores.h"
#include "paginas.h"
#include "proceso.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

// A GET request as a server hands it over, with a body and a length the
// program must ignore.
Resultado pide(const std::optional<std::string> &datos) {
    Peticion p;
    p.entorno = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=GET", "SERVER_PORT=80",
                 "CONTENT_LENGTH=7"};
    // Without a value the variable is absent, which is a different case from an empty one.
    if (datos) {
        p.entorno.push_back("QUERY_STRING=" + *datos);
    }
    // The seven declared bytes are "m=5&n=6", so factors wrongly taken from the body would show on
    // the page.
    p.entrada = "m=5&n=6&más";
    return ejecuta(programa("calcula-producto"), p);
}

void comprueba(const Resultado &r, const std::string &parrafo) {
    EXPECT_EQ(r.pagina, pagina_producto(parrafo));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, 7) << "the declared body, consumed unused, and not a byte more";
}

class CalculaProducto : public testing::TestWithParam<Factores> {};

TEST_P(CalculaProducto, Pagina) {
    const Factores &f = GetParam();
    comprueba(pide(f.datos), f.leidos ? producto(f.m, f.n, f.producto) : error_numerico);
}

INSTANTIATE_TEST_SUITE_P(Tabla, CalculaProducto, testing::ValuesIn(factores));

TEST(CalculaProducto, SinQueryStringEsUnErrorDeInvocacion) {
    comprueba(pide(std::nullopt), sin_consulta);
}

} // namespace
