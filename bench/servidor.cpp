#include "servidor.h"

#include "archivos.h"
#include "comun.h"
#include "corrida.h"
#include "lanza.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The prefix of the glibc set's programs and floors in cgi-bin, beside the
// musl ones under their own names.
constexpr char prefijo_glibc[] = "glibc-";

// A server running behind the runner.
struct Servidor {
    std::string nombre; // in the messages
    std::string titulo; // in the heading of the table
    int puerto = 0;
    pid_t lanzador = -1;
    std::string registro; // what the runner and the server said
};

// --- The server's life ---------------------------------------------------------

std::string necesario(const char *nombre) {
    std::string ruta = busca_en_path(nombre, "/usr/sbin:/sbin");
    if (ruta.empty()) {
        muere("--server needs %s (Debian packages lighttpd, nginx, fcgiwrap and wrk)", nombre);
    }
    return ruta;
}

// What the servers serve, in dir: the programs that are built and both
// floors of each set under cgi-bin (the glibc ones with their prefix), and
// every row's page as a static file of the same size.
void prepara_sitio(const std::string &dir, const std::vector<Fila> &filas, const Opciones &op) {
    crea_directorio(dir + "/cgi-bin");
    crea_directorio(dir + "/estatico");
    std::vector<std::pair<const Conjunto *, std::string>> conjuntos = {{&op.principal(), ""}};
    if (op.al_lado() != nullptr) {
        conjuntos.emplace_back(op.al_lado(), prefijo_glibc);
    }
    for (const auto &[c, prefijo] : conjuntos) {
        std::vector<std::string> nombres(std::begin(programas_todos), std::end(programas_todos));
        nombres.insert(nombres.end(),
                       {nombre_suelo(Suelo::arranque), nombre_suelo(Suelo::almacen)});
        for (const std::string &n : nombres) {
            std::string ruta = dir + "/cgi-bin/" + prefijo + n;
            unlink(ruta.c_str());
            if (es_ejecutable(c->ruta(n.c_str())) &&
                symlink(c->ruta(n.c_str()).c_str(), ruta.c_str()) != 0) {
                muere("cannot link %s", ruta.c_str());
            }
        }
    }
    for (std::size_t k = 0; k < filas.size(); ++k) {
        escribe_archivo(dir + "/estatico/" + std::to_string(k) + ".html", filas[k].pagina);
    }
}

