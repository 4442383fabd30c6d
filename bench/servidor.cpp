#include "servidor.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int conecta(int puerto) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(puerto));
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        return s;
    }
    if (s >= 0) {
        close(s);
    }
    return -1;
}

// One request over loopback; returns the whole response, or "" on failure.
std::string pide(int puerto, const std::string &metodo, const std::string &url,
                 const std::string &cuerpo) {
    int s = conecta(puerto);
    if (s < 0) {
        return "";
    }
    timeval t{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    std::string p = metodo + " " + url + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (metodo == "POST") {
        p += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
             std::to_string(cuerpo.size()) + "\r\n";
    }
    p += "\r\n" + cuerpo;
    std::size_t enviado = 0;
    while (enviado < p.size()) {
        ssize_t n = send(s, p.data() + enviado, p.size() - enviado, MSG_NOSIGNAL);
        if (n <= 0) {
            close(s);
            return "";
        }
        enviado += static_cast<std::size_t>(n);
    }
    std::string r;
    char b[4096];
    ssize_t n = 0;
    while ((n = recv(s, b, sizeof b, 0)) > 0 && r.size() < (1u << 20)) {
        r.append(b, static_cast<std::size_t>(n));
    }
    close(s);
    return r;
}

struct Carga {
    double por_segundo = 0;
    long peticiones = 0;
    long fallidas = 0; // non-2xx answers
    std::string errores;
};

Carga carga(const std::string &wrk, const Opciones &op, int puerto, const std::string &url,
            const std::string &guion) {
    Orden o;
    std::string duracion = std::to_string(static_cast<int>(std::max(1.0, op.duracion))) + "s";
    o.args = {wrk,  "-t",     op.rapido ? "1" : "2", "-c", op.rapido ? "2" : "8",
              "-d", duracion, "--timeout",           "2s"};
    if (!guion.empty()) {
        o.args.push_back("-s");
        o.args.push_back(guion);
    }
    o.args.push_back("http://127.0.0.1:" + std::to_string(puerto) + url);
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    std::string registro = op.temporal + "/wrk.log";
    pid_t pid = lanza_con_registro(o, registro);
    int estado = espera(pid, op.duracion + 30);
    std::string salida = lee_archivo(registro);
    if (estado != 0) {
        muere("wrk failed on %s (status %d):\n%s", url.c_str(), estado, salida.c_str());
    }
    Carga c;
    std::size_t p = salida.find("Requests/sec:");
    if (p != std::string::npos) {
        c.por_segundo = std::atof(salida.c_str() + p + 13);
    }
    p = salida.find(" requests in ");
    if (p != std::string::npos) {
        std::size_t i = salida.rfind('\n', p);
        c.peticiones = std::atol(salida.c_str() + (i == std::string::npos ? 0 : i + 1));
    }
    p = salida.find("Non-2xx or 3xx responses:");
    if (p != std::string::npos) {
        c.fallidas = std::atol(salida.c_str() + p + 25);
    }
    p = salida.find("Socket errors:");
    if (p != std::string::npos) {
        c.errores = salida.substr(p + 15, salida.find('\n', p) - p - 15);
    }
    if (c.peticiones <= 0 || c.fallidas > 0) {
        muere("wrk on %s: %ld requests, %ld not answered with success:\n%s", url.c_str(),
              c.peticiones, c.fallidas, salida.c_str());
    }
    return c;
}

// The body of an answer, after its header; "" when it is not a 200.
bool respuesta_buena(const std::string &r, std::string *cuerpo) {
    if (r.compare(0, 12, "HTTP/1.0 200") != 0 && r.compare(0, 12, "HTTP/1.1 200") != 0) {
        return false;
    }
    std::size_t p = r.find("\r\n\r\n");
    if (p == std::string::npos) {
        return false;
    }
    *cuerpo = r.substr(p + 4);
    return true;
}

// What the rows measured behind one server share.
struct Banco {
    const Opciones &op;
    const Servidor &s;
    std::string wrk;
    std::string dir; // the load scripts
    std::string www; // what the server serves
    int rondas;      // wrk runs of program and floor, back to back
    int pares;       // single requests to program and floor in turn
};

// The programs that are built and both floors, under www/cgi-bin.
void sirve_programas(const Opciones &op, const std::string &www) {
    crea_directorio(www + "/cgi-bin");
    crea_directorio(www + "/estatico");
    auto enlaza = [&](const std::string &destino, const std::string &nombre) {
        std::string ruta = www + "/cgi-bin/" + nombre;
        unlink(ruta.c_str());
        if (symlink(destino.c_str(), ruta.c_str()) != 0) {
            muere("cannot link %s", ruta.c_str());
        }
    };
    for (const char *p : programas_todos) {
        if (es_ejecutable(op.programas + "/" + p)) {
            enlaza(op.programas + "/" + p, p);
        }
    }
    for (Suelo suelo : {Suelo::arranque, Suelo::almacen}) {
        enlaza(op.suelos + "/" + nombre_suelo(suelo), nombre_suelo(suelo));
    }
}

// Measures the row's request through the server and prints its line; returns
// what failed, or "" when nothing did.
std::string mide_fila(const Banco &b, const Fila &f, std::size_t k) {
    const Opciones &op = b.op;
    const Servidor &s = b.s;
    const Caso &c = *f.caso;
    const char *suelo = nombre_suelo(c.suelo);
    std::string metodo = c.post ? "POST" : "GET";
    std::string consulta = c.query.empty() ? "" : "?" + c.query;
    std::string url = std::string("/cgi-bin/") + c.programa + consulta;
    std::string url_suelo = std::string("/cgi-bin/") + suelo + consulta;
    std::string estatico = "/estatico/" + std::to_string(k) + ".html";
    escribe_archivo(b.www + estatico, f.pagina);
    std::string guion;
    if (c.post) {
        guion = b.dir + "/post-" + std::to_string(k) + ".lua";
        escribe_archivo(guion,
                        "wrk.method = \"POST\"\n"
                        "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
                        "wrk.body = [==[" +
                            c.cuerpo + "]==]\n");
    }
    // One request of each first, checked whole, so that the load below is
    // known to be served by the program and not by an error page.
    std::string cuerpo;
    if (!respuesta_buena(pide(s.puerto, metodo, url, c.cuerpo), &cuerpo) ||
        !termina_en(cuerpo, "</html>\n") || cuerpo.find(c.exito) == std::string::npos) {
        return std::string(c.programa) + " did not answer as it should through " + s.nombre;
    }
    if (!respuesta_buena(pide(s.puerto, metodo, url_suelo, c.cuerpo), &cuerpo) || !cuerpo.empty()) {
        return std::string("the floor ") + suelo + " did not answer as it should through " +
               s.nombre;
    }
    if (!respuesta_buena(pide(s.puerto, "GET", estatico, ""), &cuerpo) || cuerpo != f.pagina) {
        return "the static file was not served whole";
    }
    // One request at a time, program and floor alternately: the pairs of
    // the direct runs, through the server. Their ratio moves far less
    // with the machine's other load than the wrk figures do.
    std::vector<double> latencias;
    for (int i = 0; i < b.pares; ++i) {
        std::int64_t t0 = ahora_ns();
        bool a = respuesta_buena(pide(s.puerto, metodo, url, c.cuerpo), &cuerpo);
        std::int64_t t1 = ahora_ns();
        bool d = respuesta_buena(pide(s.puerto, metodo, url_suelo, c.cuerpo), &cuerpo);
        std::int64_t t2 = ahora_ns();
        if (!a || !d) {
            return std::string(c.programa) + " or its floor failed a request through " + s.nombre;
        }
        latencias.push_back(static_cast<double>(t1 - t0) / static_cast<double>(t2 - t1));
    }
    // Program and floor back to back in each round, as in the pairs of
    // the direct runs, so that a slow moment of the machine hits both;
    // every other round the floor goes first, so that a drift does not
    // favour either.
    std::vector<double> rp, rs, razones;
    for (int i = 0; i < b.rondas; ++i) {
        double p = 0, q = 0;
        if (i % 2 == 0) {
            p = carga(b.wrk, op, s.puerto, url, guion).por_segundo;
            q = carga(b.wrk, op, s.puerto, url_suelo, guion).por_segundo;
        } else {
            q = carga(b.wrk, op, s.puerto, url_suelo, guion).por_segundo;
            p = carga(b.wrk, op, s.puerto, url, guion).por_segundo;
        }
        rp.push_back(p);
        rs.push_back(q);
        razones.push_back(p / q);
    }
    double estatico_por_segundo = carga(b.wrk, op, s.puerto, estatico, "").por_segundo;
    double razon = mediana(razones);
    std::printf("| %s | %s | %.0f | %s | %.0f | %.3f | %.3f | %zu | %.0f |", c.programa, c.peticion,
                mediana(rp), suelo, mediana(rs), razon, mediana(latencias), f.pagina.size(),
                estatico_por_segundo);
    if (!op.rapido) {
        std::printf(" %s |", razon >= 0.95 ? "yes" : "no");
    }
    std::printf("\n");
    std::fflush(stdout);
    return "";
}

// The table of the requests through a running server, which it stops.
void mide_tras(Servidor &s, const std::vector<Fila> &filas, const Opciones &op,
               const std::string &wrk, const std::string &dir, const std::string &www) {
    Banco b{op, s, wrk, dir, www, op.rapido ? 1 : 8, op.rapido ? 8 : std::max(20, op.pares / 2)};
    std::printf("## Behind %s, loaded with wrk on loopback\n\n", s.titulo.c_str());
    std::printf(
        "wrk with %s threads and %s connections for %d s per run; %d round%s of the program and "
        "its floor back to back (the floor first in every other round), requests per second and "
        "the ratio as medians over the rounds; one run on a static file that holds the program's "
        "page. The paired latency ratio is the median over %d single requests to the program and "
        "the floor in turn, one at a time (the wrk goal of 0.95 is a latency ratio of 1.053).\n\n",
        op.rapido ? "1" : "2", op.rapido ? "2" : "8", static_cast<int>(std::max(1.0, op.duracion)),
        b.rondas, b.rondas == 1 ? "" : "s", b.pares);
    std::printf("| program | request | program req/s | floor CGI | floor req/s | ratio "
                "| latency ratio, paired | static file B | static req/s |%s\n",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|%s\n", op.rapido ? "" : "---|");
    std::string fallo;
    for (std::size_t k = 0; k < filas.size() && fallo.empty(); ++k) {
        const Fila &f = filas[k];
        const Caso &c = *f.caso;
        if (op.rapido && std::strcmp(c.peticion, "typical") != 0) {
            continue; // the quick run only keeps the server part working
        }
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | | | |%s\n", c.programa, c.peticion,
                        nombre_suelo(c.suelo), op.rapido ? "" : " |");
            continue;
        }
        fallo = mide_fila(b, f, k);
    }
    para(s);
    if (!fallo.empty()) {
        muere("%s; %s's log:\n%s", fallo.c_str(), s.nombre.c_str(),
              lee_registro(s.registro).c_str());
    }
    std::printf("\n");
}

} // namespace

