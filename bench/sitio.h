// What the servers serve: a directory of static files with the programs and
// floors of the sets under its cgi-bin, and the user they run the programs
// as.
#pragma once

#include "opciones.h"

#include <functional>
#include <string>
#include <sys/types.h>

struct Sitio {
    std::string dir; // configurations, logs and runtime files, one directory per server
    std::string www; // the static files; the programs under www/cgi-bin
    // The user the servers run the programs as: www-data when this runs as
    // root and that user can reach the programs and the data directory (a
    // server will not, or should not, run them as root); otherwise "",
    // this process's own user, which needs no configuration at all.
    std::string usuario;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The prefix of the glibc set's programs and floors in cgi-bin, beside the
// musl ones under their own names.
inline constexpr char prefijo_glibc[] = "glibc-";

// Lays out the site in op.temporal/servidor; as root, gives the data
// directory to the user the programs run as.
Sitio prepara_sitio(const Opciones &op);

// Makes a directory of the site's that its user must write (a server's
// runtime files, fcgiwrap's socket).
std::string directorio_del_usuario(const Sitio &s, const std::string &nombre);

// For lanza's en_hijo: the child becomes the site's user, when it has one.
std::function<void()> como_usuario(const Sitio &s);
