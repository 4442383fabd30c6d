#include "peticion.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct Caso {
    const char *lenstr; // null: CONTENT_LENGTH unset
    std::int64_t len;   // -1: no body declared
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << (c.lenstr ? testing::PrintToString(c.lenstr) : "unset");
}

// CONTENT_LENGTH as "%ld" reads it, one rule for every program: the number
// at its start is the length, and anything that does not start with a
// number, or a negative one, declares no body.
const Caso casos[] = {
    {nullptr, -1},
    {"", -1},
    {"   ", -1},
    {"abc", -1},
    {"- 5", -1},
    {"+-5", -1},
    {"\xa0"
     "5",
     -1}, // a byte above 127 is not white space
    {"-1", -1},
    {"-99999999999999999999", -1},
    {"0", 0},
    {"-0", 0},
    {"0x10", 0},
    {"0x0a", 0},
    {"12", 12},
    {" 12", 12},
    {"\t\n\v\f\r 12", 12},
    {"+12", 12},
    {"12abc", 12},
    {"12 ", 12},
    {"1 2", 1},
    {"1_0", 1},
    {"085", 85},
    {"86", 86},
    {"9223372036854775807", INT64_MAX},
    {"9223372036854775808", -1},
    {"99999999999999999999", -1},
    {"18446744073709551611", -1}, // -5 as an unsigned 64-bit number
};

class LongitudDeclarada : public testing::TestWithParam<Caso> {};

TEST_P(LongitudDeclarada, ComoLaLeeElFormatoLd) {
    EXPECT_EQ(longitud_declarada(GetParam().lenstr), GetParam().len);
}

INSTANTIATE_TEST_SUITE_P(Tabla, LongitudDeclarada, testing::ValuesIn(casos));

struct Entero {
    const char *texto;
    std::optional<std::int64_t> valor;
    std::size_t consumidos; // characters up to the end of the number
};

void PrintTo(const Entero &e, std::ostream *os) {
    *os << testing::PrintToString(e.texto);
}

const Entero enteros[] = {
    {"9223372036854775807", INT64_MAX, 19},
    {"9223372036854775808", INT64_MAX, 19},
    {"99999999999999999999999999", INT64_MAX, 26},
    {"-9223372036854775808", INT64_MIN, 20},
    {"-9223372036854775809", INT64_MIN, 20},
    {"-99999999999999999999999999", INT64_MIN, 27},
    {"  -0042&n", -42, 7},
    {"-", std::nullopt, 0},
    {"+", std::nullopt, 0},
    {"", std::nullopt, 0},
};

class EscaneaEntero : public testing::TestWithParam<Entero> {};

TEST_P(EscaneaEntero, SeSaturaEnLosLimitesDe64Bits) {
    const Entero &e = GetParam();
    std::int64_t v = 0;
    const char *fin = nullptr;
    ASSERT_EQ(escanea_entero(e.texto, &v, &fin), e.valor.has_value());
    if (e.valor) {
        EXPECT_EQ(v, *e.valor);
        EXPECT_EQ(fin - e.texto, static_cast<std::ptrdiff_t>(e.consumidos));
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscaneaEntero, testing::ValuesIn(enteros));

} // namespace
