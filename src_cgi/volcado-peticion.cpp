// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and the body the request declares. A tool
// for inspecting what a server passes; it shows every variable it gets, so
// it has no place on a public server.
//
// It takes the whole body before it writes any of the page. Several servers
// (fcgiwrap, Apache's mod_cgid, civetweb) write the whole body before they
// read any of the page, and others read the page while they write the body:
// a program that reads all of its input first, then writes, deadlocks with
// neither, with no need to know whether a write would wait. A body in a
// regular file, as a server that spooled it hands it, is there whole
// already, and is read as it is shown.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "registro.h"
#include "salida.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "<p>%d: %s</p>\n", the text escaped.
void pon_parrafo(salida *s, int i, const char *texto) {
    pon_texto(s, "<p>");
    pon_decimal(s, i);
    pon_texto(s, ": ");
    pon_escapado(s, texto, strlen(texto));
    pon_texto(s, "</p>\n");
}

// Writes the line that tells the administrator why the page is cut short,
// "volcado-peticion: <where>: <step>: <reason>", and returns false.
bool informa(const char *donde, const char *paso, const char *razon) {
    registra({"volcado-peticion: ", donde, ": ", paso, ": ", razon});
    return false;
}

// The directory of the file that holds a body longer than the memory's
// share: TMPDIR when it is an absolute path, else /tmp. The one place the
// program may make a file in.
const char *directorio_temporal(const char *tmpdir) {
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

constexpr size_t tam_memoria = size_t{1} << 20;

constexpr char archivo_en_memoria[] = "memory file";

// The body, taken whole before the page. Up to 1 MiB of it stays in memory;
// a longer one goes, all of it, to an unnamed file in directorio_temporal
// or, where none can be had there or it fills up, to a file in memory. The
// file takes what arrived and no more, 1 MiB at a time through the memory.
// A body that standard input holds in a regular file stays there.
struct retenido {
    const char *dir = nullptr; // directorio_temporal's choice
    char *memoria = nullptr;   // tam_memoria bytes, mapped when the first byte comes
    size_t n = 0;              // bytes in memoria that the file does not hold
    int fd = -1;
    uint64_t en_archivo = 0;
    bool en_entrada = false;     // standard input is a regular file, which holds it
    const char *lugar = nullptr; // the file's directory, or archivo_en_memoria
};

// Writes the n bytes at p into fd from its offset desde on.
bool escribe_en(int fd, const char *p, size_t n, uint64_t desde) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(desde));
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            errno = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        desde += static_cast<uint64_t>(w);
    }
    return true;
}

// Moves what the file holds into a file in memory, which becomes the file,
// and adds what memoria holds. Returns null, or the step that failed, errno
// telling why.
const char *a_memoria(retenido *r) {
    int m = memfd_create("volcado-peticion", MFD_CLOEXEC);
    if (m < 0) {
        return "memfd_create";
    }
    off_t desde = 0;
    while (static_cast<uint64_t>(desde) < r->en_archivo) {
        ssize_t c = sendfile(m, r->fd, &desde, static_cast<size_t>(r->en_archivo - desde));
        if (c <= 0 && !(c < 0 && errno == EINTR)) {
            int error = c < 0 ? errno : EIO;
            close(m);
            errno = error;
            return "sendfile";
        }
    }
    if (r->fd >= 0) {
        close(r->fd);
    }
    r->fd = m;
    r->lugar = archivo_en_memoria;
    return escribe_en(m, r->memoria, r->n, r->en_archivo) ? nullptr : "write";
}

