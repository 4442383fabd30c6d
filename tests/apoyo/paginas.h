// The pages and data files the programs write, piece by piece, as bytes:
// the one place the tests take them from. A page here is the whole of a
// program's standard output, its header ("Content-Type:text/html" and the
// empty line) included. Every piece is written out by hand, never built
// with the programs' own routines, so that a page that changes fails here.
// paginas.py beside it holds the same pieces for the Python suites: a
// change to a page is made in both.
//
// The constants are inline, so that the tables of the tests can copy them
// while they are initialized.
#pragma once

#include <cstddef>
#include <string>

// The header every page starts with, and all that a HEAD gets.
inline const std::string encabezado = "Content-Type:text/html\n\n";

// The header of a store's storage error page: the status, then the same
// header as every other page.
inline const std::string encabezado_no_disponible =
    "Status: 503 Service Unavailable\n" + encabezado;

inline const std::string pie_de_pagina = "</body>\n</html>\n";

// --- The store programs ---------------------------------------------------

// A store program: its data file, the head of its page and its three
// paragraphs, each written exactly as the program writes it.
struct Programa {
    std::string nombre;         // the executable
    std::string archivo;        // its data file, in the data directory
    std::string cabeza;         // its page from the header's end up to the paragraph
    std::string exito;          // the data stored
    std::string invocacion;     // the request is not the form
    std::string almacenamiento; // the data file could not be written
};

// The two form stores put the heading before <body>: their pages have always
// had that byte order, and the tests hold them to it.
inline const std::string cabeza_almacen = "<html>\n<head>\n<title>Almacen de datos</title>\n"
                                          "</head>\n<h1>Almacen de datos</h1>\n<body>\n";

inline const Programa guarda_campo{
    .nombre = "guarda-campo",
    .archivo = "datos3.txt",
    .cabeza = "<!DOCTYPE html>\n" + cabeza_almacen,
    .exito = "<p>Datos almacenados.</p>",
    .invocacion = "<p>Error en la invocacion: revise el formulario.</p>",
    .almacenamiento = "<p>No ha sido posible almacenar los datos.</p>",
};

// The same paragraphs as guarda-campo's, on a page without the doctype.
inline const Programa guarda_dos_campos{
    .nombre = "guarda-dos-campos",
    .archivo = "datos5.txt",
    .cabeza = cabeza_almacen,
    .exito = guarda_campo.exito,
    .invocacion = guarda_campo.invocacion,
    .almacenamiento = guarda_campo.almacenamiento,
};

inline const Programa guarda_crudo{
    .nombre = "guarda-crudo",
    .archivo = "datos_alumno.txt",
    .cabeza = "<html>\n<head>\n<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
              "</head>\n<body>\n",
    .exito = "<p>Datos escritos correctamente.</p>\n",
    .invocacion = "<p>Error en formulario.</p>",
    .almacenamiento = "<p>Error de escritura de datos.</p>\n",
};

// The page of a run of p that ends with the paragraph, header included: the
// storage error's carries the status 503.
std::string pagina(const Programa &p, const std::string &parrafo);

// datos3.txt after guarda-campo stored this body, as read, and its decoded
// value.
std::string archivo_campo(const std::string &cuerpo, const std::string &valor);

// datos5.txt after guarda-dos-campos stored this body and its two values.
std::string archivo_dos_campos(const std::string &cuerpo, const std::string &valor1,
                               const std::string &valor2);

// (guarda-crudo's data file holds the body as read, nothing added.)

// --- The query-string pages -----------------------------------------------

inline const std::string cabeza_producto =
    encabezado + "<!DOCTYPE html>\n<html>\n<head>\n<title>Resultado de la multiplicacion</title>\n"
                 "</head>\n<body>\n<h1>Resultado de la multiplicacion:</h1>\n";

// The product page around its one piece.
std::string pagina_producto(const std::string &pieza);

// The piece of the product of m and n, p written out in decimal.
std::string producto(long long m, long long n, const std::string &p);

inline const std::string error_numerico = "<p>Error: los datos deben ser numericos.</p>";
inline const std::string sin_consulta =
    "<p>Error pasando datos desde el formulario al prog. CGI</p>";

inline const std::string cabeza_puerto =
    encabezado +
    "<!DOCTYPE html>\n<html>\n<head>\n<meta charset='UTF-8'>\n<title>CGI en c</title>\n"
    "</head>\n<body>\n<h1>Página Web generada por CGI y programa en c</h1>\n";

// The port and query page; both values given already escaped.
std::string pagina_puerto(const std::string &puerto, const std::string &consulta);

// --- The request dump -----------------------------------------------------

inline const std::string cabeza_volcado =
    encabezado + "<!DOCTYPE html>\n<html>\n<head>\n<meta charset='UTF-8'>"
                 "<title>Información de argumentos y entorno</title>\n</head>\n<body>\n"
                 "<h1>Argumentos:</h1>\n";
inline const std::string entorno_volcado = "<h1>Variables de entorno:</h1>\n";
inline const std::string entrada_volcado = "<h1>Entrada estándar:</h1>\n<pre>\n";
inline const std::string cola_volcado = "</pre>\n" + pie_de_pagina;

// The paragraph of entry i of a listing, its text given already escaped.
std::string parrafo_volcado(std::size_t i, const std::string &texto);

// The dump page of the paragraphs of each listing and of the content of the
// preformatted block, all given already escaped.
std::string pagina_volcado(const std::string &argumentos, const std::string &entorno,
                           const std::string &bloque);
