// What a store leaves in the data directory, whatever befalls it: nothing
// but its data file, and names of the programs' own that a later store
// removes once they are ten minutes old by the file system's clock: the
// first store of each ten minutes of that clock, and no other, reads the
// directory. Its new content is written to an unnamed file, which vanishes
// with the process, and gets a name only to be renamed at once; where the
// file system has no unnamed files, to a named one from the start.
#include "fiabilidad.h"
#include "montaje.h"
#include "traza.h"
#include "tubo.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Run in the child right before exec: the store's standard output and error
// become pipes, which a file-size limit does not touch (a server reads the
// page through a pipe too), and this child stays behind as their copier into
// the test's capture of them, then ends as the store ended. Only the store,
// a child of its own, gets the limit.
void con_limite_de_archivo(rlim_t bytes) {
    int salida[2];
    int errores[2];
    if (pipe(salida) != 0 || pipe(errores) != 0) {
        _exit(99);
    }
    pid_t almacen = fork();
    if (almacen == 0) {
        dup2(salida[1], STDOUT_FILENO);
        dup2(errores[1], STDERR_FILENO);
        for (int fd : {salida[0], salida[1], errores[0], errores[1]}) {
            close(fd);
        }
        rlimit limite{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limite);
        return;
    }
    close(salida[1]);
    close(errores[1]);
    pollfd abiertos[2] = {{salida[0], POLLIN, 0}, {errores[0], POLLIN, 0}};
    int destino[2] = {STDOUT_FILENO, STDERR_FILENO};
    int quedan = 2;
    while (quedan > 0 && poll(abiertos, 2, -1) > 0) {
        for (int k = 0; k < 2; ++k) {
            if (abiertos[k].revents == 0) {
                continue;
            }
            char trozo[4096];
            ssize_t n = read(abiertos[k].fd, trozo, sizeof trozo);
            if (n <= 0 || write(destino[k], trozo, static_cast<std::size_t>(n)) != n) {
                abiertos[k].fd = -1;
                --quedan;
            }
        }
    }
    int estado = 0;
    waitpid(almacen, &estado, 0);
    _exit(WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado));
}

class Restos : public testing::TestWithParam<Almacenamiento> {
  protected:
    void SetUp() override { prepara_datos(*GetParam().programa); }
};

// A file-size limit below the record's size, as some hosts set: an ordinary
// write failure, reported as one, rather than a signal that kills the store
// halfway through its page.
TEST_P(Restos, UnLimiteDeTamanoEsUnFalloDeEscritura) {
    const Almacenamiento &a = GetParam();
    Peticion p = pide(a);
    p.en_hijo = [] { con_limite_de_archivo(4); };
    Resultado r = ejecuta(programa(a.programa->nombre), p);
    EXPECT_EQ(r.pagina, pagina_de_fallo(a));
    EXPECT_EQ(r.estado, a.estado_fallo);
    EXPECT_EQ(linea_de_fallo(r.errores), a.programa->nombre + ": " + ruta_de(a) + ": ");
    EXPECT_EQ(paso_y_razon(r.errores).rfind("write: ", 0), 0u) << r.errores;
    EXPECT_EQ(lee_archivo(ruta_de(a)), previo);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
}

// The two paths of the new content: an unnamed file, and, where the file
// system has none, a named one from the start.
struct Camino {
    const char *nombre;
    bool con_nombre;
};

void PrintTo(const Camino &c, std::ostream *os) {
    *os << c.nombre;
}

const Camino caminos[] = {{"SinNombre", false}, {"ConNombre", true}};

// Now by the data directory's file system's clock: the time it gives a file
// just written there, as a store's new content gets it.
time_t ahora_de_los_datos() {
    const std::string sonda = datos() + "/.sonda-del-reloj";
    escribe_archivo(sonda, "x");
    struct stat st {};
    EXPECT_EQ(stat(sonda.c_str(), &st), 0);
    unlink(sonda.c_str());
    return st.st_mtime;
}

