// banco: measures the CGI programs against the cost of starting a process.
//
// Each program runs on a typical request and on its largest accepted one,
// alternately with its floor (the start-up floor, or the store floor for the
// programs that store a form), each started directly with fork and exec the
// way a web server starts it. For every pair the wall time from fork to reap
// is taken, and the table shows the medians, the median of the pair ratios
// and the peak resident memory that wait4 reports. Instruction counts come
// from callgrind, which does not move with machine noise. A throughput run
// feeds volcado-peticion growing inputs beside cat, and --server puts
// everything behind lighttpd and loads it with wrk on loopback.
//
// Every run is checked (exit status, header, end of page, stored data), and
// any failure ends the benchmark with status 1: a figure for a program that
// did not do its work is worth nothing. No figure is compared with a
// threshold here; the goals are shown beside the figures for a reader.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char cabecera[] = "Content-Type:text/html\n\n";
const std::size_t largo_cabecera = sizeof cabecera - 1;

[[noreturn]] void muere(const char *formato, ...) {
    std::va_list args;
    va_start(args, formato);
    std::fputs("banco: ", stderr);
    std::vfprintf(stderr, formato, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(1);
}

std::int64_t ahora_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

double mediana(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

bool es_ejecutable(const std::string &ruta) {
    struct stat st {};
    return stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(ruta.c_str(), X_OK) == 0;
}

void crea_directorio(const std::string &ruta) {
    for (std::size_t i = 1; i <= ruta.size(); ++i) {
        if (i == ruta.size() || ruta[i] == '/') {
            std::string parte = ruta.substr(0, i);
            if (mkdir(parte.c_str(), 0755) != 0 && errno != EEXIST) {
                muere("cannot create %s: %s", parte.c_str(), std::strerror(errno));
            }
        }
    }
}

void escribe_archivo(const std::string &ruta, const std::string &contenido) {
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr || std::fwrite(contenido.data(), 1, contenido.size(), f) != contenido.size() ||
        std::fclose(f) != 0) {
        muere("cannot write %s", ruta.c_str());
    }
}

std::string lee_archivo(const std::string &ruta) {
    std::string s;
    std::FILE *f = std::fopen(ruta.c_str(), "rb");
    if (f == nullptr) {
        return s;
    }
    char b[4096];
    std::size_t n = 0;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) {
        s.append(b, n);
    }
    std::fclose(f);
    return s;
}

std::string busca_en_path(const std::string &nombre, const char *extra = nullptr) {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    if (extra != nullptr) {
        path += ':';
        path += extra;
    }
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find(':', i);
        if (j == std::string::npos) {
            j = path.size();
        }
        std::string ruta = path.substr(i, j - i) + "/" + nombre;
        if (j > i && es_ejecutable(ruta)) {
            return ruta;
        }
        i = j + 1;
    }
    return "";
}

bool termina_en(const std::string &s, const char *fin) {
    std::size_t n = std::strlen(fin);
    return s.size() >= n && s.compare(s.size() - n, n, fin) == 0;
}

// --- Starting a child -------------------------------------------------------

// What to start: the argument and environment vectors are laid out once, so
// that nothing is built between fork and reap.
struct Orden {
    std::vector<std::string> args;
    std::vector<std::string> entorno;
    std::string entrada; // file on standard input; empty: /dev/null
    std::vector<char *> argv;
    std::vector<char *> envp;

    void prepara() {
        argv.clear();
        envp.clear();
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (auto &e : entorno) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

struct Corrida {
    double ms = 0;
    long rss_kib = 0;
    long fallos = 0;        // page faults, minor and major
    int estado = -1;        // exit status, or 128 + signal
    std::string principio;  // the first bytes of standard output
    std::string final;      // its last bytes
    std::uint64_t bytes = 0; // how much it wrote
};

// Kept small on purpose: a forked child starts with a copy of this process's
// written pages, and they count in its peak resident memory until exec.
const std::size_t guardado_maximo = 65536;
char lectura[16384];

Corrida corre(Orden &o) {
    int entrada = open(o.entrada.empty() ? "/dev/null" : o.entrada.c_str(), O_RDONLY | O_CLOEXEC);
    if (entrada < 0) {
        muere("cannot open %s", o.entrada.c_str());
    }
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) {
        muere("pipe: %s", std::strerror(errno));
    }
    Corrida c;
    std::int64_t t0 = ahora_ns();
    pid_t pid = fork();
    if (pid < 0) {
        muere("fork: %s", std::strerror(errno));
    }
    if (pid == 0) {
        if (dup2(entrada, 0) < 0 || dup2(tubo[1], 1) < 0) {
            _exit(127);
        }
        execve(o.argv[0], o.argv.data(), o.envp.data());
        _exit(127);
    }
    close(tubo[1]);
    for (;;) {
        ssize_t n = read(tubo[0], lectura, sizeof lectura);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (c.principio.size() < guardado_maximo) {
            c.principio.append(lectura, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                              guardado_maximo - c.principio.size()));
        }
        c.bytes += static_cast<std::uint64_t>(n);
        std::size_t cola = std::min<std::size_t>(static_cast<std::size_t>(n), 64);
        c.final.append(lectura + n - static_cast<ssize_t>(cola), cola);
        if (c.final.size() > 64) {
            c.final.erase(0, c.final.size() - 64);
        }
    }
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0) {
        if (errno != EINTR) {
            muere("wait4: %s", std::strerror(errno));
        }
    }
    std::int64_t t1 = ahora_ns();
    close(tubo[0]);
    close(entrada);
    c.ms = static_cast<double>(t1 - t0) / 1e6;
    c.rss_kib = ru.ru_maxrss;
    c.fallos = ru.ru_minflt + ru.ru_majflt;
    c.estado = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
}

