// The body on standard input: the store programs' read of the whole declared
// body, and the discarding of what is left of it before a program exits.
// Standard input is a regular file here, so that its offset shows exactly
// what was taken from it.
#include "cuerpo.h"
#include "nombres.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Puts a file holding bytes, or the descriptor fd, on standard input while
// it lives.
class EnEntrada {
  public:
    explicit EnEntrada(const std::string &bytes) : EnEntrada(archivo(bytes)) {}
    explicit EnEntrada(int fd) : guardada_(dup(STDIN_FILENO)) {
        dup2(fd, STDIN_FILENO);
        close(fd);
    }
    ~EnEntrada() {
        dup2(guardada_, STDIN_FILENO);
        close(guardada_);
    }
    EnEntrada(const EnEntrada &) = delete;
    EnEntrada &operator=(const EnEntrada &) = delete;

    static off_t consumido() { return lseek(STDIN_FILENO, 0, SEEK_CUR); }

  private:
    static int archivo(const std::string &bytes) {
        std::FILE *f = std::tmpfile();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        int fd = dup(fileno(f));
        std::fclose(f);
        lseek(fd, 0, SEEK_SET);
        return fd;
    }
    int guardada_;
};

struct Caso {
    std::string entrada;
    std::int64_t len;
    std::string leido; // the text before the terminator
    bool entero;       // len bytes arrived
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.entrada) << " len " << c.len;
}

const Caso casos[] = {
    {"dato=ab\ncd", 10, "dato=ab\n", true}, // the text ends after a line feed, kept
    {"ab\n", 3, "ab\n", true},
    {"abc", 10, "abc", false}, // cut short: what arrived, and not whole
    {"", 10, "", false},
    {"abcdef", 3, "abc", true},
    {"abc", 0, "", true},
    {std::string("ab\0cd", 5), 5, std::string("ab\0cd", 5), true},
    {"\xff\x80", 2, "\xff\x80", true},
};

class LeeCuerpo : public testing::TestWithParam<Caso> {};

TEST_P(LeeCuerpo, TomaElCuerpoDeclaradoYNadaMas) {
    const Caso &c = GetParam();
    EnEntrada en(c.entrada);
    std::string input(static_cast<std::size_t>(c.len) + 1, '\x55');
    cuerpo cu{c.len};
    EXPECT_EQ(lee_cuerpo(input.data(), c.len, &cu), c.entero);
    EXPECT_EQ(input.substr(0, c.leido.size()), c.leido);
    EXPECT_EQ(input[c.leido.size()], '\0');
    off_t tomado = std::min<off_t>(c.len, static_cast<off_t>(c.entrada.size()));
    EXPECT_EQ(EnEntrada::consumido(), tomado) << "the declared body, not a byte more";
    EXPECT_EQ(restante(&cu), 0);
}

INSTANTIATE_TEST_SUITE_P(Tabla, LeeCuerpo, testing::ValuesIn(casos));

// The 10 s a program has for a body spent before the read (by an earlier
// read of the same body): the body is not whole, and nothing is read.
TEST(LeeCuerpo, SinTiempoNoEsUnCuerpo) {
    EnEntrada en("dato=x");
    char input[7] = "xxxxxx";
    cuerpo c{6};
    c.agotado = true;
    EXPECT_FALSE(lee_cuerpo(input, 6, &c));
    EXPECT_EQ(input[0], '\0');
    EXPECT_EQ(EnEntrada::consumido(), 0);
}

TEST(LeeCuerpo, UnErrorDeLecturaEsUnCuerpoIncompleto) {
    EnEntrada en(open("/", O_RDONLY)); // reading a directory fails with EISDIR
    char input[11] = "xxxxxxxxxx";
    cuerpo c{10};
    EXPECT_FALSE(lee_cuerpo(input, 10, &c));
    EXPECT_EQ(input[0], '\0');
    EXPECT_EQ(restante(&c), 0) << "nothing more is waited for";
}

struct Descarte {
    const char *nombre;
    std::size_t bytes;    // on standard input
    std::int64_t len;     // declared; -1: none
    std::int64_t leido;   // already read by the program
    off_t consumido;      // standard input's offset after
    bool agotado = false; // the 10 s for the body already spent
};

void PrintTo(const Descarte &d, std::ostream *os) {
    *os << d.nombre;
}

constexpr std::int64_t mib = std::int64_t{1} << 20;

const Descarte descartes[] = {
    {"SinCuerpo", 100, -1, 0, 0},
    {"CeroDeclarado", 100, 0, 0, 0},
    {"ElResto", 150, 100, 0, 100},
    {"LoQueFaltaTrasLoLeido", 150, 100, 40, 60},
    {"YaLeidoEntero", 150, 100, 100, 0},
    {"MasCortoQueLoDeclarado", 30, 100, 0, 30},
    {"HastaUnMiBEnTotal", 3 * mib, 3 * mib, 0, mib},
    {"UnMiBContandoLoLeido", 3 * mib, 3 * mib, 1000, mib - 1000},
    {"SinTiempo", 150, 100, 0, 0, true},
    {"SinTiempoTrasLoLeido", 150, 100, 40, 0, true},
};

class DescartaCuerpo : public testing::TestWithParam<Descarte> {};

TEST_P(DescartaCuerpo, ConsumeLoQueQuedaDelCuerpoDeclarado) {
    const Descarte &d = GetParam();
    EnEntrada en(std::string(d.bytes, 'x'));
    cuerpo c{d.len, d.leido};
    c.agotado = d.agotado;
    descarta_cuerpo(&c);
    EXPECT_EQ(EnEntrada::consumido(), d.consumido);
}

INSTANTIATE_TEST_SUITE_P(Tabla, DescartaCuerpo, testing::ValuesIn(descartes), nombre_de_prueba);

// A client that declares a body and never sends it: the pipe stays open and
// empty, and the discarding gives up after two seconds without a byte.
TEST(DescartaCuerpo, NoEsperaAUnCuerpoQueNoLlega) {
    int tubo[2];
    ASSERT_EQ(pipe(tubo), 0);
    EnEntrada en(tubo[0]);
    cuerpo c{100};
    auto antes = std::chrono::steady_clock::now();
    descarta_cuerpo(&c);
    auto espera = std::chrono::steady_clock::now() - antes;
    close(tubo[1]);
    EXPECT_GE(espera, std::chrono::milliseconds(1900));
    EXPECT_LT(espera, std::chrono::seconds(5));
}

} // namespace
