// The store programs run as the web server's user would: not root, and
// without the right to write the data directory or the data file. Each such
// request must show the storage error paragraph and change nothing. As root
// the program runs as nobody; without root it runs as the test's own user,
// with the same modes taking the rights away.
#include "fiabilidad.h"

#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Permisos {
    const char *nombre;
    mode_t directorio;
    mode_t archivo;
    bool guarda;        // whether the request stores
    bool necesita_otro; // the rights depend on the file being another user's
};

void PrintTo(const Permisos &p, std::ostream *os) {
    *os << p.nombre;
}

const Permisos permisos[] = {
    // The program could write the file in place, but a replace needs a new
    // file beside it.
    {"DirectorioAjeno", 0555, 0666, false, false},
    // The directory would let the rename replace the file; the program
    // refuses a file it may not write all the same.
    {"ArchivoAjeno", 0777, 0444, false, false},
    // A sticky directory lets everyone create files, but not replace
    // another user's: the rename itself fails, after the writes.
    {"DirectorioFijoYArchivoAjeno", 01777, 0666, false, true},
    // The control: with both rights the same user stores, so the failures
    // above come from the rights and from nothing else.
    {"TodoEscribible", 0777, 0666, true, false},
};

struct Ids {
    uid_t uid;
    gid_t gid;
};

Ids nobody() {
    const passwd *p = getpwnam("nobody");
    if (p == nullptr) {
        throw std::runtime_error("no user nobody");
    }
    return {p->pw_uid, p->pw_gid};
}

// Becomes the unprivileged user in the child, or ends it with 126.
void como(Ids ids) {
    if (setgroups(0, nullptr) != 0 || setgid(ids.gid) != 0 || setuid(ids.uid) != 0) {
        _exit(126);
    }
}

// Whether the user can reach the data directory at all: every directory
// above it must let it pass.
bool alcanza(Ids ids) {
    pid_t pid = fork();
    if (pid == 0) {
        como(ids);
        _exit(access(datos().c_str(), X_OK) == 0 ? 0 : 1);
    }
    int estado = 0;
    waitpid(pid, &estado, 0);
    return WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
}

using Combinacion = std::tuple<Almacenamiento, Permisos>;

class Usuario : public testing::TestWithParam<Combinacion> {};

TEST_P(Usuario, SinDerechosNoCambiaNada) {
    const auto &[a, p] = GetParam();
    bool root = geteuid() == 0;
    if (p.necesita_otro && !root) {
        GTEST_SKIP() << "a file of another user needs root to set up";
    }
    Peticion pet = pide(a);
    if (root) {
        Ids ids = nobody();
        if (!alcanza(ids)) {
            GTEST_SKIP() << "nobody cannot reach " << datos() << ": a directory above it is closed";
        }
        pet.en_hijo = [ids] { como(ids); };
    }
    prepara_datos(*a.programa);
    // Files made here are root's when the test runs as root: another user's
    // for the program.
    chmod(ruta_de(a).c_str(), p.archivo);
    chmod(datos().c_str(), p.directorio);

    Resultado r = ejecuta(programa(a.programa->nombre), pet);
    chmod(datos().c_str(), 0777);

    EXPECT_EQ(r.leido, consumido(pet));
    if (p.guarda) {
        EXPECT_EQ(r.errores, "");
        EXPECT_EQ(r.pagina, pagina_de_exito(a));
        EXPECT_EQ(r.estado, 0);
        EXPECT_EQ(lee_archivo(ruta_de(a)), a.contenido);
    } else {
        EXPECT_EQ(r.pagina, pagina_de_fallo(a));
        EXPECT_EQ(linea_de_fallo(r.errores), a.programa->nombre + ": " + ruta_de(a) + ": ");
        EXPECT_EQ(r.estado, a.estado_fallo);
        EXPECT_EQ(lee_archivo(ruta_de(a)), previo);
        struct stat st {};
        ASSERT_EQ(stat(ruta_de(a).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, p.archivo) << "the file's mode must not change";
    }
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{a.programa->archivo})
        << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Programas, Usuario,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(permisos)),
                         nombre_de_prueba);

} // namespace