// Starts a child with its standard output and error in a file and returns its
// pid; for the servers and load generators.
pid_t lanza(Orden &o, const std::string &registro) {
    int salida = open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int entrada = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (salida < 0 || entrada < 0) {
        muere("cannot open %s", registro.c_str());
    }
    pid_t pid = fork();
    if (pid < 0) {
        muere("fork: %s", std::strerror(errno));
    }
    if (pid == 0) {
        if (dup2(entrada, 0) < 0 || dup2(salida, 1) < 0 || dup2(salida, 2) < 0) {
            _exit(127);
        }
        execve(o.argv[0], o.argv.data(), o.envp.data());
        _exit(127);
    }
    close(salida);
    close(entrada);
    return pid;
}

// Waits for pid at most segundos; kills it past that. Returns its exit status,
// or -1 when it had to be killed.
int espera(pid_t pid, double segundos) {
    std::int64_t limite = ahora_ns() + static_cast<std::int64_t>(segundos * 1e9);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (ahora_ns() > limite) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(10000);
    }
}

// The peak resident memory that a forked child reports when it exits right
// away: what it inherits from this process. Figures of the programs at or
// below it say nothing.
long ruido_memoria() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    return ru.ru_maxrss;
}

// --- The requests -------------------------------------------------------------

enum class Suelo { arranque, almacen };

struct Caso {
    const char *programa;
    const char *peticion; // which request, for the table
    bool post;
    std::string query;
    std::string cuerpo;
    Suelo suelo;
    const char *exito; // text the page holds when the program did its work
    bool lee_cuerpo;   // CONTENT_LENGTH is set
};

// A text of exactly n bytes made of copies of trozo.
std::string relleno(const std::string &principio, const std::string &trozo, std::size_t n) {
    std::string s = principio;
    while (s.size() < n) {
        s += trozo;
    }
    s.resize(n);
    return s;
}

std::vector<Caso> casos() {
    std::vector<Caso> v;
    // The largest bodies the store programs accept, with percent escapes and
    // plus signs so that the decoders do real work.
    std::string campo_max = relleno("dato=", "a%C3%B1o+", 85);
    std::string dos_max = relleno("campo=", "a%C3%B1o+", 86) + relleno("&otro1=", "d%C3%ADa+", 87);
    std::string crudo_max = relleno("nombre=", "Ana+Mar%C3%ADa&", 80);
    // A query string of 4 KiB, near what servers accept in a request line,
    // full of the characters a page must escape.
    std::string query_max = relleno("m=-9223372036854775808&n=9223372036854775807&", "q=a%C3%B1o+'x'&", 4096);
    std::string cuerpo_volcado = relleno("", "campo=a%C3%B1o&otro='x'+<b>\n", 4096);
    const char *guardado = "<p>Datos almacenados.</p>";
    v.push_back({"guarda-campo", "typical", true, "", "dato=Hola+mundo%21", Suelo::almacen, guardado, true});
    v.push_back({"guarda-campo", "largest (85 B)", true, "", campo_max, Suelo::almacen, guardado, true});
    v.push_back({"guarda-dos-campos", "typical", true, "", "campo=Hola&otro1=mundo", Suelo::almacen, guardado,
                 true});
    v.push_back({"guarda-dos-campos", "largest (173 B)", true, "", dos_max, Suelo::almacen, guardado, true});
    v.push_back({"guarda-crudo", "typical", true, "", "nombre=Ana&edad=20", Suelo::almacen,
                 "<p>Datos escritos correctamente.</p>", true});
    v.push_back({"guarda-crudo", "largest (80 B)", true, "", crudo_max, Suelo::almacen,
                 "<p>Datos escritos correctamente.</p>", true});
    v.push_back({"calcula-producto", "typical", false, "m=3&n=4", "", Suelo::arranque,
                 "<h3>El producto de 3 y 4 es 12.</h3>", false});
    v.push_back({"calcula-producto", "largest (4 KiB query)", false, query_max, "", Suelo::arranque,
                 "<h3>El producto de -9223372036854775808 y 9223372036854775807 es ", false});
    v.push_back({"puerto-y-get", "typical", false, "a=1&b=2", "", Suelo::arranque,
                 "<p>Datos GET: a=1&amp;b=2</p>", false});
    v.push_back({"puerto-y-get", "largest (4 KiB query)", false, query_max, "", Suelo::arranque,
                 "<p>Datos GET: m=-9223372036854775808&amp;n=", false});
    v.push_back({"volcado-peticion", "typical", false, "a=1&b=2", "", Suelo::arranque,
                 "QUERY_STRING=a=1&amp;b=2</p>", false});
    v.push_back({"volcado-peticion", "largest (4 KiB query and body)", true, query_max, cuerpo_volcado,
                 Suelo::arranque, "<pre>\ncampo=a%C3%B1o&amp;otro=&#39;x&#39;+&lt;b&gt;\n", true});
    return v;
}

