// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and the body the request declares. A tool
// for inspecting what a server passes; it shows every variable it gets, so
// it has no place on a public server.
#include "cuerpo.h"
#include "html.h"
#include "marco.h"
#include "peticion.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t bloque = size_t{64} * 1024;

// The whole page goes out through one block, written to standard output
// each time it fills: one write per block, whatever the size of the body.
struct salida {
    char datos[bloque];
    size_t n = 0;
    bool fallo = false; // a write failed: the rest goes nowhere
};

void vacia(salida *s) {
    size_t escrito = 0;
    while (!s->fallo && escrito < s->n) {
        ssize_t w = write(STDOUT_FILENO, s->datos + escrito, s->n - escrito);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            s->fallo = true;
            break;
        }
        escrito += static_cast<size_t>(w);
    }
    s->n = 0;
}

void pon(salida *s, const char *p, size_t n) {
    while (n > 0) {
        if (s->n == sizeof s->datos) {
            vacia(s);
        }
        size_t cabe = sizeof s->datos - s->n < n ? sizeof s->datos - s->n : n;
        memcpy(s->datos + s->n, p, cabe);
        s->n += cabe;
        p += cabe;
        n -= cabe;
    }
}

void pon_texto(salida *s, const char *texto) {
    pon(s, texto, strlen(texto));
}

void pon_escapado(salida *s, const char *p, size_t n) {
    while (n > 0) {
        size_t escritos = 0;
        size_t tomados = escapa_bloque(p, n, s->datos + s->n, sizeof s->datos - s->n, &escritos);
        s->n += escritos;
        p += tomados;
        n -= tomados;
        if (n > 0) {
            vacia(s); // full
        }
    }
}

// Writes what the block holds without waiting: what standard output does
// not take now stays at the block's start. Returns false when it took
// nothing.
bool vacia_sin_esperar(salida *s) {
    if (s->fallo) {
        s->n = 0;
        return true;
    }
    ssize_t w = 0;
    do {
        w = write(STDOUT_FILENO, s->datos, s->n);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && errno == EAGAIN) {
        return false;
    }
    if (w <= 0) {
        s->fallo = true;
        s->n = 0;
        return true;
    }
    s->n -= static_cast<size_t>(w);
    memmove(s->datos, s->datos + w, s->n);
    return true;
}

// As pon_escapado, but it stops, setting *atascado, where standard output
// would make it wait. Returns how many of the n bytes it took.
size_t pon_escapado_sin_esperar(salida *s, const char *p, size_t n, bool *atascado) {
    size_t hecho = 0;
    while (hecho < n) {
        size_t escritos = 0;
        hecho +=
            escapa_bloque(p + hecho, n - hecho, s->datos + s->n, sizeof s->datos - s->n, &escritos);
        s->n += escritos;
        if (hecho < n && !vacia_sin_esperar(s)) {
            *atascado = true;
            break;
        }
    }
    return hecho;
}

// "<p>%d: %s</p>\n", the text escaped.
void pon_parrafo(salida *s, int i, const char *texto) {
    char cifras[16];
    char *c = cifras + sizeof cifras;
    unsigned v = static_cast<unsigned>(i);
    do {
        *--c = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    pon_texto(s, "<p>");
    pon(s, c, static_cast<size_t>(cifras + sizeof cifras - c));
    pon_texto(s, ": ");
    pon_escapado(s, texto, strlen(texto));
    pon_texto(s, "</p>\n");
}

// The body is taken whole before any of the page is written: several
// servers write the whole body before they read any output, so a program
// that writes while it still reads would wait on a full pipe for ever. Up to
// a block stays in memory; beyond it the body goes to a file, so that memory
// stays flat whatever its size: an unnamed one in TMPDIR or /tmp where there
// is room for the body, otherwise one in memory. Only where neither can be
// had is what is left copied as it is read.
struct entrada {
    char datos[bloque];
    size_t n = 0;          // bytes in datos, shown after the file's
    int archivo = -1;      // the file, or -1
    uint64_t guardado = 0; // bytes in the file
};

// An unnamed file in dir with room for n bytes, or -1.
int archivo_en(const char *dir, uint64_t n) {
    if (dir == nullptr || dir[0] == '\0') {
        return -1;
    }
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return -1;
    }
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(n)) != 0 && errno != EOPNOTSUPP) {
        close(fd);
        return -1;
    }
    return fd;
}

