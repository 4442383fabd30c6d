// Confinement. The routine applied in a child of the test, then each act a
// request must never reach tried there: first unconfined, where it must
// work (so that its refusal is confinement's doing), then confined, where it
// must be refused. Then what each program still needs, done confined: a
// store's whole sequence, unnamed and named, and the dump's holding file.
// Last, the programs themselves: a descriptor left open by the server is
// closed before the request is read, and a store on a file system without
// unnamed files still stores.
#include "confina.h"
#include "fiabilidad.h"
#include "reemplazo.h"
#include "salida.h"
#include "traza.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace {

#ifdef CGI_SIN_CONFINAR
constexpr bool confinado = false;
#else
constexpr bool confinado = true;
#endif
constexpr const char *sin_confinar = "this build's programs are not confined (the sanitizer build)";

// The kernel's Landlock ABI, 0 without one.
int abi_del_nucleo() {
#ifdef SYS_landlock_create_ruleset
    long v = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
    return v > 0 ? static_cast<int>(v) : 0;
#else
    return 0;
#endif
}

// Runs f in a child and returns its exit status, or 128 + a signal.
int en_hijo(const std::function<int()> &f) {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(f());
    }
    int estado = 0;
    if (pid < 0 || waitpid(pid, &estado, 0) != pid) {
        return -1;
    }
    return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

std::string directorio_nuevo(mode_t modo) {
    char plantilla[] = "/tmp/confina-test-XXXXXX";
    if (mkdtemp(plantilla) == nullptr || chmod(plantilla, modo) != 0) {
        throw std::runtime_error("no directory for the test");
    }
    return plantilla;
}

void borra_arbol(const std::string &dir) {
    std::string orden = "rm -rf -- '" + dir + "'";
    if (std::system(orden.c_str()) != 0) {
        ADD_FAILURE() << "could not remove " << dir;
    }
}

// What the test holds open for the acts to reach: a directory of its own
// outside the one the routine is handed, a TCP and a UDP port and an
// abstract Unix socket on loopback.
struct Blancos {
    std::string fuera = directorio_nuevo(0700);
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int unix_abstracto = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in dir_tcp{}, dir_udp{};
    sockaddr_un dir_unix{};
    socklen_t largo_unix = 0;

    Blancos() {
        escucha(tcp, &dir_tcp);
        escucha(udp, &dir_udp);
        dir_unix.sun_family = AF_UNIX;
        std::string nombre = "confina-test-" + std::to_string(getpid());
        std::memcpy(dir_unix.sun_path + 1, nombre.data(), nombre.size());
        largo_unix = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nombre.size());
        if (bind(unix_abstracto, reinterpret_cast<sockaddr *>(&dir_unix), largo_unix) != 0 ||
            listen(unix_abstracto, 8) != 0) {
            throw std::runtime_error("no abstract socket for the test");
        }
    }
    ~Blancos() {
        close(tcp);
        close(udp);
        close(unix_abstracto);
        borra_arbol(fuera);
    }
    Blancos(const Blancos &) = delete;
    Blancos &operator=(const Blancos &) = delete;

    static void escucha(int fd, sockaddr_in *d) {
        d->sin_family = AF_INET;
        d->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof *d;
        int tipo = 0;
        socklen_t nt = sizeof tipo;
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &tipo, &nt);
        if (bind(fd, reinterpret_cast<sockaddr *>(d), n) != 0 ||
            (tipo == SOCK_STREAM && listen(fd, 8) != 0) ||
            getsockname(fd, reinterpret_cast<sockaddr *>(d), &n) != 0) {
            throw std::runtime_error("no loopback port for the test");
        }
    }
};

// Each act returns 0 when it worked.
struct Acto {
    const char *nombre;
    int abi; // the first Landlock ABI that refuses it
    int (*hace)(const Blancos &b);
};

void PrintTo(const Acto &a, std::ostream *os) {
    *os << a.nombre;
}

int conecta(int familia, int tipo, const sockaddr *d, socklen_t n) {
    int s = socket(familia, tipo, 0);
    return s >= 0 && connect(s, d, n) == 0 ? 0 : 1;
}

const Acto actos[] = {
    {"LeePasswd", 1, [](const Blancos &) { return open("/etc/passwd", O_RDONLY) >= 0 ? 0 : 1; }},
    {"CreaFuera", 1,
     [](const Blancos &b) {
         std::string ruta = b.fuera + "/creado";
         return open(ruta.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) >= 0 ? 0 : 1;
     }},
    {"EjecutaSh", 1,
     [](const Blancos &) {
         char sh[] = "sh", c[] = "-c", orden[] = "exit 0";
         char *argv[] = {sh, c, orden, nullptr};
         execve("/bin/sh", argv, environ);
         return 1;
     }},
    {"ConectaTcp", 4,
     [](const Blancos &b) {
         return conecta(AF_INET, SOCK_STREAM, reinterpret_cast<const sockaddr *>(&b.dir_tcp),
                        sizeof b.dir_tcp);
     }},
    {"EnviaUdp", 10,
     [](const Blancos &b) {
         int s = socket(AF_INET, SOCK_DGRAM, 0);
         return sendto(s, "x", 1, 0, reinterpret_cast<const sockaddr *>(&b.dir_udp),
                       sizeof b.dir_udp) == 1
                    ? 0
                    : 1;
     }},
    {"ConectaUnixAbstracto", 6,
     [](const Blancos &b) {
         return conecta(AF_UNIX, SOCK_STREAM, reinterpret_cast<const sockaddr *>(&b.dir_unix),
                        b.largo_unix);
     }},
    {"SenalAlPadre", 6, [](const Blancos &) { return kill(getppid(), SIGURG) == 0 ? 0 : 1; }},
};

