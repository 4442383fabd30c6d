// What every store program does when its data file cannot be written: the
// page says so, the previous content survives byte for byte, and nothing is
// left behind. Also what a successful store leaves: the file's mode.
#include "almacen.h"
#include "montaje.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Almacen : public testing::TestWithParam<Almacenamiento> {
  protected:
    void SetUp() override { prepara_datos(*GetParam().programa); }

    // The run must report the storage failure; the data file is checked by
    // the caller, since where it lives differs from case to case.
    Resultado falla() const {
        const Almacenamiento &a = GetParam();
        Peticion p = pide(a);
        Resultado r = ejecuta(programa(a.programa->nombre), p);
        EXPECT_EQ(r.pagina, pagina_de_fallo(a));
        EXPECT_EQ(r.estado, a.estado_fallo);
        EXPECT_EQ(r.leido, consumido(p));
        EXPECT_EQ(linea_de_fallo(r.errores), a.programa->nombre + ": " + ruta() + ": ")
            << "one line on standard error, naming the program and the data file: " << r.errores;
        return r;
    }

    std::string ruta() const { return ruta_de(GetParam()); }
};

TEST_P(Almacen, DirectorioAusente) {
    std::filesystem::remove_all(datos());
    falla();
    EXPECT_FALSE(existe(datos())) << "the program must not create the data directory";
}

TEST_P(Almacen, DirectorioDeSoloLectura) {
    if (somos_root()) {
        monta_solo_lectura(datos()); // root writes through permissions
    } else {
        chmod(datos().c_str(), 0555);
    }
    falla();
    EXPECT_EQ(lee_archivo(ruta()), previo);
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{GetParam().programa->archivo});
    if (somos_root()) {
        desmonta(datos());
    } else {
        chmod(datos().c_str(), 0777);
    }
}

TEST_P(Almacen, DiscoLleno) {
    if (!somos_root()) {
        GTEST_SKIP() << "mounting a full file system needs root";
    }
    monta_lleno(datos(), GetParam().programa->archivo, previo);
    falla();
    EXPECT_EQ(lee_archivo(ruta()), previo);
    EXPECT_EQ(archivos_de_datos(),
              (std::vector<std::string>{GetParam().programa->archivo, "relleno"}));
    desmonta(datos());
}

TEST_P(Almacen, ElArchivoConservaSuModo) {
    chmod(ruta().c_str(), 0640);
    const Almacenamiento &a = GetParam();
    comprueba(*a.programa, {"", "", a.cuerpo, a.programa->exito, a.contenido}, pide(a));
    struct stat st {};
    ASSERT_EQ(stat(ruta().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_P(Almacen, UnArchivoNuevoTomaElModoDeLaMascara) {
    for (mode_t mascara : {mode_t{022}, mode_t{027}, mode_t{0}}) {
        std::filesystem::remove(ruta());
        const Almacenamiento &a = GetParam();
        Peticion p = pide(a);
        p.en_hijo = [mascara] { umask(mascara); };
        comprueba(*a.programa, {"", "", a.cuerpo, a.programa->exito, a.contenido}, p);
        struct stat st {};
        ASSERT_EQ(stat(ruta().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666u & ~mascara) << "umask " << mascara;
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, Almacen, testing::ValuesIn(almacenamientos), nombre_de_prueba);

// The data directory the server's configuration names in FORMULARIOS_DATOS.
// An absolute path is where the store writes; anything else is a storage
// error with its line, even where the value would lead, relative to the
// program's working directory, to a data file it could write. (Unset, the
// compiled directory is taken: the routine's own table has that case.)
struct Variable {
    const char *nombre;
    std::string valor;
    bool guarda; // into the directory "otro" beside the data file
};

void PrintTo(const Variable &v, std::ostream *os) {
    *os << v.nombre;
}

const Variable variables[] = {
    {"Absoluto", datos() + "/otro", true},
    {"Relativo", "datos", false},
    {"RelativoAlPropio", ".", false},
    {"Vacio", "", false},
};

class VariableDeDatos : public testing::TestWithParam<std::tuple<Almacenamiento, Variable>> {};

TEST_P(VariableDeDatos, AbsolutaONinguna) {
    const auto &[a, v] = GetParam();
    prepara_datos(*a.programa);
    const std::string otro = datos() + "/otro";
    std::filesystem::create_directory(otro);
    escribe_archivo(otro + "/" + a.programa->archivo, previo);
    Peticion p = pide(a);
    std::erase(p.entorno, variable_datos());
    p.entorno.push_back("FORMULARIOS_DATOS=" + v.valor);
    // From the data directory, "." is it, and from the directory above it,
    // "datos" is.
    const std::string desde = v.valor == "." ? datos() : datos() + "/..";
    p.en_hijo = [desde] { (void)!chdir(desde.c_str()); };
    Resultado r = ejecuta(programa(a.programa->nombre), p);
    EXPECT_EQ(r.pagina, v.guarda ? pagina_de_exito(a) : pagina_de_fallo(a));
    EXPECT_EQ(r.estado, v.guarda ? 0 : a.estado_fallo);
    EXPECT_EQ(r.errores, v.guarda ? ""
                                  : a.programa->nombre + ": " + a.programa->archivo +
                                        ": FORMULARIOS_DATOS: not an absolute path\n");
    EXPECT_EQ(lee_archivo(otro + "/" + a.programa->archivo), v.guarda ? a.contenido : previo);
    EXPECT_EQ(lee_archivo(ruta_de(a)), previo) << "the tests' own directory is not the one named";
    EXPECT_EQ(r.leido, consumido(p));
}

INSTANTIATE_TEST_SUITE_P(Programas, VariableDeDatos,
                         testing::Combine(testing::ValuesIn(almacenamientos),
                                          testing::ValuesIn(variables)),
                         nombre_de_prueba);

} // namespace