int crea_archivo(uint64_t n) {
    int fd = archivo_en(getenv("TMPDIR"), n);
    if (fd < 0) {
        fd = archivo_en("/tmp", n);
    }
    if (fd < 0) {
        fd = memfd_create("volcado-peticion", MFD_CLOEXEC);
    }
    return fd;
}

bool escribe_todo(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A body beyond the block moves through each pipe a pipe's worth at a time
// (64 KiB by default on Linux), each a wake-up of the server and of the
// program, and the program only writes once it has read everything: that
// waiting, not the copying, is most of the time a large body takes. Pipes of
// 1 MiB make it a sixteenth. Where the system does not allow them (its
// fs.pipe-max-size, or the server user's quota of pipe pages), or the
// descriptor is no pipe, it stays as it is.
void agranda_tubo(int fd) {
    constexpr int grande = 1 << 20;
    int actual = fcntl(fd, F_GETPIPE_SZ);
    if (actual >= 0 && actual < grande) {
        (void)fcntl(fd, F_SETPIPE_SZ, grande);
    }
}

// Moves what is left of the body from a pipe into the file, with no copy
// through the program. Returns false when a step fails; the rest then stays
// on standard input.
bool empalma(entrada *e, cuerpo *c) {
    while (restante(c) > 0) {
        int64_t n = restante(c) < (int64_t{1} << 20) ? restante(c) : int64_t{1} << 20;
        ssize_t r = splice(STDIN_FILENO, nullptr, e->archivo, nullptr, static_cast<size_t>(n),
                           SPLICE_F_MOVE);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0) {
            return false;
        }
        if (r == 0) {
            c->leido = c->longitud; // the input ended early
            break;
        }
        c->leido += r;
        e->guardado += static_cast<uint64_t>(r);
    }
    return true;
}

// The same from any other input, through datos. On a failure what was read
// and not written stays in datos, to be shown after the file's.
void copia(entrada *e, cuerpo *c) {
    while ((e->n = lee_trozo(c, e->datos, sizeof e->datos)) > 0) {
        if (!escribe_todo(e->archivo, e->datos, e->n)) {
            return;
        }
        e->guardado += e->n;
    }
}

void toma(entrada *e, cuerpo *c) {
    size_t r = 0;
    while (e->n < sizeof e->datos &&
           (r = lee_trozo(c, e->datos + e->n, sizeof e->datos - e->n)) > 0) {
        e->n += r;
    }
    if (restante(c) == 0) {
        return;
    }
    agranda_tubo(STDIN_FILENO);
    agranda_tubo(STDOUT_FILENO);
    // A file-size limit makes a write to the file fail rather than kill the
    // program: the rest is then shown as it is read.
    (void)signal(SIGXFSZ, SIG_IGN);
    e->archivo = crea_archivo(e->n + static_cast<uint64_t>(restante(c)));
    if (e->archivo < 0 || !escribe_todo(e->archivo, e->datos, e->n)) {
        return; // datos is shown, then the rest as it is read
    }
    e->guardado = e->n;
    e->n = 0;
    struct stat st {};
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISFIFO(st.st_mode)) {
        empalma(e, c);
    } else {
        copia(e, c);
    }
}

// Whether the head of the page (its header, the arguments and the
// environment, escaped) is sure to fit in the block, so that it can wait
// there, unwritten, while the body comes: a reference is at most six bytes.
bool cabe_la_cabeza(int argc, char **argv, char **env) {
    size_t cota = 512;
    for (int i = 0; i < argc; ++i) {
        cota += 24 + 6 * strlen(argv[i]);
    }
    for (int i = 0; env[i] != nullptr && cota <= bloque; ++i) {
        cota += 24 + 6 * strlen(env[i]);
    }
    return cota <= bloque;
}

