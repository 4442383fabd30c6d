// guarda-dos-campos: stores a two-field form posted to it, the body as
// received and both values decoded, in datos5.txt, and says on its page
// whether it could.
#include "formulario.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Each field is a five-character name and its "=", skipped unexamined, and a
// value of at most valor_max bytes once decoded; the form sends the two joined
// by "&", so its longest body is limite.
constexpr size_t prefijo = 6;
constexpr size_t valor_max = 80;
constexpr int64_t limite = 2 * (prefijo + valor_max) + 1;

// Cuts the next field out of the body at *p: skips the "&" in front of it and
// ends it at the next "&", which becomes its terminator, or at the end of the
// text. Its value starts after the prefix and is the empty span when the
// field is shorter. Leaves *p where the search for the field after it starts.
// Returns whether there was a field at all.
bool corta_campo(char **p, const char **cini, const char **cfin) {
    char *campo = *p + strspn(*p, "&");
    size_t n = strcspn(campo, "&");
    *p = campo + n;
    if (**p == '&') {
        **p = '\0';
        ++*p;
    }
    *cini = campo + (n < prefijo ? n : prefijo);
    *cfin = campo + n;
    return n > 0;
}

} // namespace

int main() {
    asegura_descriptores();
    cabecera();
    if (solo_cabecera()) {
        return 0;
    }
    fputs("<html>\n<head>\n"
          "<title>Almacen de datos</title>\n"
          "</head>\n<h1>Almacen de datos</h1>\n"
          "<body>\n",
          stdout);
    const char *invocacion = "<p>Error en la invocacion: revise el formulario.</p>";

    const char *lenstr = getenv("CONTENT_LENGTH");
    int64_t len = 0;
    if (!metodo_post() || !longitud_declarada(lenstr, limite, &len)) {
        fputs(invocacion, stdout);
        pie();
        return 0;
    }

    char input[limite + 1];
    lee_cuerpo(input, len, stdin);
    char input_orig[limite + 1];
    memcpy(input_orig, input, sizeof input);

    // Both fields must be there, and each value must decode to at most
    // valor_max bytes: anything else is not the form this program serves.
    char *p = input;
    const char *cini1 = nullptr;
    const char *cfin1 = nullptr;
    const char *cini2 = nullptr;
    const char *cfin2 = nullptr;
    bool dos = corta_campo(&p, &cini1, &cfin1) && corta_campo(&p, &cini2, &cfin2);
    if (!dos || longitud_descodificada(cini1, cfin1) > valor_max ||
        longitud_descodificada(cini2, cfin2) > valor_max) {
        fputs(invocacion, stdout);
        pie();
        return 0;
    }
    char data1[valor_max + 1];
    descodifica(cini1, cfin1, data1);
    char data2[valor_max + 1];
    descodifica(cini2, cfin2, data2);

    reemplazo r{CGI_DATA_DIR, CGI_DATA_DIR "/datos5.txt", {}};
    FILE *fout = abre_reemplazo(&r);
    bool guardado = false;
    if (fout != nullptr) {
        escribe_codificados(fout, input_orig);
        fprintf(fout, "data1: %s\n", data1);
        fprintf(fout, "data2: %s\n", data2);
        guardado = cierra_reemplazo(&r, fout);
    }
    fputs(guardado ? "<p>Datos almacenados.</p>" : "<p>No ha sido posible almacenar los datos.</p>",
          stdout);
    pie();
    return 0;
}
