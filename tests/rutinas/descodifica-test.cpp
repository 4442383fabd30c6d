#include "formulario.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Caso {
    std::string span;
    std::string esperado; // every byte written before the terminator
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.span);
}

// Each span is terminated right at its end, as both callers pass it.
const Caso casos[] = {
    {"", ""},
    {"Hola+mundo", "Hola mundo"},
    {"a+b+", "a b "},
    {"+%2B+", " + "},
    {"%41", "A"},
    {"%4a", "J"},
    {"%4A", "J"},
    {"%aF", "\xaf"},
    {"100%25", "100%"},
    {"%C3%A9", "\xc3\xa9"},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\xff\x80", "\xff\x80"},
    {"%FF", "\xff"},
    {"%4z", "\x04"},
    {"%4z9", "\x04"
             "9"},
    {"%zz", "?"},
    {"%G1", "?"},
    {"%%41", "?1"},
    {"%", "?"},
    {"ab%", "ab?"},
    {"%4", "\x04"},
    {"%f", "\x0f"},
    {"% ", "?"},
    {"%\t", "?"},
    {"%+f", "\x0f"},
    {"%-1", "\xff"},
    {"%-f", "\xf1"},
    {"%-0", std::string(1, '\0')},
    {"%+0", std::string(1, '\0')},
    {"%-z", "?"},
    {"%++", "?"},
    {"%+", "?"},
    {"%-", "?"},
    {"%+4", "\x04"},
    {"% 41", "A1"},
    {"%  41", "A41"},
    {"%\n41", "A1"},
    {"%0x41", "?41"},
    {"%0X41", "?41"},
    {"%00abc", std::string("\0abc", 4)},
    {"%\xc3\xa9", "?"},
    {std::string("a\0b", 3), std::string("a\0b", 3)},
};

class Descodifica : public testing::TestWithParam<Caso> {};

TEST_P(Descodifica, EscribeUnBytePorPasoYElTerminador) {
    const Caso &c = GetParam();
    // Room for the span and its terminator, then a guard that must stay as it is.
    std::string dest(c.span.size() + 1 + 8, '\x55');
    const char *cini = c.span.c_str();
    const char *cfin = cini + c.span.size();
    descodifica(cini, cfin, dest.data());
    EXPECT_EQ(std::string(dest.data(), c.esperado.size()), c.esperado);
    EXPECT_EQ(dest[c.esperado.size()], '\0');
    EXPECT_EQ(dest.substr(c.span.size() + 1), std::string(8, '\x55'));
    EXPECT_EQ(longitud_descodificada(cini, cfin), c.esperado.size());
}

INSTANTIATE_TEST_SUITE_P(Tabla, Descodifica, testing::ValuesIn(casos));

TEST(Descodifica, UnInicioMasAllaDelFinDaElTextoVacio) {
    const char texto[] = "dato";
    char dest[2] = {'x', 'x'};
    descodifica(texto + 3, texto + 1, dest);
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(longitud_descodificada(texto + 3, texto + 1), 0u);
}

TEST(Descodifica, UnEscapeCortadoPorElFinNoLeeMasAllaDelTerminador) {
    // "%4" ends the field; the terminator that a caller put in place of "&"
    // stops the scan even though more text follows in the buffer.
    const char texto[] = "%4\0"
                         "1";
    char dest[3];
    descodifica(texto, texto + 2, dest);
    EXPECT_EQ(dest[0], '\x04');
    EXPECT_EQ(dest[1], '\0');
}

} // namespace
