#include "fuzz/referencia.h"
#include "salida.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// What a salida writes, one string per write: a socket of records keeps the
// writes apart, and a thread reads them as they come.
struct Escrituras {
    std::vector<std::string> registros;
    bool bien = false; // termina found every write whole
};

Escrituras escrituras(const std::function<void(salida *)> &escribe) {
    int par[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, par) != 0) {
        throw std::runtime_error("socketpair");
    }
    Escrituras e;
    std::thread lector([&] {
        std::string trozo(2 * bloque_salida, '\0');
        ssize_t n = 0;
        while ((n = recv(par[1], trozo.data(), trozo.size(), 0)) > 0) {
            e.registros.emplace_back(trozo.data(), static_cast<std::size_t>(n));
        }
    });
    auto s = std::make_unique<salida>();
    s->fd = par[0];
    escribe(s.get());
    e.bien = termina(s.get()) == 0;
    close(par[0]);
    lector.join();
    close(par[1]);
    return e;
}

// How a text goes into the block: as it is, or escaped.
struct Modo {
    const char *nombre;
    bool escapa;
    void (*pon)(salida *, const std::string &);
};

void PrintTo(const Modo &m, std::ostream *os) {
    *os << m.nombre;
}

const Modo modos[] = {
    {"Pon", false, [](salida *s, const std::string &t) { pon(s, t.data(), t.size()); }},
    {"PonEscapado", true,
     [](salida *s, const std::string &t) { pon_escapado(s, t.data(), t.size()); }},
};

// A text of three blocks and more, with a quotation mark (the longest
// reference) at byte k; the bytes after it are plain.
std::string texto_con_comilla(std::size_t k) {
    std::string t(k, 'a');
    t += '"';
    t.append(3 * bloque_salida - k, 'b');
    return t;
}

class SalidaEnBloques : public testing::TestWithParam<std::tuple<Modo, std::size_t>> {};

// Every write but the last is a whole block of exactly 64 KiB, wherever a
// reference falls against a block's end, and together they are the text.
TEST_P(SalidaEnBloques, CadaBloqueSaleEntero) {
    const auto &[modo, k] = GetParam();
    const std::string texto = texto_con_comilla(k);
    Escrituras e = escrituras([&](salida *s) { modo.pon(s, texto); });
    ASSERT_TRUE(e.bien);
    ASSERT_GE(e.registros.size(), 3u);
    std::string junto;
    for (std::size_t i = 0; i < e.registros.size(); ++i) {
        if (i + 1 < e.registros.size()) {
            EXPECT_EQ(e.registros[i].size(), bloque_salida) << "write " << i;
        }
        junto += e.registros[i];
    }
    EXPECT_EQ(junto, modo.escapa ? escapa_ref(texto) : texto);
}

std::string nombre_caso(const testing::TestParamInfo<std::tuple<Modo, std::size_t>> &i) {
    return std::string(std::get<0>(i.param).nombre) + "_ComillaEn" +
           std::to_string(std::get<1>(i.param));
}

// The quotation mark well inside the first block, in each of its last six
// bytes (its reference then runs past the block's end), and on the end.
INSTANTIATE_TEST_SUITE_P(Tabla, SalidaEnBloques,
                         testing::Combine(testing::ValuesIn(modos),
                                          testing::Values(std::size_t{100}, bloque_salida - 6,
                                                          bloque_salida - 5, bloque_salida - 3,
                                                          bloque_salida - 1, bloque_salida)),
                         nombre_caso);

// A page that fits in a block leaves in a single write.
TEST(Salida, UnaPaginaPequenaEnUnaEscritura) {
    const std::string texto = "Content-Type:text/html\n\n<p>a &amp; b</p>\n";
    Escrituras e = escrituras([&](salida *s) { pon(s, texto.data(), texto.size()); });
    ASSERT_TRUE(e.bien);
    ASSERT_EQ(e.registros.size(), 1u);
    EXPECT_EQ(e.registros[0], texto);
}

// An output that takes no more: a pipe whose reader is gone (SIGPIPE
// ignored, as every program ignores it), a full device, and a non-blocking
// pipe that is full, which the caller handed over and whose flags stay its
// own. The write fails, its errno is kept, and the exit status is 1.
struct Cerrada {
    const char *nombre;
    int error;
    int (*abre)(); // the output; any other descriptor it needs stays open until exit
};

void PrintTo(const Cerrada &c, std::ostream *os) {
    *os << c.nombre;
}

int tubo_sin_lector() {
    int t[2];
    if (pipe(t) != 0) {
        throw std::runtime_error("pipe");
    }
    close(t[0]);
    return t[1];
}

int tubo_sin_bloqueo() {
    int t[2];
    if (pipe2(t, O_NONBLOCK) != 0) {
        throw std::runtime_error("pipe2");
    }
    return t[1]; // t[0] left open: the pipe fills
}

int dispositivo_lleno() {
    return open("/dev/full", O_WRONLY | O_CLOEXEC);
}

const Cerrada cerradas[] = {
    {"TuboSinLector", EPIPE, tubo_sin_lector},
    {"DispositivoLleno", ENOSPC, dispositivo_lleno},
    {"TuboSinBloqueoLleno", EAGAIN, tubo_sin_bloqueo},
};

class SalidaCerrada : public testing::TestWithParam<Cerrada> {};

TEST_P(SalidaCerrada, ElFalloQuedaYTerminaConUno) {
    signal(SIGPIPE, SIG_IGN);
    auto s = std::make_unique<salida>();
    s->fd = GetParam().abre();
    ASSERT_GE(s->fd, 0);
    const int flags = fcntl(s->fd, F_GETFL);
    const std::string texto(4 * bloque_salida, 'a');
    pon(s.get(), texto.data(), texto.size());
    EXPECT_EQ(s->error, GetParam().error);
    EXPECT_FALSE(vacia(s.get()));
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_EQ(termina(s.get()), 1);
    EXPECT_EQ(fcntl(s->fd, F_GETFL), flags);
    close(s->fd);
}

INSTANTIATE_TEST_SUITE_P(Tabla, SalidaCerrada, testing::ValuesIn(cerradas),
                         [](const testing::TestParamInfo<Cerrada> &i) { return i.param.nombre; });

} // namespace
