#include "servidor.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const std::string &dir,
                          const std::string &www) {
    Servidor s;
    s.nombre = "lighttpd";
    s.titulo = "lighttpd (mod_cgi)";
    s.puerto = puerto_libre();
    s.registro = dir + "/error.log";
    std::string conf = dir + "/lighttpd.conf";
    Orden g;
    g.args = {op.configura,     "--port", std::to_string(s.puerto),
              "--root",         www,      "--programs",
              www + "/cgi-bin", "--log",  s.registro};
    g.entorno = {"PATH=/usr/bin:/bin"};
    g.prepara();
    pid_t generador = lanza_con_registro(g, conf);
    if (espera(generador, 30) != 0) {
        muere("%s failed:\n%s", op.configura.c_str(), lee_archivo(conf).c_str());
    }
    Orden o;
    o.args = {lighttpd, "-D", "-f", conf};
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    std::string salida = dir + "/lighttpd.out";
    s.pid = lanza_con_registro(o, salida);
    espera_servidor(s, salida);
    return s;
}
