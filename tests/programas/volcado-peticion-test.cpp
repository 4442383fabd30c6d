#include "proceso.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string cabeza = "Content-Type:text/html\n\n"
                           "<!DOCTYPE html>\n<html>\n<head>\n"
                           "<meta charset='UTF-8'>"
                           "<title>Informaci\xc3\xb3n de argumentos y entorno</title>\n"
                           "</head>\n<body>\n";

// The whole page for the paragraphs of each listing and the content of the
// preformatted block.
std::string pagina(const std::string &argumentos, const std::string &entorno,
                   const std::string &bloque) {
    return cabeza + "<h1>Argumentos:</h1>\n" + argumentos + "<h1>Variables de entorno:</h1>\n" +
           entorno + "<h1>Entrada est\xc3\xa1ndar:</h1>\n<pre>\n" + bloque +
           "</pre>\n</body>\n</html>\n";
}

struct Caso {
    const char *nombre;
    std::vector<std::string> argumentos;
    std::vector<std::string> entorno;
    std::string entrada;
    std::string en_argumentos; // the paragraphs of the argument listing
    std::string en_entorno;    // those of the environment listing
    std::string bloque;        // what the preformatted block holds
    bool lee;                  // whether standard input is read, to its end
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
     false},
    {"UnArgumentoYDosVariablesSinOrdenar",
     {"/usr/lib/cgi-bin/volcado-peticion"},
     {"ZETA=2", "ALFA=1"},
     "",
     "<p>0: /usr/lib/cgi-bin/volcado-peticion</p>\n",
     "<p>0: ZETA=2</p>\n<p>1: ALFA=1</p>\n",
     "",
     false},
    {"EntornoConMarcadoYEntradasRaras",
     {"v"},
     {"X=<i>&amp;", "", "SIN_IGUAL", "Q='\"'", "=v", "CONTENT_LENGTH"},
     "no se lee",
     "<p>0: v</p>\n",
     "<p>0: X=&lt;i&gt;&amp;amp;</p>\n<p>1: </p>\n<p>2: SIN_IGUAL</p>\n"
     "<p>3: Q=&#39;&quot;&#39;</p>\n<p>4: =v</p>\n<p>5: CONTENT_LENGTH</p>\n",
     "",
     false},
    {"EntornoVacio", {"v"}, {}, "no se lee", "<p>0: v</p>\n", "", "", false},
    {"SinLongitudNoSeLee",
     {"v"},
     {"REQUEST_METHOD=POST"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: REQUEST_METHOD=POST</p>\n",
     "",
     false},
    {"LongitudVaciaNoSeLee",
     {"v"},
     {"CONTENT_LENGTH="},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=</p>\n",
     "",
     false},
    {"LongitudCero",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "a=1&amp;b=2",
     true},
    {"LongitudCeroSinEntrada",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "",
     true},
    {"LongitudNoNumerica",
     {"v"},
     {"CONTENT_LENGTH=abc"},
     "x<y\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=abc</p>\n",
     "x&lt;y\n",
     true},
    {"LongitudEnBlanco",
     {"v"},
     {"CONTENT_LENGTH= "},
     "x",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH= </p>\n",
     "x",
     true},
    {"MasLargoQueLoDeclarado",
     {"v"},
     {"CONTENT_LENGTH=3"},
     "abcdef\nghi\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=3</p>\n",
     "abcdef\nghi\n",
     true},
    {"SinSaltoFinal",
     {"v"},
     {"CONTENT_LENGTH=7"},
     "sin fin",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=7</p>\n",
     "sin fin",
     true},
    {"CeroY255YMarcadoEnLaEntrada",
     {"v"},
     {"CONTENT_LENGTH=14"},
     std::string("a\0b", 3) + "\xff" + "c<&>\"'\xc3\xb1\r\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=14</p>\n",
     std::string("a\0b", 3) + "\xff" + "c&lt;&amp;&gt;&quot;&#39;\xc3\xb1\r\n",
     true},
    {"LasMetavariablesEnSuOrden",
     {"volcado-peticion"},
     {"PATH=/usr/bin", "CONTENT_LENGTH=5", "QUERY_STRING=a=<1>", "SERVER_PORT=80"},
     "x=1&y",
     "<p>0: volcado-peticion</p>\n",
     "<p>0: PATH=/usr/bin</p>\n<p>1: CONTENT_LENGTH=5</p>\n<p>2: QUERY_STRING=a=&lt;1&gt;</p>\n"
     "<p>3: SERVER_PORT=80</p>\n",
     "x=1&amp;y",
     true},
};

