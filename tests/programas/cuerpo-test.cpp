// Every program consumes exactly the body its request declares, on every
// path (HEAD, a refused method, an invocation error, a storage error, a
// success, and the programs that never use a body), and never a byte more:
// its standard input is a pipe holding the declared body and some bytes
// beyond it, and what the program leaves in the pipe is read back. Some
// servers cut or refuse the page of a program that leaves part of its body
// unread; others keep the input open after the body, or hand over the
// client's connection itself, where a byte too many is a byte of the next
// request, or a wait for ever.
#include "almacen.h"
#include "tubo.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string mas = "&mas=bytes+tras+el+cuerpo";

// A store request that takes one of the store's paths.
enum class Camino { head, metodo, invocacion, almacenaje, exito };

struct Recorrido {
    const char *nombre;
    Camino camino;
};

void PrintTo(const Recorrido &c, std::ostream *os) {
    *os << c.nombre;
}

const Recorrido recorridos[] = {
    {"Head", Camino::head},
    {"Get", Camino::metodo},
    {"SobreElLimite", Camino::invocacion},
    {"SinDirectorio", Camino::almacenaje},
    {"Guarda", Camino::exito},
};

class CuerpoDeAlmacen : public testing::TestWithParam<std::tuple<Almacenamiento, Recorrido>> {};

TEST_P(CuerpoDeAlmacen, ConsumeElCuerpoDeclaradoYNadaMas) {
    const auto &[a, r] = GetParam();
    prepara_datos(*a.programa);
    std::string cuerpo = r.camino == Camino::invocacion ? std::string(200, 'x') : a.cuerpo;
    EnTubo p;
    p.entorno = pide_cuerpo(std::to_string(cuerpo.size()), "").entorno;
    if (r.camino == Camino::head || r.camino == Camino::metodo) {
        std::erase(p.entorno, "REQUEST_METHOD=POST");
        p.entorno.push_back(r.camino == Camino::head ? "REQUEST_METHOD=HEAD"
                                                     : "REQUEST_METHOD=GET");
    }
    if (r.camino == Camino::almacenaje) {
        std::filesystem::remove_all(datos());
    }
    p.entrada = cuerpo + mas;
    p.modo = Entrada::tubo_abierto;
    Final f = ejecuta_en_tubo(programa(a.programa->nombre), p);
    ASSERT_FALSE(f.colgado);
    EXPECT_EQ(f.resto, mas) << "exactly the bytes beyond the declared body are left";
    if (r.camino == Camino::exito) {
        EXPECT_EQ(f.r.pagina, pagina_de_exito(a));
        EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    } else if (r.camino == Camino::almacenaje) {
        EXPECT_EQ(f.r.pagina, pagina_de_fallo(a));
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, CuerpoDeAlmacen,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(recorridos)),
                         nombre_de_prueba);

// The programs that never use a body, and the dump, which shows it.
struct Otra {
    const char *programa;
    const char *metodo;
};

void PrintTo(const Otra &c, std::ostream *os) {
    *os << c.programa << " " << c.metodo;
}

const Otra otras[] = {
    {"calcula-producto", "GET"},  {"calcula-producto", "POST"}, {"calcula-producto", "HEAD"},
    {"puerto-y-get", "GET"},      {"puerto-y-get", "POST"},     {"puerto-y-get", "HEAD"},
    {"volcado-peticion", "POST"}, {"volcado-peticion", "HEAD"},
};

std::string nombre_de(const Otra &o) {
    return sin_guiones(o.programa) + "_" + o.metodo;
}

class CuerpoDeOtro : public testing::TestWithParam<Otra> {};

