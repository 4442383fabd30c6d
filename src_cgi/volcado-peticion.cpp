// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and, when a body is announced, standard
// input. A tool for inspecting what a server passes; it shows every variable
// it gets, so it has no place on a public server.
#include "marco.h"
#include "pagina.h"
#include "peticion.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The input shown is taken whole before any of the page is written: several
// servers write the whole body before they read any output, so a program
// that writes while it still reads would wait on a full pipe for ever. Up to
// a block stays in memory; beyond it everything goes to an unnamed temporary
// file, so that memory stays flat whatever the size.
constexpr size_t bloque = size_t{64} * 1024;

struct entrada {
    char datos[bloque];
    size_t n = 0;          // bytes in datos, shown after the temporary file's
    int temporal = -1;     // the temporary file, or -1
    uint64_t restante = 0; // bytes the page may still take from standard input
    bool resto = false;    // input left on standard input, to copy as it is read
};

// Reads at most n bytes of standard input into p, within e's bound. Returns
// the count, 0 at the end of the input; a read error ends it likewise.
size_t lee_bloque(entrada *e, char *p, size_t n) {
    if (e->restante < n) {
        n = static_cast<size_t>(e->restante);
    }
    ssize_t r = 0;
    do {
        r = n == 0 ? 0 : read(STDIN_FILENO, p, n);
    } while (r < 0 && errno == EINTR);
    if (r <= 0) {
        e->restante = 0;
        return 0;
    }
    e->restante -= static_cast<uint64_t>(r);
    return static_cast<size_t>(r);
}

// Fills datos from standard input; returns false at the end of the input.
bool llena(entrada *e) {
    while (e->n < bloque) {
        size_t r = lee_bloque(e, e->datos + e->n, bloque - e->n);
        if (r == 0) {
            return false;
        }
        e->n += r;
    }
    return true;
}

// Writes datos to the temporary file and empties it; on a failure keeps what
// was not written, as the part to show after the file's.
bool vacia(entrada *e) {
    size_t escrito = 0;
    while (escrito < e->n) {
        ssize_t w = write(e->temporal, e->datos + escrito, e->n - escrito);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            memmove(e->datos, e->datos + escrito, e->n - escrito);
            e->n -= escrito;
            return false;
        }
        escrito += static_cast<size_t>(w);
    }
    e->n = 0;
    return true;
}

int crea_temporal() {
    int fd = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // A file system without unnamed files: a named one, unlinked at once.
    char ruta[] = "/tmp/volcado-peticion.XXXXXX";
    fd = mkstemp(ruta);
    if (fd >= 0) {
        unlink(ruta);
    }
    return fd;
}

// Moves the rest of the input from a pipe into the temporary file, with no
// copy through the program. Returns false when standard input is not a pipe
// before anything moved, so that the copy falls back to read and write; a
// failure after that leaves the rest on standard input.
bool empalma(entrada *e) {
    bool movido = false;
    while (e->restante > 0) {
        size_t n =
            e->restante < (size_t{1} << 20) ? static_cast<size_t>(e->restante) : size_t{1} << 20;
        ssize_t r = splice(STDIN_FILENO, nullptr, e->temporal, nullptr, n, SPLICE_F_MOVE);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && !movido && errno == EINVAL) {
            return false;
        }
        if (r < 0) {
            e->resto = true;
            return true;
        }
        if (r == 0) {
            break;
        }
        movido = true;
        e->restante -= static_cast<uint64_t>(r);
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

// Takes the input the page shows. Where no temporary file can be had, or it
// fills up, what is left stays on standard input to be copied as it is read.
void toma(entrada *e) {
    if (!llena(e)) {
        return;
    }
    agranda_tubo(STDIN_FILENO);
    agranda_tubo(STDOUT_FILENO);
    e->temporal = crea_temporal();
    if (e->temporal < 0) {
        e->resto = true;
        return;
    }
    bool mas = vacia(e) && !empalma(e);
    while (mas) {
        mas = llena(e);
        if (!vacia(e)) {
            e->resto = true;
            break;
        }
    }
    if (e->n > 0) {
        e->resto = true;
    }
    lseek(e->temporal, 0, SEEK_SET);
}

// The escaped input goes to standard output through a block of its own,
// written a block at a time: through the stream, a run and a reference at a
// time, the copy took several times what cat's does.
struct salida {
    char datos[bloque];
    size_t n = 0;
    bool fallo = false; // a write failed: the rest goes nowhere, as through the stream
};

void escribe(salida *s) {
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

void escapa(salida *s, const char *p, size_t n) {
    while (n > 0) {
        size_t escritos = 0;
        size_t tomados = escapa_bloque(p, n, s->datos + s->n, sizeof s->datos - s->n, &escritos);
        s->n += escritos;
        p += tomados;
        n -= tomados;
        if (n > 0) {
            escribe(s); // full
        }
    }
}

// Writes what the temporary file fd holds, escaped, a block at a time.
void muestra_archivo(int fd, salida *s) {
    char trozo[bloque];
    ssize_t r = 0;
    while ((r = read(fd, trozo, sizeof trozo)) > 0 || (r < 0 && errno == EINTR)) {
        if (r > 0) {
            escapa(s, trozo, static_cast<size_t>(r));
        }
    }
}

// Writes the input taken, and what was left on standard input, escaped,
// after what the stream holds of the page.
void muestra(entrada *e) {
    if (e->temporal < 0 && e->n == 0 && !e->resto) {
        return;
    }
    fflush(stdout);
    salida s;
    if (e->temporal >= 0) {
        muestra_archivo(e->temporal, &s);
        close(e->temporal);
    }
    escapa(&s, e->datos, e->n);
    size_t r = 0;
    while (e->resto && (r = lee_bloque(e, e->datos, bloque)) > 0) {
        escapa(&s, e->datos, r);
    }
    escribe(&s);
}

} // namespace

int main(int argc, char **argv, char **env) {
    asegura_descriptores();
    cabecera();
    if (solo_cabecera()) {
        return 0;
    }
    entrada e;
    e.restante = cuerpo_anunciado(getenv("CONTENT_LENGTH"));
    toma(&e);

    fputs("<!DOCTYPE html>\n"
          "<html>\n<head>\n"
          "<meta charset='UTF-8'>"
          "<title>Información de argumentos y entorno</title>\n"
          "</head>\n"
          "<body>\n"
          "<h1>Argumentos:</h1>\n",
          stdout);
    int i = 0;
    for (i = 0; i < argc; ++i) {
        printf("<p>%d: ", i);
        escapa_html(argv[i], stdout);
        fputs("</p>\n", stdout);
    }

    fputs("<h1>Variables de entorno:</h1>\n", stdout);
    for (i = 0; env[i] != nullptr; ++i) {
        printf("<p>%d: ", i);
        escapa_html(env[i], stdout);
        fputs("</p>\n", stdout);
    }

    fputs("<h1>Entrada estándar:</h1>\n<pre>\n", stdout);
    muestra(&e);
    fputs("</pre>\n", stdout);
    pie();
    return 0;
}
