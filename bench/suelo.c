/* suelo: the start-up floor. The least a CGI program can do: take the body
 * it is handed, if any, write the header and the empty line that ends it, in
 * one write, and exit. Whatever a program costs beyond this is its own. */
#include "suelo-cuerpo.h"

#include <unistd.h>

int main(void) {
    toma_cuerpo();
    static const char cabecera[] = "Content-Type:text/html\n\n";
    ssize_t n = write(1, cabecera, sizeof cabecera - 1);
    return n == (ssize_t)(sizeof cabecera - 1) ? 0 : 1;
}
