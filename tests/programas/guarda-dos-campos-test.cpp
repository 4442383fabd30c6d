/*
 * Checks how the guarda-dos-campos program splits a body at its ampersands into two values, and
 * which bodies it refuses. Every row of the table goes through the same steps: prepara_datos, a
 * request built by pide_cuerpo, and comprueba with the expected paragraph and record. The strings
 * above the table sit on either side of the limits for the whole body and for one value.
 */
#include "almacen.h"

namespace {

const std::string &invocacion = guarda_dos_campos.invocacion;
const std::string &almacenados = guarda_dos_campos.exito;

// Counts bytes, as a declared length does, for rows whose body is too long to count by hand.
std::string longitud(const std::string &cuerpo) {
    return std::to_string(cuerpo.size());
}

const std::string v80 = std::string(80, 'x');
// Two names of six characters with their "=", two values of 80 and one ampersand: 6 + 80 + 1 + 6 +
// 80. One byte more is refused.
const std::string maximo = "campo=" + v80 + "&otro1=" + v80; // 173 characters
// Thirty escapes take 90 characters but decode to 30 letters "A", so a row with this value passes
// only if the limit of 80 is applied after decoding.
const std::string a30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) {
        s += "%41";
    }
    return s;
}();
// 95 bytes in all, well under 173, so the refusal can only come from the first value, which is one
// character over 80.
const std::string largo = "campo=" + std::string(81, 'y') + "&otro1=z";

// Runs of ampersands count as one and leading ones are skipped, yet the record keeps the body as
// sent. A third field adds no value. Without a second field the form is refused, which is why a
// length of 0 fails here. Bodies holding a zero byte need an explicit size, or the string would
// end there.
const Caso casos[] = {
    {"SinLongitud", std::nullopt, "campo=a&otro1=b", invocacion, std::nullopt},
    {"LongitudNegativa", "-1", "campo=a&otro1=b", invocacion, std::nullopt},
    {"LongitudSobreElLimite", "174", maximo + "x", invocacion, std::nullopt},
    {"LongitudNoNumerica", "x15", "campo=a&otro1=b", invocacion, std::nullopt},
    {"Ejemplo", "29", "nombr=Ana+Mar%C3%ADa&edad1=33", almacenados,
     archivo_dos_campos("nombr=Ana+Mar%C3%ADa&edad1=33", "Ana María", "33")},
    {"LimiteExacto", "173", maximo, almacenados, archivo_dos_campos(maximo, v80, v80)},
    {"VariosAmpersand", "17", "campo=a&&&otro1=b", almacenados,
     archivo_dos_campos("campo=a&&&otro1=b", "a", "b")},
    {"AmpersandAlPrincipio", "17", "&&campo=a&otro1=b", almacenados,
     archivo_dos_campos("&&campo=a&otro1=b", "a", "b")},
    {"TercerCampo", "22", "campo=a&otro1=b&tres=c", almacenados,
     archivo_dos_campos("campo=a&otro1=b&tres=c", "a", "b")},
    {"CamposCortos", "8", "campo&ab", almacenados, archivo_dos_campos("campo&ab", "", "")},
    {"NombresCualesquiera", "15", "xxxxx=a&yyyyy=b", almacenados,
     archivo_dos_campos("xxxxx=a&yyyyy=b", "a", "b")},
    {"SaltoDeLineaAlFinal", "16", "campo=a&otro1=b\n", almacenados,
     archivo_dos_campos("campo=a&otro1=b\n", "a", "b\n")},
    {"BytesMasAlla", "15", "campo=a&otro1=bEXTRA", almacenados,
     archivo_dos_campos("campo=a&otro1=b", "a", "b")},
    {"CeroDescodificado", "19", "campo=a%00z&otro1=b", almacenados,
     archivo_dos_campos("campo=a%00z&otro1=b", "a", "b")},
    {"CeroEnElCuerpo", "19", std::string("campo=a&otro1=b\0zz", 18) + "z", almacenados,
     archivo_dos_campos("campo=a&otro1=b", "a", "b")},
    {"OchentaTrasDescodificar", longitud("campo=" + a30 + "&otro1=b"), "campo=" + a30 + "&otro1=b",
     almacenados, archivo_dos_campos("campo=" + a30 + "&otro1=b", std::string(30, 'A'), "b")},
    {"ValorDeMasDeOchenta", longitud(largo), largo, invocacion, std::nullopt},
    {"CuerpoVacio", "0", "campo=a&otro1=b", invocacion, std::nullopt},
    {"SinCuerpo", "15", "", invocacion, std::nullopt},
    {"CuerpoMasCortoQueLoDeclarado", "20", "campo=a&otro1=b", invocacion, std::nullopt},
    {"SinAmpersand", "7", "campo=a", invocacion, std::nullopt},
    {"AmpersandSoloAlFinal", "9", "campo=a&&", invocacion, std::nullopt},
    {"AmpersandSoloAlPrincipio", "8", "&campo=a", invocacion, std::nullopt},
    {"SaltoDeLineaEnElPrimerCampo", "14", "campo=a\n&otro1", invocacion, std::nullopt},
};

class GuardaDosCampos : public testing::TestWithParam<Caso> {};

TEST_P(GuardaDosCampos, PaginaArchivoYEstado) {
    prepara_datos(guarda_dos_campos);
    comprueba(guarda_dos_campos, GetParam(), pide_cuerpo(GetParam().longitud, GetParam().cuerpo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, GuardaDosCampos, testing::ValuesIn(casos), nombre_de_prueba);

} // namespace