// Ages the file at ruta to minutos before the file system's now, without
// following a symbolic link.
void envejece(const std::string &ruta, int minutos) {
    timespec t[2] = {};
    t[0].tv_sec = t[1].tv_sec = ahora_de_los_datos() - minutos * 60;
    ASSERT_EQ(utimensat(AT_FDCWD, ruta.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << ruta;
}

// Makes the next store of a the first of its ten minutes, which sweeps: its
// data file was written in earlier ones.
void de_otro_tramo(const Almacenamiento &a) {
    envejece(ruta_de(a), 11);
}

class MilMuertes : public testing::TestWithParam<Camino> {};

// Stores killed at random moments, a thousand in all: the data file always
// holds one request's whole record, and nothing else is left but names of
// the programs' own, each a store's whole new content or part of it. Aged
// past ten minutes, one store removes them all. guarda-crudo is also killed
// while it waits for the rest of its body: it has made no file by then.
TEST_P(MilMuertes, SoloDejanLoQueElBarridoRetira) {
    const bool con_nombre = GetParam().con_nombre;
    std::mt19937 azar(20261218);
    const auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int muertes = 0;
    prepara_datos(guarda_campo);
    for (const Almacenamiento &a : almacenamientos) {
        escribe_archivo(ruta_de(a), previo);
    }
    for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < hasta; ++i) {
        const Almacenamiento &a = almacenamientos[static_cast<std::size_t>(i) % 3];
        bool esperando = a.programa == &guarda_crudo && i % 2 == 1;
        EnTubo p;
        p.entorno = pide_cuerpo(std::to_string(a.cuerpo.size() + (esperando ? 10 : 0)), "").entorno;
        p.entrada = a.cuerpo;
        p.modo = Entrada::tubo_abierto;
        if (con_nombre) {
            p.en_hijo = sin_archivos_sin_nombre;
        }
        int espera_us = std::uniform_int_distribution<int>(0, 1500)(azar);
        p.durante = [espera_us, &muertes](pid_t pid) {
            std::this_thread::sleep_for(std::chrono::microseconds(espera_us));
            muertes += kill(pid, SIGKILL) == 0 ? 1 : 0;
        };
        ejecuta_en_tubo(programa(a.programa->nombre), p);
        std::string ahora = lee_archivo(ruta_de(a));
        ASSERT_TRUE(ahora == previo || ahora == a.contenido) << "a record cut short: " << ahora;
    }
    EXPECT_GT(muertes, 100) << "too few of the stores were killed to show anything";
    if (con_nombre && hay_strace()) {
        // How many kills leave a file depends on the machine's load; that
        // the filter sends a store down the named path does not. (Its sweep
        // finds only young files.)
        Peticion p = pide(almacenamientos[0]);
        p.en_hijo = sin_archivos_sin_nombre;
        Trazado t = traza(programa(guarda_campo.nombre), p, "openat");
        bool creado = false;
        for (const Llamada &l : t.llamadas) {
            creado = creado || (l.linea.find("O_CREAT") != std::string::npos &&
                                std::regex_search(l.linea, nombre_temporal()));
        }
        EXPECT_TRUE(creado) << "the named path was not taken";
        EXPECT_EQ(t.r.pagina, pagina_de_exito(almacenamientos[0]));
    }
    std::vector<std::string> solo;
    for (const Almacenamiento &a : almacenamientos) {
        solo.push_back(a.programa->archivo);
    }
    std::sort(solo.begin(), solo.end());
    for (const std::string &n : archivos_de_datos()) {
        if (std::find(solo.begin(), solo.end(), n) != solo.end()) {
            continue;
        }
        EXPECT_TRUE(std::regex_match(n, nombre_temporal())) << "left behind: " << n;
        envejece(datos() + "/" + n, 11);
    }
    // One store, on the ordinary path and the first of its ten minutes,
    // removes what the others left.
    de_otro_tramo(almacenamientos[0]);
    Resultado r = ejecuta(programa(guarda_campo.nombre), pide(almacenamientos[0]));
    EXPECT_EQ(r.pagina, pagina_de_exito(almacenamientos[0]));
    EXPECT_EQ(archivos_de_datos(), solo);
}

INSTANTIATE_TEST_SUITE_P(Caminos, MilMuertes, testing::ValuesIn(caminos), nombre_de_prueba);

// What lies beside the data file when a store runs, and whether the store's
// sweep removes it: only a regular file of the store's own user, named as
// these programs name their files, older than ten minutes by the file
// system's clock, in the data directory itself. An administrator's backups and another user's files
// stay, whatever their age.
enum class Tipo { archivo, enlace, directorio };

struct Vecino {
    const char *nombre; // of the case
    const char *ruta;   // in the data directory; "%" stands for the data file's name
    Tipo tipo = Tipo::archivo;
    int minutos = 60;   // its age
    bool ajeno = false; // owned by another user (root only)
    bool retirado = false;
};

const Vecino vecinos[] = {
    {"Abandonado", ".formularios-0123456789abcdez", Tipo::archivo, 11, false, true},
    {"AbandonadoHaceHoras", ".formularios-zzzzzzzzzzzzzzzz", Tipo::archivo, 600, false, true},
    {"Joven", ".formularios-0123456789abcdey", Tipo::archivo, 9},
    {"DeAhora", ".formularios-0123456789abcdet", Tipo::archivo, 0},
    {"CopiaDelAdministrador", "%.backup"},
    {"OtraCopia", "%.orig01"},
    {"ComoLosDeAntes", "%.Ab12Cd"},
    {"OtroArchivoDeDatos", "otro.txt.Ij56Kl"},
    {"PrefijoSinAzar", ".formularios-"},
    {"AzarCorto", ".formularios-0123456789abcde"},
    {"AzarLargo", ".formularios-0123456789abcdefg"},
    {"AzarEnMayusculas", ".formularios-0123456789ABCDEF"},
    {"PrefijoDeOtro", ".formulario-0123456789abcdef"},
    {"EnlaceSimbolico", ".formularios-0123456789abcdex", Tipo::enlace},
    {"Directorio", ".formularios-0123456789abcdew", Tipo::directorio},
    {"EnUnSubdirectorio", "sub/.formularios-0123456789abcdev"},
    {"DeOtroUsuario", ".formularios-0123456789abcdeu", Tipo::archivo, 60, true},
};

std::string ruta_vecina(const Vecino &v, const Almacenamiento &a) {
    std::string r = v.ruta;
    if (r[0] == '%') {
        r = a.programa->archivo + r.substr(1);
    }
    return datos() + "/" + r;
}

class Barrido : public testing::TestWithParam<std::tuple<Almacenamiento, Camino>> {};

TEST_P(Barrido, SoloRetiraLoSuyo) {
    const auto &[a, c] = GetParam();
    prepara_datos(*a.programa);
    std::filesystem::create_directory(datos() + "/sub");
    std::vector<const Vecino *> quedan;
    for (const Vecino &v : vecinos) {
        if (v.ajeno && !somos_root()) {
            continue; // only root can make another user's file
        }
        std::string r = ruta_vecina(v, a);
        if (v.tipo == Tipo::archivo) {
            escribe_archivo(r, "de otro\n");
        } else if (v.tipo == Tipo::enlace) {
            escribe_archivo(datos() + "/sub/destino", "de otro\n");
            ASSERT_EQ(symlink("sub/destino", r.c_str()), 0);
        } else {
            std::filesystem::create_directory(r);
        }
        if (v.ajeno) {
            ASSERT_EQ(lchown(r.c_str(), 65534, 65534), 0);
        }
        envejece(r, v.minutos);
        if (!v.retirado) {
            quedan.push_back(&v);
        }
    }
    de_otro_tramo(a);
    Peticion p = pide(a);
    if (c.con_nombre) {
        p.en_hijo = sin_archivos_sin_nombre;
    }
    Resultado r = ejecuta(programa(a.programa->nombre), p);
    EXPECT_EQ(r.pagina, pagina_de_exito(a)) << r.errores;
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    for (const Vecino &v : vecinos) {
        bool puesto = !v.ajeno || somos_root();
        bool queda = std::find(quedan.begin(), quedan.end(), &v) != quedan.end();
        struct stat st {};
        bool hay = lstat(ruta_vecina(v, a).c_str(), &st) == 0;
        if (puesto) {
            EXPECT_EQ(hay, queda) << v.nombre << (queda ? " was removed" : " was left");
        }
    }
    EXPECT_TRUE(existe(datos() + "/sub/destino")) << "nothing removed through a symbolic link";
}

INSTANTIATE_TEST_SUITE_P(Programas, Barrido,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(caminos)),
                         nombre_de_prueba);

