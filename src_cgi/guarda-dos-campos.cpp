// guarda-dos-campos: stores a two-field form posted to it, the body as
// received and both values decoded, in datos5.txt, and says on its page
// whether it could.
#include "cgi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Cuts the next field out of the body at *p: skips the "&" in front of it and
// ends it at the next "&", which becomes its terminator, or at the end of the
// text. Its value starts after the six characters of the name and "=",
// skipped unexamined, and is the empty span when the field is shorter.
// Leaves *p where the search for the field after it starts. Returns whether
// there was a field at all.
bool corta_campo(char **p, const char **cini, const char **cfin) {
    char *campo = *p + std::strspn(*p, "&");
    std::size_t n = std::strcspn(campo, "&");
    *p = campo + n;
    if (**p == '&') {
        **p = '\0';
        ++*p;
    }
    *cini = campo + std::min<std::size_t>(n, 6);
    *cfin = campo + n;
    return n > 0;
}

} // namespace

int main() {
    asegura_descriptores();
    cabecera();
    std::fputs("<html>\n<head>\n"
               "<title>Almacen de datos</title>\n"
               "</head>\n<h1>Almacen de datos</h1>\n"
               "<body>\n",
               stdout);
    const char *invocacion = "<p>Error en la invocacion: revise el formulario.</p>";

    const char *lenstr = std::getenv("CONTENT_LENGTH");
    std::int64_t len = 0;
    if (!longitud_declarada(lenstr, 173, &len)) {
        std::fputs(invocacion, stdout);
        pie();
        return 0;
    }

    char input[174];
    lee_cuerpo(input, len, stdin);
    char input_orig[174];
    std::memcpy(input_orig, input, sizeof input);

    // Both fields must be there, and each value must decode to at most 80
    // bytes: anything else is not the form this program serves.
    char *p = input;
    const char *cini1 = nullptr;
    const char *cfin1 = nullptr;
    const char *cini2 = nullptr;
    const char *cfin2 = nullptr;
    bool dos = corta_campo(&p, &cini1, &cfin1) && corta_campo(&p, &cini2, &cfin2);
    if (!dos || longitud_descodificada(cini1, cfin1) > 80 ||
        longitud_descodificada(cini2, cfin2) > 80) {
        std::fputs(invocacion, stdout);
        pie();
        return 0;
    }
    char data1[81];
    descodifica(cini1, cfin1, data1);
    char data2[81];
    descodifica(cini2, cfin2, data2);

    reemplazo r{CGI_DATA_DIR, CGI_DATA_DIR "/datos5.txt", {}};
    std::FILE *fout = abre_reemplazo(&r);
    bool guardado = false;
    if (fout != nullptr) {
        escribe_codificados(fout, input_orig);
        std::fprintf(fout, "data1: %s\n", data1);
        std::fprintf(fout, "data2: %s\n", data2);
        guardado = cierra_reemplazo(&r, fout);
    }
    std::fputs(guardado ? "<p>Datos almacenados.</p>"
                        : "<p>No ha sido posible almacenar los datos.</p>",
               stdout);
    pie();
    return 0;
}