const char *programas_todos[] = {"guarda-campo",     "guarda-dos-campos", "guarda-crudo",
                                 "calcula-producto", "puerto-y-get",      "volcado-peticion"};

// The environment a web server gives a CGI program for the request.
std::vector<std::string> entorno_cgi(const Caso &c, const std::string &ruta) {
    std::vector<std::string> e = {
        "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_SOFTWARE=banco",
        "SERVER_NAME=127.0.0.1",
        "SERVER_ADDR=127.0.0.1",
        "SERVER_PORT=8080",
        "SERVER_PROTOCOL=HTTP/1.1",
        std::string("REQUEST_METHOD=") + (c.post ? "POST" : "GET"),
        std::string("SCRIPT_NAME=/cgi-bin/") + c.programa,
        "SCRIPT_FILENAME=" + ruta,
        std::string("REQUEST_URI=/cgi-bin/") + c.programa + (c.query.empty() ? "" : "?" + c.query),
        "QUERY_STRING=" + c.query,
        "DOCUMENT_ROOT=/var/www",
        "REMOTE_ADDR=127.0.0.1",
        "REMOTE_PORT=40000",
        "HTTP_HOST=127.0.0.1:8080",
        "HTTP_USER_AGENT=banco",
        "HTTP_ACCEPT=*/*",
        "PATH=/usr/bin:/bin",
    };
    if (c.lee_cuerpo) {
        e.push_back("CONTENT_LENGTH=" + std::to_string(c.cuerpo.size()));
        e.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    }
    return e;
}

// --- Options ----------------------------------------------------------------

struct Opciones {
    std::string programas; // the six programs
    std::string suelos;    // suelo and suelo-almacen
    std::string datos;     // the data directory compiled into both
    std::string temporal;  // inputs, configurations, logs
    std::string configura; // the project's lighttpd configuration generator
    int pares = 200;
    bool rapido = false;
    bool servidor = false;
    bool instrucciones = true;
    double duracion = 1; // seconds of each wrk run
};

void uso() {
    std::fputs("usage: banco --programs DIR --floors DIR --data DIR --tmp DIR\n"
               "             [--quick] [--server] [--pairs N] [--duration S] [--no-instructions]\n"
               "             [--lighttpd-config SCRIPT]\n",
               stderr);
    std::exit(2);
}

Opciones lee_opciones(int argc, char **argv) {
    Opciones o;
    bool pares_dados = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto valor = [&]() -> std::string {
            if (i + 1 >= argc) {
                uso();
            }
            return argv[++i];
        };
        if (a == "--programs") {
            o.programas = valor();
        } else if (a == "--floors") {
            o.suelos = valor();
        } else if (a == "--data") {
            o.datos = valor();
        } else if (a == "--tmp") {
            o.temporal = valor();
        } else if (a == "--lighttpd-config") {
            o.configura = valor();
        } else if (a == "--quick") {
            o.rapido = true;
        } else if (a == "--server") {
            o.servidor = true;
        } else if (a == "--no-instructions") {
            o.instrucciones = false;
        } else if (a == "--pairs") {
            o.pares = std::atoi(valor().c_str());
            pares_dados = true;
        } else if (a == "--duration") {
            o.duracion = std::atof(valor().c_str());
        } else {
            uso();
        }
    }
    if (o.programas.empty() || o.suelos.empty() || o.datos.empty() || o.temporal.empty()) {
        uso();
    }
    if (o.rapido && !pares_dados) {
        o.pares = 8;
    }
    if (o.rapido) {
        o.duracion = std::min(o.duracion, 1.0);
    }
    if (o.pares < 1 || o.pares > 100000 || o.duracion <= 0 || o.duracion > 600) {
        muere("pairs must be 1 to 100000 and duration 0 to 600 seconds");
    }
    return o;
}

// --- Checks -----------------------------------------------------------------

