// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and the body the request declares. A tool
// for inspecting what a server passes; it shows every variable it gets, so
// it has no place on a public server.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "salida.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

namespace {

constexpr size_t bloque = size_t{64} * 1024;

// "<p>%d: %s</p>\n", the text escaped.
void pon_parrafo(salida *s, int i, const char *texto) {
    pon_texto(s, "<p>");
    pon_decimal(s, i);
    pon_texto(s, ": ");
    pon_escapado(s, texto, strlen(texto));
    pon_texto(s, "</p>\n");
}

// The body is shown as it comes, read, escaped and written, as cat would,
// for as long as standard output takes the page without waiting. Several
// servers (fcgiwrap, Apache's mod_cgid, civetweb) write the whole body
// before they read any of the page, so from the first time the output would
// make the program wait while body is still coming, what comes is held
// aside, in a file of the program's own, and shown from there as the output
// takes it: the server never waits on the program. The file holds no more
// than what arrived, and is written over from its start whenever all it
// holds has been shown.
struct apartado {
    // The first MiB held stays in memory, ahead of the file: in a pipeline
    // the output waits for a moment hundreds of times a second, and the
    // file's writes and reads on each took the benchmark's pipeline from
    // 0.86-0.89 of cat's rate to 0.80-0.82.
    char *reserva = nullptr;     // that MiB, mapped at the first hold
    bool sin_reserva = false;    // it could not be mapped: the file alone
    size_t desde = 0, hasta = 0; // the bytes held in reserva
    int fd = -1;
    uint64_t guardado = 0; // bytes in the file
    uint64_t mostrado = 0; // of those, the ones in the page
};

constexpr size_t tam_reserva = size_t{1} << 20;

// The MiB in memory, or null. Mapped when first needed, not a static array:
// one would lie between the program's variables and the C library's, which
// would then take a page of their own, a page fault more on every request.
char *reserva_de(apartado *a) {
    if (a->reserva == nullptr && !a->sin_reserva) {
        // An anonymous mapping takes no descriptor, which cppcheck's POSIX
        // model does not know.
        constexpr int prot = PROT_READ | PROT_WRITE;
        // cppcheck-suppress invalidFunctionArg
        void *m = mmap(nullptr, tam_reserva, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        a->sin_reserva = m == MAP_FAILED;
        a->reserva = a->sin_reserva ? nullptr : static_cast<char *>(m);
    }
    return a->reserva;
}

bool retiene(const apartado *a) {
    return a->hasta > 0 || a->guardado > 0;
}

// An unnamed file in dir, or -1.
int archivo_en(const char *dir) {
    if (dir == nullptr || dir[0] == '\0') {
        return -1;
    }
    return open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool escribe_en(int fd, const char *p, size_t n, uint64_t desde) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(desde));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        desde += static_cast<uint64_t>(w);
    }
    return true;
}

// Moves what the file holds and has not shown into a file in memory, for a
// file system that is full.
bool a_memoria(apartado *a) {
    int m = memfd_create("volcado-peticion", MFD_CLOEXEC);
    if (m < 0) {
        return false;
    }
    off_t desde = static_cast<off_t>(a->mostrado);
    while (static_cast<uint64_t>(desde) < a->guardado) {
        ssize_t r = sendfile(m, a->fd, &desde, static_cast<size_t>(a->guardado - desde));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            close(m);
            return false;
        }
    }
    if (a->fd >= 0) {
        close(a->fd);
    }
    a->fd = m;
    a->guardado -= a->mostrado;
    a->mostrado = 0;
    return true;
}

// Adds the n bytes at p to the file: an unnamed one in TMPDIR or /tmp, or
// one in memory where none can be had or it is full. Returns false when
// even that fails: what the file holds and the n bytes are then the
// caller's to show.
bool aparta(apartado *a, const char *p, size_t n) {
    if (a->guardado == 0 && tam_reserva - a->hasta >= n && reserva_de(a) != nullptr) {
        memcpy(a->reserva + a->hasta, p, n);
        a->hasta += n;
        return true;
    }
    if (a->fd < 0) {
        a->fd = archivo_en(getenv("TMPDIR"));
        a->fd = a->fd >= 0 ? a->fd : archivo_en("/tmp");
    }
    for (bool en_memoria = false;; en_memoria = true) {
        if (a->fd >= 0 && escribe_en(a->fd, p, n, a->guardado)) {
            a->guardado += n;
            return true;
        }
        if (en_memoria || !a_memoria(a)) {
            return false;
        }
    }
}

// Moves what the file holds into the page: while the output takes it without
// waiting, or, with espera, all of it; returns true when all of it went.
// Read with pread, not mapped, so that a file cut short behind the program's
// back (through /proc, say) only ends what it holds, with no signal. Apart
// from muestra_apartado, so that its block is in no frame, and costs no page
// fault, while nothing is in the file, as on nearly every request.
__attribute__((noinline)) bool muestra_archivo(salida *s, apartado *a, bool espera) {
    char trozo[bloque];
    while (a->mostrado < a->guardado) {
        if (!espera && !vacia_sin_esperar(s)) {
            return false;
        }
        uint64_t queda = a->guardado - a->mostrado;
        ssize_t r = pread(a->fd, trozo, queda < bloque ? static_cast<size_t>(queda) : bloque,
                          static_cast<off_t>(a->mostrado));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break; // cut short: what it held is gone
        }
        size_t n = static_cast<size_t>(r);
        if (espera) {
            pon_escapado(s, trozo, n);
        } else {
            n = pon_escapado_sin_esperar(s, trozo, n);
        }
        a->mostrado += n;
    }
    return true;
}

