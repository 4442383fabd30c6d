#include "peticion.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct Caso {
    const char *lenstr;              // null: CONTENT_LENGTH unset
    std::optional<std::int64_t> len; // none: the request fails
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << (c.lenstr ? testing::PrintToString(c.lenstr) : "unset");
}

const Caso casos[] = {
    {nullptr, std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"abc", std::nullopt},
    {"- 5", std::nullopt},
    {"+-5", std::nullopt},
    {"\xa0"
     "5",
     std::nullopt}, // a byte above 127 is not white space
    {"-1", std::nullopt},
    {"86", std::nullopt},
    {"9223372036854775807", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"-99999999999999999999", std::nullopt},
    {"0", 0},
    {"-0", 0},
    {"0x10", 0},
    {"12", 12},
    {" 12", 12},
    {"\t\n\v\f\r 12", 12},
    {"+12", 12},
    {"12abc", 12},
    {"1 2", 1},
    {"085", 85},
    {"85", 85},
};

class LongitudDeclarada : public testing::TestWithParam<Caso> {};

TEST_P(LongitudDeclarada, ConElLimite85) {
    const Caso &c = GetParam();
    std::int64_t len = -12345;
    bool pasa = longitud_declarada(c.lenstr, 85, &len);
    EXPECT_EQ(pasa, c.len.has_value());
    EXPECT_EQ(len, c.len.value_or(-12345)) << "a failing request leaves len alone";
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

// How much of its input the request dump shows.
struct Anuncio {
    const char *lenstr; // null: CONTENT_LENGTH unset
    std::uint64_t bytes;
};

void PrintTo(const Anuncio &a, std::ostream *os) {
    *os << (a.lenstr ? testing::PrintToString(a.lenstr) : "unset");
}

const Anuncio anuncios[] = {
    {nullptr, 0},
    {"", 0},
    {"0", 0},
    {"00", 0},
    {"12", 12},
    {"0012", 12},
    {"18446744073709551615", UINT64_MAX},
    {"18446744073709551616", UINT64_MAX}, // beyond 64 bits: no bound
    {"99999999999999999999999", UINT64_MAX},
    // Any other form announces a body without bounding it.
    {" 12", UINT64_MAX},
    {"12 ", UINT64_MAX},
    {"+12", UINT64_MAX},
    {"-1", UINT64_MAX},
    {"0x10", UINT64_MAX},
    {"abc", UINT64_MAX},
    {" ", UINT64_MAX},
};

class CuerpoAnunciado : public testing::TestWithParam<Anuncio> {};

TEST_P(CuerpoAnunciado, AcotaSoloUnNumeroSinMas) {
    EXPECT_EQ(cuerpo_anunciado(GetParam().lenstr), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Tabla, CuerpoAnunciado, testing::ValuesIn(anuncios));

} // namespace
