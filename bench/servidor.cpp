#include "servidor.h"

#include "archivos.h"
#include "comun.h"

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
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// --- Server processes -----------------------------------------------------------

// The groups of the servers running now, stopped at exit and on a signal
// that ends the benchmark (Ctrl-C reaches only the benchmark's own group):
// a server left running would hold its port and, for fcgiwrap, its
// children. A fixed array, which a signal handler may read.
pid_t vivos[8];
int cuantos_vivos = 0;

void detiene_grupo(pid_t grupo, double segundos) {
    kill(-grupo, SIGTERM);
    espera(grupo, segundos);
    // What is left of it: nginx's workers, fcgiwrap's children, a program
    // still running.
    kill(-grupo, SIGKILL);
    int n = 0;
    for (int i = 0; i < cuantos_vivos; ++i) {
        if (vivos[i] != grupo) {
            vivos[n++] = vivos[i];
        }
    }
    cuantos_vivos = n;
}

void detiene_vivos() {
    while (cuantos_vivos > 0) {
        detiene_grupo(vivos[cuantos_vivos - 1], 2);
    }
}

extern "C" void al_recibir(int senal) {
    for (int i = 0; i < cuantos_vivos; ++i) {
        kill(-vivos[i], SIGKILL);
    }
    signal(senal, SIG_DFL);
    raise(senal);
}

void registra(pid_t grupo) {
    static bool instalado = false;
    if (!instalado) {
        std::atexit(detiene_vivos);
        for (int senal : {SIGINT, SIGTERM, SIGHUP}) {
            signal(senal, al_recibir);
        }
        instalado = true;
    }
    if (cuantos_vivos == static_cast<int>(sizeof vivos / sizeof vivos[0])) {
        kill(-grupo, SIGKILL);
        muere("more servers at once than the benchmark keeps track of");
    }
    vivos[cuantos_vivos++] = grupo;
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
    std::string www;     // what the server serves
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
    escribe_archivo(b.www + estatico, f.pagina);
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
               const std::string &wrk, const Sitio &sitio) {
    bool glibc = op.al_lado() != nullptr;
    Banco b{op,
            s,
            wrk,
            sitio.dir,
            sitio.www,
            glibc,
            op.rapido ? 1 : 4,
            op.rapido ? 8 : std::max(20, op.pares / 2)};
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
        sitio.usuario.empty() ? "" : " The programs run as www-data.");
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
        std::string registros;
        for (const std::string &r : s.registros) {
            registros += "\n" + r + ":\n" + lee_registro(r);
        }
        muere("%s\n%s's logs:%s", fallo.c_str(), s.nombre.c_str(), registros.c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

std::string necesario(const char *nombre) {
    std::string ruta = busca_en_path(nombre, "/usr/sbin:/sbin");
    if (ruta.empty()) {
        muere("--server needs %s (Debian packages lighttpd, nginx, fcgiwrap and wrk)", nombre);
    }
    return ruta;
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

pid_t lanza_servidor(const Orden &o, const std::string &salida,
                     const std::function<void()> &antes) {
    pid_t pid = lanza_con_registro(o, salida, [&antes] {
        setpgid(0, 0);
        if (antes) {
            antes();
        }
        // Should this process be killed outright, the kernel stops the
        // server too, unless it changes its user itself (lighttpd does),
        // which clears this.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    // Set here as well, so that the group exists before kill is sent to it,
    // whichever runs first.
    setpgid(pid, pid);
    registra(pid);
    return pid;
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
        if (waitpid(s.grupos.back(), &st, WNOHANG) == s.grupos.back() || ahora_ns() > limite) {
            muere("%s did not start:\n%s%s", s.nombre.c_str(), lee_registro(salida).c_str(),
                  lee_registro(s.registro).c_str());
        }
        usleep(20000);
    }
}

void para(Servidor &s) {
    for (auto g = s.grupos.rbegin(); g != s.grupos.rend(); ++g) {
        detiene_grupo(*g, 10);
    }
    s.grupos.clear();
}

void configura(const std::string &generador, const Servidor &s, const Sitio &sitio,
               const std::vector<std::string> &mas, const std::string &conf) {
    Orden g;
    g.args = {generador, "--port",     std::to_string(s.puerto), "--root",
              sitio.www, "--programs", sitio.www + "/cgi-bin",   "--log",
              s.registro};
    g.args.insert(g.args.end(), mas.begin(), mas.end());
    if (!sitio.usuario.empty()) {
        g.args.insert(g.args.end(), {"--user", sitio.usuario});
    }
    g.entorno = {"PATH=/usr/bin:/bin"};
    g.prepara();
    pid_t pid = lanza_con_registro(g, conf);
    if (espera(pid, 30) != 0) {
        muere("%s failed:\n%s", generador.c_str(), lee_archivo(conf).c_str());
    }
}

void arranca_escucha(Servidor &s, const std::vector<std::string> &args, const std::string &salida) {
    Orden o;
    o.args = args;
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    s.grupos.push_back(lanza_servidor(o, salida));
    espera_servidor(s, salida);
}

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op) {
    std::string lighttpd = necesario("lighttpd");
    std::string nginx = necesario("nginx");
    std::string fcgiwrap = necesario("fcgiwrap");
    std::string wrk = necesario("wrk");
    if (op.configura_lighttpd.empty() || op.configura_nginx.empty()) {
        muere("--server needs --lighttpd-config and --nginx-config");
    }
    Sitio sitio = prepara_sitio(op);
    Servidor s = arranca_lighttpd(lighttpd, op, sitio);
    mide_tras(s, filas, op, wrk, sitio);
    // Debian's fcgiwrap service starts one child, which runs one program at
    // a time; 16 is what the deploying guide suggests.
    for (int hijos : {1, 16}) {
        s = arranca_nginx(nginx, fcgiwrap, op, sitio, hijos);
        mide_tras(s, filas, op, wrk, sitio);
    }
}
