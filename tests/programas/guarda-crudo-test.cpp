#include "almacen.h"

namespace {

const std::string &error_formulario = guarda_crudo.invocacion;
const std::string &escritos = guarda_crudo.exito;

const std::string ochenta(80, 'c');

const Caso casos[] = {
    {"SinLongitud", std::nullopt, "a=1", error_formulario, std::nullopt},
    {"LongitudVacia", "", "a=1", error_formulario, std::nullopt},
    {"LongitudNegativa", "-1", "a=1", error_formulario, std::nullopt},
    {"LongitudSobreElLimite", "81", ochenta + "c", error_formulario, std::nullopt},
    {"LimiteExacto", "80", ochenta, escritos, ochenta},
    {"LongitudCero", "0", "a=1", escritos, ""},
    // A body cut short is no form: the file stays as it was, and the exit
    // status is 0, as for any other request that is not the form.
    {"SinCuerpo", "10", "", error_formulario, std::nullopt},
    {"CuerpoMasCorto", "10", "a=1", error_formulario, std::nullopt},
    {"CuerpoMasLargo", "3", "a=1&b=2", escritos, "a=1"},
    {"SaltoDeLinea", "7", "a=1\nb=2", escritos, "a=1\n"},
    {"SinDescodificar", "21", "a=Hola+mundo%21&b=%C3", escritos, "a=Hola+mundo%21&b=%C3"},
    {"CeroEnElCuerpo", "5", std::string("a=1\0z", 5), escritos, "a=1"},
    {"BytesAltos", "4", "a=\xff\x80", escritos, "a=\xff\x80"},
};

class GuardaCrudo : public testing::TestWithParam<Caso> {};

TEST_P(GuardaCrudo, PaginaArchivoYEstado) {
    prepara_datos(guarda_crudo);
    comprueba(guarda_crudo, GetParam(), pide_cuerpo(GetParam().longitud, GetParam().cuerpo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, GuardaCrudo, testing::ValuesIn(casos), nombre_de_prueba);

} // namespace
