#include "marco.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void cabecera() {
    fputs("Content-Type:text/html\n\n", stdout);
}

bool solo_cabecera() {
    const char *metodo = getenv("REQUEST_METHOD");
    return metodo != nullptr && strcmp(metodo, "HEAD") == 0;
}

void pie() {
    fputs("</body>\n</html>\n", stdout);
}

void asegura_descriptores() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open returns the lowest free descriptor, which is this one.
            // Should it fail, there is nothing better to do than go on.
            (void)open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}
