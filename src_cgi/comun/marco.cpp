#include "marco.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

bool solo_cabecera(const char *metodo) {
    return metodo != nullptr && strcmp(metodo, "HEAD") == 0;
}

void prepara_proceso() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open returns the lowest free descriptor, which is this one.
            // Should it fail, there is nothing better to do than go on.
            (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
    (void)signal(SIGPIPE, SIG_IGN);
    (void)signal(SIGXFSZ, SIG_IGN);
}
