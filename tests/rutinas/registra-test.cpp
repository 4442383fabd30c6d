// The log line: written as formatted, and a line too long for its buffer
// cut but still ended, so that the next program's line starts on its own.
#include "registro.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// What registra writes while standard error is a temporary file.
std::string registrado(const std::string &texto) {
    std::FILE *f = std::tmpfile();
    int guardada = dup(STDERR_FILENO);
    dup2(fileno(f), STDERR_FILENO);
    registra({"programa: ", texto.c_str()});
    dup2(guardada, STDERR_FILENO);
    close(guardada);
    std::string escrito;
    std::rewind(f);
    char trozo[4096];
    for (size_t n; (n = std::fread(trozo, 1, sizeof trozo, f)) > 0;) {
        escrito.append(trozo, n);
    }
    std::fclose(f);
    return escrito;
}

struct Caso {
    const char *nombre;
    size_t largo_del_texto;
    size_t largo_escrito;
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << c.nombre;
}

class Registra : public testing::TestWithParam<Caso> {};

TEST_P(Registra, UnaLineaTerminada) {
    const Caso &c = GetParam();
    std::string texto(c.largo_del_texto, 'x');
    std::string escrito = registrado(texto);
    std::string entera = "programa: " + texto + "\n";
    ASSERT_EQ(escrito.size(), c.largo_escrito);
    EXPECT_EQ(escrito.back(), '\n');
    EXPECT_EQ(escrito.substr(0, escrito.size() - 1), entera.substr(0, escrito.size() - 1));
}

// "programa: " and the newline are 11 bytes of the line's 8192.
INSTANTIATE_TEST_SUITE_P(Largos, Registra,
                         testing::Values(Caso{"Corta", 5, 16}, Caso{"Justa", 8181, 8192},
                                         Caso{"UnaDeMas", 8182, 8192},
                                         Caso{"MuyLarga", 100000, 8192}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
