// The requests: for each program a typical one and its largest accepted one,
// the floor it is measured against, and how its page shows that it did its
// work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The header every program and floor starts its answer with.
inline constexpr char cabecera[] = "Content-Type:text/html\n\n";
inline constexpr std::size_t largo_cabecera = sizeof cabecera - 1;

enum class Suelo { arranque, almacen };

// The floor's executable: the same name among the floors and in the
// servers' cgi-bin.
inline const char *nombre_suelo(Suelo s) {
    return s == Suelo::almacen ? "suelo-almacen" : "suelo";
}

struct Caso {
    const char *programa;
    const char *peticion; // which request, for the table
    bool post;
    std::string query;
    std::string cuerpo;
    Suelo suelo;
    const char *exito; // text the page holds when the program did its work
    bool lee_cuerpo;   // CONTENT_LENGTH is set
};

std::vector<Caso> casos();

inline constexpr const char *programas_todos[] = {"guarda-campo", "guarda-dos-campos",
                                                  "guarda-crudo", "calcula-producto",
                                                  "puerto-y-get", "volcado-peticion"};

// The data directory that entorno_cgi names to the programs, as a server's
// configuration names it (FORMULARIOS_DATOS).
void fija_datos_cgi(const std::string &dir);

// The environment a web server gives a CGI program for the request.
std::vector<std::string> entorno_cgi(const Caso &c, const std::string &ruta);

// The same for a body of largo bytes given apart from the case, as
// CONTENT_LENGTH when the case reads one.
std::vector<std::string> entorno_cgi(const Caso &c, const std::string &ruta, std::uint64_t largo);