void comprueba_programa(const Caso &c, const Corrida &r) {
    if (r.estado != 0) {
        muere("%s (%s) exited with status %d", c.programa, c.peticion, r.estado);
    }
    if (r.principio.compare(0, largo_cabecera, cabecera) != 0) {
        muere("%s (%s) did not start with the CGI header", c.programa, c.peticion);
    }
    if (!termina_en(r.final, "</html>\n")) {
        muere("%s (%s) did not end its page", c.programa, c.peticion);
    }
    if (r.principio.find(c.exito) == std::string::npos) {
        muere("%s (%s): the page lacks \"%s\"", c.programa, c.peticion, c.exito);
    }
}

void comprueba_suelo(const char *nombre, const Corrida &r) {
    if (r.estado != 0 || r.principio != cabecera) {
        muere("the floor %s failed (status %d): is the data directory writable?", nombre, r.estado);
    }
}

// --- Instruction counts -------------------------------------------------------

// Instructions of one run under callgrind, or -1 when it cannot count them.
long long instrucciones(const std::string &valgrind, Orden o, const Opciones &op) {
    if (valgrind.empty()) {
        return -1;
    }
    std::string salida = op.temporal + "/callgrind.out";
    unlink(salida.c_str());
    std::vector<std::string> args = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + salida, "-q"};
    args.insert(args.end(), o.args.begin(), o.args.end());
    o.args = args;
    o.prepara();
    Corrida r = corre(o);
    if (r.estado != 0) {
        muere("callgrind failed on %s (status %d)", args[4].c_str(), r.estado);
    }
    std::string datos = lee_archivo(salida);
    std::size_t p = datos.find("\nsummary:");
    if (p == std::string::npos) {
        muere("no summary in %s", salida.c_str());
    }
    return std::atoll(datos.c_str() + p + 9);
}

std::string cifra_instrucciones(long long n) {
    if (n < 0) {
        return "n/a";
    }
    char b[32];
    std::snprintf(b, sizeof b, "%lld", n);
    return b;
}

// --- Start-up against the floor ---------------------------------------------

struct Fila {
    const Caso *caso;
    bool construido = false;
    double ms = 0, ms_suelo = 0, razon = 0;
    long rss = 0, rss_suelo = 0;
    long fallos = 0, fallos_suelo = 0;
    long long ins = -1, ins_suelo = -1;
    std::string pagina; // the page body, for the static file of the same size
};

std::string suelo_de(const Caso &c, const Opciones &op) {
    return op.suelos + (c.suelo == Suelo::almacen ? "/suelo-almacen" : "/suelo");
}

std::vector<Fila> mide_arranque(const std::vector<Caso> &todos, const Opciones &op, const std::string &valgrind) {
    std::vector<Fila> filas;
    std::string entradas = op.temporal + "/entradas";
    crea_directorio(entradas);
    int calentamiento = op.rapido ? 2 : 10;
    for (std::size_t k = 0; k < todos.size(); ++k) {
        const Caso &c = todos[k];
        Fila f;
        f.caso = &c;
        std::string ruta = op.programas + "/" + c.programa;
        if (!es_ejecutable(ruta)) {
            filas.push_back(f);
            continue;
        }
        f.construido = true;
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        if (c.lee_cuerpo) {
            a.entrada = entradas + "/" + std::to_string(k);
            escribe_archivo(a.entrada, c.cuerpo);
        }
        a.prepara();
        Orden b = a;
        b.args = {suelo_de(c, op)};
        b.prepara();
        if (!es_ejecutable(b.args[0])) {
            muere("the floor %s is not built", b.args[0].c_str());
        }
        for (int i = 0; i < calentamiento; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (i == 0) {
                comprueba_programa(c, ra);
                comprueba_suelo(b.args[0].c_str(), rb);
                f.pagina = ra.principio.substr(largo_cabecera);
            }
        }
        std::vector<double> ta, tb, razones, ma, mb, fa, fb;
        for (int i = 0; i < op.pares; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || rb.estado != 0) {
                muere("%s (%s) failed during the runs", c.programa, c.peticion);
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            razones.push_back(ra.ms / rb.ms);
            ma.push_back(static_cast<double>(ra.rss_kib));
            mb.push_back(static_cast<double>(rb.rss_kib));
            fa.push_back(static_cast<double>(ra.fallos));
            fb.push_back(static_cast<double>(rb.fallos));
        }
        f.ms = mediana(ta);
        f.ms_suelo = mediana(tb);
        f.razon = mediana(razones);
        // The resident pages of a program's image depend on which of them the
        // page cache holds at the time, so one run can read high or low.
        f.rss = static_cast<long>(mediana(ma));
        f.rss_suelo = static_cast<long>(mediana(mb));
        f.fallos = static_cast<long>(mediana(fa));
        f.fallos_suelo = static_cast<long>(mediana(fb));
        if (op.instrucciones) {
            f.ins = instrucciones(valgrind, a, op);
            f.ins_suelo = instrucciones(valgrind, b, op);
        }
        filas.push_back(f);
    }
    return filas;
}

