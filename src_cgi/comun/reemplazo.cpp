#include "reemplazo.h"

#include "registro.h"
#include "reloj.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

// The names of the new content's files: the prefix, then largo_azar
// characters of the alphabet.
constexpr char prefijo[] = ".formularios-";
constexpr size_t largo_prefijo = sizeof prefijo - 1;
constexpr char alfabeto[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr size_t largo_azar = 16;
static_assert(largo_prefijo + largo_azar < sizeof(reemplazo::temporal));

// A file of that name older than this belongs to a store that was killed:
// no live store takes that long. Also the span of the file system's clock
// whose first store removes such files.
constexpr time_t edad_abandono = time_t{10} * 60;

// How many names a store tries when each is taken, by a leftover or by
// anyone else, before it gives up.
constexpr int intentos = 8;

// The sweep of the directory looks at no more entries than this, and stops
// after a second, so that a directory of millions of names cannot hold a
// store.
constexpr long entradas_max = 100000;
constexpr int64_t barrido_ns = ns_por_s;

// On a replicated network file system a step can fail for a moment: the
// data file's name is stale while a store on another host replaces it
// (ESTALE), or a replica goes away in the middle of the call (ENOTCONN),
// and the other replicas carry on. Such a step is taken again, this many
// times in all at most.
constexpr int vistazos = 3;

bool pasajero(int e) {
    return e == ESTALE || e == ENOTCONN;
}

bool tomado(int e) {
    return e == EEXIST;
}

// The one loop of the steps that are taken again: paso, until it succeeds,
// veces times at most, as long as each failure is one that otra_vez
// accepts. errno is left as the last failure left it.
template <class F> bool intenta(int veces, bool (*otra_vez)(int), F paso) {
    for (int vez = 1;; ++vez) {
        if (paso()) {
            return true;
        }
        if (!otra_vez(errno) || vez == veces) {
            return false;
        }
    }
}

// Writes the line that tells the administrator why the store failed, and
// the name of the new content when it could not be removed; returns false.
// Without a data directory the data file is named alone.
bool informa(const reemplazo *r, const char *paso, const char *razon) {
    const char *dir = r->dir != nullptr ? r->dir : "";
    const char *barra = r->dir != nullptr ? "/" : "";
    const char *partes[] = {r->programa, ": ", dir, barra, r->nombre, ": ", paso, ": ", razon,
                            // the name of the new content left behind, if any
                            "; not removed: ", dir, barra, r->temporal, ": ", strerror(r->resto)};
    const size_t todas = sizeof partes / sizeof partes[0];
    registra(partes, r->resto != 0 ? todas : todas - 6);
    return false;
}

// Removes the name the new content may have, if it still has one: a file
// this store made. What cannot be removed is kept in r->resto for the line;
// a name that is not there was never made.
void retira_temporal(reemplazo *r) {
    if (!r->nombrado) {
        return;
    }
    r->nombrado = false;
    if (intenta(vistazos, pasajero,
                [r] { return unlinkat(r->dirfd, r->temporal, 0) == 0 || errno == ENOENT; })) {
        return;
    }
    int e = errno;
    struct stat st {};
    if (fstatat(r->dirfd, r->temporal, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
        return;
    }
    r->resto = e;
}

// The line of a failing step, with errno as the step left it, once the new
// content's name is removed.
bool falla(reemplazo *r, const char *paso) {
    int e = errno;
    retira_temporal(r);
    return informa(r, paso, strerror(e));
}

// Whether the data file may be replaced: the program may write it, or it
// does not exist yet (the rename creates it). The kernel's faccessat checks
// with the real ids, which in a CGI program, never set-uid, are the
// effective ones. The C library's faccessat is not used: it asks first for
// faccessat2 (musl whenever a flag is given, glibc always), which seccomp
// profiles older than that call answer with EPERM. A stale name is looked
// at again: a new look finds the file that replaced it.
bool permitido(const reemplazo *r) {
    return intenta(vistazos, pasajero, [r] {
        return syscall(SYS_faccessat, r->dirfd, r->nombre, W_OK) == 0 || errno == ENOENT;
    });
}

// Renames the new content over the data file. Taken again after a passing
// failure: should the first one have been done all the same, the second
// finds no new content and the store says it failed, never the reverse.
bool renombra(const reemplazo *r) {
    return intenta(vistazos, pasajero,
                   [r] { return renameat(r->dirfd, r->temporal, r->dirfd, r->nombre) == 0; });
}

// The data file that the rename replaces: the mode it keeps, and when the
// store that wrote it wrote it, by the file system's clock.
struct previo {
    mode_t modo;
    bool hay; // false: there is none yet, and no time
    time_t escrito;
};

// The data file's mode and time when it exists; otherwise what creating it
// would give a new file (the new content's file is made 0600).
previo mira_previo(const reemplazo *r) {
    struct stat st {};
    if (fstatat(r->dirfd, r->nombre, &st, 0) == 0) {
        return {static_cast<mode_t>(st.st_mode & 07777), true, st.st_mtime};
    }
    mode_t mascara = umask(0);
    umask(mascara);
    return {static_cast<mode_t>(0666 & ~mascara), false, 0};
}

// Fills in r->temporal a fresh name of the programs' own: from the kernel's
// random bytes, or, early in boot when it has none to give without waiting,
// from the clock and the process id, which differ from one store to the
// next. A name taken is only tried again.
void nombra(reemplazo *r) {
    unsigned char azar[largo_azar];
    if (getrandom(azar, sizeof azar, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof azar)) {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        const uint64_t x[2] = {static_cast<uint64_t>(t.tv_nsec) ^
                                   (static_cast<uint64_t>(t.tv_sec) << 30),
                               static_cast<uint64_t>(getpid())};
        static_assert(sizeof x == sizeof azar);
        memcpy(azar, x, sizeof azar);
    }
    memcpy(r->temporal, prefijo, largo_prefijo);
    for (size_t i = 0; i < largo_azar; ++i) {
        r->temporal[largo_prefijo + i] = alfabeto[azar[i] % (sizeof alfabeto - 1)];
    }
    r->temporal[largo_prefijo + largo_azar] = '\0';
}

// Gives the new content a fresh name of the programs' own with haz, which
// creates the file under it or links the unnamed file to it, trying another
// name while the one tried is taken.
template <class F> bool con_nombre_fresco(reemplazo *r, F haz) {
    return intenta(intentos, tomado, [r, &haz] {
        nombra(r);
        bool hecho = haz();
        // A call that failed may still have made the name on some replicas
        // of a replicated volume: until the name is known to be another's,
        // it is this store's to remove.
        r->nombrado = hecho || errno != EEXIST;
        return hecho;
    });
}

// True when nombre is one these programs make: the prefix, then exactly
// largo_azar characters of the alphabet.
bool es_temporal(const char *nombre) {
    if (strncmp(nombre, prefijo, largo_prefijo) != 0) {
        return false;
    }
    const char *azar = nombre + largo_prefijo;
    size_t n = strspn(azar, alfabeto);
    return n == largo_azar && azar[n] == '\0';
}

// Whether the file nombre in the data directory was abandoned by a store:
// a regular file (as it is, not through a symbolic link) of this user,
// last written before limite by the file system's clock.
bool abandonado(int dirfd, const char *nombre, uid_t yo, time_t limite) {
    struct stat st {};
    return fstatat(dirfd, nombre, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == yo && st.st_mtime < limite;
}

// Whether this store is the first of its ten minutes of the file system's
// clock: the data file it replaced was written in earlier ones, or there was
// none. ahora is the time the file system gave the new content.
bool primero_de_su_tramo(const previo &p, time_t ahora) {
    return !p.hay || p.escrito / edad_abandono != ahora / edad_abandono;
}

// Removes the abandoned new content's files of earlier stores from the data
// directory, and from nowhere else: names of the programs' own that
// abandonado accepts, ten minutes older than ahora, the time the file
// system gave this store's new content (never the local clock, which on a
// network file system is another machine's). A name that cannot be removed
// is left, and stops nothing: the next store picks another. The directory
// is read on the store's own descriptor of it, which closedir then closes.
void retira_abandonados(reemplazo *r, time_t ahora) {
    DIR *d = fdopendir(r->dirfd);
    if (d == nullptr) {
        return;
    }
    const int dirfd = r->dirfd;
    r->dirfd = -1;
    const uid_t yo = geteuid();
    const int64_t hasta = ahora_ns() + barrido_ns;
    for (long vistas = 0; vistas < entradas_max && ahora_ns() < hasta; ++vistas) {
        // One thread: the entry readdir gives is this stream's alone.
        // cppcheck-suppress readdirCalled
        const dirent *e = readdir(d);
        if (e == nullptr) {
            break;
        }
        if (es_temporal(e->d_name) && abandonado(dirfd, e->d_name, yo, ahora - edad_abandono)) {
            (void)unlinkat(dirfd, e->d_name, 0);
        }
    }
    closedir(d);
}

// Opens the file for the new content: unnamed where the file system can,
// otherwise under a fresh name of the programs' own.
int abre_archivo(reemplazo *r) {
    int fd = openat(r->dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        r->sin_nombre = true;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    con_nombre_fresco(r, [r, &fd] {
        fd = openat(r->dirfd, r->temporal, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd >= 0;
    });
    return fd;
}

// Gives the unnamed file fd the name r->temporal: through /proc, which any
// user may, or, where /proc is not mounted, by the descriptor itself, which
// needs a privilege.
bool enlaza(const reemplazo *r, int fd) {
    char propio[64];
    (void)snprintf(propio, sizeof propio, "/proc/self/fd/%d", fd); // fits: an int is 11 bytes
    if (linkat(AT_FDCWD, propio, r->dirfd, r->temporal, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT && linkat(fd, "", r->dirfd, r->temporal, AT_EMPTY_PATH) == 0;
}

void cierra_descriptores(reemplazo *r) {
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    if (r->dirfd >= 0) {
        close(r->dirfd);
        r->dirfd = -1;
    }
}

} // namespace

bool prepara_reemplazo(reemplazo *r) {
    if (r->dir == nullptr) {
        return informa(r, "FORMULARIOS_DATOS", "not an absolute path");
    }
    // openat rather than open, which on musl adds an F_SETFD that O_CLOEXEC
    // already did.
    r->dirfd = openat(AT_FDCWD, r->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r->dirfd < 0) {
        return falla(r, "open directory");
    }
    // The rename would replace a data file that the program may not write,
    // so that case is refused here, as opening it for writing would be.
    if (!permitido(r)) {
        falla(r, "access");
        cierra_descriptores(r);
        return false;
    }
    return true;
}

bool abre_reemplazo(reemplazo *r) {
    if (r->dirfd < 0 && !prepara_reemplazo(r)) {
        return false;
    }
    r->fd = abre_archivo(r);
    if (r->fd < 0) {
        falla(r, "open");
        cierra_descriptores(r);
        return false;
    }
    return true;
}

bool cierra_reemplazo(reemplazo *r, salida *s) {
    // Every step is checked: a full disk shows up at the write or the sync,
    // and must never reach the page as success.
    bool bien = vacia(s) || falla(r, "write");
    const previo p = bien ? mira_previo(r) : previo{};
    bien = bien && (fchmod(r->fd, p.modo) == 0 || falla(r, "fchmod"));
    bien = bien && (fsync(r->fd) == 0 || falla(r, "fsync"));
    // The time the file system gave the new content: its clock's now, for
    // the sweep. Without it there is no sweep this time.
    struct stat nuevo {};
    const bool barre = bien && fstat(r->fd, &nuevo) == 0 && primero_de_su_tramo(p, nuevo.st_mtime);
    bien = bien && (!r->sin_nombre || con_nombre_fresco(r, [r] { return enlaza(r, r->fd); }) ||
                    falla(r, "link"));
    bien = bien && (renombra(r) || falla(r, "rename"));
    if (bien) {
        r->nombrado = false;
    }
    // After the rename the new content is in place; a failing directory sync
    // only means it may not yet be on disk, which is still a failure to report.
    bien = bien && (fsync(r->dirfd) == 0 || falla(r, "fsync directory"));
    if (barre) {
        retira_abandonados(r, nuevo.st_mtime);
    }
    cierra_descriptores(r);
    return bien;
}

void descarta_reemplazo(reemplazo *r) {
    if (r->dirfd >= 0) {
        retira_temporal(r);
        cierra_descriptores(r);
    }
}
