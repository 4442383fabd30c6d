// Faults injected for real into a store, one system call at a time: strace
// makes the chosen call on the new content's file or on the data directory
// fail with an error, or kills the program with SIGKILL as it enters it. A
// dry run under strace first finds which call that is, by its path, and the
// faulty run then checks that the fault struck exactly there.
//
// Before the rename, every fault must leave the previous data file byte for
// byte, say so on the page (and in guarda-crudo's exit status) and on
// standard error, in one line that names the step, and leave nothing behind;
// a store killed right before its rename leaves the one name it gave its
// new content, which a store removes once it is ten minutes old. After the rename the new
// content is in place and cannot be taken back: a failing sync of the
// directory is still reported as a storage error, since the content may not
// be on disk yet, and the file holds the new content.
#include "fiabilidad.h"
#include "traza.h"
#include "tubo.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/syscall.h>
#include <thread>

namespace {

enum class Blanco { temporal, directorio };
enum class Queda { previo, nuevo }; // what the data file holds after the fault

struct Fallo {
    const char *nombre;
    // The system calls that may be the one, for strace's trace=: the record
    // goes out with write(2) on either C library.
    const char *llamadas;
    Blanco blanco;      // the call on the new content's file, or on the directory
    const char *efecto; // what strace's inject= does to it
    Queda queda;
    const char *paso;        // the step the line on standard error names
    bool con_nombre = false; // on the path of a file system with no unnamed files
    // The new content's name cannot be removed either (unlinkat fails with
    // EIO): the line names it, and it is the one file left.
    bool sin_borrar = false;
};

constexpr const char *renombrar = "rename,renameat,renameat2";

const Fallo fallos[] = {
    {"CrearSinEspacio", "openat,open", Blanco::temporal, "error=ENOSPC", Queda::previo, "open"},
    {"CrearSinPermiso", "openat,open", Blanco::temporal, "error=EACCES", Queda::previo, "open"},
    {"CrearSinDescriptores", "openat,open", Blanco::temporal, "error=EMFILE", Queda::previo,
     "open"},
    {"EscribirSinEspacio", "write", Blanco::temporal, "error=ENOSPC", Queda::previo, "write"},
    {"EscribirErrorDeDisco", "write", Blanco::temporal, "error=EIO", Queda::previo, "write"},
    {"ModoSinPermiso", "fchmod", Blanco::temporal, "error=EPERM", Queda::previo, "fchmod"},
    {"SincronizarErrorDeDisco", "fsync", Blanco::temporal, "error=EIO", Queda::previo, "fsync"},
    {"SincronizarSinEspacio", "fsync", Blanco::temporal, "error=ENOSPC", Queda::previo, "fsync"},
    {"EnlazarSinEspacio", "linkat", Blanco::temporal, "error=ENOSPC", Queda::previo, "link"},
    {"EnlazarSinPermiso", "linkat", Blanco::temporal, "error=EPERM", Queda::previo, "link"},
    {"RenombrarErrorDeDisco", renombrar, Blanco::temporal, "error=EIO", Queda::previo, "rename"},
    {"RenombrarSinEspacio", renombrar, Blanco::temporal, "error=ENOSPC", Queda::previo, "rename"},
    {"AbrirDirectorioSinPermiso", "openat,open", Blanco::directorio, "error=EACCES", Queda::previo,
     "open directory"},
    {"SincronizarDirectorioErrorDeDisco", "fsync", Blanco::directorio, "error=EIO", Queda::nuevo,
     "fsync directory"},
    {"MuereAlEscribir", "write", Blanco::temporal, "signal=KILL", Queda::previo, ""},
    {"MuereAlSincronizar", "fsync", Blanco::temporal, "signal=KILL", Queda::previo, ""},
    {"MuereAlEnlazar", "linkat", Blanco::temporal, "signal=KILL", Queda::previo, ""},
    {"MuereAlRenombrar", renombrar, Blanco::temporal, "signal=KILL", Queda::previo, ""},
    {"MuereAlSincronizarDirectorio", "fsync", Blanco::directorio, "signal=KILL", Queda::nuevo, ""},
    // The named path: whatever fails, the name the new content was made
    // under is removed, even when the create itself failed (on a replicated
    // volume it may have made the name on some replicas all the same).
    {"ConNombreCrearSinEspacio", "openat,open", Blanco::temporal, "error=ENOSPC", Queda::previo,
     "open", true},
    {"ConNombreEscribirSinEspacio", "write", Blanco::temporal, "error=ENOSPC", Queda::previo,
     "write", true},
    {"ConNombreSincronizarErrorDeDisco", "fsync", Blanco::temporal, "error=EIO", Queda::previo,
     "fsync", true},
    {"ConNombreRenombrarErrorDeDisco", renombrar, Blanco::temporal, "error=EIO", Queda::previo,
     "rename", true},
    {"SinBorrarTrasEscribirSinEspacio", "write", Blanco::temporal, "error=ENOSPC", Queda::previo,
     "write", true, true},
    {"SinBorrarTrasRenombrarSinEspacio", renombrar, Blanco::temporal, "error=ENOSPC", Queda::previo,
     "rename", true, true},
};

// The store's run with f's path and, for the removal that fails, the
// refusal of unlinkat, which the store makes only to remove its name.
Peticion pide_con(const Almacenamiento &a, const Fallo &f) {
    Peticion p = pide(a);
    const bool con_nombre = f.con_nombre;
    const bool sin_borrar = f.sin_borrar;
    p.en_hijo = [con_nombre, sin_borrar] {
        if (con_nombre) {
            sin_archivos_sin_nombre();
        }
        if (sin_borrar) {
            rechaza_llamada(SYS_unlinkat, EIO);
        }
    };
    return p;
}

void PrintTo(const Fallo &f, std::ostream *os) {
    *os << f.nombre;
}

bool es(const std::string &llamada, const std::string &lista) {
    std::string l = "," + lista + ",";
    return l.find("," + llamada + ",") != std::string::npos;
}

// Whether strace's line is a call on a store's blanco. strace -y
// shows a descriptor with its path in angle brackets, and a path argument in
// quotes.
bool acierta(const std::string &linea, Blanco blanco) {
    if (blanco == Blanco::temporal) {
        return std::regex_search(linea, temporal());
    }
    return linea.find("<" + datos() + ">") != std::string::npos ||
           linea.find("\"" + datos() + "\"") != std::string::npos;
}

using Combinacion = std::tuple<Almacenamiento, Fallo>;

class Fallos : public testing::TestWithParam<Combinacion> {};

TEST_P(Fallos, ConservaLosDatos) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const auto &[a, f] = GetParam();
    bool mata = std::string(f.efecto).rfind("signal=", 0) == 0;

