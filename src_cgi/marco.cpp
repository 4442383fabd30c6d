#include "cgi.h"

// No status header: every answer, failures included, is an ordinary page.
void cabecera() {
    std::fputs("Content-Type:text/html\n\n", stdout);
}
