#include "servidor.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

// fcgiwrap on a socket in dir, which its user may write, as the project's
// tests and scripts/serve start it: with a clean environment, since it hands
// its own on to every program, and as the site's user.
void arranca_fcgiwrap(Servidor &s, const std::string &fcgiwrap, const Sitio &sitio,
                      const std::string &dir, const std::string &socket, int hijos) {
    Orden o;
    o.args = {fcgiwrap, "-f", "-c", std::to_string(hijos), "-s", "unix:" + socket};
    o.entorno = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    o.prepara();
    std::string salida = dir + "/fcgiwrap.log";
    unlink(socket.c_str());
    pid_t pid = lanza_servidor(o, salida, como_usuario(sitio));
    s.grupos.push_back(pid);
    std::int64_t limite = ahora_ns() + 10000000000LL;
    while (!existe(socket)) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid || ahora_ns() > limite) {
            muere("fcgiwrap did not start:\n%s", lee_registro(salida).c_str());
        }
        usleep(20000);
    }
}

} // namespace

Servidor arranca_nginx(const std::string &nginx, const std::string &fcgiwrap, const Opciones &op,
                       const Sitio &sitio, int hijos) {
    Servidor s;
    s.nombre = "nginx";
    s.titulo =
        "nginx and fcgiwrap with " + std::to_string(hijos) + (hijos == 1 ? " child" : " children");
    s.puerto = puerto_libre();
    std::string dir = directorio_del_usuario(sitio, "nginx-" + std::to_string(hijos));
    s.registro = dir + "/error.log";
    std::string socket = dir + "/fcgiwrap.sock";
    arranca_fcgiwrap(s, fcgiwrap, sitio, dir, socket, hijos);
    std::string conf = dir + "/nginx.conf";
    configura(op.configura_nginx, s, sitio, {"--socket", socket, "--run", dir}, conf);
    // -e: the log nginx writes to before it has read the configuration. A
    // second log takes what nginx says of each request it refuses, which it
    // says at a level below the configuration's.
    std::string detalle = dir + "/info.log";
    s.registros = {s.registro, detalle, dir + "/fcgiwrap.log"};
    arranca_escucha(
        s,
        {nginx, "-e", s.registro, "-c", conf, "-g", "daemon off; error_log " + detalle + " info;"},
        dir + "/nginx.out");
    return s;
}
