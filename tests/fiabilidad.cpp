/*
 * Holds the table of store requests with their expected results, and derives from an entry its
 * request, file path, temporary name pattern and page. Entries point to the shared Programa
 * objects for names and page heads, while the expected contents and paragraphs are spelled out
 * here.
 */
#include "fiabilidad.h"

#include <algorithm>

// The form stores decode, so %3Cb%3E becomes <b> and y+z becomes "y z"; guarda_crudo keeps the
// body unchanged.
const std::vector<Almacenamiento> almacenamientos = {
    {&guarda_campo, "dato=x%3Cb%3E",
     "***************\nDatos codificados\n***************\ndato=x%3Cb%3E\n\n\n"
     "***************\nDatos descodificados\n***************\nx<b>\n",
     "<p>Datos almacenados.</p>", "<p>No ha sido posible almacenar los datos.</p>", 0, true},
    {&guarda_dos_campos, "campo=x&otro1=y+z",
     "***************\nDatos codificados\n***************\ncampo=x&otro1=y+z\n\n\n"
     "***************\nDatos descodificados\n***************\ndata1: x\ndata2: y z\n",
     "<p>Datos almacenados.</p>", "<p>No ha sido posible almacenar los datos.</p>", 0, true},
    {&guarda_crudo, "a=1&b=%3C", "a=1&b=%3C", "<p>Datos escritos correctamente.</p>\n",
     "<p>Error de escritura de datos.</p>\n", 1, false},
};

Peticion pide(const Almacenamiento &a) {
    return peticion(std::to_string(a.cuerpo.size()), a.cuerpo);
}

std::string sin_guiones(std::string nombre) {
    std::erase(nombre, '-');
    return nombre;
}

std::string ruta_de(const Almacenamiento &a) {
    return datos() + "/" + a.programa->archivo;
}

std::regex temporal_de(const Almacenamiento &a) {
    std::string nombre = a.programa->archivo;
    std::string escapado;
    for (char c : nombre) {
        // An unescaped dot would match any character. datos3.txt becomes datos3\.txt, and the full
        // pattern fits a name like datos3.txt.a1B2c3. Only dots are escaped, which is enough for
        // the file names in the table.
        if (c == '.') {
            escapado += '\\';
        }
        escapado += c;
    }
    return std::regex(escapado + "\\.[A-Za-z0-9]{6}");
}

std::string pagina(const Almacenamiento &a, const std::string &parrafo) {
    return a.programa->cabeza + parrafo + "</body>\n</html>\n";
}
