/*
 * Sets up, runs and judges one request to a store program. prepara_datos must come before
 * comprueba, since a case with no expected file is compared with the previous content it wrote.
 * pide_cuerpo builds the request, comprueba runs it and compares every visible result, and the
 * last functions cut a failure line apart or give the path and pages of an entry.
 */
#include "almacen.h"

#include <algorithm>
#include <filesystem>

Peticion pide_cuerpo(const std::optional<std::string> &longitud, const std::string &cuerpo) {
    Peticion p;
    p.entorno = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
                 "CONTENT_TYPE=application/x-www-form-urlencoded", variable_datos()};
    if (longitud) {
        // The length is free text, not derived from the body, so a case can declare one that
        // disagrees with it.
        p.entorno.push_back("CONTENT_LENGTH=" + *longitud);
    }
    p.entrada = cuerpo;
    return p;
}

void prepara_datos(const Programa &p) {
    namespace fs = std::filesystem;
    fs::remove_all(datos());
    fs::create_directories(datos());
    // Set explicitly because the umask may have narrowed the mode create_directories gave.
    fs::permissions(datos(), fs::perms::all);
    escribe_archivo(datos() + "/" + p.archivo, previo);
}

std::vector<std::string> archivos_de_datos() {
    std::vector<std::string> nombres;
    for (const auto &e : std::filesystem::directory_iterator(datos())) {
        nombres.push_back(e.path().filename().string());
    }
    // A directory is iterated in no specified order, so sorting makes the comparison stable.
    std::sort(nombres.begin(), nombres.end());
    return nombres;
}

void comprueba(const Programa &p, const Caso &c, const Peticion &pet) {
    Resultado r = ejecuta(programa(p.nombre), pet);
    EXPECT_EQ(r.pagina, pagina(p, c.parrafo));
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.estado, c.estado);
    EXPECT_EQ(lee_archivo(datos() + "/" + p.archivo), c.archivo.value_or(previo));
    EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{p.archivo}) << "no temporary file left";
    EXPECT_EQ(r.leido, consumido(pet)) << "the declared body, and not a byte more";
}

const std::vector<Almacenamiento> almacenamientos = {
    {&guarda_campo, "dato=x%3Cb%3E", archivo_campo("dato=x%3Cb%3E", "x<b>"), 0},
    {&guarda_dos_campos, "campo=x&otro1=y+z", archivo_dos_campos("campo=x&otro1=y+z", "x", "y z"),
     0},
    {&guarda_crudo, "a=1&b=%3C", "a=1&b=%3C", 1},
};

Peticion pide(const Almacenamiento &a) {
    return pide_cuerpo(std::to_string(a.cuerpo.size()), a.cuerpo);
}

namespace {

// Where the step begins in a line "<program>: <file>: <step>: <reason>\n",
// or npos when errores is not one such line.
std::size_t inicio_del_paso(const std::string &errores) {
    // The first newline must also be the last character, which rules out empty, unterminated and
    // multi-line text.
    if (errores.empty() || errores.back() != '\n' || errores.find('\n') != errores.size() - 1) {
        return std::string::npos;
    }
    std::size_t programa = errores.find(": ");
    std::size_t archivo =
        programa == std::string::npos ? programa : errores.find(": ", programa + 2);
    // A third separator is required, between step and reason. In "guarda-campo: /data/datos3.txt:
    // fsync: Input/output error\n" the first two are at 12 and 30, so the step begins at 32.
    if (archivo == std::string::npos || errores.find(": ", archivo + 2) == std::string::npos) {
        return std::string::npos;
    }
    return archivo + 2;
}

} // namespace

std::string linea_de_fallo(const std::string &errores) {
    std::size_t paso = inicio_del_paso(errores);
    return paso == std::string::npos ? errores : errores.substr(0, paso);
}

std::string paso_y_razon(const std::string &errores) {
    std::size_t paso = inicio_del_paso(errores);
    // The extra 1 drops the final newline, which inicio_del_paso has already made sure is there.
    return paso == std::string::npos ? errores : errores.substr(paso, errores.size() - paso - 1);
}

std::string ruta_de(const Almacenamiento &a) {
    return datos() + "/" + a.programa->archivo;
}

std::string pagina_de_exito(const Almacenamiento &a) {
    return pagina(*a.programa, a.programa->exito);
}

std::string pagina_de_fallo(const Almacenamiento &a) {
    return pagina(*a.programa, a.programa->almacenamiento);
}
