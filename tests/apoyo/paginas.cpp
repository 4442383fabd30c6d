/*
 * Assembles the exact bytes the tests expect from the constants in the header and the values of a
 * case. Nothing is escaped or decoded here, so callers pass text in its final form.
 */
#include "paginas.h"

std::string pagina(const Programa &p, const std::string &parrafo) {
    // The header is chosen by comparing text: only the program's own storage error paragraph
    // selects the 503 one.
    const std::string &cabecera =
        parrafo == p.almacenamiento ? encabezado_no_disponible : encabezado;
    return cabecera + p.cabeza + parrafo + pie_de_pagina;
}

namespace {

// Constants, not strings built at start-up: the tables of the tests call
// the routines below while they are initialized.
constexpr char codificados[] = "***************\nDatos codificados\n***************\n";
// With the newline added after the body, these two leave two blank lines before the second banner.
constexpr char descodificados[] = "\n\n***************\nDatos descodificados\n***************\n";

} // namespace

std::string archivo_campo(const std::string &cuerpo, const std::string &valor) {
    return codificados + cuerpo + "\n" + descodificados + valor + "\n";
}

std::string archivo_dos_campos(const std::string &cuerpo, const std::string &valor1,
                               const std::string &valor2) {
    return codificados + cuerpo + "\n" + descodificados + "data1: " + valor1 + "\n" +
           "data2: " + valor2 + "\n";
}

std::string pagina_producto(const std::string &pieza) {
    return cabeza_producto + pieza + pie_de_pagina;
}

// The product comes as text because it may not fit in a long long: 9223372036854775807 by 2 gives
// 18446744073709551614.
std::string producto(long long m, long long n, const std::string &p) {
    return "<h3>El producto de " + std::to_string(m) + " y " + std::to_string(n) + " es " + p +
           ".</h3>";
}

std::string pagina_puerto(const std::string &puerto, const std::string &consulta) {
    return cabeza_puerto + "<p>Puerto:    " + puerto + "</p>\n" + "<p>Datos GET: " + consulta +
           "</p>\n" + pie_de_pagina;
}

std::string parrafo_volcado(std::size_t i, const std::string &texto) {
    return "<p>" + std::to_string(i) + ": " + texto + "</p>\n";
}

std::string pagina_volcado(const std::string &argumentos, const std::string &entorno,
                           const std::string &bloque) {
    // The block goes between the <pre> that entrada_volcado opens and the </pre> that starts
    // cola_volcado.
    return cabeza_volcado + argumentos + entorno_volcado + entorno + entrada_volcado + bloque +
           cola_volcado;
}