// Adds what memoria holds to the file, making the file first when there is
// none, in the directory or, where that fails, in memory. On failure the
// line names the place that failed first, and the memory file's failure
// after it; the file keeps what it held, or memoria does when the file held
// nothing.
bool al_archivo(retenido *r) {
    if (r->fd < 0) {
        r->fd = open(r->dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        r->lugar = r->dir;
    }
    const char *donde = r->lugar;
    const char *paso = r->fd < 0 ? "open" : "write";
    bool bien = r->fd >= 0 && escribe_en(r->fd, r->memoria, r->n, r->en_archivo);
    // The reason is a line for the log: cut short, it still says enough.
    char razon[512];
    (void)snprintf(razon, sizeof razon, "%s", bien ? "" : strerror(errno));
    const char *en_memoria = nullptr; // the memory file's failed step
    if (!bien && donde != archivo_en_memoria) {
        en_memoria = a_memoria(r);
        bien = en_memoria == nullptr;
    }
    if (bien) {
        r->en_archivo += r->n;
        r->n = 0;
        return true;
    }
    if (en_memoria != nullptr) {
        size_t n = strlen(razon);
        (void)snprintf(razon + n, sizeof razon - n, "; %s: %s: %s", archivo_en_memoria, en_memoria,
                       strerror(errno));
    }
    if (r->en_archivo > 0) {
        r->n = 0;
    } else if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    return informa(donde, paso, razon);
}

// Reads the whole body into r. Returns false, with the line, when part of it
// could not be held; what was held before it is kept, and the rest is left
// unread.
bool toma_cuerpo(cuerpo *c, retenido *r) {
    if (restante(c) == 0) {
        return true;
    }
    // An anonymous mapping takes no descriptor, which cppcheck's POSIX model
    // does not know.
    constexpr int prot = PROT_READ | PROT_WRITE;
    // cppcheck-suppress invalidFunctionArg
    void *m = mmap(nullptr, tam_memoria, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        return informa("memory", "mmap", strerror(errno));
    }
    r->memoria = static_cast<char *>(m);
    // A body in a regular file (a server's spool) is held already, and
    // reading it makes no server wait: it is read as it is shown.
    struct stat st {};
    r->en_entrada = fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    for (; !r->en_entrada;) {
        if (r->n == tam_memoria && restante(c) > 0 && !al_archivo(r)) {
            return false;
        }
        size_t leidos = lee_trozo(c, r->memoria + r->n, tam_memoria - r->n);
        if (leidos == 0) {
            return r->fd < 0 || al_archivo(r); // the last of it joins the file
        }
        r->n += leidos;
    }
    return true;
}

// Reads what is left of the body and throws it away, so that a server that
// writes the whole body before it reads the page never waits on the program.
// Apart, so that its block is in no frame while nothing is left, as on
// nearly every request.
__attribute__((noinline)) void tira_cuerpo(cuerpo *c) {
    char trozo[size_t{64} * 1024];
    while (lee_trozo(c, trozo, sizeof trozo) > 0) {
    }
}

// Shows what r holds, escaped. Returns false, with the line, when the file
// gives back less than it was given (cut short behind the program's back,
// as any process of its user can through /proc) or fails to.
bool muestra_cuerpo(salida *s, cuerpo *c, const retenido *r) {
    for (size_t n = 0; r->en_entrada && (n = lee_trozo(c, r->memoria, tam_memoria)) > 0;) {
        if (s->error == 0) {
            pon_escapado(s, r->memoria, n);
        }
    }
    if (r->fd < 0) {
        pon_escapado(s, r->memoria, r->n);
        return true;
    }
    uint64_t desde = 0;
    while (desde < r->en_archivo && s->error == 0) {
        uint64_t queda = r->en_archivo - desde;
        size_t pide = queda < tam_memoria ? static_cast<size_t>(queda) : tam_memoria;
        ssize_t l = pread(r->fd, r->memoria, pide, static_cast<off_t>(desde));
        if (l < 0 && errno == EINTR) {
            continue;
        }
        if (l <= 0) {
            return informa(r->lugar, "read", l < 0 ? strerror(errno) : "held body cut short");
        }
        pon_escapado(s, r->memoria, static_cast<size_t>(l));
        desde += static_cast<uint64_t>(l);
    }
    return true;
}

} // namespace

int main(int argc, char **argv, char **env) {
    prepara_proceso();
    ajustes aj = lee_ajustes(env, CGI_DATA_DIR);
    confina(alcance::apartado, aj.temporal);
    peticion p = lee_peticion(env);
    salida s;
    s.fd = STDOUT_FILENO;
    pon_texto(&s, cabecera_cgi);
    cuerpo c{p.longitud};
    bool entera = true; // the page shows all it should
    if (!solo_cabecera(p.metodo)) {
        retenido r;
        r.dir = directorio_temporal(aj.temporal);
        entera = toma_cuerpo(&c, &r);
        if (!entera) {
            tira_cuerpo(&c);
        }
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
        entera = muestra_cuerpo(&s, &c, &r) && entera;
        if (entera) {
            pon_texto(&s, "</pre>\n");
            pon_texto(&s, pie_html);
        }
    }
    descarta_cuerpo(&c);
    bool escrita = vacia(&s);
    if (!escrita && entera) {
        // One line at most: a page already cut short has said why.
        informa("standard output", "write", strerror(s.error));
    }
    return entera && escrita ? 0 : 1;
}
