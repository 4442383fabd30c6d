// Faults injected for real into a store, one system call at a time: strace
// makes the chosen call on the temporary file or on the data directory fail
// with an error, or kills the program with SIGKILL as it enters it. A dry run
// under strace first finds which call that is, by its path, and the faulty
// run then checks that the fault struck exactly there.
//
// Before the rename, every fault must leave the previous data file byte for
// byte, say so on the page (and in guarda-crudo's exit status) and, unless
// the process was killed, leave no temporary file. After the rename the new
// content is in place and cannot be taken back: a failing sync of the
// directory is still reported as a storage error, since the content may not
// be on disk yet, and the file holds the new content.
#include "fiabilidad.h"
#include "traza.h"
#include "tubo.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/syscall.h>
#include <thread>

namespace {

enum class Blanco { temporal, directorio };
enum class Queda { previo, nuevo }; // what the data file holds after the fault

struct Fallo {
    const char *nombre;
    // The system calls that may be the one, for strace's trace=. A stream's
    // flush is a write on glibc and a writev on musl.
    const char *llamadas;
    Blanco blanco;      // the call on the temporary file, or on the directory
    const char *efecto; // what strace's inject= does to it
    Queda queda;
};

const Fallo fallos[] = {
    {"CrearSinEspacio", "openat,open", Blanco::temporal, "error=ENOSPC", Queda::previo},
    {"CrearSinPermiso", "openat,open", Blanco::temporal, "error=EACCES", Queda::previo},
    {"CrearSinDescriptores", "openat,open", Blanco::temporal, "error=EMFILE", Queda::previo},
    {"EscribirSinEspacio", "write,writev", Blanco::temporal, "error=ENOSPC", Queda::previo},
    {"EscribirErrorDeDisco", "write,writev", Blanco::temporal, "error=EIO", Queda::previo},
    {"ModoSinPermiso", "fchmod", Blanco::temporal, "error=EPERM", Queda::previo},
    {"SincronizarErrorDeDisco", "fsync", Blanco::temporal, "error=EIO", Queda::previo},
    {"SincronizarSinEspacio", "fsync", Blanco::temporal, "error=ENOSPC", Queda::previo},
    {"CerrarErrorDeDisco", "close", Blanco::temporal, "error=EIO", Queda::previo},
    {"RenombrarErrorDeDisco", "rename,renameat,renameat2", Blanco::temporal, "error=EIO",
     Queda::previo},
    {"RenombrarSinEspacio", "rename,renameat,renameat2", Blanco::temporal, "error=ENOSPC",
     Queda::previo},
    {"AbrirDirectorioSinPermiso", "openat,open", Blanco::directorio, "error=EACCES", Queda::nuevo},
    {"SincronizarDirectorioErrorDeDisco", "fsync", Blanco::directorio, "error=EIO", Queda::nuevo},
    {"MuereAlEscribir", "write,writev", Blanco::temporal, "signal=KILL", Queda::previo},
    {"MuereAlSincronizar", "fsync", Blanco::temporal, "signal=KILL", Queda::previo},
    {"MuereAlRenombrar", "rename,renameat,renameat2", Blanco::temporal, "signal=KILL",
     Queda::previo},
    {"MuereAlSincronizarDirectorio", "fsync", Blanco::directorio, "signal=KILL", Queda::nuevo},
};

void PrintTo(const Fallo &f, std::ostream *os) {
    *os << f.nombre;
}

bool es(const std::string &llamada, const std::string &lista) {
    std::string l = "," + lista + ",";
    return l.find("," + llamada + ",") != std::string::npos;
}

// Whether strace's line is a call on the blanco of a store of a. strace -y
// shows a descriptor with its path in angle brackets, and a path argument in
// quotes.
bool acierta(const std::string &linea, Blanco blanco, const Almacenamiento &a) {
    if (blanco == Blanco::temporal) {
        return std::regex_search(linea, temporal_de(a));
    }
    return linea.find("<" + datos() + ">") != std::string::npos ||
           linea.find("\"" + datos() + "\"") != std::string::npos;
}

using Combinacion = std::tuple<Almacenamiento, Fallo>;

class Fallos : public testing::TestWithParam<Combinacion> {};

TEST_P(Fallos, ConservaLosDatos) {
    const auto &[a, f] = GetParam();
    bool mata = std::string(f.efecto).rfind("signal=", 0) == 0;

    // The dry run: the store succeeds, and shows which call is the one.
    prepara_datos(*a.programa);
    Trazado seco = traza(programa(a.programa->nombre), pide(a), f.llamadas);
    ASSERT_EQ(seco.r.estado, 0) << seco.r.errores;
    // The first call on the target, and how many calls of its kind came
    // before it: strace counts each system call on its own.
    std::string nombre;
    int vez = 0;
    for (const Llamada &l : seco.llamadas) {
        if (es(l.nombre, f.llamadas) && acierta(l.linea, f.blanco, a)) {
            nombre = l.nombre;
            break;
        }
    }
    for (const Llamada &l : seco.llamadas) {
        if (l.nombre == nombre) {
            ++vez;
            if (acierta(l.linea, f.blanco, a)) {
                break;
            }
        }
    }
    ASSERT_FALSE(nombre.empty()) << "the store made no " << f.llamadas << " call on its target";

    // The run with the fault.
    prepara_datos(*a.programa);
    std::string inyeccion = nombre + ":" + f.efecto + ":when=" + std::to_string(vez);
    Trazado t = traza(programa(a.programa->nombre), pide(a), nombre, inyeccion);

    // The fault struck the call it was meant for, and no other.
    std::vector<std::string> alcanzadas;
    for (const Llamada &l : t.llamadas) {
        if (l.linea.find("(INJECTED)") != std::string::npos) {
            alcanzadas.push_back(l.linea);
        }
    }
    if (mata) {
        ASSERT_TRUE(t.matado) << inyeccion;
        ASSERT_FALSE(t.llamadas.empty());
        EXPECT_TRUE(acierta(t.llamadas.back().linea, f.blanco, a)) << t.llamadas.back().linea;
        EXPECT_EQ(t.r.estado, 128 + SIGKILL);
    } else {
        ASSERT_EQ(alcanzadas.size(), 1u) << inyeccion;
        EXPECT_TRUE(acierta(alcanzadas[0], f.blanco, a)) << alcanzadas[0];
        EXPECT_EQ(t.r.pagina, pagina(a, a.fallo));
        EXPECT_EQ(t.r.estado, a.estado_fallo);
    }
    EXPECT_EQ(t.r.errores, "");

    std::string ahora = lee_archivo(ruta_de(a));
    EXPECT_EQ(ahora, f.queda == Queda::previo ? previo : a.contenido);
    std::vector<std::string> archivos = archivos_de_datos();
    if (mata && f.queda == Queda::previo) {
        // Killed before the rename, the program could not remove its
        // temporary file: one may be left, beside the intact data file.
        EXPECT_LE(archivos.size(), 2u);
        for (const std::string &n : archivos) {
            EXPECT_TRUE(n == a.programa->archivo || std::regex_match(n, temporal_de(a))) << n;
        }
    } else {
        EXPECT_EQ(archivos, std::vector<std::string>{a.programa->archivo})
            << "no temporary file left";
    }
    if (f.blanco == Blanco::temporal && es("openat", f.llamadas) && !a.lee_sin_archivo) {
        EXPECT_EQ(t.r.leido, 0) << "the body must stay unread when the file cannot be created";
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, Fallos,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(fallos)),
                         [](const auto &info) {
                             return sin_guiones(std::get<0>(info.param).programa->nombre) + "_" +
                                    std::get<1>(info.param).nombre;
                         });

// What makes a crash at any point harmless: the data are written and synced
// under the temporary name before the rename gives them the data file's
// name, and the directory is synced after it, so that the rename itself is
// on disk before the page says stored.
class Orden : public testing::TestWithParam<Almacenamiento> {};

TEST_P(Orden, LosDatosLleganAlDiscoAntesQueElNombre) {
    const Almacenamiento &a = GetParam();
    prepara_datos(*a.programa);
    Trazado t = traza(programa(a.programa->nombre), pide(a),
                      "openat,open,write,writev,fsync,close,rename,renameat,renameat2");
    ASSERT_EQ(t.r.estado, 0);
    ASSERT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    // The position of the first (or, for the writes, the last) call of each
    // step; -1 when it never came.
    long crea = -1, escribe = -1, sincroniza = -1, cierra = -1, renombra = -1, directorio = -1;
    for (std::size_t i = 0; i < t.llamadas.size(); ++i) {
        const Llamada &l = t.llamadas[i];
        long n = static_cast<long>(i);
        bool temporal = acierta(l.linea, Blanco::temporal, a);
        if (es(l.nombre, "rename,renameat,renameat2") && temporal && renombra < 0) {
            renombra = n;
        } else if (es(l.nombre, "openat,open") && temporal && crea < 0) {
            crea = n;
        } else if (es(l.nombre, "write,writev") && temporal) {
            escribe = n;
        } else if (l.nombre == "fsync" && temporal && sincroniza < 0) {
            sincroniza = n;
        } else if (l.nombre == "close" && temporal && cierra < 0) {
            cierra = n;
        } else if (l.nombre == "fsync" && acierta(l.linea, Blanco::directorio, a) &&
                   renombra >= 0 && directorio < 0) {
            directorio = n;
        }
    }
    EXPECT_GE(crea, 0);
    EXPECT_LT(crea, escribe) << "created, then written";
    EXPECT_LT(escribe, sincroniza) << "written, then synced";
    EXPECT_LT(sincroniza, cierra) << "synced, then closed";
    EXPECT_LT(cierra, renombra) << "closed, then renamed";
    EXPECT_LT(renombra, directorio) << "renamed, then the directory synced";
}

INSTANTIATE_TEST_SUITE_P(Programas, Orden, testing::ValuesIn(almacenamientos),
                         [](const auto &info) { return sin_guiones(info.param.programa->nombre); });

// The process killed for real while it waits for a body that has not all
// arrived: the client sent part of it and keeps the connection open.
// guarda-crudo has already created its temporary file then (it opens before
// it reads); the others read first.
class MuerteEsperandoCuerpo : public testing::TestWithParam<Almacenamiento> {};

// True once the process sits in a read of its standard input.
bool leyendo(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long numero = -1;
    std::string descriptor;
    f >> numero >> descriptor;
    return numero == SYS_read && descriptor == "0x0";
}

TEST_P(MuerteEsperandoCuerpo, ConservaLosDatos) {
    const Almacenamiento &a = GetParam();
    prepara_datos(*a.programa);
    EnTubo p;
    p.entorno = peticion(std::to_string(a.cuerpo.size() + 10), "").entorno;
    p.entrada = a.cuerpo;
    p.modo = Entrada::tubo_abierto;
    bool visto = false;
    p.durante = [&visto](pid_t pid) {
        auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(visto = leyendo(pid)) && std::chrono::steady_clock::now() < hasta) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        kill(pid, SIGKILL);
    };
    Final fin = ejecuta_en_tubo(programa(a.programa->nombre), p);
    ASSERT_TRUE(visto) << "the program never waited for the rest of the body";
    EXPECT_FALSE(fin.colgado);
    EXPECT_EQ(fin.r.estado, 128 + SIGKILL);
    EXPECT_EQ(lee_archivo(ruta_de(a)), previo);
    std::vector<std::string> archivos = archivos_de_datos();
    if (a.lee_sin_archivo) {
        EXPECT_EQ(archivos, std::vector<std::string>{a.programa->archivo});
    } else {
        // The temporary file it was killed with stays behind, empty; the
        // data file is whole.
        ASSERT_EQ(archivos.size(), 2u);
        for (const std::string &n : archivos) {
            if (n != a.programa->archivo) {
                EXPECT_TRUE(std::regex_match(n, temporal_de(a))) << n;
                EXPECT_EQ(lee_archivo(datos() + "/" + n), "");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, MuerteEsperandoCuerpo, testing::ValuesIn(almacenamientos),
                         [](const auto &info) { return sin_guiones(info.param.programa->nombre); });

} // namespace
