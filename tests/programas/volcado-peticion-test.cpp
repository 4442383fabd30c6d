#include "montaje.h"
#include "nombres.h"
#include "paginas.h"
#include "proceso.h"
#include "tubo.h"

#include "fuzz/referencia.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Caso {
    const char *nombre;
    std::vector<std::string> argumentos;
    std::vector<std::string> entorno;
    std::string entrada;
    std::string en_argumentos; // the paragraphs of the argument listing
    std::string en_entorno;    // those of the environment listing
    std::string bloque;        // what the preformatted block holds
    std::size_t leidos;        // how much of standard input is read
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
     0},
    {"UnArgumentoYDosVariablesSinOrdenar",
     {"/usr/lib/cgi-bin/volcado-peticion"},
     {"ZETA=2", "ALFA=1"},
     "",
     "<p>0: /usr/lib/cgi-bin/volcado-peticion</p>\n",
     "<p>0: ZETA=2</p>\n<p>1: ALFA=1</p>\n",
     "",
     0},
    {"EntornoConMarcadoYEntradasRaras",
     {"v"},
     {"X=<i>&amp;", "", "SIN_IGUAL", "Q='\"'", "=v", "CONTENT_LENGTH"},
     "no se lee",
     "<p>0: v</p>\n",
     "<p>0: X=&lt;i&gt;&amp;amp;</p>\n<p>1: </p>\n<p>2: SIN_IGUAL</p>\n"
     "<p>3: Q=&#39;&quot;&#39;</p>\n<p>4: =v</p>\n<p>5: CONTENT_LENGTH</p>\n",
     "",
     0},
    {"EntornoVacio", {"v"}, {}, "no se lee", "<p>0: v</p>\n", "", "", 0},
    {"SinLongitudNoSeLee",
     {"v"},
     {"REQUEST_METHOD=POST"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: REQUEST_METHOD=POST</p>\n",
     "",
     0},
    {"LongitudVaciaNoSeLee",
     {"v"},
     {"CONTENT_LENGTH="},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=</p>\n",
     "",
     0},
    // A length of digits bounds the read: a server need not end the input
    // after the body.
    {"LongitudCeroConEntradaEsperando",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "a=1&b=2",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "",
     0},
    {"LongitudCeroSinEntrada",
     {"v"},
     {"CONTENT_LENGTH=0"},
     "",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0</p>\n",
     "",
     0},
    {"LongitudNoNumerica",
     {"v"},
     {"CONTENT_LENGTH=abc"},
     "x<y\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=abc</p>\n",
     "",
     0},
    {"LongitudEnBlanco",
     {"v"},
     {"CONTENT_LENGTH= "},
     "x",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH= </p>\n",
     "",
     0},
    {"LongitudNegativa",
     {"v"},
     {"CONTENT_LENGTH=-1"},
     "x",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=-1</p>\n",
     "",
     0},
    {"LongitudHexadecimalEsCero",
     {"v"},
     {"CONTENT_LENGTH=0x0a"},
     "abcdefghijk",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=0x0a</p>\n",
     "",
     0},
    {"MasLargoQueLoDeclarado",
     {"v"},
     {"CONTENT_LENGTH=3"},
     "abcdef\nghi\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=3</p>\n",
     "abc",
     3},
    // The length as every program reads it: a sign, white space around it,
    // and what follows the digits are no obstacle.
    {"LongitudConSignoAcota",
     {"v"},
     {"CONTENT_LENGTH=+3"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=+3</p>\n",
     "abc",
     3},
    {"LongitudConBlancoDetrasAcota",
     {"v"},
     {"CONTENT_LENGTH=3 "},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=3 </p>\n",
     "abc",
     3},
    {"LongitudConGuionBajoAcotaAlPrimerDigito",
     {"v"},
     {"CONTENT_LENGTH=1_0"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=1_0</p>\n",
     "a",
     1},
    // Beyond 64 bits the length is none: nothing is read.
    {"LongitudMasAllaDe64Bits",
     {"v"},
     {"CONTENT_LENGTH=99999999999999999999"},
     "abcdef",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=99999999999999999999</p>\n",
     "",
     0},
    {"SinSaltoFinal",
     {"v"},
     {"CONTENT_LENGTH=7"},
     "sin fin",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=7</p>\n",
     "sin fin",
     7},
    {"CeroY255YMarcadoEnLaEntrada",
     {"v"},
     {"CONTENT_LENGTH=14"},
     std::string("a\0b", 3) + "\xff" + "c<&>\"'\xc3\xb1\r\n",
     "<p>0: v</p>\n",
     "<p>0: CONTENT_LENGTH=14</p>\n",
     std::string("a\0b", 3) + "\xff" + "c&lt;&amp;&gt;&quot;&#39;\xc3\xb1\r\n",
     14},
    {"LasMetavariablesEnSuOrden",
     {"volcado-peticion"},
     {"PATH=/usr/bin", "CONTENT_LENGTH=5", "QUERY_STRING=a=<1>", "SERVER_PORT=80"},
     "x=1&y",
     "<p>0: volcado-peticion</p>\n",
     "<p>0: PATH=/usr/bin</p>\n<p>1: CONTENT_LENGTH=5</p>\n<p>2: QUERY_STRING=a=&lt;1&gt;</p>\n"
     "<p>3: SERVER_PORT=80</p>\n",
     "x=1&amp;y",
     5},
};

class VolcadoPeticion : public testing::TestWithParam<Caso> {};

TEST_P(VolcadoPeticion, Pagina) {
    const Caso &c = GetParam();
    Peticion p;
    p.argumentos = c.argumentos;
    p.entorno = c.entorno;
    p.entrada = c.entrada;
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    EXPECT_EQ(r.pagina, pagina_volcado(c.en_argumentos, c.en_entorno, c.bloque));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, 0);
    EXPECT_EQ(r.leido, static_cast<off_t>(c.leidos));
}

INSTANTIATE_TEST_SUITE_P(Tabla, VolcadoPeticion, testing::ValuesIn(casos), nombre_de_prueba);

// Linux (since 5.18) never starts a program with an empty argument vector:
// it hands it one empty argument instead, which this kernel does. An older
// one gives argc 0, and then no paragraph stands between the two headings.
// Either way the page is whole and exact.
TEST(VolcadoPeticion, VectorDeArgumentosVacio) {
    Peticion p;
    p.sin_argumentos = true;
    p.entorno = {"A=1"};
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    const std::string sin_parrafo = pagina_volcado("", "<p>0: A=1</p>\n", "");
    const std::string con_vacio = pagina_volcado("<p>0: </p>\n", "<p>0: A=1</p>\n", "");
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

// The input is held in a fixed block and, beyond it, in a temporary file, so
// a 50 MB body must leave the peak resident memory where a 1 KB body leaves
// it. A copy that kept the input, or the page, in memory would add at least
// 50 MB.
TEST(VolcadoPeticion, LaMemoriaNoCreceConLaEntrada) {
    const std::string unidad = "linea <&> de prueba\n"; // 20 bytes
    const std::string escapada = "linea &lt;&amp;&gt; de prueba\n";
    const std::size_t pocas = 51;                     // 1020 bytes
    const std::size_t muchas = 50 * 1024 * 1024 / 20; // 50 MiB

    long memoria[2] = {};
    const std::size_t veces[2] = {pocas, muchas};
    for (int k = 0; k < 2; ++k) {
        Temporal entrada;
        escribe_repetido(entrada.ruta, unidad, veces[k]);
        Peticion p;
        p.argumentos = {"v"};
        const std::string longitud = "CONTENT_LENGTH=" + std::to_string(unidad.size() * veces[k]);
        p.entorno = {longitud};
        const std::string hasta_el_bloque =
            pagina_volcado("<p>0: v</p>\n", "<p>0: " + longitud + "</p>\n", "");
        const std::string cabeza_bloque =
            hasta_el_bloque.substr(0, hasta_el_bloque.size() - cola_volcado.size());
        p.archivo_entrada = entrada.ruta;
        Resultado r = ejecuta(programa("volcado-peticion"), p);
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(r.leido, static_cast<off_t>(unidad.size() * veces[k]));
        EXPECT_EQ(r.pagina.compare(0, cabeza_bloque.size(), cabeza_bloque), 0);
        EXPECT_TRUE(es_repetido(r.pagina, cabeza_bloque.size(), escapada, veces[k], cola_volcado))
            << "the block must hold the whole input, escaped";
        memoria[k] = r.memoria;
    }
    ASSERT_GT(memoria[0], 0);
    EXPECT_LT(memoria[1], memoria[0] + 8 * 1024)
        << "peak resident KiB: " << memoria[0] << " for 1 KB, " << memoria[1] << " for 50 MB";
}

// Bytes of every value, the five escaped ones among them, as a body.
std::string cuerpo_de(std::size_t largo) {
    std::string s(largo, '\0');
    std::uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The dump's page for the single argument "v", these variables and the body
// shown whole.
std::string pagina_de(const std::vector<std::string> &entorno, const std::string &cuerpo) {
    std::string variables;
    for (std::size_t i = 0; i < entorno.size(); ++i) {
        variables += parrafo_volcado(i, escapa_ref(entorno[i]));
    }
    return pagina_volcado("<p>0: v</p>\n", variables, escapa_ref(cuerpo));
}

// Where the page goes: a file, which never makes a write wait, or a pipe or
// a socket that is read only once the whole body is in, as several servers
// (fcgiwrap, Apache's mod_cgid, civetweb) read it. A program that wrote its
// page while it still read would fill the pipe or the socket and stop
// reading, and the body would never all go in.
enum class Salida { archivo, tubo, enchufe };

struct Envio {
    std::string nombre;
    std::size_t largo;
    Salida salida;
};

void PrintTo(const Envio &e, std::ostream *os) {
    *os << e.nombre;
}

std::vector<Envio> envios() {
    const std::pair<const char *, std::size_t> largos[] = {{"Vacio", 0},
                                                           {"UnByte", 1},
                                                           {"BloqueMenosUno", 65535},
                                                           {"Bloque", 65536},
                                                           {"BloqueMasUno", 65537},
                                                           {"TresBloquesYPico", 200000},
                                                           {"CuatroMegas", 4 << 20}};
    const std::pair<const char *, Salida> salidas[] = {
        {"AArchivo", Salida::archivo}, {"ATubo", Salida::tubo}, {"AEnchufe", Salida::enchufe}};
    std::vector<Envio> v;
    for (const auto &[nombre_largo, largo] : largos) {
        for (const auto &[nombre_salida, salida] : salidas) {
            v.push_back({std::string(nombre_largo) + nombre_salida, largo, salida});
        }
    }
    return v;
}

class CuerpoEntero : public testing::TestWithParam<Envio> {};

TEST_P(CuerpoEntero, LaPaginaEsLaDelOraculo) {
    const Envio &e = GetParam();
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(e.largo)};
    p.entrada = cuerpo_de(e.largo);
    p.salida_en_tubo = e.salida != Salida::archivo;
    p.enchufe = e.salida == Salida::enchufe;
    p.limite = 20;
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    ASSERT_FALSE(f.colgado);
    EXPECT_EQ(f.escrito, e.largo) << "the program stopped reading its body";
    EXPECT_TRUE(f.r.pagina == pagina_de(p.entorno, p.entrada))
        << "the page is not whole: " << f.r.pagina.size() << " bytes";
    EXPECT_EQ(f.r.errores, "");
    EXPECT_EQ(f.r.estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Tabla, CuerpoEntero, testing::ValuesIn(envios()), nombre_de_prueba);

// A directory in /tmp removed when the test ends.
struct Directorio {
    std::string ruta;
    Directorio() {
        char plantilla[] = "/tmp/volcado-peticion-XXXXXX";
        if (mkdtemp(plantilla) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        ruta = plantilla;
    }
    ~Directorio() { rmdir(ruta.c_str()); }
};

// Waits, a millisecond at a time, at most ten seconds, for listo.
bool espera_a(const std::function<bool()> &listo) {
    auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!listo()) {
        if (std::chrono::steady_clock::now() > hasta) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The system call pid waits in and its first argument, from /proc, as "0
// 0x0" for a read of descriptor 0.
std::string llamada_de(pid_t pid) {
    std::string s;
    try {
        s = lee_archivo("/proc/" + std::to_string(pid) + "/syscall");
    } catch (const std::exception &) {
        return "";
    }
    std::size_t segundo = s.find(' ', s.find(' ') + 1);
    return s.substr(0, segundo);
}

// The descriptor of pid whose link names the held file, or "".
std::string archivo_apartado(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (int fd = 3; fd < 64; ++fd) {
        char destino[4096];
        ssize_t n = readlink((fds + std::to_string(fd)).c_str(), destino, sizeof destino);
        if (n > 0 && std::string(destino, static_cast<std::size_t>(n)).find("(deleted)") !=
                         std::string::npos) {
            return fds + std::to_string(fd);
        }
    }
    return "";
}

// A body held while the page waits: 140 MB declared, 3 MB sent and the
// input held open, the page not read. The held file is in a tmpfs of the
// test's own mount namespace, TMPDIR, and takes about what arrived, not what
// was declared: two such requests must not fill a /tmp of 300 MB.
TEST(VolcadoPeticion, ApartaSoloLoQueLlego) {
    if (!somos_root()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    Directorio tmp;
    monta_tmpfs(tmp.ruta, "300m");
    // Private, as a tmpfs's root is not: only there does the dump keep a
    // body in TMPDIR rather than in memory.
    ASSERT_EQ(chmod(tmp.ruta.c_str(), 0700), 0);
    const std::size_t llegado = 3000000;
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=140000000", "TMPDIR=" + tmp.ruta};
    p.entrada = cuerpo_de(llegado);
    p.modo = Entrada::tubo_abierto;
    p.salida_en_tubo = true;
    p.limite = 20;
    unsigned long long usado = 0;
    bool vivo = false;
    p.durante = [&](pid_t pid) {
        // Once it waits for more of the body, all that came is held.
        espera_a([&] { return llamada_de(pid) == "0 0x0" && archivo_apartado(pid) != ""; });
        struct statvfs v {};
        statvfs(tmp.ruta.c_str(), &v);
        usado = static_cast<unsigned long long>(v.f_blocks - v.f_bfree) * v.f_frsize;
        vivo = kill(pid, 0) == 0;
        kill(pid, SIGKILL);
    };
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    desmonta(tmp.ruta);
    EXPECT_TRUE(vivo) << "the program ended before its body did";
    EXPECT_EQ(f.escrito, llegado);
    EXPECT_GT(usado, llegado / 2) << "the body was not held in TMPDIR";
    EXPECT_LT(usado, llegado + (1 << 20)) << "bytes taken in TMPDIR: " << usado;
}

// Whether the programs under test confine themselves: built to (all but the
// sanitizer build) on a kernel with Landlock. Confined, the dump may make its
// file only in a private TMPDIR, and holds a body in memory where TMPDIR is
// unset or relative.
bool confinado() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) > 0;
#endif
}

// The page up to its preformatted block, for the single argument "v" and
// these variables: where a page cut short in its body begins.
std::string cabeza_de(const std::vector<std::string> &entorno) {
    const std::string entera = pagina_de(entorno, "");
    return entera.substr(0, entera.size() - cola_volcado.size());
}

// Whether the line on standard error is the one line of a page cut short:
// the program, where, the step, and a reason, which the C library words.
void es_la_linea(const std::string &errores, const std::string &principio) {
    EXPECT_EQ(errores.compare(0, principio.size(), principio), 0) << errores;
    EXPECT_GT(errores.size(), principio.size() + 1) << "no reason: " << errores;
    EXPECT_EQ(errores.find('\n'), errores.size() - 1) << "not one line: " << errores;
}

// A held file cut short behind the program's back, as any process of its
// user can through /proc: the page ends with what is left, no tail follows,
// and the exit status and the line say so; no signal kills it.
TEST(VolcadoPeticion, ArchivoApartadoRecortado) {
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(4 << 20)};
    p.entrada = cuerpo_de(4 << 20);
    p.salida_en_tubo = true;
    p.limite = 20;
    bool recortado = false;
    p.durante = [&](pid_t pid) {
        // Once the whole body is held, it waits to write the page.
        std::string ruta;
        espera_a([&] {
            ruta = archivo_apartado(pid);
            return llamada_de(pid) == "1 0x1" && ruta != "";
        });
        int fd = open(ruta.c_str(), O_WRONLY | O_TRUNC);
        recortado = fd >= 0;
        close(fd);
    };
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    ASSERT_TRUE(recortado) << "no held file to cut";
    ASSERT_FALSE(f.colgado);
    EXPECT_EQ(f.r.estado, 1);
    const std::string donde = confinado() ? "memory file" : "/tmp";
    EXPECT_EQ(f.r.errores, "volcado-peticion: " + donde + ": read: held body cut short\n");
    const std::string cabeza = cabeza_de(p.entorno);
    const std::string escapado = escapa_ref(p.entrada);
    ASSERT_GE(f.r.pagina.size(), cabeza.size());
    EXPECT_EQ(f.r.pagina.compare(0, cabeza.size(), cabeza), 0);
    const std::string mostrado = f.r.pagina.substr(cabeza.size());
    EXPECT_LT(mostrado.size(), escapado.size());
    EXPECT_EQ(escapado.compare(0, mostrado.size(), mostrado), 0)
        << "what is shown is not the body's beginning";
}

// A length that declares no body, with the input held open behind a few
// bytes: the program reads none of it and ends at once.
struct SinCuerpo {
    const char *nombre;
    const char *longitud;
};

void PrintTo(const SinCuerpo &c, std::ostream *os) {
    *os << c.nombre;
}

const SinCuerpo sin_cuerpo[] = {
    {"MasAllaDe64Bits", "CONTENT_LENGTH=99999999999999999999"},
    {"NegativaMasAllaDe64Bits", "CONTENT_LENGTH=-99999999999999999999"},
    {"DelMaximoDeUnSinSigno", "CONTENT_LENGTH=18446744073709551611"},
    {"Cero", "CONTENT_LENGTH=0"},
};

class SinCuerpoDeclarado : public testing::TestWithParam<SinCuerpo> {};

TEST_P(SinCuerpoDeclarado, TerminaSinEsperar) {
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {GetParam().longitud};
    p.entrada = "abc";
    p.modo = Entrada::tubo_abierto;
    p.limite = 5;
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    ASSERT_FALSE(f.colgado) << "it waited on the open input";
    EXPECT_EQ(f.r.estado, 0);
    EXPECT_EQ(f.resto, "abc");
    EXPECT_TRUE(f.r.pagina == pagina_de(p.entorno, ""));
}

INSTANTIATE_TEST_SUITE_P(Tabla, SinCuerpoDeclarado, testing::ValuesIn(sin_cuerpo),
                         nombre_de_prueba);

// Standard output a pipe or a socket that the caller keeps a descriptor of
// (as an inetd-style wrapper keeps its client's socket), blocking or not as
// the caller set it. Part of the body comes, and the program is killed
// while it waits for the rest: none of the page has gone out yet, and the
// description's flags must be as the caller left them, read back from the
// caller's own descriptor, while it runs and after it is gone.
struct Compartida {
    const char *nombre;
    bool enchufe;
    bool sin_bloqueo;
};

void PrintTo(const Compartida &c, std::ostream *os) {
    *os << c.nombre;
}

const Compartida compartidas[] = {
    {"Tubo", false, false},
    {"TuboSinBloqueo", false, true},
    {"Enchufe", true, false},
    {"EnchufeSinBloqueo", true, true},
};

// Reads what fd has now, without waiting.
void recoge(int fd, std::string *recibido) {
    char trozo[65536];
    pollfd q{fd, POLLIN, 0};
    ssize_t n = 0;
    while (poll(&q, 1, 0) > 0 && (q.revents & POLLIN) != 0 &&
           (n = read(fd, trozo, sizeof trozo)) > 0) {
        recibido->append(trozo, static_cast<std::size_t>(n));
    }
}

class SalidaCompartida : public testing::TestWithParam<Compartida> {};

TEST_P(SalidaCompartida, MuertoAMitadDejaSusMarcas) {
    const Compartida &c = GetParam();
    int par[2];
    ASSERT_EQ(c.enchufe ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par)
                        : pipe2(par, O_CLOEXEC),
              0);
    int suya = c.enchufe ? par[0] : par[1]; // the program's standard output
    int nuestra = c.enchufe ? par[1] : par[0];
    int antes = fcntl(suya, F_GETFL);
    ASSERT_GE(antes, 0);
    if (c.sin_bloqueo) {
        ASSERT_EQ(fcntl(suya, F_SETFL, antes | O_NONBLOCK), 0);
        antes |= O_NONBLOCK;
    }
    int entrada[2];
    ASSERT_EQ(pipe2(entrada, O_CLOEXEC), 0);
    int errores = archivo_anonimo();
    pid_t pid = lanza(programa("volcado-peticion"), {entrada[0], suya, errores}, {"v"},
                      {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(8 << 20)});
    // 256 KiB of the 8 MiB, the page read as it comes.
    const std::string cuerpo = cuerpo_de(256 << 10);
    std::string recibido;
    std::size_t escrito = 0;
    bool espera = espera_a([&] {
        pollfd q{entrada[1], POLLOUT, 0};
        if (escrito < cuerpo.size() && poll(&q, 1, 0) > 0) {
            std::size_t n = std::min<std::size_t>(4096, cuerpo.size() - escrito);
            escrito += static_cast<std::size_t>(
                std::max<ssize_t>(0, write(entrada[1], cuerpo.data() + escrito, n)));
        }
        recoge(nuestra, &recibido);
        return escrito == cuerpo.size() && llamada_de(pid) == "0 0x0";
    });
    int durante = fcntl(suya, F_GETFL);
    kill(pid, SIGKILL);
    int estado = 0;
    waitpid(pid, &estado, 0);
    int despues = fcntl(suya, F_GETFL);
    for (int fd : {par[0], par[1], entrada[0], entrada[1], errores}) {
        close(fd);
    }
    EXPECT_TRUE(espera) << "the program never waited for the rest of its body";
    EXPECT_EQ(recibido, "") << "the page began before the body ended";
    EXPECT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
    EXPECT_EQ(durante & O_NONBLOCK, antes & O_NONBLOCK) << "changed while it ran";
    EXPECT_EQ(despues & O_NONBLOCK, antes & O_NONBLOCK) << "changed after it was killed";
}

INSTANTIATE_TEST_SUITE_P(Tabla, SalidaCompartida, testing::ValuesIn(compartidas), nombre_de_prueba);

// A parent that writes the whole 3 MiB body before it reads any of the page,
// the page going to a pipe, a socket pair or a terminal, none of which takes
// it all without being read: the program must take its whole body first,
// and the page is then whole and exact.
struct PrimeroEscribe {
    const char *nombre;
    bool enchufe;
    bool terminal;
};

void PrintTo(const PrimeroEscribe &c, std::ostream *os) {
    *os << c.nombre;
}

const PrimeroEscribe primero_escribe[] = {
    {"Tubo", false, false},
    {"Enchufe", true, false},
    {"Terminal", false, true},
};

class EscritorPrimero : public testing::TestWithParam<PrimeroEscribe> {};

TEST_P(EscritorPrimero, LaPaginaEnteraYExacta) {
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(3 << 20)};
    p.entrada = cuerpo_de(3 << 20);
    p.salida_en_tubo = true;
    p.enchufe = GetParam().enchufe;
    p.terminal = GetParam().terminal;
    p.limite = 20;
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    ASSERT_FALSE(f.colgado);
    EXPECT_EQ(f.escrito, p.entrada.size()) << "the program stopped reading its body";
    EXPECT_TRUE(f.r.pagina == pagina_de(p.entorno, p.entrada))
        << "the page is not whole: " << f.r.pagina.size() << " bytes";
    EXPECT_EQ(f.r.errores, "");
    EXPECT_EQ(f.r.estado, 0);
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscritorPrimero, testing::ValuesIn(primero_escribe),
                         nombre_de_prueba);

// In the child, right before exec: memfd_create fails with ENOSYS, as on a
// kernel or a sandbox without it.
void sin_archivo_en_memoria() {
    sock_filter filtro[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_memfd_create, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog programa_filtro{static_cast<unsigned short>(std::size(filtro)), filtro};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa_filtro) != 0) {
        _exit(99);
    }
}