void tabla_arranque(const std::vector<Fila> &filas, const Opciones &op, long ruido) {
    std::printf("## Start-up against the floor\n\n");
    std::printf("%d pairs per request, program and floor alternately; times are medians, the ratio "
                "is the median of the pair ratios. Peak RSS is the median of what wait4 reports "
                "(a child forked from the benchmark and exiting at once reports %ld KiB).\n\n",
                op.pares, ruido);
    std::printf("| program | request | program ms | floor | floor ms | ratio | peak RSS KiB | floor RSS KiB "
                "| RSS over floor KiB | page faults | floor page faults | instructions | floor instructions |%s\n",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|%s\n", op.rapido ? "" : "---|");
    for (const Fila &f : filas) {
        const Caso &c = *f.caso;
        const char *suelo = c.suelo == Suelo::almacen ? "suelo-almacen" : "suelo";
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | | | | | | | |%s\n", c.programa, c.peticion, suelo,
                        op.rapido ? "" : " |");
            continue;
        }
        std::printf("| %s | %s | %.3f | %s | %.3f | %.3f | %ld | %ld | %+ld | %ld | %ld | %s | %s |", c.programa,
                    c.peticion, f.ms, suelo, f.ms_suelo, f.razon, f.rss, f.rss_suelo, f.rss - f.rss_suelo,
                    f.fallos, f.fallos_suelo, cifra_instrucciones(f.ins).c_str(), cifra_instrucciones(f.ins_suelo).c_str());
        if (!op.rapido) {
            bool bien = f.razon <= 1.10 && f.rss - f.rss_suelo <= 256;
            std::printf(" %s |", bien ? "yes" : "no");
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (const Fila &f : filas) {
        if (f.construido && (f.rss <= ruido || f.rss_suelo <= ruido)) {
            std::printf("Peak RSS figures at or below %ld KiB are what a forked child inherits from the "
                        "benchmark, not the program's own.\n\n",
                        ruido);
            break;
        }
    }
}

// --- Scripts a user would otherwise write -------------------------------------

void mide_guiones(const Opciones &op) {
    struct Guion {
        const char *lenguaje;
        const char *interprete;
        const char *texto;
    };
    const Guion guiones[] = {
        {"POSIX shell", "sh", "printf 'Content-Type:text/html\\n\\n'\n"},
        {"Perl", "perl", "print \"Content-Type:text/html\\n\\n\";\n"},
        {"Python", "python3", "import sys\nsys.stdout.write(\"Content-Type:text/html\\n\\n\")\n"},
    };
    int pares = std::max(10, op.pares / 4);
    std::printf("## The same header from a script\n\n");
    std::printf("%d pairs each against the start-up floor.\n\n", pares);
    std::printf("| script | script ms | floor ms | ratio |\n|---|---:|---:|---:|\n");
    for (const Guion &g : guiones) {
        // Where a script's first line names them.
        std::string interprete;
        for (const char *dir : {"/usr/bin/", "/bin/"}) {
            if (interprete.empty() && es_ejecutable(dir + std::string(g.interprete))) {
                interprete = dir + std::string(g.interprete);
            }
        }
        if (interprete.empty()) {
            std::printf("| %s | not installed | | |\n", g.lenguaje);
            continue;
        }
        std::string ruta = op.temporal + "/guion-" + g.interprete;
        escribe_archivo(ruta, "#!" + interprete + "\n" + g.texto);
        chmod(ruta.c_str(), 0755);
        Caso c{"guion", "", false, "", "", Suelo::arranque, "", false};
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        a.prepara();
        Orden b = a;
        b.args = {op.suelos + "/suelo"};
        b.prepara();
        std::vector<double> ta, tb, razones;
        for (int i = 0; i < pares + 2; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || ra.principio != cabecera) {
                muere("the %s script failed", g.lenguaje);
            }
            if (i < 2) {
                continue;
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            razones.push_back(ra.ms / rb.ms);
        }
        std::printf("| %s | %.3f | %.3f | %.1f |\n", g.lenguaje, mediana(ta), mediana(tb), mediana(razones));
    }
    std::printf("\n");
}

// --- volcado-peticion on large inputs -----------------------------------------

// A deterministic text of n bytes: words, line feeds and, now and then, a
// character the page must escape.
void crea_entrada(const std::string &ruta, std::uint64_t n) {
    struct stat st {};
    if (stat(ruta.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == n) {
        return;
    }
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr) {
        muere("cannot write %s", ruta.c_str());
    }
    std::uint32_t x = 12345;
    char b[65536];
    std::uint64_t escrito = 0;
    while (escrito < n) {
        std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof b, n - escrito));
        for (std::size_t i = 0; i < m; ++i) {
            x = x * 1103515245 + 12345;
            unsigned r = (x >> 16) % 100;
            b[i] = r == 0 ? "&<>\"'"[(x >> 8) % 5] : r < 15 ? ' ' : r < 17 ? '\n' : static_cast<char>('a' + r % 26);
        }
        if (std::fwrite(b, 1, m, f) != m) {
            muere("cannot write %s", ruta.c_str());
        }
        escrito += m;
    }
    if (std::fclose(f) != 0) {
        muere("cannot write %s", ruta.c_str());
    }
}

