#include "montaje.h"
#include "nombres.h"
#include "paginas.h"
#include "proceso.h"
#include "tubo.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Caso {
    const char *nombre;
    std::vector<std::string> argumentos;
    std::vector<std::string> entorno;
    std::string entrada;
    std::string en_argumentos; // the paragraphs of the argument listing
    std::string en_entorno;    // those of the environment listing
    std::string bloque;        // what the preformatted block holds
    std::size_t leidos;        // how much of standard input is read
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

using V = std::vector<std::string>;

const Caso casos[] = {
    {"ArgumentosConMarcado",
     {"volcado-peticion", "<b>", "a&b", "\"'", "", "a\xc3\xb1o"},
     {"A=1"},
     "",
     "<p>0: volcado-peticion</p>\n<p>1: &lt;b&gt;</p>\n<p>2: a&amp;b</p>\n"
     "<p>3: &quot;&#39;</p>\n<p>4: </p>\n<p>5: a\xc3\xb1o</p>\n",
     "<p>0: A=1</p>\n",
     "",
     0},
    {"UnArgumentoYDosVariablesSinOrdenar",
     {"/usr/lib/cgi-bin/volcado-peticion"},
     {"ZETA=2", "ALFA=1"},
     "",
     "<p>0: /usr/lib/cgi-bin/volcado-peticion</p>\n",
     "<p>0: ZETA=2</p>\n<p>1: ALFA=1</p>\n",
     "",
     0},
    {"EntornoConMarcadoYEntradasRaras",
     {"v"},
     {"X=<i>&amp;", "", "SIN_IGUAL", "Q='\"'", "=v", "CONTENT_LENGTH"},
     "no se lee",
     "<p>0: v</p>\n",
     "<p>0: X=&lt;i&gt;&amp;amp;</p>\n<p>1: </p>\n<p>2: SIN_IGUAL</p>\n"
     "<p>3: Q=&#39;&quot;&#39;</p>\n<p>4: =v</p>\n<p>5: CONTENT_LENGTH</p>\n",
     "",
     0},
    {"EntornoVacio", {"v"}, {}, "no se lee", "<p>0: v</p>\n", "", "", 0},
    {"SinLongitudNoSeLee",
     {"v"},
     {"REQUEST_METHOD=POST"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: REQUEST_METHOD=POST</p>\n",
     "",
     0},
    {"LongitudVaciaNoSeLee",
     {"v"},
     {"CONTENT_LENGTH="},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=</p>\n",
     "",
     0},
    // A length of digits bounds the read: a server need not end the input
    // after the body.
    {"LongitudCeroConEntradaEsperando",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "",
     0},
    {"LongitudCeroSinEntrada",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "",
     0},
    {"LongitudNoNumerica",
     {"v"},
     {"CONTENT_LENGTH=abc"},
     "x<y\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=abc</p>\n",
     "",
     0},
    {"LongitudEnBlanco",
     {"v"},
     {"CONTENT_LENGTH= "},
     "x",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH= </p>\n",
     "",
     0},
    {"LongitudNegativa",
     {"v"},
     {"CONTENT_LENGTH=-1"},
     "x",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=-1</p>\n",
     "",
     0},
    {"LongitudHexadecimalEsCero",
     {"v"},
     {"CONTENT_LENGTH=0x0a"},
     "abcdefghijk",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0x0a</p>\n",
     "",
     0},
    {"MasLargoQueLoDeclarado",
     {"v"},
     {"CONTENT_LENGTH=3"},
     "abcdef\nghi\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=3</p>\n",
     "abc",
     3},
    // The length as every program reads it: a sign, white space around it,
    // and what follows the digits are no obstacle.
    {"LongitudConSignoAcota",
     {"v"},
     {"CONTENT_LENGTH=+3"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=+3</p>\n",
     "abc",
     3},
    {"LongitudConBlancoDetrasAcota",
     {"v"},
     {"CONTENT_LENGTH=3 "},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=3 </p>\n",
     "abc",
     3},
    {"LongitudConGuionBajoAcotaAlPrimerDigito",
     {"v"},
     {"CONTENT_LENGTH=1_0"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=1_0</p>\n",
     "a",
     1},
    // Beyond 64 bits the length is none: nothing is read.
    {"LongitudMasAllaDe64Bits",
     {"v"},
     {"CONTENT_LENGTH=99999999999999999999"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=99999999999999999999</p>\n",
     "",
     0},
    {"SinSaltoFinal",
     {"v"},
     {"CONTENT_LENGTH=7"},
     "sin fin",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=7</p>\n",
     "sin fin",
     7},
    {"CeroY255YMarcadoEnLaEntrada",
     {"v"},
     {"CONTENT_LENGTH=14"},
     std::string("a\0b", 3) + "\xff" + "c<&>\"'\xc3\xb1\r\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=14</p>\n",
     std::string("a\0b", 3) + "\xff" + "c&lt;&amp;&gt;&quot;&#39;\xc3\xb1\r\n",
     14},
    {"LasMetavariablesEnSuOrden",
     {"volcado-peticion"},
     {"PATH=/usr/bin", "CONTENT_LENGTH=5", "QUERY_STRING=a=<1>", "SERVER_PORT=80"},
     "x=1&y",
     "<p>0: volcado-peticion</p>\n",
     "<p>0: PATH=/usr/bin</p>\n<p>1: CONTENT_LENGTH=5</p>\n<p>2: QUERY_STRING=a=&lt;1&gt;</p>\n"
     "<p>3: SERVER_PORT=80</p>\n",
     "x=1&amp;y",
     5},
};

class VolcadoPeticion : public testing::TestWithParam<Caso> {};

TEST_P(VolcadoPeticion, Pagina) {
    const Caso &c = GetParam();
    Peticion p;
    p.argumentos = c.argumentos;
    p.entorno = c.entorno;
    p.entrada = c.entrada;
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    EXPECT_EQ(r.pagina, pagina_volcado(c.en_argumentos, c.en_entorno, c.bloque));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, static_cast<off_t>(c.leidos));
}

INSTANTIATE_TEST_SUITE_P(Tabla, VolcadoPeticion, testing::ValuesIn(casos), nombre_de_prueba);

// Linux (since 5.18) never starts a program with an empty argument vector:
// it hands it one empty argument instead, which this kernel does. An older
// one gives argc 0, and then no paragraph stands between the two headings.
// Either way the page is whole and exact.
TEST(VolcadoPeticion, VectorDeArgumentosVacio) {
    Peticion p;
    p.sin_argumentos = true;
    p.entorno = {"A=1"};
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    const std::string sin_parrafo = pagina_volcado("", "<p>0: A=1</p>\n", "");
    const std::string con_vacio = pagina_volcado("<p>0: </p>\n", "<p>0: A=1</p>\n", "");
    EXPECT_TRUE(r.pagina == sin_parrafo || r.pagina == con_vacio) << r.pagina;
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
}

// A file in /tmp removed when the test ends, however it ends.
struct Temporal {
    std::string ruta;
    Temporal() {
        char plantilla[] = "/tmp/volcado-peticion-XXXXXX";
        int fd = mkstemp(plantilla);
        if (fd < 0) {
            throw std::runtime_error("mkstemp");
        }
        close(fd);
        ruta = plantilla;
    }
    ~Temporal() { unlink(ruta.c_str()); }
};

// A file of veces copies of unidad, written a piece at a time so that this
// process never holds it whole.
void escribe_repetido(const std::string &ruta, const std::string &unidad, std::size_t veces) {
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + ruta);
    }
    for (std::size_t i = 0; i < veces; ++i) {
        std::fwrite(unidad.data(), 1, unidad.size(), f);
    }
    if (std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + ruta);
    }
}

