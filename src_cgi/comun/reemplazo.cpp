#include "reemplazo.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode the data file keeps: its own when it exists, otherwise what fopen
// would give a new file (mkstemp creates it 0600).
mode_t modo_final(const char *ruta) {
    struct stat st {};
    if (stat(ruta, &st) == 0) {
        return st.st_mode & 07777;
    }
    mode_t mascara = umask(0);
    umask(mascara);
    return 0666 & ~mascara;
}

bool sincroniza_directorio(const char *dir) {
    int fd = open(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    bool bien = fsync(fd) == 0;
    close(fd);
    return bien;
}

} // namespace

FILE *abre_reemplazo(reemplazo *r) {
    // The rename would replace a data file that the program may not write,
    // so that case is refused here, as opening it for writing would be. A
    // missing file is fine: the rename creates it.
    if (faccessat(AT_FDCWD, r->ruta, W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return nullptr;
    }
    int n = snprintf(r->temporal, sizeof r->temporal, "%s.XXXXXX", r->ruta);
    if (n < 0 || static_cast<size_t>(n) >= sizeof r->temporal) {
        return nullptr;
    }
    int fd = mkstemp(r->temporal);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fout = fdopen(fd, "w");
    if (fout == nullptr) {
        close(fd);
        unlink(r->temporal);
    }
    return fout;
}

bool cierra_reemplazo(reemplazo *r, FILE *fout) {
    int fd = fileno(fout);
    // Every step is checked: a full disk shows up at the flush or the sync,
    // and must never reach the page as success.
    bool bien = fflush(fout) == 0 && !ferror(fout);
    bien = bien && fchmod(fd, modo_final(r->ruta)) == 0;
    bien = bien && fsync(fd) == 0;
    bien = fclose(fout) == 0 && bien;
    bien = bien && rename(r->temporal, r->ruta) == 0;
    if (!bien) {
        unlink(r->temporal);
        return false;
    }
    // After the rename the new content is in place; a failing directory sync
    // only means it may not yet be on disk, which is still a failure to report.
    return sincroniza_directorio(r->dir);
}