// The body shown as it comes, read, escaped and written, for as long as
// standard output takes the page without waiting, as cat would; the first
// time it would make the program wait, what is left of the body is taken as
// toma does and shown after what was written, so that a server that writes
// the whole body before it reads the page never waits on the program. On a
// pipe or a socket the writes are made not to wait; a regular file never
// makes a write wait, and anything else (a terminal) gets no stream.
void adelanta(salida *s, entrada *e, cuerpo *c) {
    struct stat st {};
    int modo = fcntl(STDOUT_FILENO, F_GETFL);
    bool tubo = fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    bool corre = modo >= 0 && (S_ISREG(st.st_mode) ||
                               (tubo && fcntl(STDOUT_FILENO, F_SETFL, modo | O_NONBLOCK) == 0));
    if (corre && restante(c) > static_cast<int64_t>(bloque)) {
        agranda_tubo(STDIN_FILENO);
        agranda_tubo(STDOUT_FILENO);
    }
    bool atascado = !corre;
    while (!atascado && (e->n = lee_trozo(c, e->datos, sizeof e->datos)) > 0) {
        size_t hecho = pon_escapado_sin_esperar(s, e->datos, e->n, &atascado);
        e->n -= hecho;
        memmove(e->datos, e->datos + hecho, e->n);
    }
    if (tubo && corre) {
        (void)fcntl(STDOUT_FILENO, F_SETFL, modo);
    }
    toma(e, c);
}

// Where the file cannot be mapped, bytes desde to n are read a piece at a
// time.
void muestra_leyendo(salida *s, int fd, uint64_t inicio, uint64_t n) {
    char trozo[16384];
    off_t desde = static_cast<off_t>(inicio);
    while (static_cast<uint64_t>(desde) < n) {
        size_t pide = n - static_cast<uint64_t>(desde) < sizeof trozo
                          ? static_cast<size_t>(n - static_cast<uint64_t>(desde))
                          : sizeof trozo;
        ssize_t r = pread(fd, trozo, pide, desde);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return;
        }
        pon_escapado(s, trozo, static_cast<size_t>(r));
        desde += r;
    }
}

// Shows the first n bytes of the file fd, escaped. Read through a mapping,
// a window at a time, the body is escaped straight from the file's pages,
// with no copy into the program first, and no more of it is resident at
// once than a window.
void muestra_archivo(salida *s, int fd, uint64_t n) {
    constexpr uint64_t ventana = uint64_t{256} * 1024;
    for (uint64_t desde = 0; desde < n; desde += ventana) {
        size_t largo = static_cast<size_t>(n - desde < ventana ? n - desde : ventana);
        void *mapa = mmap(nullptr, largo, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd,
                          static_cast<off_t>(desde));
        if (mapa == MAP_FAILED) {
            muestra_leyendo(s, fd, desde, n);
            return;
        }
        pon_escapado(s, static_cast<const char *>(mapa), largo);
        munmap(mapa, largo);
    }
}

// Shows the body taken, in order: the file's part, what datos holds, and
// what is left on standard input, as it is read.
void muestra(salida *s, entrada *e, cuerpo *c) {
    if (e->archivo >= 0) {
        muestra_archivo(s, e->archivo, e->guardado);
    }
    pon_escapado(s, e->datos, e->n);
    size_t r = 0;
    while ((r = lee_trozo(c, e->datos, sizeof e->datos)) > 0) {
        pon_escapado(s, e->datos, r);
    }
}

} // namespace

int main(int argc, char **argv, char **env) {
    asegura_descriptores();
    salida s;
    pon_texto(&s, cabecera_cgi);
    const char *metodo = getenv("REQUEST_METHOD");
    cuerpo c{longitud_declarada(getenv("CONTENT_LENGTH"))};
    if (!solo_cabecera(metodo)) {
        // The head goes first where it can wait in the block for the body;
        // otherwise the whole body is taken before any of it.
        entrada e;
        bool delante = cabe_la_cabeza(argc, argv, env);
        if (!delante) {
            toma(&e, &c);
        }
        pon_texto(&s, "<!DOCTYPE html>\n"
                      "<html>\n<head>\n"
                      "<meta charset='UTF-8'>"
                      "<title>Información de argumentos y entorno</title>\n"
                      "</head>\n"
                      "<body>\n"
                      "<h1>Argumentos:</h1>\n");
        int i = 0;
        for (i = 0; i < argc; ++i) {
            pon_parrafo(&s, i, argv[i]);
        }
        pon_texto(&s, "<h1>Variables de entorno:</h1>\n");
        for (i = 0; env[i] != nullptr; ++i) {
            pon_parrafo(&s, i, env[i]);
        }
        pon_texto(&s, "<h1>Entrada estándar:</h1>\n<pre>\n");
        if (delante) {
            adelanta(&s, &e, &c);
        }
        muestra(&s, &e, &c);
        pon_texto(&s, "</pre>\n");
        pon_texto(&s, pie_html);
    }
    vacia(&s);
    descarta_cuerpo(&c);
    return 0;
}