void mide_volcado(const Opciones &op) {
    std::string ruta = op.programas + "/volcado-peticion";
    std::printf("## volcado-peticion on large inputs, beside cat\n\n");
    if (!es_ejecutable(ruta)) {
        std::printf("volcado-peticion: not built\n\n");
        return;
    }
    std::string cat = busca_en_path("cat");
    if (cat.empty()) {
        muere("cat not found");
    }
    std::vector<std::uint64_t> tamanos = op.rapido ? std::vector<std::uint64_t>{1, 2, 4}
                                                   : std::vector<std::uint64_t>{1, 10, 100};
    int veces = op.rapido ? 2 : 5;
    std::printf("Standard input from a file of the size shown (1 MB = 10^6 bytes), output to a pipe "
                "that the benchmark drains; medians of %d runs each, alternately.\n\n",
                veces);
    std::printf("| input MB | volcado-peticion ms | MB/s | ms per MB | peak RSS KiB | cat ms | cat MB/s | "
                "cat peak RSS KiB |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    double primero_ms_mb = 0, ultimo_ms_mb = 0;
    long primero_rss = 0, ultimo_rss = 0;
    for (std::size_t k = 0; k < tamanos.size(); ++k) {
        std::uint64_t bytes = tamanos[k] * 1000000;
        std::string entrada = op.temporal + "/entrada-" + std::to_string(tamanos[k]) + "MB";
        crea_entrada(entrada, bytes);
        Caso c{"volcado-peticion", "", true, "", "", Suelo::arranque, "", true};
        Orden a;
        a.args = {ruta};
        a.entorno = entorno_cgi(c, ruta);
        a.entorno.push_back("CONTENT_LENGTH=" + std::to_string(bytes));
        a.entrada = entrada;
        a.prepara();
        Orden b = a;
        b.args = {cat};
        b.prepara();
        std::vector<double> ta, tb;
        long rss = 0, rss_cat = 0;
        for (int i = 0; i < veces; ++i) {
            Corrida ra = corre(a);
            Corrida rb = corre(b);
            if (ra.estado != 0 || !termina_en(ra.final, "</pre>\n</body>\n</html>\n") || ra.bytes < bytes) {
                muere("volcado-peticion failed on %" PRIu64 " MB", tamanos[k]);
            }
            if (rb.estado != 0 || rb.bytes != bytes) {
                muere("cat failed on %" PRIu64 " MB", tamanos[k]);
            }
            ta.push_back(ra.ms);
            tb.push_back(rb.ms);
            rss = std::max(rss, ra.rss_kib);
            rss_cat = std::max(rss_cat, rb.rss_kib);
        }
        double ms = mediana(ta), ms_cat = mediana(tb);
        double mb = static_cast<double>(tamanos[k]);
        std::printf("| %" PRIu64 " | %.1f | %.0f | %.2f | %ld | %.1f | %.0f | %ld |\n", tamanos[k], ms,
                    mb / (ms / 1000), ms / mb, rss, ms_cat, mb / (ms_cat / 1000), rss_cat);
        if (k == 0) {
            primero_ms_mb = ms / mb;
            primero_rss = rss;
        }
        ultimo_ms_mb = ms / mb;
        ultimo_rss = rss;
    }
    std::printf("\nTime per MB at %" PRIu64 " MB is %.2f times that at %" PRIu64
                " MB (1.00 is linear); peak RSS goes from %ld to %ld KiB.\n\n",
                tamanos.back(), ultimo_ms_mb / primero_ms_mb, tamanos.front(), primero_rss, ultimo_rss);
}

// --- Behind a web server ------------------------------------------------------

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
std::string pide(int puerto, const std::string &metodo, const std::string &url, const std::string &cuerpo) {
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
    o.args = {wrk, "-t", op.rapido ? "1" : "2", "-c", op.rapido ? "2" : "8", "-d", duracion, "--timeout", "2s"};
    if (!guion.empty()) {
        o.args.push_back("-s");
        o.args.push_back(guion);
    }
    o.args.push_back("http://127.0.0.1:" + std::to_string(puerto) + url);
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    std::string registro = op.temporal + "/wrk.log";
    pid_t pid = lanza(o, registro);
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
        muere("wrk on %s: %ld requests, %ld not answered with success:\n%s", url.c_str(), c.peticiones,
              c.fallidas, salida.c_str());
    }
    return c;
}

struct Servidor {
    pid_t pid = -1;
    int puerto = 0;
    std::string registro;
};