// Starts the server through the runner, with the arguments mas, and waits
// for its report that the server answers; dies, showing what it said, when
// it ends first.
Servidor arranca(const Opciones &op, const std::string &sitio, const std::string &nombre,
                 const std::string &titulo, const std::vector<std::string> &mas) {
    Servidor s;
    s.nombre = nombre;
    s.titulo = titulo;
    std::string run = op.temporal + "/servidor/run-" + nombre;
    s.registro = run + ".log";
    // A data directory of the servers' own, which the runner makes for the
    // user it runs the programs as: it takes none that another user owns.
    std::string datos = op.temporal + "/servidor/datos";
    Orden o;
    o.args = {op.lanzador,  "--server",         nombre,  "--port", "0",      "--root", sitio,
              "--programs", sitio + "/cgi-bin", "--run", run,      "--data", datos};
    o.args.insert(o.args.end(), mas.begin(), mas.end());
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    // Should the benchmark end however it ends, the runner stops its server.
    s.lanzador = lanza_con_registro(o, s.registro, [] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    for (;;) {
        std::string dicho = lee_registro(s.registro);
        std::size_t p = dicho.rfind("port=", 0) == 0 ? 0 : dicho.find("\nport=");
        if (p != std::string::npos && dicho.find("\n\n", p) != std::string::npos) {
            s.puerto = std::atoi(dicho.c_str() + dicho.find('=', p) + 1);
            return s;
        }
        int st = 0;
        if (waitpid(s.lanzador, &st, WNOHANG) == s.lanzador) {
            muere("%s did not start:\n%s", nombre.c_str(), dicho.c_str());
        }
        usleep(20000);
    }
}

void para(Servidor &s) {
    kill(s.lanzador, SIGTERM);
    if (espera(s.lanzador, 60) != 0) {
        muere("%s did not stop as asked:\n%s", s.nombre.c_str(), lee_registro(s.registro).c_str());
    }
}

// --- Requests -------------------------------------------------------------------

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

// The body of an answer, after its header; false when it is not a 200.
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

// --- Load -----------------------------------------------------------------------

struct Carga {
    double por_segundo = 0;
    long peticiones = 0;
    long fallidas = 0; // answers with a status of 400 or more
    std::string fallo; // what went wrong, or ""
};

const char *hilos(const Opciones &op) {
    return op.rapido ? "1" : "2";
}

// Enough at once for the 16 children of an fcgiwrap; each queues at a single
// one.
const char *conexiones(const Opciones &op) {
    return op.rapido ? "2" : "16";
}

Carga carga(const std::string &wrk, const Opciones &op, int puerto, const std::string &url,
            const std::string &guion) {
    Orden o;
    std::string duracion = std::to_string(static_cast<int>(std::max(1.0, op.duracion))) + "s";
    o.args = {wrk, "-t", hilos(op), "-c", conexiones(op), "-d", duracion, "--timeout", "2s"};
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
    if (c.peticiones <= 0 || c.fallidas > 0) {
        c.fallo = "wrk on " + url + ": " + std::to_string(c.peticiones) + " requests, " +
                  std::to_string(c.fallidas) + " not answered with success:\n" + salida;
    }
    return c;
}

// --- Rows -----------------------------------------------------------------------

// What the rows measured behind one server share.
struct Banco {
    const Opciones &op;
    const Servidor &s;
    std::string wrk;
    std::string guiones; // the load scripts
    bool glibc;          // the glibc set is served beside, under its prefix
    int rondas;          // wrk runs of each program and floor, in turn
    int pares;           // single requests to the program and its floor in turn
};

// A program or floor of a row, by URL.
struct Destino {
    std::string url;
    bool suelo;
};

// One request to each, checked whole, so that the load below is known to be
// served by the program and not by an error page; "" or what failed.
std::string comprueba(const Banco &b, const Caso &c, const std::vector<Destino> &destinos) {
    std::string metodo = c.post ? "POST" : "GET";
    for (const Destino &d : destinos) {
        std::string cuerpo;
        bool bien = respuesta_buena(pide(b.s.puerto, metodo, d.url, c.cuerpo), &cuerpo);
        bien = bien && (d.suelo ? cuerpo.empty()
                                : termina_en(cuerpo, "</html>\n") &&
                                      cuerpo.find(c.exito) != std::string::npos);
        if (!bien) {
            return d.url + " did not answer as it should through " + b.s.nombre;
        }
    }
    return "";
}

// The median over single requests to a and b in turn, one at a time, of the
// ratio of their latencies: the pairs of the direct runs, through the server.
// It moves far less with the machine's other load than the wrk figures do.
double latencia(const Banco &b, const Caso &c, const std::string &a, const std::string &d,
                std::string *fallo) {
    std::string metodo = c.post ? "POST" : "GET";
    std::string cuerpo;
    std::vector<double> r;
    for (int i = 0; i < b.pares; ++i) {
        std::int64_t t0 = ahora_ns();
        bool bien = respuesta_buena(pide(b.s.puerto, metodo, a, c.cuerpo), &cuerpo);
        std::int64_t t1 = ahora_ns();
        bien = respuesta_buena(pide(b.s.puerto, metodo, d, c.cuerpo), &cuerpo) && bien;
        std::int64_t t2 = ahora_ns();
        if (!bien) {
            *fallo = a + " or " + d + " failed a request through " + b.s.nombre;
            return 0;
        }
        r.push_back(static_cast<double>(t1 - t0) / static_cast<double>(t2 - t1));
    }
    return mediana(r);
}

// Measures the row's request through the server and prints its line; returns
// what failed, or "" when nothing did.
std::string mide_fila(const Banco &b, const Fila &f, std::size_t k) {
    const Opciones &op = b.op;
    const Caso &c = *f.caso;
    const char *suelo = nombre_suelo(c.suelo);
    std::string consulta = c.query.empty() ? "" : "?" + c.query;
    std::vector<Destino> d = {{std::string("/cgi-bin/") + c.programa + consulta, false},
                              {std::string("/cgi-bin/") + suelo + consulta, true}};
    bool glibc = b.glibc && f.hay_otro;
    if (glibc) {
        d.push_back({std::string("/cgi-bin/") + prefijo_glibc + c.programa + consulta, false});
        d.push_back({std::string("/cgi-bin/") + prefijo_glibc + suelo + consulta, true});
    }
    std::string estatico = "/estatico/" + std::to_string(k) + ".html";
    std::string guion;
    if (c.post) {
        guion = b.guiones + "/post-" + std::to_string(k) + ".lua";
        escribe_archivo(guion,
                        "wrk.method = \"POST\"\n"
                        "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
                        "wrk.body = [==[" +
                            c.cuerpo + "]==]\n");
    }
    std::string fallo = comprueba(b, c, d);
    std::string cuerpo;
    if (fallo.empty() &&
        (!respuesta_buena(pide(b.s.puerto, "GET", estatico, ""), &cuerpo) || cuerpo != f.pagina)) {
        fallo = "the static file was not served whole through " + b.s.nombre;
    }
    double lat = fallo.empty() ? latencia(b, c, d[0].url, d[1].url, &fallo) : 0;
    if (!fallo.empty()) {
        return fallo;
    }
    // Every program and floor of the row in each round, as in the direct
    // runs, so that a slow moment of the machine hits all of a round; every
    // other round backwards, so that a drift favours none.
    std::vector<std::vector<double>> t(d.size());
    std::vector<double> razon, razon_glibc, razon_libc;
    for (int i = 0; i < b.rondas; ++i) {
        std::vector<double> r(d.size());
        for (std::size_t n = 0; n < d.size(); ++n) {
            std::size_t j = i % 2 == 0 ? n : d.size() - 1 - n;
            Carga a = carga(b.wrk, op, b.s.puerto, d[j].url, guion);
            if (!a.fallo.empty()) {
                return a.fallo;
            }
            r[j] = a.por_segundo;
            t[j].push_back(r[j]);
        }
        razon.push_back(r[0] / r[1]);
        if (glibc) {
            razon_glibc.push_back(r[2] / r[3]);
            razon_libc.push_back(r[0] / r[2]);
        }
    }
    Carga e = carga(b.wrk, op, b.s.puerto, estatico, "");
    if (!e.fallo.empty()) {
        return e.fallo;
    }
    std::printf("| %s | %s | %.0f | %s | %.0f | %.3f | %.3f |", c.programa, c.peticion,
                mediana(t[0]), suelo, mediana(t[1]), mediana(razon), lat);
    if (glibc) {
        std::printf(" %.0f | %.0f | %.3f | %.3f |", mediana(t[2]), mediana(t[3]),
                    mediana(razon_glibc), mediana(razon_libc));
    } else if (b.glibc) {
        std::printf(" not built | | | |");
    }
    std::printf(" %zu | %.0f |", f.pagina.size(), e.por_segundo);
    if (!op.rapido) {
        std::printf(" %s |", mediana(razon) >= 0.95 ? "yes" : "no");
    }
    std::printf("\n");
    std::fflush(stdout);
    return "";
}

// The quick run keeps the server part working, and no more: one request for
// each floor, the first typical one.
bool en_la_rapida(const std::vector<Fila> &filas, std::size_t k) {
    const Caso &c = *filas[k].caso;
    if (std::strcmp(c.peticion, "typical") != 0) {
        return false;
    }
    for (std::size_t i = 0; i < k; ++i) {
        const Caso &antes = *filas[i].caso;
        if (antes.suelo == c.suelo && std::strcmp(antes.peticion, "typical") == 0) {
            return false;
        }
    }
    return true;
}

// The table of the requests through a running server, which it stops.
void mide_tras(Servidor &s, const std::vector<Fila> &filas, const Opciones &op,
               const std::string &wrk, const std::string &guiones) {
    bool glibc = op.al_lado() != nullptr;
    Banco b{
        op, s, wrk, guiones, glibc, op.rapido ? 1 : 4, op.rapido ? 8 : std::max(20, op.pares / 2)};
    const char *libc = op.principal().nombre;
    std::printf("## Behind %s, loaded with wrk on loopback\n\n", s.titulo.c_str());
    std::printf(
        "wrk with %s thread%s and %s connections for %d s per run; %d round%s of the %s program, "
        "its floor%s in turn (backwards every other round), requests per second and the ratios "
        "as medians over the rounds; one run on a static file that holds the program's page. "
        "The paired latency ratio is the median over %d single requests to the %s program and "
        "its floor in turn, one at a time (the wrk goal of 0.95 is a latency ratio of "
        "1.053).%s\n\n",
        hilos(op), op.rapido ? "" : "s", conexiones(op),
        static_cast<int>(std::max(1.0, op.duracion)), b.rondas, b.rondas == 1 ? "" : "s", libc,
        glibc ? ", the glibc program and its floor" : "", b.pares, libc,
        geteuid() == 0 ? " The programs run as www-data." : "");
    std::printf("| program | request | program req/s | floor CGI | floor req/s | ratio "
                "| latency ratio, paired |%s static file B | static req/s |%s\n",
                glibc ? " glibc req/s | glibc floor req/s | glibc ratio | musl/glibc |" : "",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|%s---:|---:|%s\n",
                glibc ? "---:|---:|---:|---:|" : "", op.rapido ? "" : "---|");
    std::string fallo;
    for (std::size_t k = 0; k < filas.size() && fallo.empty(); ++k) {
        const Fila &f = filas[k];
        const Caso &c = *f.caso;
        if (op.rapido && !en_la_rapida(filas, k)) {
            continue;
        }
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | |%s | |%s\n", c.programa, c.peticion,
                        nombre_suelo(c.suelo), glibc ? " | | | |" : "", op.rapido ? "" : " |");
            continue;
        }
        fallo = mide_fila(b, f, k);
    }
    para(s);
    if (!fallo.empty()) {
        muere("%s\n%s's log:\n%s", fallo.c_str(), s.nombre.c_str(),
              lee_registro(s.registro).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op) {
    necesario("lighttpd");
    necesario("nginx");
    necesario("fcgiwrap");
    std::string wrk = necesario("wrk");
    if (op.lanzador.empty()) {
        muere("--server needs --runner");
    }
    std::string sitio = op.temporal + "/servidor/www";
    std::string guiones = op.temporal + "/servidor";
    prepara_sitio(sitio, filas, op);
    Servidor s = arranca(op, sitio, "lighttpd", "lighttpd (mod_cgi)", {});
    mide_tras(s, filas, op, wrk, guiones);
    // Debian's fcgiwrap service starts one child, which runs one program at
    // a time; 16 is what the deploying guide suggests.
    for (int hijos : {1, 16}) {
        s = arranca(op, sitio, "nginx",
                    "nginx and fcgiwrap with " + std::to_string(hijos) +
                        (hijos == 1 ? " child" : " children"),
                    {"--children", std::to_string(hijos)});
        mide_tras(s, filas, op, wrk, guiones);
    }
}