TEST_P(CuerpoDeOtro, ConsumeElCuerpoDeclaradoYNadaMas) {
    const Otra &o = GetParam();
    const std::string cuerpo = "m=3&n=4&x=" + std::string(100, 'y');
    EnTubo p;
    p.entorno = {std::string("REQUEST_METHOD=") + o.metodo,
                 "CONTENT_LENGTH=" + std::to_string(cuerpo.size()), "QUERY_STRING=m=3&n=4"};
    p.entrada = cuerpo + mas;
    p.modo = Entrada::tubo_abierto;
    Final f = ejecuta_en_tubo(programa(o.programa), p);
    ASSERT_FALSE(f.colgado);
    EXPECT_EQ(f.resto, mas) << "exactly the bytes beyond the declared body are left";
    EXPECT_EQ(f.r.errores, "");
    EXPECT_EQ(f.r.estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Programas, CuerpoDeOtro, testing::ValuesIn(otras), nombre_de_prueba);

// CONTENT_LENGTH as each program reads it, with the input held open after
// sixteen bytes, as a server that keeps the client's connection does: each
// program takes the declared body and no more, and ends by itself.
struct Declarada {
    const char *nombre;
    const char *longitud;
    std::size_t bytes; // the declared body
};

void PrintTo(const Declarada &c, std::ostream *os) {
    *os << c.nombre;
}

const Declarada declaradas[] = {
    {"Diez", "10", 10},
    {"ConSigno", "+10", 10},
    {"BlancoDetras", "10 ", 10},
    {"BlancoDelante", " 10", 10},
    {"GuionBajo", "1_0", 1},
    {"Hexadecimal", "0x0a", 0},
    {"Negativa", "-1", 0},
    {"NoNumerica", "abc", 0},
    // Beyond the 64-bit range: no body at all, not the largest one, which
    // would have the program wait for an input that never ends.
    {"FueraDeRango", "9223372036854775808", 0},
    {"NegativaComoSinSigno", "18446744073709551611", 0},
    {"MuyLarga", "99999999999999999999999999", 0},
};

const std::string todos[] = {"guarda-campo",     "guarda-dos-campos", "guarda-crudo",
                             "calcula-producto", "puerto-y-get",      "volcado-peticion"};

class LongitudConEntradaAbierta
    : public testing::TestWithParam<std::tuple<std::string, Declarada>> {};

TEST_P(LongitudConEntradaAbierta, TomaLoDeclaradoYTermina) {
    const auto &[nombre, d] = GetParam();
    prepara_datos(guarda_campo);
    const std::string llega = "0123456789ABCDEF";
    EnTubo p;
    p.entorno = {"REQUEST_METHOD=POST", std::string("CONTENT_LENGTH=") + d.longitud,
                 variable_datos()};
    p.entrada = llega;
    p.modo = Entrada::tubo_abierto;
    p.limite = 5;
    Final f = ejecuta_en_tubo(programa(nombre), p);
    ASSERT_FALSE(f.colgado) << "still running after 5 s";
    EXPECT_EQ(f.resto, llega.substr(d.bytes));
    if (nombre == "volcado-peticion") {
        std::string bloque = "<pre>\n" + llega.substr(0, d.bytes) + "</pre>";
        EXPECT_NE(f.r.pagina.find(bloque), std::string::npos) << f.r.pagina;
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, LongitudConEntradaAbierta,
                         testing::Combine(testing::ValuesIn(todos), testing::ValuesIn(declaradas)),
                         nombre_de_prueba);

// A client that declares a body and never sends it, the connection held
// open: every program that has no use for the body gives up on it and ends
// within a few seconds, its page whole.
struct SinLlegar {
    const char *programa;
    const char *metodo;
    const char *longitud;
};

void PrintTo(const SinLlegar &c, std::ostream *os) {
    *os << c.programa << " " << c.metodo << " " << c.longitud;
}

const SinLlegar sin_llegar[] = {
    {"calcula-producto", "GET", "10"},  {"puerto-y-get", "POST", "10"},
    {"guarda-campo", "GET", "10"},      {"guarda-campo", "POST", "500"},
    {"guarda-dos-campos", "PUT", "10"}, {"guarda-dos-campos", "POST", "500"},
    {"guarda-crudo", "HEAD", "10"},     {"guarda-crudo", "POST", "500"},
    {"volcado-peticion", "HEAD", "10"},
};

std::string nombre_de(const SinLlegar &s) {
    return sin_guiones(s.programa) + "_" + s.metodo + s.longitud;
}

class CuerpoQueNoLlega : public testing::TestWithParam<SinLlegar> {};

TEST_P(CuerpoQueNoLlega, TerminaEnCincoSegundos) {
    const SinLlegar &s = GetParam();
    prepara_datos(guarda_campo);
    EnTubo p;
    p.entorno = {std::string("REQUEST_METHOD=") + s.metodo,
                 std::string("CONTENT_LENGTH=") + s.longitud, "QUERY_STRING=m=2&n=3",
                 variable_datos()};
    p.modo = Entrada::tubo_abierto;
    p.limite = 5;
    Final f = ejecuta_en_tubo(programa(s.programa), p);
    ASSERT_FALSE(f.colgado) << "still waiting for the body after 5 s";
    EXPECT_EQ(f.r.estado, 0);
    EXPECT_TRUE(f.r.pagina.ends_with(std::string(s.metodo) == "HEAD" ? "\n\n" : "</html>\n"))
        << f.r.pagina;
}

INSTANTIATE_TEST_SUITE_P(Programas, CuerpoQueNoLlega, testing::ValuesIn(sin_llegar),
                         nombre_de_prueba);

// A client that sends its body a byte every 0.4 s, each byte in time for
// the 2 s a drain waits without one: no program waits more than 10 s in all
// for a body it does not show, and a store whose body is not whole by then
// takes it as no form, its file untouched.
class CuerpoAGotas : public testing::TestWithParam<std::string> {};

TEST_P(CuerpoAGotas, TerminaEnDiezSegundos) {
    const std::string &nombre = GetParam();
    prepara_datos(guarda_campo);
    for (const Almacenamiento &a : almacenamientos) {
        escribe_archivo(ruta_de(a), previo);
    }
    // A form every store takes, whole: 80 bytes.
    const std::string cuerpo = "campo=" + std::string(33, 'a') + "&otro1=" + std::string(34, 'b');
    EnTubo p;
    p.entorno = pide_cuerpo(std::to_string(cuerpo.size()), "").entorno;
    p.entorno.push_back("QUERY_STRING=m=2&n=3");
    p.entrada = cuerpo;
    p.modo = Entrada::tubo_abierto;
    p.goteo_ms = 400;
    p.limite = 12;
    Final f = ejecuta_en_tubo(programa(nombre), p);
    ASSERT_FALSE(f.colgado) << "still reading the body after 12 s";
    EXPECT_LT(f.escrito, cuerpo.size()) << "the whole body came: nothing was bounded";
    EXPECT_EQ(f.r.estado, 0);
    EXPECT_EQ(f.r.errores, "");
    for (const Almacenamiento &a : almacenamientos) {
        if (a.programa->nombre == nombre) {
            EXPECT_EQ(f.r.pagina, pagina(*a.programa, a.programa->invocacion));
        }
        EXPECT_EQ(lee_archivo(ruta_de(a)), previo);
    }
    EXPECT_TRUE(f.r.pagina.ends_with("</html>\n")) << f.r.pagina;
}

INSTANTIATE_TEST_SUITE_P(Programas, CuerpoAGotas,
                         testing::Values("guarda-campo", "guarda-dos-campos", "guarda-crudo",
                                         "calcula-producto", "puerto-y-get"),
                         nombre_de_prueba);

} // namespace
