#include "peticion.h"

#include "nombres.h"

#include <gtest/gtest.h>
#include <string>

namespace {

constexpr char compilado[] = "/compilado";

struct Caso {
    const char *nombre;
    const char *valor;   // FORMULARIOS_DATOS; null: unset
    const char *elegido; // the data directory; null: none, a storage error
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

// An absolute value wins over the compiled directory; one that is set but
// not absolute is never quietly replaced by it.
const Caso casos[] = {
    {"Absoluto", "/srv/datos", "/srv/datos"},
    {"Raiz", "/", "/"},
    {"AbsolutoConBarraFinal", "/srv/datos/", "/srv/datos/"},
    {"SinDefinir", nullptr, compilado},
    {"Vacio", "", nullptr},
    {"Relativo", "datos", nullptr},
    {"RelativoConPunto", "./datos", nullptr},
    {"BlancoDelante", " /srv/datos", nullptr},
    {"Tilde", "~/datos", nullptr},
};

class DirectorioDatos : public testing::TestWithParam<Caso> {};

TEST_P(DirectorioDatos, AbsolutoOCompiladoNuncaOtro) {
    const Caso &c = GetParam();
    const char *d = directorio_datos(c.valor, compilado);
    if (c.elegido == nullptr) {
        EXPECT_EQ(d, nullptr);
    } else {
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d), c.elegido);
    }
}

INSTANTIATE_TEST_SUITE_P(Rutinas, DirectorioDatos, testing::ValuesIn(casos), nombre_de_prueba);

} // namespace