void limita(int recurso, rlim_t cota) {
    rlimit r{cota, cota};
    if (setrlimit(recurso, &r) != 0) {
        _exit(99);
    }
}

// Mounts a full tmpfs over dir, private as dir was.
void llena(const std::string &dir) {
    monta_lleno(dir);
    if (chmod(dir.c_str(), 0700) != 0) {
        _exit(99);
    }
}

// Where a body longer than the memory's 1 MiB is held, for each TMPDIR and
// each way the place can fail. "DIR" in a text stands for a private
// directory of the test's own, which holds an empty "tmp"; "TMP" for /tmp,
// or a memory file where the program is confined. The mounts (root only)
// live in the program's own mount namespace. Where no file can be had the
// body is still read whole, so that no server waits on the program, and the
// page shows its first MiB and ends there: exit status 1 and the line,
// which names the place that failed and then the memory file's failure.
struct Lugar {
    const char *nombre;
    const char *tmpdir; // TMPDIR's value; null: unset
    bool root;          // needs mounts
    bool estatico;      // needs a program that the dynamic loader opens no library for
    void (*prepara)(const std::string &dir);
    const char *donde;    // the held file's directory, "memfd" or null: none held
    const char *linea;    // how the line begins; null: no line, the page whole
    const char *contiene; // what else the line holds
};