class VolcadoPeticion : public testing::TestWithParam<Caso> {};

TEST_P(VolcadoPeticion, Pagina) {
    const Caso &c = GetParam();
    Peticion p;
    p.argumentos = c.argumentos;
    p.entorno = c.entorno;
    p.entrada = c.entrada;
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    EXPECT_EQ(r.pagina, pagina(c.en_argumentos, c.en_entorno, c.bloque));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, c.lee ? static_cast<off_t>(c.entrada.size()) : 0);
}

INSTANTIATE_TEST_SUITE_P(Tabla, VolcadoPeticion, testing::ValuesIn(casos),
                         [](const testing::TestParamInfo<Caso> &info) {
                             return info.param.nombre;
                         });

// Linux (since 5.18) never starts a program with an empty argument vector:
// it hands it one empty argument instead, which this kernel does. An older
// one gives argc 0, and then no paragraph stands between the two headings.
// Either way the page is whole and exact.
TEST(VolcadoPeticion, VectorDeArgumentosVacio) {
    Peticion p;
    p.sin_argumentos = true;
    p.entorno = {"A=1"};
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    const std::string sin_parrafo = pagina("", "<p>0: A=1</p>\n", "");
    const std::string con_vacio = pagina("<p>0: </p>\n", "<p>0: A=1</p>\n", "");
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

// The copy goes one character at a time through the buffered streams, so a
// 50 MB body must leave the peak resident memory where a 1 KB body leaves it.
// A copy that kept the input, or the page, would add at least 50 MB.
TEST(VolcadoPeticion, LaMemoriaNoCreceConLaEntrada) {
    const std::string unidad = "linea <&> de prueba\n"; // 20 bytes
    const std::string escapada = "linea &lt;&amp;&gt; de prueba\n";
    const std::size_t pocas = 51;                     // 1020 bytes
    const std::size_t muchas = 50 * 1024 * 1024 / 20; // 50 MiB
    const std::string cola = "</pre>\n</body>\n</html>\n";
    const std::string hasta_el_bloque = pagina("<p>0: v</p>\n", "<p>0: CONTENT_LENGTH=1</p>\n", "");
    const std::string cabeza_bloque =
        hasta_el_bloque.substr(0, hasta_el_bloque.size() - cola.size());

    long memoria[2] = {};
    const std::size_t veces[2] = {pocas, muchas};
    for (int k = 0; k < 2; ++k) {
        Temporal entrada;
        escribe_repetido(entrada.ruta, unidad, veces[k]);
        Peticion p;
        p.argumentos = {"v"};
        p.entorno = {"CONTENT_LENGTH=1"};
        p.archivo_entrada = entrada.ruta;
        Resultado r = ejecuta(programa("volcado-peticion"), p);
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.leido, static_cast<off_t>(unidad.size() * veces[k]));
        EXPECT_EQ(r.pagina.compare(0, cabeza_bloque.size(), cabeza_bloque), 0);
        EXPECT_TRUE(es_repetido(r.pagina, cabeza_bloque.size(), escapada, veces[k], cola))
            << "the block must hold the whole input, escaped";
        memoria[k] = r.memoria;
    }
    ASSERT_GT(memoria[0], 0);
    EXPECT_LT(memoria[1], memoria[0] + 8 * 1024)
        << "peak resident KiB: " << memoria[0] << " for 1 KB, " << memoria[1] << " for 50 MB";
}

} // namespace
