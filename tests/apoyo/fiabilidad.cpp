#include "fiabilidad.h"

std::regex temporal_de(const Almacenamiento &a) {
    std::string nombre = a.programa->archivo;
    std::string escapado;
    for (char c : nombre) {
        if (c == '.') {
            escapado += '\\';
        }
        escapado += c;
    }
    return std::regex(escapado + "\\.[A-Za-z0-9]{6}");
}