    // The dry run: the store succeeds, and shows which call is the one.
    prepara_datos(*a.programa);
    Trazado seco = traza(programa(a.programa->nombre), pide_con(a, f), f.llamadas);
    ASSERT_EQ(seco.r.estado, 0) << seco.r.errores;
    // The first call on the target, and how many calls of its kind came
    // before it: strace counts each system call on its own.
    std::string nombre;
    int vez = 0;
    for (const Llamada &l : seco.llamadas) {
        if (es(l.nombre, f.llamadas) && acierta(l.linea, f.blanco)) {
            nombre = l.nombre;
            break;
        }
    }
    for (const Llamada &l : seco.llamadas) {
        if (l.nombre == nombre) {
            ++vez;
            if (acierta(l.linea, f.blanco)) {
                break;
            }
        }
    }
    ASSERT_FALSE(nombre.empty()) << "the store made no " << f.llamadas << " call on its target";

    // The run with the fault.
    prepara_datos(*a.programa);
    std::string inyeccion = nombre + ":" + f.efecto + ":when=" + std::to_string(vez);
    Trazado t = traza(programa(a.programa->nombre), pide_con(a, f), nombre, inyeccion);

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
        EXPECT_TRUE(acierta(t.llamadas.back().linea, f.blanco)) << t.llamadas.back().linea;
        EXPECT_EQ(t.r.estado, 128 + SIGKILL);
    } else {
        ASSERT_EQ(alcanzadas.size(), 1u) << inyeccion;
        EXPECT_TRUE(acierta(alcanzadas[0], f.blanco)) << alcanzadas[0];
        EXPECT_EQ(t.r.pagina, pagina_de_fallo(a));
        EXPECT_EQ(t.r.estado, a.estado_fallo);
        EXPECT_EQ(t.r.leido, consumido(pide(a)));
        EXPECT_EQ(linea_de_fallo(t.r.errores), a.programa->nombre + ": " + ruta_de(a) + ": ");
        std::string paso = paso_y_razon(t.r.errores);
        EXPECT_EQ(paso.substr(0, paso.find(": ")), f.paso) << t.r.errores;
        EXPECT_GT(paso.size(), std::strlen(f.paso) + 2) << "a reason after the step";
        const std::regex resto("; not removed: " + datos() + "/\\.formularios-[0-9a-z]{16}: .+$");
        EXPECT_EQ(std::regex_search(paso, resto), f.sin_borrar) << t.r.errores;
    }
    if (mata) {
        EXPECT_EQ(t.r.errores, "");
    }

    std::string ahora = lee_archivo(ruta_de(a));
    EXPECT_EQ(ahora, f.queda == Queda::previo ? previo : a.contenido);
    std::vector<std::string> archivos = archivos_de_datos();
    std::vector<std::string> quedan{a.programa->archivo};
    if ((mata && es(nombre, renombrar)) || f.sin_borrar) {
        // Killed between its link and its rename, or its name not removable:
        // the one name before the rename is left.
        std::vector<std::string> otros;
        for (const std::string &n : archivos) {
            if (n != a.programa->archivo) {
                otros.push_back(n);
            }
        }
        ASSERT_EQ(otros.size(), 1u) << "one name left";
        EXPECT_TRUE(std::regex_match(otros[0], nombre_temporal())) << otros[0];
        if (mata) {
            EXPECT_EQ(lee_archivo(datos() + "/" + otros[0]), a.contenido);
        }
        quedan.push_back(otros[0]);
        std::sort(quedan.begin(), quedan.end());
    }
    EXPECT_EQ(archivos, quedan) << "nothing else left";
}

