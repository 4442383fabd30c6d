// volcado-peticion: shows everything its process was handed for a request:
// the arguments, the environment and, when a body is announced, standard
// input. A tool for inspecting what a server passes; it shows every variable
// it gets, so it has no place on a public server.
#include "marco.h"
#include "pagina.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv, char **env) {
    asegura_descriptores();
    cabecera();
    fputs("<!DOCTYPE html>\n"
               "<html>\n<head>\n"
               "<meta charset='UTF-8'>"
               "<title>Información de argumentos y entorno</title>\n"
               "</head>\n"
               "<body>\n"
               "<h1>Argumentos:</h1>\n",
               stdout);
    int i = 0;
    for (i = 0; i < argc; ++i) {
        printf("<p>%d: ", i);
        escapa_html(argv[i], stdout);
        fputs("</p>\n", stdout);
    }

    fputs("<h1>Variables de entorno:</h1>\n", stdout);
    for (i = 0; env[i] != nullptr; ++i) {
        printf("<p>%d: ", i);
        escapa_html(env[i], stdout);
        fputs("</p>\n", stdout);
    }

    fputs("<h1>Entrada estándar:</h1>\n<pre>\n", stdout);
    // CONTENT_LENGTH only says whether a body comes: its value is not
    // trusted as a length, and the copy runs to the end of the input, one
    // character at a time, so that memory stays flat whatever arrives.
    const char *lenstr = getenv("CONTENT_LENGTH");
    if (lenstr != nullptr && lenstr[0] != '\0') {
        while ((i = getc_unlocked(stdin)) != EOF) {
            escapa_caracter(i, stdout);
        }
    }
    fputs("</pre>\n", stdout);
    pie();
    return 0;
}
