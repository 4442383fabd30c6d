#include "almacen.h"

namespace {

const std::string invocacion = "<p>Error en la invocacion: revise el formulario.</p>";
const std::string almacenados = "<p>Datos almacenados.</p>";

// The data file for a body as read and its decoded value.
std::string guardado(const std::string &cuerpo, const std::string &valor) {
    return "***************\nDatos codificados\n***************\n" + cuerpo +
           "\n\n\n***************\nDatos descodificados\n***************\n" + valor + "\n";
}

const std::string ochenta = std::string(40, 'a') + std::string(40, 'b');

const Caso casos[] = {
    {"SinLongitud", std::nullopt, "dato=x", invocacion, std::nullopt},
    {"LongitudVacia", "", "dato=x", invocacion, std::nullopt},
    {"LongitudEnBlanco", "  ", "dato=x", invocacion, std::nullopt},
    {"LongitudNoNumerica", "abc", "dato=x", invocacion, std::nullopt},
    {"LongitudNegativa", "-1", "dato=x", invocacion, std::nullopt},
    {"LongitudSobreElLimite", "86", std::string(86, 'a'), invocacion, std::nullopt},
    {"LongitudFueraDe64Bits", "99999999999999999999", "dato=x", invocacion, std::nullopt},
    {"Ejemplo", "18", "dato=Hola+mundo%21", almacenados,
     "***************\nDatos codificados\n***************\ndato=Hola+mundo%21\n\n\n"
     "***************\nDatos descodificados\n***************\nHola mundo!\n"},
    {"LongitudCero", "0", "dato=x", almacenados, guardado("", "")},
    {"HexadecimalCuentaComoCero", "0x10", "dato=x", almacenados, guardado("", "")},
    {"LongitudConSignoYBlancos", " +6", "dato=x", almacenados, guardado("dato=x", "x")},
    {"LongitudConColaIgnorada", "6abc", "dato=xyz", almacenados, guardado("dato=x", "x")},
    {"LimiteExacto", "85", "dato=" + ochenta, almacenados, guardado("dato=" + ochenta, ochenta)},
    {"SoloElNombre", "5", "dato=", almacenados, guardado("dato=", "")},
    {"MasCortoQueElNombre", "3", "dat", almacenados, guardado("dat", "")},
    {"SaltoDeLineaCortaElCuerpo", "10", "dato=ab\ncd", almacenados, guardado("dato=ab\n", "ab\n")},
    // A body cut short is no form: the input ended before the declared length.
    {"CuerpoMasCortoQueLoDeclarado", "20", "dato=abc", invocacion, std::nullopt},
    {"CuerpoMasLargoQueLoDeclarado", "8", "dato=abcdef", almacenados, guardado("dato=abc", "abc")},
    {"SinCuerpo", "12", "", invocacion, std::nullopt},
    {"CortadoTrasElSalto", "12", "dato=ab\ncd", invocacion, std::nullopt},
    {"NombreDeCincoCaracteres", "7", "campo=x", almacenados, guardado("campo=x", "=x")},
    {"Utf8Codificado", "11", "dato=%C3%A9", almacenados, guardado("dato=%C3%A9", "\xc3\xa9")},
    {"BytesAltosSinCodificar", "7", "dato=\xff\x80", almacenados,
     guardado("dato=\xff\x80", "\xff\x80")},
    {"CeroDescodificado", "11", "dato=%00abc", almacenados, guardado("dato=%00abc", "")},
    {"CeroEnElCuerpo", "7", std::string("da\0to=x", 7), almacenados, guardado("da", "")},
    {"EscapeMalFormado", "9", "dato=%zz1", almacenados, guardado("dato=%zz1", "?1")},
};

class GuardaCampo : public testing::TestWithParam<Caso> {};

TEST_P(GuardaCampo, PaginaArchivoYEstado) {
    prepara_datos(guarda_campo);
    comprueba(guarda_campo, GetParam(), peticion(GetParam().longitud, GetParam().cuerpo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, GuardaCampo, testing::ValuesIn(casos), nombre_de_caso);

TEST(GuardaCampo, CadaPeticionReemplazaElArchivoEntero) {
    prepara_datos(guarda_campo);
    ejecuta(programa("guarda-campo"), peticion("24", "dato=una+primera+y+larga"));
    comprueba(guarda_campo, {"", "7", "", almacenados, guardado("dato=dos", "dos")},
              peticion("8", "dato=dos"));
}

} // namespace