// The configuration the project serves with, from its generator: static
// files from www, the programs of www/cgi-bin under /cgi-bin/.
Servidor arranca_lighttpd(const std::string &lighttpd, const Opciones &op, const std::string &dir,
                          const std::string &www) {
    Servidor s;
    s.puerto = puerto_libre();
    s.registro = dir + "/error.log";
    std::string conf = dir + "/lighttpd.conf";
    Orden g;
    g.args = {op.configura,     "--port", std::to_string(s.puerto),
              "--root",         www,      "--programs",
              www + "/cgi-bin", "--log",  s.registro};
    g.entorno = {"PATH=/usr/bin:/bin"};
    g.prepara();
    pid_t generador = lanza(g, conf);
    if (espera(generador, 30) != 0) {
        muere("%s failed:\n%s", op.configura.c_str(), lee_archivo(conf).c_str());
    }
    Orden o;
    o.args = {lighttpd, "-D", "-f", conf};
    o.entorno = {"PATH=/usr/bin:/bin"};
    o.prepara();
    s.pid = lanza(o, dir + "/lighttpd.out");
    std::int64_t limite = ahora_ns() + 10000000000LL;
    for (;;) {
        int c = conecta(s.puerto);
        if (c >= 0) {
            close(c);
            return s;
        }
        int st = 0;
        if (waitpid(s.pid, &st, WNOHANG) == s.pid || ahora_ns() > limite) {
            kill(s.pid, SIGKILL);
            muere("lighttpd did not start:\n%s%s", lee_archivo(dir + "/lighttpd.out").c_str(),
                  lee_archivo(s.registro).c_str());
        }
        usleep(20000);
    }
}

