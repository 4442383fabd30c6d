#include "reemplazo.h"

#include "reloj.h"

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
// no live store takes that long.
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

// Writes the line that tells the administrator why the store failed and
// returns false. Without a data directory the data file is named alone.
bool informa(const reemplazo *r, const char *paso, const char *razon) {
    const char *dir = r->dir != nullptr ? r->dir : "";
    const char *barra = r->dir != nullptr ? "/" : "";
    char linea[8192];
    int n = snprintf(linea, sizeof linea, "%s: %s%s%s: %s: %s\n", r->programa, dir, barra,
                     r->nombre, paso, razon);
    if (n > 0) {
        size_t largo =
            static_cast<size_t>(n) < sizeof linea ? static_cast<size_t>(n) : sizeof linea - 1;
        (void)!write(STDERR_FILENO, linea, largo);
    }
    return false;
}

// The line of a failing step, with errno as the step left it.
bool falla(const reemplazo *r, const char *paso) {
    return informa(r, paso, strerror(errno));
}

// Whether the data file may be replaced: the program may write it, or it
// does not exist yet (the rename creates it). A stale name is looked at
// again: a new look finds the file that replaced it.
bool permitido(const reemplazo *r) {
    for (int vez = 1;; ++vez) {
        if (faccessat(r->dirfd, r->nombre, W_OK, AT_EACCESS) == 0 || errno == ENOENT) {
            return true;
        }
        if (!pasajero(errno) || vez == vistazos) {
            return false;
        }
    }
}

// Renames the new content over the data file. Taken again after a passing
// failure: should the first one have been done all the same, the second
// finds no new content and the store says it failed, never the reverse.
bool renombra(const reemplazo *r) {
    for (int vez = 1;; ++vez) {
        if (renameat(r->dirfd, r->temporal, r->dirfd, r->nombre) == 0) {
            return true;
        }
        if (!pasajero(errno) || vez == vistazos) {
            return false;
        }
    }
}

// The mode the data file keeps: its own when it exists, otherwise what
// creating it would give a new file (the new content's file is made 0600).
mode_t modo_final(const reemplazo *r) {
    struct stat st {};
    if (fstatat(r->dirfd, r->nombre, &st, 0) == 0) {
        return st.st_mode & 07777;
    }
    mode_t mascara = umask(0);
    umask(mascara);
    return 0666 & ~mascara;
}

// Fills in r->temporal a fresh name of the programs' own. The kernel's
// random bytes, or where it has none to give without waiting, the clock's
// and the process's: a name taken is only tried again.
void nombra(reemplazo *r) {
    unsigned char azar[largo_azar];
    if (getrandom(azar, sizeof azar, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof azar)) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t x = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(t.tv_sec) << 30) ^
                     (static_cast<uint64_t>(getpid()) << 40);
        for (unsigned char &b : azar) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            b = static_cast<unsigned char>(x >> 56);
        }
    }
    memcpy(r->temporal, prefijo, largo_prefijo);
    for (size_t i = 0; i < largo_azar; ++i) {
        r->temporal[largo_prefijo + i] = alfabeto[azar[i] % (sizeof alfabeto - 1)];
    }
    r->temporal[largo_prefijo + largo_azar] = '\0';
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
// older than limite.
bool abandonado(const reemplazo *r, const char *nombre, uid_t yo, time_t limite) {
    struct stat st {};
    return fstatat(r->dirfd, nombre, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == yo && st.st_mtime < limite;
}

// Removes the abandoned new content's files of earlier stores from the data
// directory, and from nowhere else: names of the programs' own that
// abandonado accepts. A name that cannot be removed is left, and stops
// nothing: the next store picks another. The directory is read straight
// from the kernel on the store's own descriptor of it, whose offset nothing
// else uses: no stream to allocate, no second descriptor.
void retira_abandonados(const reemplazo *r) {
    const uid_t yo = geteuid();
    const time_t limite = time(nullptr) - edad_abandono;
    const int64_t hasta = ahora_ns() + barrido_ns;
    // Records of the kernel's struct linux_dirent64: inode, offset, record
    // length, type, then the name and its terminator.
    constexpr size_t largo_at = 16;
    constexpr size_t nombre_at = 19;
    alignas(8) char bloque[4096];
    long vistas = 0;
    ssize_t n = 0;
    while (vistas < entradas_max && ahora_ns() < hasta &&
           (n = syscall(SYS_getdents64, r->dirfd, bloque, sizeof bloque)) > 0) {
        for (size_t at = 0; at + nombre_at < static_cast<size_t>(n);) {
            uint16_t largo = 0;
            memcpy(&largo, bloque + at + largo_at, sizeof largo);
            const char *nombre = bloque + at + nombre_at;
            if (es_temporal(nombre) && abandonado(r, nombre, yo, limite)) {
                (void)unlinkat(r->dirfd, nombre, 0);
            }
            ++vistas;
            at += largo > 0 ? largo : static_cast<size_t>(n);
        }
    }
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
    for (int i = 0; i < intentos; ++i) {
        nombra(r);
        fd = openat(r->dirfd, r->temporal, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) {
            r->nombrado = fd >= 0;
            return fd;
        }
    }
    return -1;
}

// Gives the unnamed file fd the name r->temporal: through /proc, which any
// user may, or, where /proc is not mounted, by the descriptor itself, which
// needs a privilege.
bool enlaza(const reemplazo *r, int fd) {
    char propio[64];
    snprintf(propio, sizeof propio, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, propio, r->dirfd, r->temporal, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT && linkat(fd, "", r->dirfd, r->temporal, AT_EMPTY_PATH) == 0;
}

// Gives the unnamed file a fresh name of the programs' own, trying another
// when one is taken.
bool nombra_sin_nombre(reemplazo *r) {
    for (int i = 0; i < intentos; ++i) {
        nombra(r);
        if (enlaza(r, r->fd)) {
            r->nombrado = true;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return falla(r, "link");
}

// Removes the name the new content had, if it still has one: a file this
// store made.
void retira_temporal(reemplazo *r) {
    if (r->nombrado) {
        (void)unlinkat(r->dirfd, r->temporal, 0);
        r->nombrado = false;
    }
}

void cierra_descriptores(reemplazo *r) {
    if (r->fd >= 0) {
        close(r->fd);
        r->fd = -1;
    }
    close(r->dirfd);
    r->dirfd = -1;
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
        close(r->dirfd);
        r->dirfd = -1;
        return false;
    }
    return true;
}

bool abre_reemplazo(reemplazo *r) {
    if (r->dirfd < 0 && !prepara_reemplazo(r)) {
        return false;
    }
    retira_abandonados(r);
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
    bien = bien && (fchmod(r->fd, modo_final(r)) == 0 || falla(r, "fchmod"));
    bien = bien && (fsync(r->fd) == 0 || falla(r, "fsync"));
    bien = bien && (!r->sin_nombre || nombra_sin_nombre(r));
    bien = bien && (renombra(r) || falla(r, "rename"));
    if (bien) {
        r->nombrado = false;
    }
    retira_temporal(r);
    // After the rename the new content is in place; a failing directory sync
    // only means it may not yet be on disk, which is still a failure to report.
    bien = bien && (fsync(r->dirfd) == 0 || falla(r, "fsync directory"));
    cierra_descriptores(r);
    return bien;
}

void descarta_reemplazo(reemplazo *r) {
    if (r->dirfd >= 0) {
        retira_temporal(r);
        cierra_descriptores(r);
    }
}