INSTANTIATE_TEST_SUITE_P(Programas, Fallos,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(fallos)),
                         nombre_de_prueba);

// A seccomp profile that refuses faccessat2, as those of container runtimes
// older than that call do, with EPERM or with ENOSYS: the write check still
// looks at the data file, and the store stores.
struct Rechazo {
    const char *nombre;
    int error;
};

void PrintTo(const Rechazo &r, std::ostream *os) {
    *os << r.nombre;
}

const Rechazo rechazos[] = {{"EPERM", EPERM}, {"ENOSYS", ENOSYS}};

class SinFaccessat2 : public testing::TestWithParam<std::tuple<Almacenamiento, Rechazo>> {};

TEST_P(SinFaccessat2, ComprueboYGuardo) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const auto &[a, c] = GetParam();
    prepara_datos(*a.programa);
    Peticion p = pide(a);
    const int error = c.error;
    p.en_hijo = [error] { rechaza_llamada(SYS_faccessat2, error); };
    Trazado t = traza(programa(a.programa->nombre), p, "faccessat,faccessat2");
    EXPECT_EQ(t.r.errores, "");
    EXPECT_EQ(t.r.pagina, pagina_de_exito(a));
    EXPECT_EQ(t.r.estado, 0);
    EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    bool mirado = false;
    for (const Llamada &l : t.llamadas) {
        mirado = mirado || (l.linea.find(a.programa->archivo) != std::string::npos &&
                            l.linea.find("= 0") != std::string::npos);
    }
    EXPECT_TRUE(mirado) << "the data file's write check was made and answered";
}

INSTANTIATE_TEST_SUITE_P(Programas, SinFaccessat2,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(rechazos)),
                         nombre_de_prueba);

// A step that fails for a moment on a replicated network file system: the
// data file's name found stale by the access check (ESTALE) while a store
// on another host replaces the file, or a rename cut off by a replica that
// goes away (ENOTCONN). A failure once is taken again and the store goes on;
// one that stays is a storage error like any failing step, after a few
// tries.
struct Rancio {
    const char *nombre;
    const char *llamadas; // the calls the C library may make for the step
    const char *error;
    const char *veces; // strace's when=: the calls that fail
    bool guarda;       // whether the store then succeeds
    const char *paso;  // the step its line names when it does not
};

const Rancio rancios[] = {
    {"AccesoRancioUnaVez", "faccessat,faccessat2", "ESTALE", "1", true, "access"},
    {"AccesoRancioSiempre", "faccessat,faccessat2", "ESTALE", "1+", false, "access"},
    {"RenombreSinReplicaUnaVez", "rename,renameat,renameat2", "ENOTCONN", "1", true, "rename"},
    {"RenombreSinReplicaSiempre", "rename,renameat,renameat2", "ENOTCONN", "1+", false, "rename"},
};

void PrintTo(const Rancio &c, std::ostream *os) {
    *os << c.nombre;
}

class NombreRancio : public testing::TestWithParam<std::tuple<Almacenamiento, Rancio>> {};

