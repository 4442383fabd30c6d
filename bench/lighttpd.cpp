/*
 * Fills in a Servidor for lighttpd: port and log are set before configura receives it, and -D
 * keeps the started server in the foreground.
 */
#include "servidor.h"

Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const Sitio &sitio) {
    Servidor s;
    s.nombre = "lighttpd";
    s.titulo = "lighttpd (mod_cgi)";
    s.puerto = puerto_libre();
    std::string dir = directorio_del_usuario(sitio, "lighttpd");
    s.registro = dir + "/error.log";
    s.registros = {s.registro};
    std::string conf = dir + "/lighttpd.conf";
    configura(op.configura_lighttpd, s, sitio, {}, conf);
    arranca_escucha(s, {lighttpd, "-D", "-f", conf}, dir + "/lighttpd.out");
    return s;
}