// Moves what is held into the page, what is in memory first: while the
// output takes it without waiting, or, with espera, all of it.
void muestra_apartado(salida *s, apartado *a, bool espera) {
    while (a->desde < a->hasta) {
        if (!espera && !vacia_sin_esperar(s)) {
            return;
        }
        size_t n = a->hasta - a->desde;
        if (espera) {
            pon_escapado(s, a->reserva + a->desde, n);
        } else {
            n = pon_escapado_sin_esperar(s, a->reserva + a->desde, n);
        }
        a->desde += n;
    }
    a->desde = a->hasta = 0;
    if (a->mostrado < a->guardado && !muestra_archivo(s, a, espera)) {
        return;
    }
    // All shown: the file starts again, written over from its start, so
    // that it never takes more than the most it held at once.
    a->guardado = a->mostrado = 0;
}

// While the file holds part of the body and more is coming: until more
// comes, what it holds goes out whenever the output takes some, so that the
// program goes back to showing the body as it comes once the output has
// caught up. It waits for either, never for the output alone.
void alcanza(salida *s, cuerpo *c, apartado *a) {
    while (retiene(a) && restante(c) > 0) {
        pollfd q[2] = {{STDIN_FILENO, POLLIN, 0}, {s->fd, POLLOUT, 0}};
        if (poll(q, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((q[1].revents & POLLOUT) != 0) {
            muestra_apartado(s, a, false);
        }
        if (q[0].revents != 0 || (q[1].revents & ~POLLOUT) != 0) {
            return;
        }
    }
}

// Shows the body: the n bytes in trozo, a block long, then the rest as it
// is read, whatever is held going out first.
void muestra_cuerpo(salida *s, cuerpo *c, apartado *a, char *trozo, size_t n) {
    for (; n > 0; n = lee_trozo(c, trozo, bloque)) {
        size_t hecho = 0;
        if (!retiene(a) && restante(c) == 0) {
            pon_escapado(s, trozo, n); // the last of it: nothing is left to hold
            hecho = n;
        } else if (!retiene(a)) {
            hecho = pon_escapado_sin_esperar(s, trozo, n);
        }
        if (hecho < n && !aparta(a, trozo + hecho, n - hecho)) {
            muestra_apartado(s, a, true); // nowhere to hold it: shown waiting
            pon_escapado(s, trozo + hecho, n - hecho);
        }
        muestra_apartado(s, a, false);
        alcanza(s, c, a);
    }
    muestra_apartado(s, a, true);
}

// Whether the head of the page (its header, the arguments and the
// environment, escaped) is sure to fit in the block, so that it can wait
// there, unwritten, while the body comes: a reference is at most six bytes.
bool cabe_la_cabeza(int argc, char **argv, char **env) {
    size_t cota = 512;
    for (int i = 0; i < argc; ++i) {
        cota += 24 + 6 * strlen(argv[i]);
    }
    for (int i = 0; env[i] != nullptr && cota <= bloque_salida; ++i) {
        cota += 24 + 6 * strlen(env[i]);
    }
    return cota <= bloque_salida;
}

// Takes the whole body into the file before any of the page is written, for
// a head that may not wait in the block. Returns how many bytes it read and
// could not hold, left in trozo.
size_t toma_cuerpo(cuerpo *c, apartado *a, char *trozo) {
    size_t n = 0;
    while ((n = lee_trozo(c, trozo, bloque)) > 0 && aparta(a, trozo, n)) {
    }
    return n;
}

} // namespace

int main(int argc, char **argv, char **env) {
    prepara_proceso();
    ajustes aj = lee_ajustes(env, CGI_DATA_DIR);
    confina(alcance::apartado, aj.temporal);
    peticion p = lee_peticion(env);
    // The page's block below the body's: the frames of the calls below main
    // then begin next to the page's block, rather than below 64 KiB that a
    // request without a body never touches, a page fault less.
    struct {
        salida s;
        char trozo[bloque];
    } bloques;
    salida &s = bloques.s;
    char *trozo = bloques.trozo;
    s.fd = STDOUT_FILENO;
    pon_texto(&s, cabecera_cgi);
    cuerpo c{p.longitud};
    if (!solo_cabecera(p.metodo)) {
        apartado a;
        size_t n = cabe_la_cabeza(argc, argv, env) ? lee_trozo(&c, trozo, bloque)
                                                   : toma_cuerpo(&c, &a, trozo);
        pon_texto(&s, "<!DOCTYPE html>\n"
                      "<html>\n<head>\n"
                      "<meta charset='UTF-8'>"
                      "<title>Información de argumentos y entorno</title>\n"
                      "</head>\n"
                      "<body>\n"
                      "<h1>Argumentos:</h1>\n");
        for (int i = 0; i < argc; ++i) {
            pon_parrafo(&s, i, argv[i]);
        }
        pon_texto(&s, "<h1>Variables de entorno:</h1>\n");
        for (int i = 0; env[i] != nullptr; ++i) {
            pon_parrafo(&s, i, env[i]);
        }
        pon_texto(&s, "<h1>Entrada estándar:</h1>\n<pre>\n");
        muestra_cuerpo(&s, &c, &a, trozo, n);
        pon_texto(&s, "</pre>\n");
        pon_texto(&s, pie_html);
    }
    descarta_cuerpo(&c);
    return termina(&s);
}
