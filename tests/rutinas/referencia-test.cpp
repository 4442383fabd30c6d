// The references the fuzz targets and the whole-program tests hold the
// routines to, checked themselves, and the one deliberate difference from
// the C library's "%2x" shown to be still needed.
#include "formulario.h"
#include "fuzz/referencia.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// This C library reads the prefix "0x" as the number 0. Should a later one
// stop doing so, this fails, and prefijo_hex can go.
TEST(Referencia, LaBibliotecaLeeElPrefijoHexComoCero) {
    for (const char *s : {"0x41", "0X41", " 0x", "\t0Xz"}) {
        unsigned int cod = 99;
        EXPECT_EQ(std::sscanf(s, "%2x", &cod), 1) << s;
        EXPECT_EQ(cod, 0u) << s;
        EXPECT_TRUE(prefijo_hex(s)) << s;
    }
    // Everything else that starts with 0 is no prefix.
    for (const char *s : {"0", "01", "0g", "+0x", "-0x", "x0"}) {
        EXPECT_FALSE(prefijo_hex(s)) << s;
    }
}

struct Caso {
    std::string span;
    std::string valor;
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.span);
}

const Caso casos[] = {
    {"Hola+mundo", "Hola mundo"},
    {"%41%4a%4A", "AJJ"},
    {"%0x41", "?41"},
    {"%0X41", "?41"},
    {"%4z9", "\x04"
             "9"},
    {"%%41", "?1"},
    {"ab%", "ab?"},
    {"%-1%-f%+f", "\xff\xf1\x0f"},
    {"% 41", "A1"},
    {"%  41", "A41"},
    {"%00abc", std::string("\0abc", 4)},
};

class Descodifica : public testing::TestWithParam<Caso> {};

TEST_P(Descodifica, ReferenciaYRutinaDanElValor) {
    const Caso &c = GetParam();
    const char *cini = c.span.c_str();
    const char *cfin = cini + c.span.size();
    EXPECT_EQ(descodifica_ref(cini, cfin), c.valor);
    char dest[64];
    descodifica(cini, cfin, dest);
    EXPECT_EQ(std::string(dest, c.valor.size()), c.valor);
}

INSTANTIATE_TEST_SUITE_P(Casos, Descodifica, testing::ValuesIn(casos));

TEST(Referencia, EscapaLasCincoYNadaMas) {
    EXPECT_EQ(escapa_ref("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
    EXPECT_EQ(escapa_ref("\xc3\xb1 %3C + \xff"), "\xc3\xb1 %3C + \xff");
}

} // namespace
