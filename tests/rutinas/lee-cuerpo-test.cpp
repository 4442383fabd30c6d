#include "peticion.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Caso {
    std::string entrada;
    std::int64_t len;
    std::string leido; // the bytes stored before the terminator
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.entrada);
}

const Caso casos[] = {
    {"dato=ab\ncd", 10, "dato=ab\n"}, // a line feed ends the read and is kept
    {"ab\n", 3, "ab\n"},
    {"abc", 10, "abc"}, // a short body leaves what arrived
    {"", 10, ""},
    {"abcdef", 3, "abc"},
    {"abc", 0, ""},
    {std::string("ab\0cd", 5), 5, std::string("ab\0cd", 5)},
    {"\xff\x80", 2, "\xff\x80"},
};

class LeeCuerpo : public testing::TestWithParam<Caso> {};

TEST_P(LeeCuerpo, LeeUnaLineaDeComoMuchoLenCaracteres) {
    const Caso &c = GetParam();
    std::FILE *in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(c.entrada.data(), 1, c.entrada.size(), in);
    std::rewind(in);
    std::string input(static_cast<std::size_t>(c.len) + 1, '\x55');
    lee_cuerpo(input.data(), c.len, in);
    EXPECT_EQ(input.substr(0, c.leido.size()), c.leido);
    EXPECT_EQ(input[c.leido.size()], '\0');
    EXPECT_EQ(std::ftell(in), static_cast<long>(c.leido.size())) << "nothing more is consumed";
    std::fclose(in);
}

INSTANTIATE_TEST_SUITE_P(Tabla, LeeCuerpo, testing::ValuesIn(casos));

TEST(LeeCuerpo, UnErrorDeLecturaTerminaComoElFinDeLaEntrada) {
    std::FILE *in = std::fopen("/", "r"); // reading a directory fails with EISDIR
    ASSERT_NE(in, nullptr);
    char input[11] = "xxxxxxxxxx";
    lee_cuerpo(input, 10, in);
    EXPECT_TRUE(std::ferror(in));
    EXPECT_EQ(input[0], '\0');
    std::fclose(in);
}

} // namespace
