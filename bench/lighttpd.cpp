#include "servidor.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const Sitio &sitio) {
    Servidor s;
    s.nombre = "lighttpd";
    s.titulo = "lighttpd (mod_cgi)";
    s.puerto = puerto_libre();
    std::string dir = directorio_del_usuario(sitio, "lighttpd");
    s.registro = dir + "/error.log";
    std::string conf = dir + "/lighttpd.conf";
    Orden g;
    g.args = {op.configura_lighttpd,
              "--port",
              std::to_string(s.puerto),
              "--root",
              sitio.www,
              "--programs",
              sitio.www + "/cgi-bin",
              "--log",
              s.registro};
    if (!sitio.usuario.empty()) {
        g.args.insert(g.args.end(), {"--user", sitio.usuario});
    }
    g.entorno = {"PATH=/usr/bin:/bin"};
    g.prepara();
    pid_t generador = lanza_con_registro(g, conf);
    if (espera(generador, 30) != 0) {
        muere("%s failed:\n%s", op.configura_lighttpd.c_str(), lee_archivo(conf).c_str());
    }
    Orden o;
    o.args = {lighttpd, "-D", "-f", conf};
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    std::string salida = dir + "/lighttpd.out";
    s.grupos.push_back(lanza_servidor(o, salida));
    espera_servidor(s, salida);
    return s;
}
