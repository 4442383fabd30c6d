/*
 * Closes the body and html elements on standard output, ending the page.
 */
#include "cgi.h"

void pie() {
    std::fputs("</body>\n</html>\n", stdout);
}
