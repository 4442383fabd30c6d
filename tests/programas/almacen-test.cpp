// What every store program does when its data file cannot be written: the
// page says so, the previous content survives byte for byte, and nothing is
// left behind. Also what a successful store leaves: the file's mode.
#include "almacen.h"
#include "montaje.h"

#include <filesystem>
#include <sys/stat.h>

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

} // namespace
