/*
 * Builds a small environment by hand for each table row and checks what two readers take from it:
 * lee_peticion the request's values, lee_ajustes the data and temporary directories. Both read the
 * same array, so a row can mix variables of either kind and shows that neither reader is disturbed
 * by the other's. Null results are turned into "-" so that plain string comparison tells unset
 * from empty.
 */
#include "peticion.h"

#include "nombres.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr char compilado[] = "/compilado";

// What lee_peticion and lee_ajustes give, the texts as strings; "-" stands
// for null.
struct Valores {
    std::string metodo = "-";
    std::int64_t longitud = -1;
    std::string consulta = "-";
    std::string puerto = "-";
    // Not "-": with FORMULARIOS_DATOS unset the fallback handed to lee_ajustes is expected back,
    // while a relative or empty value gives null.
    std::string datos = compilado;
    std::string temporal = "-";
};

struct Caso {
    const char *nombre;
    std::vector<const char *> entorno;
    Valores esperado;
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

// An empty text stays "", so "SERVER_PORT=" and no SERVER_PORT compare differently.
std::string texto(const char *t) {
    return t == nullptr ? "-" : t;
}

// Members left out at the end of a row's Valores keep their defaults: {"-", 12} expects length 12
// and everything else as in Vacio.
const Caso casos[] = {
    {"Vacio", {}, {}},
    {"Formulario",
     {"PATH=/usr/bin", "REQUEST_METHOD=POST", "CONTENT_LENGTH=12", "SERVER_PORT=8080"},
     {"POST", 12, "-", "8080"}},
    {"Consulta", {"QUERY_STRING=m=2&n=3", "REQUEST_METHOD=GET"}, {"GET", -1, "m=2&n=3"}},
    // Set and empty is not unset.
    {"Vacios", {"QUERY_STRING=", "SERVER_PORT=", "REQUEST_METHOD="}, {"", -1, "", ""}},
    // The length as longitud_declarada reads it: the number at its start.
    {"LongitudConResto", {"CONTENT_LENGTH=12abc"}, {"-", 12}},
    {"LongitudNegativa", {"CONTENT_LENGTH=-1"}, {}},
    // As getenv: the first entry of a name counts.
    {"Repetida", {"QUERY_STRING=a", "QUERY_STRING=b"}, {"-", -1, "a"}},
    // A name must be the whole name before its "=".
    {"Prefijos",
     {"QUERY_STRINGS=x", "QUERY_STRIN=y", "XQUERY_STRING=z", "SERVER_PORT", "SERVER_PORT_X=1"},
     {}},
    {"SinIgual", {"QUERY_STRING", "QUERY_STRING=a"}, {"-", -1, "a"}},
    {"ValorConIgual", {"QUERY_STRING==a=b="}, {"-", -1, "=a=b="}},
    // The data directory as directorio_datos chooses it.
    {"DatosAbsolutos", {"FORMULARIOS_DATOS=/srv/datos"}, {"-", -1, "-", "-", "/srv/datos"}},
    {"DatosRelativos", {"FORMULARIOS_DATOS=datos"}, {"-", -1, "-", "-", "-"}},
    {"DatosVacios", {"FORMULARIOS_DATOS="}, {"-", -1, "-", "-", "-"}},
    {"Temporal", {"TMPDIR=/var/tmp", "TMPDIR=/tmp"}, {"-", -1, "-", "-", compilado, "/var/tmp"}},
    {"Todo",
     {"TMPDIR=t", "SERVER_PORT=80", "QUERY_STRING=q", "CONTENT_LENGTH= 7", "REQUEST_METHOD=HEAD",
      "FORMULARIOS_DATOS=/d"},
     {"HEAD", 7, "q", "80", "/d", "t"}},
};

class LeePeticion : public testing::TestWithParam<Caso> {};

TEST_P(LeePeticion, LosValoresDelEntorno) {
    const Caso &c = GetParam();
    // Writable copies, since env holds char * and the literals are const. The vector must not grow
    // once env points into its strings.
    std::vector<std::string> copias(c.entorno.begin(), c.entorno.end());
    std::vector<char *> env;
    for (std::string &e : copias) {
        env.push_back(e.data());
    }
    // The null ends the array, as in environ; for Vacio it is the only entry.
    env.push_back(nullptr);
    peticion p = lee_peticion(env.data());
    EXPECT_EQ(texto(p.metodo), c.esperado.metodo);
    EXPECT_EQ(p.longitud, c.esperado.longitud);
    EXPECT_EQ(texto(p.consulta), c.esperado.consulta);
    EXPECT_EQ(texto(p.puerto), c.esperado.puerto);
    ajustes a = lee_ajustes(env.data(), compilado);
    EXPECT_EQ(texto(a.datos), c.esperado.datos);
    EXPECT_EQ(texto(a.temporal), c.esperado.temporal);
}

INSTANTIATE_TEST_SUITE_P(Rutinas, LeePeticion, testing::ValuesIn(casos), nombre_de_prueba);

} // namespace
