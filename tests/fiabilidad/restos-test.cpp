// What a store leaves in the data directory, whatever befalls it: nothing
// but its data file. Its new content is written to an unnamed file, which
// vanishes with the process, and gets a name only once whole and synced;
// where the file system has no unnamed files, a named one, which a later
// store removes once it is ten minutes old.
#include "fiabilidad.h"
#include "traza.h"
#include "tubo.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utime.h>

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

// Stores killed at random moments, a thousand in all: the data file always
// holds one request's whole record, and nothing else is left but, at most,
// the one name a store gives its record right before the rename, which the
// next store removes. guarda-crudo is also killed while it waits for the
// rest of its body, with its new content's file open.
TEST(Restos, MilMuertesNoDejanArchivos) {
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
        p.entorno = peticion(std::to_string(a.cuerpo.size() + (esperando ? 10 : 0)), "").entorno;
        p.entrada = a.cuerpo;
        p.modo = Entrada::tubo_abierto;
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
    for (const std::string &n : archivos_de_datos()) {
        bool dato = false;
        for (const Almacenamiento &a : almacenamientos) {
            dato = dato || n == a.programa->archivo || n == a.programa->archivo + ".nuevo";
        }
        EXPECT_TRUE(dato) << "left behind: " << n;
    }
    // One store more of each, left to end, and nothing but the data files.
    std::vector<std::string> solo;
    for (const Almacenamiento &a : almacenamientos) {
        Resultado r = ejecuta(programa(a.programa->nombre), pide(a));
        EXPECT_EQ(r.pagina, pagina_de_exito(a));
        solo.push_back(a.programa->archivo);
    }
    std::sort(solo.begin(), solo.end());
    EXPECT_EQ(archivos_de_datos(), solo);
}

// Where the data directory's file system has no unnamed files (NFS and the
// like; played here by making the call that asks for one fail as such a file
// system does), the new content goes to a named file, and a store removes
// its own program's named files once they are ten minutes old, and no other.
TEST_P(Restos, SinArchivosSinNombreRetiraLosAbandonados) {
    if (!hay_strace()) {
        GTEST_SKIP() << sin_strace;
    }
    const Almacenamiento &a = GetParam();
    const std::string viejo = ruta_de(a) + ".Ab12Cd";
    const std::string joven = ruta_de(a) + ".Ef34Gh";
    const std::string ajeno = datos() + "/otro.txt.Ij56Kl";
    for (const std::string &r : {viejo, joven, ajeno}) {
        escribe_archivo(r, "restos\n");
    }
    auto hace = [](const std::string &ruta, int minutos) {
        utimbuf t{};
        t.actime = t.modtime = time(nullptr) - minutos * 60;
        utime(ruta.c_str(), &t);
    };
    hace(viejo, 11);
    hace(ajeno, 60);
    hace(joven, 9);

    // Which openat asks for the unnamed file: the dry run shows it.
    Trazado seco = traza(programa(a.programa->nombre), pide(a), "openat");
    int vez = 0;
    while (vez < static_cast<int>(seco.llamadas.size()) &&
           seco.llamadas[static_cast<std::size_t>(vez)].linea.find("O_TMPFILE") ==
               std::string::npos) {
        ++vez;
    }
    ASSERT_LT(vez, static_cast<int>(seco.llamadas.size())) << "no unnamed file asked for";
    ++vez; // strace counts from 1
    prepara_datos(*a.programa);
    for (const std::string &r : {viejo, joven, ajeno}) {
        escribe_archivo(r, "restos\n");
    }
    hace(viejo, 11);
    hace(ajeno, 60);
    hace(joven, 9);
    Trazado t = traza(programa(a.programa->nombre), pide(a), "openat,open",
                      "openat:error=EOPNOTSUPP:when=" + std::to_string(vez));
    EXPECT_EQ(t.r.pagina, pagina_de_exito(a));
    EXPECT_EQ(t.r.errores, "");
    EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    std::vector<std::string> quedan = {a.programa->archivo, a.programa->archivo + ".Ef34Gh",
                                       "otro.txt.Ij56Kl"};
    std::sort(quedan.begin(), quedan.end());
    EXPECT_EQ(archivos_de_datos(), quedan) << "the old one removed, the young and the other kept";
    bool con_nombre = false;
    for (const Llamada &l : t.llamadas) {
        con_nombre = con_nombre || std::regex_search(l.linea, nombre_temporal_de(a));
    }
    EXPECT_TRUE(con_nombre) << "the store did not use a named file";
}

INSTANTIATE_TEST_SUITE_P(Programas, Restos, testing::ValuesIn(almacenamientos), nombre_de_prueba);

} // namespace