// Who sweeps: a store whose data file was written in the same ten minutes
// of the file system's clock reads no directory and leaves an abandoned
// file; the first of the next ten minutes removes it. So a store's cost
// does not grow with what else the directory holds.
struct Tramo {
    const char *nombre;
    int minutos; // the data file's age before the store
    bool barre;
};

void PrintTo(const Tramo &t, std::ostream *os) {
    *os << t.nombre;
}

const Tramo tramos[] = {{"MismoTramo", 0, false}, {"TramoAnterior", 11, true}};

class UnoPorTramo : public testing::TestWithParam<std::tuple<Almacenamiento, Tramo>> {};

TEST_P(UnoPorTramo, SoloElPrimeroLeeElDirectorio) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const auto &[a, t] = GetParam();
    prepara_datos(*a.programa);
    // Not within seconds of the next ten minutes, which would make the
    // store the first of those.
    while (ahora_de_los_datos() % 600 > 590) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const std::string resto = datos() + "/.formularios-0123456789abcdez";
    escribe_archivo(resto, "de otro\n");
    envejece(resto, 11);
    envejece(ruta_de(a), t.minutos);
    Trazado r = traza(programa(a.programa->nombre), pide(a), "getdents64,getdents");
    EXPECT_EQ(r.r.pagina, pagina_de_exito(a)) << r.r.errores;
    EXPECT_EQ(!r.llamadas.empty(), t.barre) << "the directory read";
    EXPECT_EQ(existe(resto), !t.barre);
}

