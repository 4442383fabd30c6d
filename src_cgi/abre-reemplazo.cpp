#include "cgi.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

std::FILE *abre_reemplazo(reemplazo *r) {
    // The rename would replace a data file that the program may not write,
    // so that case is refused here, as opening it for writing would be. A
    // missing file is fine: the rename creates it.
    if (faccessat(AT_FDCWD, r->ruta, W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
        return nullptr;
    }
    int n = std::snprintf(r->temporal, sizeof r->temporal, "%s.XXXXXX", r->ruta);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof r->temporal) {
        return nullptr;
    }
    int fd = mkstemp(r->temporal);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *fout = fdopen(fd, "w");
    if (fout == nullptr) {
        close(fd);
        unlink(r->temporal);
    }
    return fout;
}