void PrintTo(const Lugar &l, std::ostream *os) {
    *os << l.nombre;
}

std::string con_dir(const char *texto, const std::string &dir) {
    std::string s = texto;
    for (auto [marca, valor] : {std::pair<std::string, std::string>{"DIR", dir},
                                {"TMP", confinado() ? "memfd" : "/tmp"}}) {
        std::size_t k = s.find(marca);
        s = k == std::string::npos ? s : s.replace(k, marca.size(), valor);
    }
    return s;
}

const Lugar lugares[] = {
    {"TmpdirSinDefinir", nullptr, false, false, nullptr, "TMP", nullptr, nullptr},
    {"TmpdirAbsoluto", "DIR", false, false, nullptr, "DIR", nullptr, nullptr},
    {"TmpdirRelativo", "tmp", false, false,
     [](const std::string &dir) {
         if (chdir(dir.c_str()) != 0) {
             _exit(99);
         }
     },
     "TMP", nullptr, nullptr},
    {"TmpdirAusente", "DIR/no-existe", false, false, nullptr, "memfd", nullptr, nullptr},
    {"TmpdirDeSoloLectura", "DIR", true, false,
     [](const std::string &dir) { monta_solo_lectura(dir); }, "memfd", nullptr, nullptr},
    {"TmpdirLleno", "DIR", true, false, llena, "memfd", nullptr, nullptr},
    {"TmpdirLlenoSinArchivoEnMemoria", "DIR", true, false,
     [](const std::string &dir) {
         llena(dir);
         sin_archivo_en_memoria();
     },
     nullptr, "volcado-peticion: DIR: write: ", "; memory file: memfd_create: "},
    {"TmpLlenoSinArchivoEnMemoria", nullptr, true, false,
     [](const std::string &) {
         std::string programas = programa("volcado-peticion");
         monta_lleno_dejando("/tmp", programas.substr(0, programas.rfind('/')));
         sin_archivo_en_memoria();
     },
     nullptr, "volcado-peticion: /tmp: ", "; memory file: memfd_create: "},
    {"SinDescriptores", nullptr, false, true, [](const std::string &) { limita(RLIMIT_NOFILE, 3); },
     nullptr, "volcado-peticion: /tmp: open: ", "; memory file: memfd_create: "},
    {"TamanoDeArchivoLimitado", "DIR", false, false,
     [](const std::string &) { limita(RLIMIT_FSIZE, 100000); }, nullptr,
     "volcado-peticion: DIR: write: ", "; memory file: write: "},
};

