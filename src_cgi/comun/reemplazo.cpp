#include "reemplazo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A named file for the new content is "<data file>.XXXXXX"; one that old
// belongs to a store that was killed, and no live store still writes it.
constexpr time_t edad_abandono = time_t{10} * 60;
constexpr char plantilla[] = ".XXXXXX";

// The name an unnamed file gets between being linked and renamed over the
// data file. It is one name per data file, so that a store killed between
// the two steps leaves at most that one link, which the next store removes.
constexpr char sufijo_enlace[] = ".nuevo";

// How many times the access check is made while it finds the data file's
// name stale.
constexpr int vistazos = 3;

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
// does not exist yet (the rename creates it). On a network file system a
// store on another host may replace the file at this very moment, and the
// name then leads to a file that is gone (ESTALE); a new look finds the new
// one.
bool permitido(const reemplazo *r) {
    for (int vez = 1;; ++vez) {
        if (faccessat(r->dirfd, r->nombre, W_OK, AT_EACCESS) == 0 || errno == ENOENT) {
            return true;
        }
        if (errno != ESTALE || vez == vistazos) {
            return false;
        }
    }
}

// The mode the data file keeps: its own when it exists, otherwise what fopen
// would give a new file (the new content's file is made 0600).
mode_t modo_final(const reemplazo *r) {
    struct stat st {};
    if (fstatat(r->dirfd, r->nombre, &st, 0) == 0) {
        return st.st_mode & 07777;
    }
    mode_t mascara = umask(0);
    umask(mascara);
    return 0666 & ~mascara;
}

// Removes this data file's named files for new content that are old enough
// to be abandoned. Only the named kind can stay behind for long (the link
// before the rename goes with the next store), so this runs only where that
// kind is used.
void retira_abandonados(const reemplazo *r) {
    int fd = openat(r->dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (d == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return;
    }
    size_t base = strlen(r->nombre);
    time_t limite = time(nullptr) - edad_abandono;
    // One thread: readdir is the call, and readdir_r is deprecated.
    // cppcheck-suppress readdirCalled
    while (dirent *e = readdir(d)) {
        bool suyo = strncmp(e->d_name, r->nombre, base) == 0 && e->d_name[base] == '.' &&
                    strlen(e->d_name + base) == sizeof plantilla - 1;
        struct stat st {};
        if (suyo && fstatat(r->dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_mtime < limite) {
            (void)unlinkat(r->dirfd, e->d_name, 0);
        }
    }
    closedir(d);
}

// The named kind: "<data file>.XXXXXX", made by mkstemp.
int abre_con_nombre(reemplazo *r) {
    retira_abandonados(r);
    int n = snprintf(r->temporal, sizeof r->temporal, "%s/%s%s", r->dir, r->nombre, plantilla);
    if (n < 0 || static_cast<size_t>(n) >= sizeof r->temporal) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return mkostemp(r->temporal, O_CLOEXEC);
}

// Opens the file for the new content, unnamed where the file system can.
int abre_archivo(reemplazo *r) {
    int fd = openat(r->dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        r->sin_nombre = true;
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    return abre_con_nombre(r);
}

// Gives the unnamed file fd the name enlace: through /proc, which any user
// may, or, where /proc is not mounted, by the descriptor itself, which needs
// a privilege.
bool enlaza(const reemplazo *r, int fd, const char *enlace) {
    char propio[64];
    snprintf(propio, sizeof propio, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, propio, r->dirfd, enlace, AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT && linkat(fd, "", r->dirfd, enlace, AT_EMPTY_PATH) == 0;
}

// Puts the unnamed file fd in the data file's place: linked under the one
// name for it, then renamed over the data file. Both steps are taken under
// an exclusive lock of the data directory, held for their microseconds
// only, so that overlapping stores take turns with that name; a link found
// there was left by a store killed between the two steps, and is removed.
bool publica_sin_nombre(const reemplazo *r, int fd) {
    char enlace[4096];
    int n = snprintf(enlace, sizeof enlace, "%s%s", r->nombre, sufijo_enlace);
    if (n < 0 || static_cast<size_t>(n) >= sizeof enlace) {
        errno = ENAMETOOLONG;
        return falla(r, "link");
    }
    if (flock(r->dirfd, LOCK_EX) != 0) {
        return falla(r, "flock");
    }
    bool enlazado = enlaza(r, fd, enlace);
    if (!enlazado && errno == EEXIST) {
        (void)unlinkat(r->dirfd, enlace, 0);
        enlazado = enlaza(r, fd, enlace);
    }
    bool bien = enlazado || falla(r, "link");
    if (bien && renameat(r->dirfd, enlace, r->dirfd, r->nombre) != 0) {
        bien = falla(r, "rename");
        (void)unlinkat(r->dirfd, enlace, 0);
    }
    (void)flock(r->dirfd, LOCK_UN);
    return bien;
}

} // namespace

const char *directorio_datos(const char *valor, const char *compilado) {
    if (valor == nullptr) {
        return compilado;
    }
    return valor[0] == '/' ? valor : nullptr;
}

FILE *abre_reemplazo(reemplazo *r) {
    if (r->dir == nullptr) {
        informa(r, "FORMULARIOS_DATOS", "not an absolute path");
        return nullptr;
    }
    (void)signal(SIGXFSZ, SIG_IGN);
    r->dirfd = open(r->dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (r->dirfd < 0) {
        falla(r, "open directory");
        return nullptr;
    }
    // The rename would replace a data file that the program may not write,
    // so that case is refused here, as opening it for writing would be.
    int fd = -1;
    if (!permitido(r)) {
        falla(r, "access");
    } else if ((fd = abre_archivo(r)) < 0) {
        falla(r, "open");
    }
    FILE *fout = fd < 0 ? nullptr : fdopen(fd, "w");
    if (fd >= 0 && fout == nullptr) {
        falla(r, "fdopen");
        close(fd);
        if (!r->sin_nombre) {
            unlink(r->temporal);
        }
    }
    if (fout == nullptr) {
        close(r->dirfd);
    }
    return fout;
}

bool cierra_reemplazo(reemplazo *r, FILE *fout) {
    int fd = fileno(fout);
    // Every step is checked: a full disk shows up at the flush or the sync,
    // and must never reach the page as success.
    bool bien = (fflush(fout) == 0 && !ferror(fout)) || falla(r, "write");
    bien = bien && (fchmod(fd, modo_final(r)) == 0 || falla(r, "fchmod"));
    bien = bien && (fsync(fd) == 0 || falla(r, "fsync"));
    if (r->sin_nombre) {
        bien = bien && publica_sin_nombre(r, fd);
        fclose(fout);
    } else {
        bool cerrado = fclose(fout) == 0;
        bien = bien && (cerrado || falla(r, "close"));
        bien = bien &&
               (renameat(AT_FDCWD, r->temporal, r->dirfd, r->nombre) == 0 || falla(r, "rename"));
        if (!bien) {
            unlink(r->temporal);
        }
    }
    // After the rename the new content is in place; a failing directory sync
    // only means it may not yet be on disk, which is still a failure to report.
    bien = bien && (fsync(r->dirfd) == 0 || falla(r, "fsync directory"));
    close(r->dirfd);
    return bien;
}

void descarta_reemplazo(reemplazo *r, FILE *fout) {
    fclose(fout);
    if (!r->sin_nombre) {
        unlink(r->temporal);
    }
    close(r->dirfd);
}