void para(Servidor &s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        if (espera(s.pid, 10) < 0) {
            std::fprintf(stderr, "banco: lighttpd had to be killed\n");
        }
        s.pid = -1;
    }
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
    enlaza(op.suelos + "/suelo", "suelo");
    enlaza(op.suelos + "/suelo-almacen", "suelo-almacen");

    Servidor s = arranca_lighttpd(lighttpd, op, dir, www);
    int rondas = op.rapido ? 1 : 8;
    std::printf("## Behind lighttpd (mod_cgi), loaded with wrk on loopback\n\n");
    int pares = op.rapido ? 8 : std::max(20, op.pares / 2);
    std::printf("wrk with %s threads and %s connections for %d s per run; %d round%s of the program and its "
                "floor back to back (the floor first in every other round), requests per second and the "
                "ratio as medians over the rounds; one run on a static file that holds the program's page. "
                "The paired latency ratio is the median over %d single requests to the program and the floor "
                "in turn, one at a time (the wrk goal of 0.95 is a latency ratio of 1.053).\n\n",
                op.rapido ? "1" : "2", op.rapido ? "2" : "8", static_cast<int>(std::max(1.0, op.duracion)),
                rondas, rondas == 1 ? "" : "s", pares);
    std::printf("| program | request | program req/s | floor CGI | floor req/s | ratio | latency ratio, paired | "
                "static file B | static req/s |%s\n",
                op.rapido ? "" : " goal met |");
    std::printf("|---|---|---:|---|---:|---:|---:|---:|---:|%s\n", op.rapido ? "" : "---|");
    std::string fallo;
    for (std::size_t k = 0; k < filas.size() && fallo.empty(); ++k) {
        const Fila &f = filas[k];
        const Caso &c = *f.caso;
        const char *suelo = c.suelo == Suelo::almacen ? "suelo-almacen" : "suelo";
        if (op.rapido && std::strcmp(c.peticion, "typical") != 0) {
            continue; // the quick run only keeps the server part working
        }
        if (!f.construido) {
            std::printf("| %s | %s | not built | %s | | | | | |%s\n", c.programa, c.peticion, suelo,
                        op.rapido ? "" : " |");
            continue;
        }
        std::string metodo = c.post ? "POST" : "GET";
        std::string consulta = c.query.empty() ? "" : "?" + c.query;
        std::string url = std::string("/cgi-bin/") + c.programa + consulta;
        std::string url_suelo = std::string("/cgi-bin/") + suelo + consulta;
        std::string estatico = "/estatico/" + std::to_string(k) + ".html";
        escribe_archivo(www + estatico, f.pagina);
        std::string guion;
        if (c.post) {
            guion = dir + "/post-" + std::to_string(k) + ".lua";
            escribe_archivo(guion, "wrk.method = \"POST\"\n"
                                   "wrk.headers[\"Content-Type\"] = \"application/x-www-form-urlencoded\"\n"
                                   "wrk.body = [==[" + c.cuerpo + "]==]\n");
        }
        // One request of each first, checked whole, so that the load below is
        // known to be served by the program and not by an error page.
        std::string cuerpo;
        if (!respuesta_buena(pide(s.puerto, metodo, url, c.cuerpo), &cuerpo) ||
            !termina_en(cuerpo, "</html>\n") || cuerpo.find(c.exito) == std::string::npos) {
            fallo = std::string(c.programa) + " did not answer as it should through lighttpd";
            break;
        }
        if (!respuesta_buena(pide(s.puerto, metodo, url_suelo, c.cuerpo), &cuerpo) || !cuerpo.empty()) {
            fallo = std::string("the floor ") + suelo + " did not answer as it should through lighttpd";
            break;
        }
        if (!respuesta_buena(pide(s.puerto, "GET", estatico, ""), &cuerpo) || cuerpo != f.pagina) {
            fallo = "the static file was not served whole";
            break;
        }
        // One request at a time, program and floor alternately: the pairs of
        // the direct runs, through the server. Their ratio moves far less
        // with the machine's other load than the wrk figures do.
        std::vector<double> latencias;
        for (int i = 0; i < pares; ++i) {
            std::int64_t t0 = ahora_ns();
            bool a = respuesta_buena(pide(s.puerto, metodo, url, c.cuerpo), &cuerpo);
            std::int64_t t1 = ahora_ns();
            bool b = respuesta_buena(pide(s.puerto, metodo, url_suelo, c.cuerpo), &cuerpo);
            std::int64_t t2 = ahora_ns();
            if (!a || !b) {
                fallo = std::string(c.programa) + " or its floor failed a request through lighttpd";
                break;
            }
            latencias.push_back(static_cast<double>(t1 - t0) / static_cast<double>(t2 - t1));
        }
        if (!fallo.empty()) {
            break;
        }
        // Program and floor back to back in each round, as in the pairs of
        // the direct runs, so that a slow moment of the machine hits both;
        // every other round the floor goes first, so that a drift does not
        // favour either.
        std::vector<double> rp, rs, razones;
        for (int i = 0; i < rondas; ++i) {
            double p = 0, q = 0;
            if (i % 2 == 0) {
                p = carga(wrk, op, s.puerto, url, guion).por_segundo;
                q = carga(wrk, op, s.puerto, url_suelo, guion).por_segundo;
            } else {
                q = carga(wrk, op, s.puerto, url_suelo, guion).por_segundo;
                p = carga(wrk, op, s.puerto, url, guion).por_segundo;
            }
            rp.push_back(p);
            rs.push_back(q);
            razones.push_back(p / q);
        }
        double estatico_por_segundo = carga(wrk, op, s.puerto, estatico, "").por_segundo;
        double razon = mediana(razones);
        std::printf("| %s | %s | %.0f | %s | %.0f | %.3f | %.3f | %zu | %.0f |", c.programa, c.peticion,
                    mediana(rp), suelo, mediana(rs), razon, mediana(latencias), f.pagina.size(),
                    estatico_por_segundo);
        if (!op.rapido) {
            std::printf(" %s |", razon >= 0.95 ? "yes" : "no");
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    para(s);
    if (!fallo.empty()) {
        muere("%s; lighttpd's log:\n%s", fallo.c_str(), lee_archivo(s.registro).c_str());
    }
    std::printf("\n");
}

void maquina() {
    char fecha[64];
    std::time_t t = std::time(nullptr);
    std::strftime(fecha, sizeof fecha, "%Y-%m-%d %H:%M UTC", std::gmtime(&t));
    utsname u{};
    uname(&u);
    std::string cpu = lee_archivo("/proc/cpuinfo");
    std::size_t p = cpu.find("model name");
    std::string modelo = "unknown";
    if (p != std::string::npos) {
        std::size_t i = cpu.find(": ", p);
        modelo = cpu.substr(i + 2, cpu.find('\n', i) - i - 2);
    }
    std::printf("# CGI programs against the floor\n\n");
    std::printf("%s; %ld CPUs, %s; kernel %s %s.\n\n", fecha, sysconf(_SC_NPROCESSORS_ONLN), modelo.c_str(),
                u.sysname, u.release);
}

} // namespace

int main(int argc, char **argv) {
    Opciones op = lee_opciones(argc, argv);
    crea_directorio(op.datos);
    crea_directorio(op.temporal);
    std::string valgrind;
    if (op.instrucciones) {
        valgrind = busca_en_path("valgrind");
        if (valgrind.empty()) {
            std::fprintf(stderr, "banco: valgrind not found; no instruction counts\n");
        }
    }
    maquina();
    std::vector<Caso> todos = casos();
    long ruido = ruido_memoria();
    std::vector<Fila> filas = mide_arranque(todos, op, valgrind);
    // Measured again once the benchmark holds all it will: what a forked
    // child inherits only grows.
    ruido = std::max(ruido, ruido_memoria());
    tabla_arranque(filas, op, ruido);
    std::fflush(stdout);
    if (!op.rapido) {
        mide_guiones(op);
    }
    mide_volcado(op);
    std::fflush(stdout);
    if (op.servidor) {
        mide_servidor(filas, op);
    }
    return 0;
}