// The held file's place from the link of its descriptor: its directory, or
// "memfd" for a file in memory.
std::string lugar_de(const std::string &enlace) {
    char destino[4096];
    ssize_t n = readlink(enlace.c_str(), destino, sizeof destino);
    const std::string d(destino, static_cast<std::size_t>(n > 0 ? n : 0));
    return d.rfind("/memfd:", 0) == 0 ? "memfd" : d.substr(0, d.rfind('/'));
}

// Whether the executable at ruta names a dynamic loader (PT_INTERP), which
// opens its libraries before the program runs.
bool con_cargador(const std::string &ruta) {
    const std::string imagen = lee_archivo(ruta);
    Elf64_Ehdr e{};
    if (imagen.size() < sizeof e) {
        return false;
    }
    std::memcpy(&e, imagen.data(), sizeof e);
    for (int i = 0; i < e.e_phnum; ++i) {
        Elf64_Phdr h{};
        const std::size_t en = e.e_phoff + static_cast<std::size_t>(i) * e.e_phentsize;
        if (en + sizeof h > imagen.size()) {
            return false;
        }
        std::memcpy(&h, imagen.data() + en, sizeof h);
        if (h.p_type == PT_INTERP) {
            return true;
        }
    }
    return false;
}

class LugarDelCuerpo : public testing::TestWithParam<Lugar> {};