TEST_P(NombreRancio, SeMiraOtraVez) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const auto &[a, c] = GetParam();
    // The dry run names the call the C library makes for the check.
    prepara_datos(*a.programa);
    Trazado seco = traza(programa(a.programa->nombre), pide(a), c.llamadas);
    ASSERT_EQ(seco.r.estado, 0) << seco.r.errores;
    ASSERT_FALSE(seco.llamadas.empty()) << "no " << c.paso;
    std::string nombre = seco.llamadas.front().nombre;

    prepara_datos(*a.programa);
    Trazado t = traza(programa(a.programa->nombre), pide(a), nombre,
                      nombre + ":error=" + c.error + ":when=" + c.veces);
    std::size_t alcanzadas = 0;
    for (const Llamada &l : t.llamadas) {
        alcanzadas += l.linea.find("(INJECTED)") != std::string::npos;
    }
    if (c.guarda) {
        EXPECT_EQ(alcanzadas, 1u);
        EXPECT_EQ(t.r.estado, 0) << t.r.errores;
        EXPECT_EQ(t.r.pagina, pagina_de_exito(a));
        EXPECT_EQ(t.r.errores, "");
        EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    } else {
        EXPECT_GT(alcanzadas, 1u) << "looked again before giving up";
        EXPECT_EQ(t.r.pagina, pagina_de_fallo(a));
        EXPECT_EQ(t.r.estado, a.estado_fallo);
        EXPECT_EQ(linea_de_fallo(t.r.errores), a.programa->nombre + ": " + ruta_de(a) + ": ");
        std::string paso = paso_y_razon(t.r.errores);
        EXPECT_EQ(paso.substr(0, paso.find(": ")), c.paso) << t.r.errores;
        EXPECT_EQ(lee_archivo(ruta_de(a)), previo);
    }
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
}

INSTANTIATE_TEST_SUITE_P(Programas, NombreRancio,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(rancios)),
                         nombre_de_prueba);

// What makes a crash at any point harmless: the data are written and synced
// in an unnamed file before a link (to a name of the programs' own) and then
// the rename give them the data file's name, and the directory is synced after it, so that the
// rename itself is on disk before the page says stored.
class Orden : public testing::TestWithParam<Almacenamiento> {};

TEST_P(Orden, LosDatosLleganAlDiscoAntesQueElNombre) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const Almacenamiento &a = GetParam();
    prepara_datos(*a.programa);
    Trazado t = traza(programa(a.programa->nombre), pide(a),
                      "openat,open,write,fsync,linkat,rename,renameat,renameat2");
    ASSERT_EQ(t.r.estado, 0);
    ASSERT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    // The position of the first (or, for the writes, the last) call of each
    // step; -1 when it never came.
    long crea = -1, escribe = -1, sincroniza = -1, enlaza = -1, renombra = -1, directorio = -1;
    for (std::size_t i = 0; i < t.llamadas.size(); ++i) {
        const Llamada &l = t.llamadas[i];
        long n = static_cast<long>(i);
        bool nuevo = acierta(l.linea, Blanco::temporal);
        if (es(l.nombre, "rename,renameat,renameat2") && nuevo && renombra < 0) {
            renombra = n;
        } else if (es(l.nombre, "openat,open") && nuevo && crea < 0) {
            crea = n;
        } else if (es(l.nombre, "write") && nuevo) {
            escribe = n;
        } else if (l.nombre == "fsync" && nuevo && sincroniza < 0) {
            sincroniza = n;
        } else if (l.nombre == "linkat" && nuevo && enlaza < 0) {
            enlaza = n;
        } else if (l.nombre == "fsync" && acierta(l.linea, Blanco::directorio) && renombra >= 0 &&
                   directorio < 0) {
            directorio = n;
        }
    }
    EXPECT_GE(crea, 0);
    EXPECT_LT(crea, escribe) << "created, then written";
    EXPECT_LT(escribe, sincroniza) << "written, then synced";
    EXPECT_LT(sincroniza, enlaza) << "synced, then named";
    EXPECT_LT(enlaza, renombra) << "named, then renamed";
    EXPECT_LT(renombra, directorio) << "renamed, then the directory synced";
}

INSTANTIATE_TEST_SUITE_P(Programas, Orden, testing::ValuesIn(almacenamientos), nombre_de_prueba);

// The process killed for real while it waits for a body that has not all
// arrived: the client sent part of it and keeps the connection open. No
// store has made its new content's file then, so nothing is left.
class MuerteEsperandoCuerpo : public testing::TestWithParam<Almacenamiento> {};

// True once the process sits in a read of its standard input, or in the
// wait for it.
bool leyendo(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/syscall");
    long numero = -1;
    std::string descriptor;
    f >> numero >> descriptor;
    return (numero == SYS_read && descriptor == "0x0") || numero == SYS_ppoll
#ifdef SYS_poll
           || numero == SYS_poll
#endif
        ;
}

TEST_P(MuerteEsperandoCuerpo, ConservaLosDatos) {
    const Almacenamiento &a = GetParam();
    prepara_datos(*a.programa);
    EnTubo p;
    p.entorno = pide_cuerpo(std::to_string(a.cuerpo.size() + 10), "").entorno;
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
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
}

INSTANTIATE_TEST_SUITE_P(Programas, MuerteEsperandoCuerpo, testing::ValuesIn(almacenamientos),
                         nombre_de_prueba);

} // namespace