INSTANTIATE_TEST_SUITE_P(Programas, UnoPorTramo,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(tramos)),
                         nombre_de_prueba);

// Another process's doing in the data directory, which must never hold a
// store: a lock on the directory (which anyone who can read it may take),
// a directory or another user's file where the programs of old put their
// new content. Each store ends within 3 s, and stores.
struct Estorbo {
    const char *nombre;
    void (*pon)(const Almacenamiento &a); // in the prepared data directory
};

void PrintTo(const Estorbo &e, std::ostream *os) {
    *os << e.nombre;
}

// The pid of a child that holds an exclusive lock on the data directory,
// for 30 s at most, once it holds it.
pid_t bloqueador = -1;

void bloquea(const Almacenamiento &) {
    int listo[2];
    ASSERT_EQ(pipe(listo), 0);
    bloqueador = fork();
    ASSERT_GE(bloqueador, 0);
    if (bloqueador == 0) {
        int fd = open(datos().c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(listo[1], "x", 1) != 1) {
            _exit(1);
        }
        sleep(30);
        _exit(0);
    }
    close(listo[1]);
    char c = 0;
    pollfd p{listo[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the lock was not taken";
    ASSERT_EQ(read(listo[0], &c, 1), 1) << "the lock was not taken";
    close(listo[0]);
}

void directorio_de_antes(const Almacenamiento &a) {
    std::filesystem::create_directory(ruta_de(a) + ".nuevo");
    escribe_archivo(ruta_de(a) + ".nuevo/dentro", "de otro\n");
}

void ajeno_de_antes(const Almacenamiento &a) {
    const std::string r = ruta_de(a) + ".nuevo";
    escribe_archivo(r, "de otro\n");
    chmod(r.c_str(), 0);
    if (somos_root()) {
        ASSERT_EQ(chown(r.c_str(), 65534, 65534), 0);
    }
}

const Estorbo estorbos[] = {
    {"DirectorioBloqueado", bloquea},
    {"DirectorioConElNombreDeAntes", directorio_de_antes},
    {"ArchivoAjenoConElNombreDeAntes", ajeno_de_antes},
};

class Estorbos : public testing::TestWithParam<std::tuple<Almacenamiento, Estorbo>> {};

TEST_P(Estorbos, TerminaEnTresSegundosYGuarda) {
    const auto &[a, e] = GetParam();
    prepara_datos(*a.programa);
    e.pon(a);
    std::vector<std::string> antes = archivos_de_datos();
    EnTubo p;
    p.entorno = pide(a).entorno;
    p.entrada = a.cuerpo;
    p.limite = 3;
    Final f = ejecuta_en_tubo(programa(a.programa->nombre), p);
    if (bloqueador > 0) {
        kill(bloqueador, SIGKILL);
        waitpid(bloqueador, nullptr, 0);
        bloqueador = -1;
    }
    ASSERT_FALSE(f.colgado) << "still running after 3 s";
    EXPECT_EQ(f.r.pagina, pagina_de_exito(a)) << f.r.errores;
    EXPECT_EQ(f.r.errores, "");
    EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    EXPECT_EQ(archivos_de_datos(), antes) << "what was there stays, and nothing is added";
}

INSTANTIATE_TEST_SUITE_P(Programas, Estorbos,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(estorbos)),
                         nombre_de_prueba);

// The name a store picks for its new content taken, as by a leftover
// directory or another user's file there (the kernel's own EEXIST, made by
// strace, since the names are random): the store picks another, a few times
// over. When every name it tries is taken it fails with its line, leaves
// nothing, and the next store is not hindered.
struct Ocupado {
    const char *nombre;
    const char *cuando; // the link calls that find their name taken, as strace's when=
    bool guarda;
};

void PrintTo(const Ocupado &o, std::ostream *os) {
    *os << o.nombre;
}

const Ocupado ocupados[] = {
    {"UnNombre", "1", true},
    {"TresNombres", "1..3", true},
    {"TodosLosNombres", "1+", false},
};

class NombreOcupado : public testing::TestWithParam<std::tuple<Almacenamiento, Ocupado>> {};

TEST_P(NombreOcupado, OtroNombreONingunRastro) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const auto &[a, o] = GetParam();
    prepara_datos(*a.programa);
    Trazado t = traza(programa(a.programa->nombre), pide(a), "linkat",
                      std::string("linkat:error=EEXIST:when=") + o.cuando);
    EXPECT_EQ(t.r.pagina, o.guarda ? pagina_de_exito(a) : pagina_de_fallo(a));
    EXPECT_EQ(t.r.estado, o.guarda ? 0 : a.estado_fallo);
    EXPECT_EQ(t.r.errores,
              o.guarda ? "" : a.programa->nombre + ": " + ruta_de(a) + ": link: File exists\n");
    EXPECT_EQ(lee_archivo(ruta_de(a)), o.guarda ? a.contenido : previo);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo});
    Resultado r = ejecuta(programa(a.programa->nombre), pide(a));
    EXPECT_EQ(r.pagina, pagina_de_exito(a)) << "a later store";
}

INSTANTIATE_TEST_SUITE_P(Programas, NombreOcupado,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(ocupados)),
                         nombre_de_prueba);

INSTANTIATE_TEST_SUITE_P(Programas, Restos, testing::ValuesIn(almacenamientos), nombre_de_prueba);

} // namespace
