// Behind a web server: the programs and their floors served over loopback,
// checked request by request, then loaded with wrk. The server is started by
// a routine of its own (arranca_lighttpd); the measuring does not depend on
// which server it is.
#pragma once

#include "arranque.h"
#include "opciones.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct Servidor {
    std::string nombre; // in the messages
    std::string titulo; // in the heading of the table
    pid_t pid = -1;
    int puerto = 0;
    std::string registro; // its error log
};

// A port of loopback that nothing listens on.
int puerto_libre();

// Waits until the server accepts connections on its port; dies, showing
// salida (its standard output and error) and its log, when it exits or
// does not within 10 seconds.
void espera_servidor(Servidor &s, const std::string &salida);

void para(Servidor &s);

// The project's lighttpd configuration (op.configura) in dir, serving the
// static files of www and the programs of www/cgi-bin under /cgi-bin/.
Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const std::string &dir,
                          const std::string &www);

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op);