int puerto_libre() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
        muere("no free port on loopback");
    }
    close(s);
    return ntohs(a.sin_port);
}

void espera_servidor(Servidor &s, const std::string &salida) {
    std::int64_t limite = ahora_ns() + 10000000000LL;
    for (;;) {
        int c = conecta(s.puerto);
        if (c >= 0) {
            close(c);
            return;
        }
        int st = 0;
        if (waitpid(s.pid, &st, WNOHANG) == s.pid || ahora_ns() > limite) {
            kill(s.pid, SIGKILL);
            muere("%s did not start:\n%s%s", s.nombre.c_str(), lee_registro(salida).c_str(),
                  lee_registro(s.registro).c_str());
        }
        usleep(20000);
    }
}

void para(Servidor &s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        if (espera(s.pid, 10) < 0) {
            std::fprintf(stderr, "banco: %s had to be killed\n", s.nombre.c_str());
        }
        s.pid = -1;
    }
}

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op) {
    std::string lighttpd = busca_en_path("lighttpd", "/usr/sbin:/sbin");
    std::string wrk = busca_en_path("wrk");
    if (lighttpd.empty() || wrk.empty()) {
        muere("--server needs lighttpd and wrk (Debian packages lighttpd and wrk)");
    }
    if (op.configura.empty()) {
        muere("--server needs --lighttpd-config");
    }
    std::string dir = op.temporal + "/servidor";
    std::string www = dir + "/www";
    sirve_programas(op, www);
    Servidor s = arranca_lighttpd(lighttpd, op, dir, www);
    mide_tras(s, filas, op, wrk, dir, www);
}
