// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and, when a body is announced, standard
// input. A tool for inspecting what a server passes; it shows every variable
// it gets, so it has no place on a public server.
#include "cgi.h"

#include <cstdlib>

int main(int argc, char **argv, char **env) {
    asegura_descriptores();
    cabecera();
    std::fputs("<!DOCTYPE html>\n"
               "<html>\n<head>\n"
               "<meta charset='UTF-8'>"
               "<title>Información de argumentos y entorno</title>\n"
               "</head>\n"
               "<body>\n"
               "<h1>Argumentos:</h1>\n",
               stdout);
    int i = 0;
    for (i = 0; i < argc; ++i) {
        std::printf("<p>%d: ", i);
        escapa_html(argv[i], stdout);
        std::fputs("</p>\n", stdout);
    }

    std::fputs("<h1>Variables de entorno:</h1>\n", stdout);
    for (i = 0; env[i] != nullptr; ++i) {
        std::printf("<p>%d: ", i);
        escapa_html(env[i], stdout);
        std::fputs("</p>\n", stdout);
    }

    std::fputs("<h1>Entrada estándar:</h1>\n<pre>\n", stdout);
    // CONTENT_LENGTH only says whether a body comes: its value is not
    // trusted as a length, and the copy runs to the end of the input, one
    // character at a time, so that memory stays flat whatever arrives.
    const char *lenstr = std::getenv("CONTENT_LENGTH");
    if (lenstr != nullptr && lenstr[0] != '\0') {
        while ((i = getc_unlocked(stdin)) != EOF) {
            escapa_caracter(i, stdout);
        }
    }
    std::fputs("</pre>\n", stdout);
    pie();
    return 0;
}
