#include "fuzz/comun.h"
#include "fuzz/referencia.h"
#include "html.h"
#include "nombres.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Caso {
    std::string texto;
    std::string esperado;
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.texto);
}

const Caso casos[] = {
    {"", ""},
    {"80", "80"},
    {"&", "&amp;"},
    {"<", "&lt;"},
    {">", "&gt;"},
    {"\"", "&quot;"},
    {"'", "&#39;"},
    {"a=1&b=2", "a=1&amp;b=2"},
    {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
    {"&amp;", "&amp;amp;"},
    {"&&<<", "&amp;&amp;&lt;&lt;"},
    {"<p class=\"a\">", "&lt;p class=&quot;a&quot;&gt;"},
    {"palabra=a%C3%B1o+%3Cb%3E", "palabra=a%C3%B1o+%3Cb%3E"},
    {"a\xc3\xb1o \xe2\x82\xac", "a\xc3\xb1o \xe2\x82\xac"},
    {"\xff\x80<\xfe", "\xff\x80&lt;\xfe"},
    {"\t \n\r", "\t \n\r"},
    {"#39;&#", "#39;&amp;#"},
};

// One byte escaped alone, as escapa_bloque escapes it.
std::string un_byte(char b) {
    char destino[6];
    std::size_t escritos = 0;
    EXPECT_EQ(escapa_bloque(&b, 1, destino, sizeof destino, &escritos), 1u);
    return std::string(destino, escritos);
}

class EscapaHtml : public testing::TestWithParam<Caso> {};

TEST_P(EscapaHtml, EnteroYCaracterACaracterDanLoMismo) {
    const Caso &c = GetParam();
    EXPECT_EQ(escrito([&](salida *s) { pon_escapado(s, c.texto.data(), c.texto.size()); }),
              c.esperado);
    std::string por_bytes;
    for (char b : c.texto) {
        por_bytes += un_byte(b);
    }
    EXPECT_EQ(por_bytes, c.esperado);
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscapaHtml, testing::ValuesIn(casos));

// The zero byte is a byte like any other: the dump's input has them.
TEST(EscapaHtml, ElByteCeroPasaTalCual) {
    const char texto[] = "a<\0>b";
    EXPECT_EQ(escrito([&](salida *s) { pon_escapado(s, texto, sizeof texto - 1); }),
              std::string("a&lt;\0&gt;b", 11));
}

// A text longer than the block goes out in several writes, and a reference
// is never cut where one block ends.
TEST(EscapaHtml, MasQueUnBloque) {
    std::string texto;
    std::string esperado;
    for (std::size_t i = 0; texto.size() < 3 * sizeof(salida::datos); ++i) {
        texto += i % 7 == 0 ? "<" : "ab";
        esperado += i % 7 == 0 ? "&lt;" : "ab";
    }
    EXPECT_EQ(escrito([&](salida *s) { pon_escapado(s, texto.data(), texto.size()); }), esperado);
}

// Every byte value, the zero byte and those from 128 up included, as the
// reference escapes it: the five become their references, every other one
// passes as one byte.
TEST(EscapaUnByte, CadaValor) {
    for (int c = 0; c <= 255; ++c) {
        const std::string byte(1, static_cast<char>(c));
        EXPECT_EQ(un_byte(byte[0]), escapa_ref(byte)) << "byte " << c;
    }
}

// escapa_bloque into a destination of a given size: how much of the input it
// takes and what it writes, where the destination fills up in a run, before
// a reference that does not fit, and around the sixteen bytes it scans at a
// time. A byte past the size asked for is a canary, which must stay.
struct Bloque {
    const char *nombre;
    std::string entrada;
    std::size_t cabida;
    std::size_t tomados;
    std::string escrito;
};

void PrintTo(const Bloque &b, std::ostream *os) {
    *os << b.nombre;
}

const std::string a16(16, 'a');

std::string repite(const std::string &trozo, std::size_t veces) {
    std::string s;
    for (std::size_t i = 0; i < veces; ++i) {
        s += trozo;
    }
    return s;
}

const Bloque bloques[] = {
    {"TodoCabe", "a<b", 64, 3, "a&lt;b"},
    {"Vacio", "", 64, 0, ""},
    {"LlenoEnUnaCorrida", "abcdefgh", 6, 6, "abcdef"},
    {"ReferenciaQueNoCabe", "abcd&x", 6, 4, "abcd"},
    {"ReferenciaQueCabeJusta", "a&b", 6, 2, "a&amp;"},
    {"LaReferenciaMasLarga", "\"", 6, 1, "&quot;"},
    {"MenosQueLaMasLarga", "\"x", 5, 0, ""},
    {"CerosComoCualquierByte", std::string("a\0<\0", 4), 64, 4, std::string("a\0&lt;\0", 7)},
    {"EspecialAlFinalDeDieciseis", "aaaaaaaaaaaaaaa<b", 64, 17, "aaaaaaaaaaaaaaa&lt;b"},
    {"EspecialTrasDieciseis", a16 + "<", 20, 17, a16 + "&lt;"},
    {"EspecialEnLaSegundaMitad", "aaaaaaaaa'aaaaaa", 64, 16, "aaaaaaaaa&#39;aaaaaa"},
    {"CorridaMasLargaQueElDestino", std::string(40, 'x'), 20, 20, std::string(20, 'x')},
    {"DestinoLlenoEnMedioDeDieciseis", a16 + a16, 24, 24, std::string(24, 'a')},
    // Beyond 128 bytes it takes 64 at a time, storing a run whole and
    // reaching past its end, while the destination has room for 64
    // references and a store past them (448 bytes).
    {"ReferenciaEnElByte63", std::string(63, 'a') + "<" + std::string(100, 'b'), 400, 164,
     std::string(63, 'a') + "&lt;" + std::string(100, 'b')},
    {"ReferenciaEnElByte64", std::string(64, 'a') + ">" + std::string(100, 'b'), 400, 165,
     std::string(64, 'a') + "&gt;" + std::string(100, 'b')},
    {"DestinoDeUnBloqueJusto", std::string(600, 'a'), 448, 448, std::string(448, 'a')},
    {"BloqueDeReferenciasSinSitio", std::string(130, '"'), 100, 16, repite("&quot;", 16)},
    {"ReferenciasHastaLlenarElDestino", std::string(130, '"'), 448, 74, repite("&quot;", 74)},
    {"ReferenciasSeguidasYCorridas", repite("<<aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'", 8), 1000, 264,
     repite("&lt;&lt;aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa&#39;", 8)},
};

class EscapaBloque : public testing::TestWithParam<Bloque> {};

TEST_P(EscapaBloque, TomaYEscribeLoQueCabe) {
    const Bloque &b = GetParam();
    std::string destino(b.cabida + 1, '#');
    std::size_t escritos = 0;
    std::size_t tomados =
        escapa_bloque(b.entrada.data(), b.entrada.size(), destino.data(), b.cabida, &escritos);
    EXPECT_EQ(tomados, b.tomados);
    EXPECT_EQ(destino.substr(0, escritos), b.escrito);
    EXPECT_EQ(destino[b.cabida], '#') << "written past the destination";
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscapaBloque, testing::ValuesIn(bloques), nombre_de_prueba);

// Long texts, each escaped a block at a time through destinations of sizes
// around the steps the routine takes (the longest reference, 16, 64
// references and a store past them, the dump's block) and a few more,
// emptied each time they fill, as the dump does: what comes out is the text
// escaped byte by byte. The texts hold references from back to back to one
// in a few hundred bytes, every byte value among them.
struct Texto {
    const char *nombre;
    unsigned cada; // one byte in cada is one of the five, on average
};

void PrintTo(const Texto &t, std::ostream *os) {
    *os << t.nombre;
}

std::string texto_de(unsigned cada, std::size_t largo) {
    std::string s;
    std::uint32_t x = 2463534242u + cada;
    for (std::size_t i = 0; i < largo; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += x % cada == 0 ? "&<>\"'"[(x >> 8) % 5] : static_cast<char>(x >> 24);
    }
    return s;
}

const Texto textos[] = {
    {"TodoReferencias", 1}, {"UnaDeCada3", 3},     {"UnaDeCada40", 40},
    {"UnaDeCada51", 51},    {"UnaDeCada300", 300},
};

class EscapaTexto : public testing::TestWithParam<Texto> {};

TEST_P(EscapaTexto, PorBloquesComoByteAByte) {
    const std::string texto = texto_de(GetParam().cada, 300000);
    const std::string esperado = escapa_ref(texto);
    for (std::size_t cabida :
         {6, 7, 15, 16, 71, 72, 73, 127, 128, 129, 447, 448, 449, 1000, 65536}) {
        std::string hecho;
        std::string destino(cabida + 1, '#');
        std::size_t i = 0;
        while (i < texto.size()) {
            std::size_t escritos = 0;
            std::size_t tomados = escapa_bloque(texto.data() + i, texto.size() - i, destino.data(),
                                                cabida, &escritos);
            ASSERT_GT(tomados, 0u) << "cabida " << cabida << ", at " << i;
            ASSERT_EQ(destino[cabida], '#') << "written past a destination of " << cabida;
            hecho.append(destino, 0, escritos);
            i += tomados;
        }
        EXPECT_TRUE(hecho == esperado) << "cabida " << cabida;
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscapaTexto, testing::ValuesIn(textos), nombre_de_prueba);

} // namespace
