#include "almacen.h"

namespace {

const std::string invocacion = "<p>Error en la invocacion: revise el formulario.</p>";
const std::string almacenados = "<p>Datos almacenados.</p>";

// The data file for a body as received and its two decoded values.
std::string guardado(const std::string &cuerpo, const std::string &valor1,
                     const std::string &valor2) {
    return "***************\nDatos codificados\n***************\n" + cuerpo +
           "\n\n\n***************\nDatos descodificados\n***************\n"
           "data1: " +
           valor1 + "\ndata2: " + valor2 + "\n";
}

std::string longitud(const std::string &cuerpo) {
    return std::to_string(cuerpo.size());
}

const std::string v80 = std::string(80, 'x');
const std::string maximo = "campo=" + v80 + "&otro1=" + v80; // 173 characters
const std::string a30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) {
        s += "%41";
    }
    return s;
}();
const std::string largo = "campo=" + std::string(81, 'y') + "&otro1=z";

const Caso casos[] = {
    {"SinLongitud", std::nullopt, "campo=a&otro1=b", invocacion, std::nullopt},
    {"LongitudNegativa", "-1", "campo=a&otro1=b", invocacion, std::nullopt},
    {"LongitudSobreElLimite", "174", maximo + "x", invocacion, std::nullopt},
    {"LongitudNoNumerica", "x15", "campo=a&otro1=b", invocacion, std::nullopt},
    {"Ejemplo", "29", "nombr=Ana+Mar%C3%ADa&edad1=33", almacenados,
     "***************\nDatos codificados\n***************\nnombr=Ana+Mar%C3%ADa&edad1=33\n\n\n"
     "***************\nDatos descodificados\n***************\n"
     "data1: Ana Mar\xc3\xad"
     "a\ndata2: 33\n"},
    {"LimiteExacto", "173", maximo, almacenados, guardado(maximo, v80, v80)},
    {"VariosAmpersand", "17", "campo=a&&&otro1=b", almacenados,
     guardado("campo=a&&&otro1=b", "a", "b")},
    {"AmpersandAlPrincipio", "17", "&&campo=a&otro1=b", almacenados,
     guardado("&&campo=a&otro1=b", "a", "b")},
    {"TercerCampo", "22", "campo=a&otro1=b&tres=c", almacenados,
     guardado("campo=a&otro1=b&tres=c", "a", "b")},
    {"CamposCortos", "8", "campo&ab", almacenados, guardado("campo&ab", "", "")},
    {"NombresCualesquiera", "15", "xxxxx=a&yyyyy=b", almacenados,
     guardado("xxxxx=a&yyyyy=b", "a", "b")},
    {"SaltoDeLineaAlFinal", "16", "campo=a&otro1=b\n", almacenados,
     guardado("campo=a&otro1=b\n", "a", "b\n")},
    {"BytesMasAlla", "15", "campo=a&otro1=bEXTRA", almacenados,
     guardado("campo=a&otro1=b", "a", "b")},
    {"CeroDescodificado", "19", "campo=a%00z&otro1=b", almacenados,
     guardado("campo=a%00z&otro1=b", "a", "b")},
    {"CeroEnElCuerpo", "19", std::string("campo=a&otro1=b\0zz", 18) + "z", almacenados,
     guardado("campo=a&otro1=b", "a", "b")},
    {"OchentaTrasDescodificar", longitud("campo=" + a30 + "&otro1=b"), "campo=" + a30 + "&otro1=b",
     almacenados, guardado("campo=" + a30 + "&otro1=b", std::string(30, 'A'), "b")},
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
    comprueba(guarda_dos_campos, GetParam(), peticion(GetParam().longitud, GetParam().cuerpo));
}

INSTANTIATE_TEST_SUITE_P(Tabla, GuardaDosCampos, testing::ValuesIn(casos), nombre_de_caso);

} // namespace