// Whether texto, from desde on, is veces copies of unidad and then cola.
bool es_repetido(const std::string &texto, std::size_t desde, const std::string &unidad,
                 std::size_t veces, const std::string &cola) {
    if (texto.size() != desde + unidad.size() * veces + cola.size()) {
        return false;
    }
    for (std::size_t i = 0; i < veces; ++i, desde += unidad.size()) {
        if (texto.compare(desde, unidad.size(), unidad) != 0) {
            return false;
        }
    }
    return texto.compare(desde, cola.size(), cola) == 0;
}

// The input is held in a fixed block and, beyond it, in a temporary file, so
// a 50 MB body must leave the peak resident memory where a 1 KB body leaves
// it. A copy that kept the input, or the page, in memory would add at least
// 50 MB.
TEST(VolcadoPeticion, LaMemoriaNoCreceConLaEntrada) {
    const std::string unidad = "linea <&> de prueba\n"; // 20 bytes
    const std::string escapada = "linea &lt;&amp;&gt; de prueba\n";
    const std::size_t pocas = 51;                     // 1020 bytes
    const std::size_t muchas = 50 * 1024 * 1024 / 20; // 50 MiB

    long memoria[2] = {};
    const std::size_t veces[2] = {pocas, muchas};
    for (int k = 0; k < 2; ++k) {
        Temporal entrada;
        escribe_repetido(entrada.ruta, unidad, veces[k]);
        Peticion p;
        p.argumentos = {"v"};
        const std::string longitud = "CONTENT_LENGTH=" + std::to_string(unidad.size() * veces[k]);
        p.entorno = {longitud};
        const std::string hasta_el_bloque =
            pagina_volcado("<p>0: v</p>\n", "<p>0: " + longitud + "</p>\n", "");
        const std::string cabeza_bloque =
            hasta_el_bloque.substr(0, hasta_el_bloque.size() - cola_volcado.size());
        p.archivo_entrada = entrada.ruta;
        Resultado r = ejecuta(programa("volcado-peticion"), p);
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.leido, static_cast<off_t>(unidad.size() * veces[k]));
        EXPECT_EQ(r.pagina.compare(0, cabeza_bloque.size(), cabeza_bloque), 0);
        EXPECT_TRUE(es_repetido(r.pagina, cabeza_bloque.size(), escapada, veces[k], cola_volcado))
            << "the block must hold the whole input, escaped";
        memoria[k] = r.memoria;
    }
    ASSERT_GT(memoria[0], 0);
    EXPECT_LT(memoria[1], memoria[0] + 8 * 1024)
        << "peak resident KiB: " << memoria[0] << " for 1 KB, " << memoria[1] << " for 50 MB";
}

