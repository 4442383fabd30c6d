#include "fiabilidad.h"

namespace {

// The text as a regular expression that matches it alone.
std::string literal(const std::string &texto) {
    std::string e;
    for (char c : texto) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            e += '\\';
        }
        e += c;
    }
    return e;
}

} // namespace

std::regex temporal_de(const Almacenamiento &a) {
    return std::regex(literal(a.programa->archivo) + "\\.([A-Za-z0-9]{6}|nuevo)|" +
                      literal(datos()) + "/#[0-9]+>?\\(deleted\\)|, \"\\.\", .*O_TMPFILE");
}

std::regex nombre_temporal_de(const Almacenamiento &a) {
    return std::regex(literal(a.programa->archivo) + "\\.([A-Za-z0-9]{6}|nuevo)");
}