TEST_P(LugarDelCuerpo, LoQueSeMuestraYDondeSeGuarda) {
    const Lugar &l = GetParam();
    if (l.root && !somos_root()) {
        GTEST_SKIP() << "mounting needs root";
    }
    if (l.estatico && con_cargador(programa("volcado-peticion"))) {
        GTEST_SKIP() << "the dynamic loader needs descriptors of its own";
    }
    Directorio dir;
    const std::string tmp = dir.ruta + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    EnTubo p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(3 << 20)};
    if (l.tmpdir != nullptr) {
        p.entorno.push_back("TMPDIR=" + con_dir(l.tmpdir, dir.ruta));
    }
    p.entrada = cuerpo_de(3 << 20);
    p.en_hijo = [&l, &dir] {
        try {
            if (l.prepara != nullptr) {
                l.prepara(dir.ruta);
            }
        } catch (const std::exception &) {
            _exit(99);
        }
    };
    p.salida_en_tubo = true;
    p.limite = 20;
    std::string donde;
    p.durante = [&](pid_t pid) {
        // Once the whole body is taken, it waits to write the page.
        espera_a([&] { return llamada_de(pid) == "1 0x1"; });
        const std::string enlace = archivo_apartado(pid);
        donde = enlace.empty() ? "" : lugar_de(enlace);
    };
    Final f = ejecuta_en_tubo(programa("volcado-peticion"), p);
    rmdir(tmp.c_str());
    ASSERT_FALSE(f.colgado);
    ASSERT_NE(f.r.estado, 99) << "the child could not prepare the place";
    EXPECT_EQ(f.escrito, p.entrada.size()) << "the program stopped reading its body";
    EXPECT_EQ(donde, l.donde != nullptr ? con_dir(l.donde, dir.ruta) : "");
    if (l.linea == nullptr) {
        EXPECT_TRUE(f.r.pagina == pagina_de(p.entorno, p.entrada))
            << "the page is not whole: " << f.r.pagina.size() << " bytes";
        EXPECT_EQ(f.r.errores, "");
        EXPECT_EQ(f.r.estado, 0);
    } else {
        EXPECT_TRUE(f.r.pagina == cabeza_de(p.entorno) + escapa_ref(p.entrada.substr(0, 1 << 20)))
            << "the page is not its first MiB: " << f.r.pagina.size() << " bytes";
        es_la_linea(f.r.errores, con_dir(l.linea, dir.ruta));
        EXPECT_NE(f.r.errores.find(l.contiene), std::string::npos) << f.r.errores;
        EXPECT_EQ(f.r.estado, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Tabla, LugarDelCuerpo, testing::ValuesIn(lugares), nombre_de_prueba);

// An output that stops taking the page: a pipe whose reader is gone before
// the program writes, and a full device; with a small body and with one
// held in a file. The body is read whole all the same, and the exit status
// and the line tell the failed write.
struct Cerrada {
    const char *nombre;
    int (*salida)(); // the descriptor that becomes standard output
    std::size_t largo;
};

void PrintTo(const Cerrada &c, std::ostream *os) {
    *os << c.nombre;
}

int tubo_sin_lector() {
    int t[2];
    if (pipe(t) != 0) {
        _exit(99);
    }
    close(t[0]);
    return t[1];
}

int dispositivo_lleno() {
    return open("/dev/full", O_WRONLY);
}

const Cerrada cerradas[] = {
    {"TuboSinLectorCuerpoCorto", tubo_sin_lector, 10},
    {"TuboSinLectorCuerpoEnArchivo", tubo_sin_lector, 3 << 20},
    {"DispositivoLlenoCuerpoCorto", dispositivo_lleno, 10},
    {"DispositivoLlenoCuerpoEnArchivo", dispositivo_lleno, 3 << 20},
};

class SalidaCerrada : public testing::TestWithParam<Cerrada> {};

TEST_P(SalidaCerrada, EstadoUnoYLaLinea) {
    const Cerrada &c = GetParam();
    Peticion p;
    p.argumentos = {"v"};
    p.entorno = {"REQUEST_METHOD=POST", "CONTENT_LENGTH=" + std::to_string(c.largo)};
    p.entrada = cuerpo_de(c.largo);
    p.en_hijo = [&c] {
        int fd = c.salida();
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(99);
        }
        close(fd);
    };
    Resultado r = ejecuta(programa("volcado-peticion"), p);
    EXPECT_EQ(r.estado, 1);
    es_la_linea(r.errores, "volcado-peticion: standard output: write: ");
    EXPECT_EQ(r.leido, static_cast<off_t>(c.largo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, SalidaCerrada, testing::ValuesIn(cerradas), nombre_de_prueba);

} // namespace