// The reach each program is confined to, with the directory it is handed.
struct Confinado {
    const char *nombre;
    alcance a;
    mode_t modo; // of the directory handed; 0: none
};

void PrintTo(const Confinado &c, std::ostream *os) {
    *os << c.nombre;
}

const Confinado alcances[] = {
    {"Nada", alcance::nada, 0},
    {"Almacen", alcance::almacen, 0700},
    {"Apartado", alcance::apartado, 0700},
};

class Prohibido : public testing::TestWithParam<std::tuple<Confinado, Acto>> {};

TEST_P(Prohibido, SoloSinConfinar) {
    const auto &[c, acto] = GetParam();
    if (!confinado) {
        GTEST_SKIP() << sin_confinar;
    }
    if (abi_del_nucleo() < acto.abi) {
        GTEST_SKIP() << "this kernel's Landlock (ABI " << abi_del_nucleo() << ") leaves "
                     << acto.nombre << " open; ABI " << acto.abi << " refuses it";
    }
    Blancos b;
    std::string dir = c.modo != 0 ? directorio_nuevo(c.modo) : "";
    const char *d = c.modo != 0 ? dir.c_str() : nullptr;
    // SIGURG is ignored by default: the unconfined child's signal reaches
    // the test and does nothing.
    EXPECT_EQ(en_hijo([&] { return acto.hace(b); }), 0) << "unconfined, it must work";
    unlink((b.fuera + "/creado").c_str());
    EXPECT_NE(en_hijo([&] {
                  confina(c.a, d);
                  return acto.hace(b);
              }),
              0)
        << "confined, it must be refused";
    EXPECT_NE(access((b.fuera + "/creado").c_str(), F_OK), 0);
    if (d != nullptr) {
        borra_arbol(dir);
    }
}

INSTANTIATE_TEST_SUITE_P(Actos, Prohibido,
                         testing::Combine(testing::ValuesIn(alcances), testing::ValuesIn(actos)),
                         nombre_de_prueba);

// A store's whole sequence, as the programs run it, confined to its data
// directory: the leftover of a killed store swept, the new content written,
// linked in when unnamed, renamed over the data file, the directory synced.
struct Secuencia {
    const char *nombre;
    bool con_nombre; // the file system has no unnamed files (NFS, FUSE)
};

void PrintTo(const Secuencia &s, std::ostream *os) {
    *os << s.nombre;
}

const Secuencia secuencias[] = {{"SinNombre", false}, {"ConNombre", true}};

class Almacen : public testing::TestWithParam<Secuencia> {};

TEST_P(Almacen, ReemplazaConfinado) {
    if (!confinado) {
        GTEST_SKIP() << sin_confinar;
    }
    std::string dir = directorio_nuevo(0700);
    escribe_archivo(dir + "/datos.txt", "antes\n");
    // A leftover of a store killed an hour ago, which the sweep removes; the
    // data file as old, so that this store is the first of its ten minutes,
    // the one that sweeps.
    std::string resto = dir + "/.formularios-0123456789abcdef";
    escribe_archivo(resto, "");
    utimbuf viejo{time(nullptr) - 3600, time(nullptr) - 3600};
    ASSERT_EQ(utime(resto.c_str(), &viejo), 0);
    ASSERT_EQ(utime((dir + "/datos.txt").c_str(), &viejo), 0);
    bool con_nombre = GetParam().con_nombre;
    int estado = en_hijo([&] {
        if (con_nombre) {
            sin_archivos_sin_nombre();
        }
        confina(alcance::almacen, dir.c_str());
        reemplazo r{"confina-test", dir.c_str(), "datos.txt"};
        if (!abre_reemplazo(&r)) {
            return 2;
        }
        salida s;
        s.fd = r.fd;
        pon_texto(&s, "despues\n");
        return cierra_reemplazo(&r, &s) ? 0 : 3;
    });
    EXPECT_EQ(estado, 0);
    EXPECT_EQ(lee_archivo(dir + "/datos.txt"), "despues\n");
    EXPECT_NE(access(resto.c_str(), F_OK), 0) << "the leftover was not swept";
    borra_arbol(dir);
}

