// A store program started with descriptor 0, 1 or 2 closed, as a careless
// server or wrapper may start it. Were the descriptor left free, the
// temporary file would be created on it: on 1 it would receive the page, on
// 0 or 2 whatever reads standard input or writes standard error. The run is
// traced, to see which descriptor the temporary file got: never 0, 1 or 2.
#include "fiabilidad.h"
#include "traza.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Cerrado {
    const Programa *programa;
    int descriptor;
    bool guarda; // whether it stores; the page goes unseen when 1 is closed
    bool abre;   // whether it opens its new content's file
};

void PrintTo(const Cerrado &c, std::ostream *os) {
    *os << c.programa->nombre << " " << c.descriptor;
}

std::string nombre_de(const Cerrado &c) {
    return sin_guiones(c.programa->nombre) + "_" + std::to_string(c.descriptor);
}

// With standard input closed the declared body never comes: no form, and
// nothing stored; no store makes its new content's file before its body is
// whole.
const Cerrado cerrados[] = {
    {&guarda_campo, 0, false, false},    {&guarda_campo, 1, true, true},
    {&guarda_campo, 2, true, true},      {&guarda_dos_campos, 0, false, false},
    {&guarda_dos_campos, 1, true, true}, {&guarda_dos_campos, 2, true, true},
    {&guarda_crudo, 0, false, false},    {&guarda_crudo, 1, true, true},
    {&guarda_crudo, 2, true, true},
};

const Almacenamiento &de(const Programa *p) {
    for (const Almacenamiento &a : almacenamientos) {
        if (a.programa == p) {
            return a;
        }
    }
    throw std::runtime_error("no such store program");
}

class Descriptores : public testing::TestWithParam<Cerrado> {};

TEST_P(Descriptores, ElArchivoSoloTieneSusDatos) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const Cerrado &c = GetParam();
    const Almacenamiento &a = de(c.programa);
    prepara_datos(*c.programa);
    Peticion p = pide(a);
    int fd = c.descriptor;
    p.en_hijo = [fd] { close(fd); };
    Trazado t = traza(programa(c.programa->nombre), p, "openat,open");

    EXPECT_EQ(t.r.estado, 0);
    if (c.descriptor != 1) {
        EXPECT_EQ(t.r.pagina,
                  pagina(*c.programa, c.guarda ? c.programa->exito : c.programa->invocacion));
    }
    if (c.descriptor != 2) {
        EXPECT_EQ(t.r.errores, "");
    }
    EXPECT_EQ(lee_archivo(ruta_de(a)), c.guarda ? a.contenido : previo);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{c.programa->archivo});

    // The temporary file's descriptor, from strace's "= N</path>".
    int creados = 0;
    for (const Llamada &l : t.llamadas) {
        if (!std::regex_search(l.linea, temporal())) {
            continue;
        }
        std::size_t igual = l.linea.rfind(" = ");
        ASSERT_NE(igual, std::string::npos) << l.linea;
        int obtenido = std::atoi(l.linea.c_str() + igual + 3);
        EXPECT_GE(obtenido, 3) << "the temporary file took a standard descriptor: " << l.linea;
        ++creados;
    }
    EXPECT_EQ(creados, c.abre ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Programas, Descriptores, testing::ValuesIn(cerrados), nombre_de_prueba);

// Standard output that takes no byte (a full disk, a client gone): the page
// is lost, and the exit status says so, as a failed write of any tool does.
// What a store did stands: the record is stored all the same.
struct Llena {
    const char *programa;
    int almacen; // its place in almacenamientos; -1: a program that stores nothing
};

void PrintTo(const Llena &l, std::ostream *os) {
    *os << l.programa;
}

std::string nombre_de(const Llena &l) {
    return sin_guiones(l.programa);
}

const Llena llenas[] = {
    {"guarda-campo", 0},      {"guarda-dos-campos", 1}, {"guarda-crudo", 2},
    {"calcula-producto", -1}, {"puerto-y-get", -1},
};

class SalidaLlena : public testing::TestWithParam<Llena> {};

TEST_P(SalidaLlena, ElEstadoLoDice) {
    const Llena &l = GetParam();
    const Almacenamiento *a =
        l.almacen < 0 ? nullptr : &almacenamientos[static_cast<std::size_t>(l.almacen)];
    prepara_datos(guarda_campo);
    Peticion p = a != nullptr ? pide(*a) : pide_cuerpo("0", "");
    p.entorno.push_back("QUERY_STRING=m=2&n=3");
    p.en_hijo = [] {
        int fd = open("/dev/full", O_WRONLY);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
            _exit(97);
        }
        close(fd);
    };
    Resultado r = ejecuta(programa(l.programa), p);
    EXPECT_EQ(r.estado, 1);
    EXPECT_EQ(r.errores, "");
    if (a != nullptr) {
        EXPECT_EQ(a->programa->nombre, l.programa);
        EXPECT_EQ(lee_archivo(ruta_de(*a)), a->contenido);
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, SalidaLlena, testing::ValuesIn(llenas), nombre_de_prueba);

} // namespace
