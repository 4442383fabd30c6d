/*
 * Checks that the program shows SERVER_PORT and QUERY_STRING in its page, escaped for HTML but
 * otherwise untouched. Each row becomes the environment of one run, after which the page, the
 * error output, the exit status and the count of bytes read are compared.
 */
#include "nombres.h"
#include "paginas.h"
#include "proceso.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace {

struct Caso {
    const char *nombre;
    std::optional<std::string> puerto; // SERVER_PORT; none: unset
    std::optional<std::string> datos;  // QUERY_STRING; none: unset
    std::string puerto_en_pagina;
    std::string datos_en_pagina;
};

// gtest finds this through the namespace of the type; without it a failing row would be printed as
// raw bytes.
void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

const std::string largo(20000, 'q');

// Expected text is written already escaped. The ampersand of a reference already written is
// escaped again, while percent escapes and plus signs stay as sent.
const Caso casos[] = {
    {"Ejemplo", "80", "a=1&b=2", "80", "a=1&amp;b=2"},
    {"SinQuery", "8080", "", "8080", ""},
    {"AmbasVacias", "", "", "", ""},
    {"SinPuerto", std::nullopt, "x=1", "", "x=1"},
    {"SinQueryString", "443", std::nullopt, "443", ""},
    {"SinNinguna", std::nullopt, std::nullopt, "", ""},
    {"Marcado", "<b>", "<script>alert(\"x\")</script>&'y'", "&lt;b&gt;",
     "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;y&#39;"},
    {"ReferenciaYaEscrita", "80", "a=&amp;", "80", "a=&amp;amp;"},
    {"EscapesSinDescodificar", "80", "palabra=a%C3%B1o&t=%3Cb%3E", "80",
     "palabra=a%C3%B1o&amp;t=%3Cb%3E"},
    {"MasSigueSiendoMas", "80", "q=uno+dos+%2B", "80", "q=uno+dos+%2B"},
    {"Utf8", "80", "palabra=a\xc3\xb1o&s=\xe2\x82\xac", "80",
     "palabra=a\xc3\xb1o&amp;s=\xe2\x82\xac"},
    {"BytesAltos", "\xff", "\x80\xfe", "\xff", "\x80\xfe"},
    {"BlancosIntactos", " 80 ", "  a = 1\t", " 80 ", "  a = 1\t"},
    {"SinLimiteDeLargo", "80", largo, "80", largo},
};

class PuertoYGet : public testing::TestWithParam<Caso> {};

TEST_P(PuertoYGet, Pagina) {
    const Caso &c = GetParam();
    // A POST with a body: the program looks at neither.
    Peticion p;
    p.entorno = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST", "CONTENT_LENGTH=3"};
    // An unset variable is left out altogether; pushing it with an empty value would turn
    // SinNinguna into AmbasVacias.
    if (c.puerto) {
        p.entorno.push_back("SERVER_PORT=" + *c.puerto);
    }
    if (c.datos) {
        p.entorno.push_back("QUERY_STRING=" + *c.datos);
    }
    // Seven bytes against three declared, so a program that read to the end of its input would
    // give 7 in the last check.
    p.entrada = "a=1&b=2";
    Resultado r = ejecuta(programa("puerto-y-get"), p);
    EXPECT_EQ(r.pagina, pagina_puerto(c.puerto_en_pagina, c.datos_en_pagina));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, 3) << "the declared body, consumed unused, and not a byte more";
}

INSTANTIATE_TEST_SUITE_P(Tabla, PuertoYGet, testing::ValuesIn(casos), nombre_de_prueba);

} // namespace