INSTANTIATE_TEST_SUITE_P(Secuencias, Almacen, testing::ValuesIn(secuencias), nombre_de_prueba);

// The dump's holding file: an unnamed file in TMPDIR when only this user may
// change it, otherwise none there, and one in memory instead.
struct Apartado {
    const char *nombre;
    mode_t modo;         // of TMPDIR
    bool archivo_en_dir; // the unnamed file in TMPDIR is allowed
};

void PrintTo(const Apartado &a, std::ostream *os) {
    *os << a.nombre;
}

const Apartado apartados[] = {
    {"Privado", 0700, true},
    {"Compartido", 01777, false},
    {"DelGrupo", 0770, false},
};

// Writes and reads back a few bytes of fd; 0 when both worked.
int ida_y_vuelta(int fd) {
    char leido[8] = {};
    return fd >= 0 && pwrite(fd, "cuerpo", 6, 0) == 6 && pread(fd, leido, 6, 0) == 6 &&
                   std::string(leido) == "cuerpo"
               ? 0
               : 1;
}

class Volcado : public testing::TestWithParam<Apartado> {};

TEST_P(Volcado, GuardaDondePuede) {
    if (!confinado) {
        GTEST_SKIP() << sin_confinar;
    }
    const Apartado &a = GetParam();
    std::string dir = directorio_nuevo(a.modo);
    auto en_dir = [&] { return ida_y_vuelta(open(dir.c_str(), O_TMPFILE | O_RDWR, 0600)); };
    auto en_memoria = [] { return ida_y_vuelta(memfd_create("confina-test", 0)); };
    EXPECT_EQ(en_hijo(en_dir), 0) << "unconfined, the file must be made";
    EXPECT_EQ(en_hijo([&] {
                  confina(alcance::apartado, dir.c_str());
                  return en_dir();
              }) == 0,
              a.archivo_en_dir || abi_del_nucleo() == 0);
    EXPECT_EQ(en_hijo([&] {
                  confina(alcance::apartado, dir.c_str());
                  return en_memoria();
              }),
              0);
    borra_arbol(dir);
}

INSTANTIATE_TEST_SUITE_P(Directorios, Volcado, testing::ValuesIn(apartados), nombre_de_prueba);

// Each program started with a descriptor the server left open (a
// connection, a log): it is closed before the first byte of the request is
// read, so that nothing the request steers can write to it.
const std::vector<std::string> programas = {"guarda-campo", "guarda-dos-campos",
                                            "guarda-crudo", "calcula-producto",
                                            "puerto-y-get", "volcado-peticion"};

class Heredado : public testing::TestWithParam<std::string> {};

TEST_P(Heredado, SeCierraAntesDeLeer) {
    if (!confinado) {
        GTEST_SKIP() << sin_confinar;
    }
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    constexpr int extra = 7;
    prepara_datos(guarda_campo);
    Peticion p = pide(almacenamientos[0]);
    p.en_hijo = [] {
        int fd = open("/dev/null", O_WRONLY);
        if (fd < 0 || dup2(fd, extra) != extra) {
            _exit(97);
        }
    };
    Trazado t = traza(programa(GetParam()), p, "close_range,close,read");
    ASSERT_EQ(t.r.estado, 0) << t.r.errores;
    int cierre = -1;
    int lectura = -1;
    for (std::size_t i = 0; i < t.llamadas.size(); ++i) {
        const Llamada &l = t.llamadas[i];
        bool cierra = (l.nombre == "close_range" && l.linea.find("(3") != std::string::npos) ||
                      (l.nombre == "close" && l.linea.find("(7") != std::string::npos);
        if (cierre < 0 && cierra && l.linea.find("= 0") != std::string::npos) {
            cierre = static_cast<int>(i);
        }
        if (lectura < 0 && l.nombre == "read" && l.linea.find("read(0") != std::string::npos) {
            lectura = static_cast<int>(i);
        }
    }
    ASSERT_GE(cierre, 0) << "descriptor " << extra << " was never closed";
    ASSERT_GE(lectura, 0) << "the body was never read";
    EXPECT_LT(cierre, lectura);
}

INSTANTIATE_TEST_SUITE_P(Programas, Heredado, testing::ValuesIn(programas), nombre_de_prueba);

// A store program, confined, on a file system without unnamed files: it
// takes the named path, and stores.
class SinArchivosSinNombre : public testing::TestWithParam<Almacenamiento> {};

TEST_P(SinArchivosSinNombre, Almacena) {
    const Almacenamiento &a = GetParam();
    prepara_datos(*a.programa);
    Peticion p = pide(a);
    p.en_hijo = sin_archivos_sin_nombre;
    Resultado r = ejecuta(programa(a.programa->nombre), p);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.pagina, pagina_de_exito(a));
    EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
}

INSTANTIATE_TEST_SUITE_P(Programas, SinArchivosSinNombre, testing::ValuesIn(almacenamientos),
                         nombre_de_prueba);

} // namespace
