/*
 * Sends the guarda-campo program declared lengths paired with bodies, and checks the answer
 * paragraph and the stored record. Each row of the table becomes one test: prepara_datos comes
 * first, then pide_cuerpo turns the row into a request, which goes to comprueba with the row's
 * expectations. A last test makes two requests in a row on the same data.
 */
#include "almacen.h"

namespace {

const std::string &invocacion = guarda_campo.invocacion;
const std::string &almacenados = guarda_campo.exito;

// The longest value accepted: with the five characters of "dato=" it reaches the limit of 85. The
// halves differ so that a shifted copy cannot match. Keep it above casos, which is built from it
// in order of definition.
const std::string ochenta = std::string(40, 'a') + std::string(40, 'b');

// The value is what follows the first five characters, whatever they are: "campo=x" gives "=x" and
// "dat" gives nothing. Leading decimal digits make the length, so "6abc" takes six bytes and
// "0x10" none. A record ends after a newline or before a zero byte.
const Caso casos[] = {
    {"SinLongitud", std::nullopt, "dato=x", invocacion, std::nullopt},
    {"LongitudVacia", "", "dato=x", invocacion, std::nullopt},
    {"LongitudEnBlanco", "  ", "dato=x", invocacion, std::nullopt},
    {"LongitudNoNumerica", "abc", "dato=x", invocacion, std::nullopt},
    {"LongitudNegativa", "-1", "dato=x", invocacion, std::nullopt},
    {"LongitudSobreElLimite", "86", std::string(86, 'a'), invocacion, std::nullopt},
    {"LongitudFueraDe64Bits", "99999999999999999999", "dato=x", invocacion, std::nullopt},
    {"Ejemplo", "18", "dato=Hola+mundo%21", almacenados,
     archivo_campo("dato=Hola+mundo%21", "Hola mundo!")},
    {"LongitudCero", "0", "dato=x", almacenados, archivo_campo("", "")},
    {"HexadecimalCuentaComoCero", "0x10", "dato=x", almacenados, archivo_campo("", "")},
    {"LongitudConSignoYBlancos", " +6", "dato=x", almacenados, archivo_campo("dato=x", "x")},
    {"LongitudConColaIgnorada", "6abc", "dato=xyz", almacenados, archivo_campo("dato=x", "x")},
    {"LimiteExacto", "85", "dato=" + ochenta, almacenados,
     archivo_campo("dato=" + ochenta, ochenta)},
    {"SoloElNombre", "5", "dato=", almacenados, archivo_campo("dato=", "")},
    {"MasCortoQueElNombre", "3", "dat", almacenados, archivo_campo("dat", "")},
    {"SaltoDeLineaCortaElCuerpo", "10", "dato=ab\ncd", almacenados,
     archivo_campo("dato=ab\n", "ab\n")},
    // A body cut short is no form: the input ended before the declared length.
    {"CuerpoMasCortoQueLoDeclarado", "20", "dato=abc", invocacion, std::nullopt},
    {"CuerpoMasLargoQueLoDeclarado", "8", "dato=abcdef", almacenados,
     archivo_campo("dato=abc", "abc")},
    {"SinCuerpo", "12", "", invocacion, std::nullopt},
    {"CortadoTrasElSalto", "12", "dato=ab\ncd", invocacion, std::nullopt},
    {"NombreDeCincoCaracteres", "7", "campo=x", almacenados, archivo_campo("campo=x", "=x")},
    {"Utf8Codificado", "11", "dato=%C3%A9", almacenados, archivo_campo("dato=%C3%A9", "\xc3\xa9")},
    {"BytesAltosSinCodificar", "7", "dato=\xff\x80", almacenados,
     archivo_campo("dato=\xff\x80", "\xff\x80")},
    {"CeroDescodificado", "11", "dato=%00abc", almacenados, archivo_campo("dato=%00abc", "")},
    {"CeroEnElCuerpo", "7", std::string("da\0to=x", 7), almacenados, archivo_campo("da", "")},
    {"EscapeMalFormado", "9", "dato=%zz1", almacenados, archivo_campo("dato=%zz1", "?1")},
};

class GuardaCampo : public testing::TestWithParam<Caso> {};

TEST_P(GuardaCampo, PaginaArchivoYEstado) {
    prepara_datos(guarda_campo);
    comprueba(guarda_campo, GetParam(), pide_cuerpo(GetParam().longitud, GetParam().cuerpo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, GuardaCampo, testing::ValuesIn(casos), nombre_de_prueba);

TEST(GuardaCampo, CadaPeticionReemplazaElArchivoEntero) {
    prepara_datos(guarda_campo);
    // The result is dropped: this run is here to leave a 24-byte body behind, so that leftovers
    // would show after the 8-byte one.
    ejecuta(programa("guarda-campo"), pide_cuerpo("24", "dato=una+primera+y+larga"));
    comprueba(guarda_campo, {"", "7", "", almacenados, archivo_campo("dato=dos", "dos")},
              pide_cuerpo("8", "dato=dos"));
}

} // namespace
