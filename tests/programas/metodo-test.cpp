// The request method: a HEAD gets the header alone from every program, and a
// store program stores only what a POST sends (or a program started by hand,
// with no method at all). Anything else gets its invocation error paragraph
// with the data file as it was, whatever CONTENT_LENGTH says: lighttpd sets
// it to 0 for a GET, which would otherwise store an empty record over the
// last one. Every program takes the declared body all the same.
#include "almacen.h"
#include "marco.h"
#include "peticion.h"

#include <string>
#include <vector>

namespace {

// A store request with REQUEST_METHOD as given; none: unset.
Peticion con_metodo(const Almacenamiento &a, const std::optional<std::string> &metodo) {
    Peticion p = pide(a);
    std::erase(p.entorno, "REQUEST_METHOD=POST");
    if (metodo) {
        p.entorno.push_back("REQUEST_METHOD=" + *metodo);
    }
    return p;
}

struct Metodo {
    const char *nombre;
    std::optional<std::string> metodo;
    bool guarda;
};

void PrintTo(const Metodo &c, std::ostream *os) {
    *os << c.nombre;
}

const Metodo metodos[] = {
    {"Post", "POST", true},  {"SinMetodo", std::nullopt, true},   {"Get", "GET", false},
    {"Put", "PUT", false},   {"PostEnMinusculas", "post", false}, {"MetodoVacio", "", false},
    {"Head", "HEAD", false},
};

class MetodoDeAlmacen : public testing::TestWithParam<std::tuple<Almacenamiento, Metodo>> {};

TEST_P(MetodoDeAlmacen, SoloUnPostGuarda) {
    const auto &[a, m] = GetParam();
    prepara_datos(*a.programa);
    Resultado r = ejecuta(programa(a.programa->nombre), con_metodo(a, m.metodo));
    if (m.metodo == "HEAD") {
        EXPECT_EQ(r.pagina, encabezado) << "the header alone";
    } else {
        const Programa &p = *a.programa;
        EXPECT_EQ(r.pagina, pagina(p, m.guarda ? p.exito : p.invocacion));
    }
    EXPECT_EQ(lee_archivo(ruta_de(a)), m.guarda ? a.contenido : previo);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
    EXPECT_EQ(r.leido, consumido(con_metodo(a, m.metodo)));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Programas, MetodoDeAlmacen,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(metodos)),
                         nombre_de_prueba);

// The routines the programs ask, on the same table: whether the method may
// carry a form to store, and whether the answer is the header alone.
class MetodoDeRutina : public testing::TestWithParam<Metodo> {};

TEST_P(MetodoDeRutina, AdmiteFormularioYSoloCabecera) {
    const Metodo &m = GetParam();
    const char *metodo = m.metodo ? m.metodo->c_str() : nullptr;
    EXPECT_EQ(admite_formulario(metodo), m.guarda);
    EXPECT_EQ(solo_cabecera(metodo), m.metodo == "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Rutinas, MetodoDeRutina, testing::ValuesIn(metodos), nombre_de_prueba);

// The programs that store nothing answer a HEAD with the header alone too,
// and take the declared body, not a byte more.
class HeadSinPagina : public testing::TestWithParam<const char *> {};

TEST_P(HeadSinPagina, SoloLaCabecera) {
    Peticion p;
    p.entorno = {"REQUEST_METHOD=HEAD", "CONTENT_LENGTH=3", "QUERY_STRING=m=3&n=4",
                 "SERVER_PORT=80"};
    p.entrada = "a=1&b=2";
    Resultado r = ejecuta(programa(GetParam()), p);
    EXPECT_EQ(r.pagina, encabezado);
    EXPECT_EQ(r.leido, 3);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Programas, HeadSinPagina,
                         testing::Values("calcula-producto", "puerto-y-get", "volcado-peticion"),
                         nombre_de_prueba);

} // namespace
