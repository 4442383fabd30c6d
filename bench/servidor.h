// Behind a web server: the programs and their floors served over loopback,
// checked request by request, then loaded with wrk. Each server is started by
// a routine of its own (arranca_lighttpd, arranca_nginx); the measuring does
// not depend on which server it is.
#pragma once

#include "arranque.h"
#include "corrida.h"
#include "opciones.h"
#include "sitio.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct Servidor {
    std::string nombre; // in the messages
    std::string titulo; // in the heading of the table
    int puerto = 0;
    std::string registro; // its error log
    // Every log that may tell why a request failed: the error log, and
    // whatever else the server and its helpers write.
    std::vector<std::string> registros;
    // The process groups it runs in, each led by a process this one
    // started, in the order they were started.
    std::vector<pid_t> grupos;
};

// A port of loopback that nothing listens on.
int puerto_libre();

// Starts a server's process in a process group of its own, its standard
// output and error in salida, running antes in the child first (as
// lanza_con_registro's en_hijo). The group is stopped by para, or when this
// process exits, however it exits.
pid_t lanza_servidor(const Orden &o, const std::string &salida,
                     const std::function<void()> &antes = nullptr);

// Waits until the server accepts connections on its port; dies, showing
// salida (its last process's standard output and error) and its log, when
// that process exits or the server does not answer within 10 seconds.
void espera_servidor(Servidor &s, const std::string &salida);

// Stops every group of the server, the last started first.
void para(Servidor &s);

// Writes to conf what the project's configuration generator prints for s's
// port and log, the site's static files and programs, the arguments mas
// and, when the site has one, its user; dies when the generator fails.
void configura(const std::string &generador, const Servidor &s, const Sitio &sitio,
               const std::vector<std::string> &mas, const std::string &conf);

// Starts the server's process that listens (the command args), its output
// in salida, and waits until it accepts connections.
void arranca_escucha(Servidor &s, const std::vector<std::string> &args, const std::string &salida);

// The project's lighttpd configuration (op.configura_lighttpd) for the site.
Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const Sitio &sitio);

// The project's nginx configuration (op.configura_nginx) for the site, with
// an fcgiwrap of hijos children on a socket of its own.
Servidor arranca_nginx(const std::string &nginx, const std::string &fcgiwrap, const Opciones &op,
                       const Sitio &sitio, int hijos);

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op);