// Several servers (fcgiwrap, Apache's mod_cgid, civetweb) write the whole
// body before they read any of the page. Played here with a pipe each way:
// 4 MiB goes in, and only then is the page read. A program that wrote its
// page while it still read would fill the output pipe and stop reading, and
// the body would never all go in. So too where no temporary file can be had
// in /tmp: mounted read-only, or full, in a mount namespace of the program's
// own (which needs root), the body is held in memory instead.
enum class Tmp { normal, solo_lectura, lleno };

struct Temporales {
    const char *nombre;
    Tmp tmp;
};

void PrintTo(const Temporales &c, std::ostream *os) {
    *os << c.nombre;
}

// Run in the child: /tmp as t says, for it alone.
void prepara_tmp(Tmp t) {
    try {
        if (t == Tmp::solo_lectura) {
            monta_solo_lectura("/tmp");
        } else if (t == Tmp::lleno) {
            monta_lleno("/tmp");
        }
    } catch (const std::exception &) {
        _exit(99);
    }
}

class CuerpoAntesDeLeer : public testing::TestWithParam<Temporales> {};

TEST_P(CuerpoAntesDeLeer, LaPaginaEnteraEnVeinteSegundos) {
    const Tmp tmp = GetParam().tmp;
    if (tmp != Tmp::normal && !somos_root()) {
        GTEST_SKIP() << "mounting a /tmp of the program's own needs root";
    }
    const std::string unidad = "linea <&> de prueba\n";
    const std::string escapada = "linea &lt;&amp;&gt; de prueba\n";
    const std::size_t veces = 4 * 1024 * 1024 / unidad.size();
    std::string cuerpo;
    for (std::size_t i = 0; i < veces; ++i) {
        cuerpo += unidad;
    }
    const std::string longitud = "CONTENT_LENGTH=" + std::to_string(cuerpo.size());
    std::string bloque;
    for (std::size_t i = 0; i < veces; ++i) {
        bloque += escapada;
    }

    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", longitud};
    p.entrada = cuerpo;
    p.en_hijo = [tmp] { prepara_tmp(tmp); };
    p.limite = 20;
    p.salida_en_tubo = true;
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);

    EXPECT_EQ(f.escrito, cuerpo.size()) << "the program stopped reading its body";
    EXPECT_TRUE(f.r.pagina ==
                pagina_volcado("<p>0: v</p>\n",
                               "<p>0: REQUEST_METHOD=POST</p>\n<p>1: " + longitud + "</p>\n",
                               bloque))
        << "the page is not whole: " << f.r.pagina.size() << " bytes";
    EXPECT_EQ(f.r.errores, "");
}

const Temporales temporales[] = {
    {"TmpNormal", Tmp::normal},
    {"TmpDeSoloLectura", Tmp::solo_lectura},
    {"TmpLleno", Tmp::lleno},
};

INSTANTIATE_TEST_SUITE_P(Tmp, CuerpoAntesDeLeer, testing::ValuesIn(temporales), nombre_de_prueba);

} // namespace
