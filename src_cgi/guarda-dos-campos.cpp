// guarda-dos-campos: stores a two-field form posted to it, the body as
// received and both values decoded, in datos5.txt, and says on its page
// whether it could.
#include "almacen.h"
#include "confina.h"
#include "cuerpo.h"
#include "formulario.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"
#include "salida.h"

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

// Stores the form the request pet carries, its body c, in the data
// directory dir (null: none usable was given).
guardado guarda(const peticion &pet, const char *dir, cuerpo *c) {
    int64_t len = c->longitud;
    if (!admite_formulario(pet.metodo) || len < 0 || len > limite) {
        return guardado::invocacion;
    }
    char input[limite + 1];
    if (!lee_cuerpo(input, len, c)) {
        return guardado::invocacion;
    }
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
        return guardado::invocacion;
    }
    char data1[valor_max + 1];
    descodifica(cini1, cfin1, data1);
    char data2[valor_max + 1];
    descodifica(cini2, cfin2, data2);

    reemplazo r{"guarda-dos-campos", dir, "datos5.txt"};
    if (!abre_reemplazo(&r)) {
        return guardado::almacenaje;
    }
    salida registro;
    registro.fd = r.fd;
    escribe_codificados(&registro, input_orig);
    pon_texto(&registro, "data1: ");
    pon_texto(&registro, data1);
    pon_texto(&registro, "\ndata2: ");
    pon_texto(&registro, data2);
    pon_texto(&registro, "\n");
    return cierra_reemplazo(&r, &registro) ? guardado::almacenado : guardado::almacenaje;
}

} // namespace

int main(int, char **, char **env) {
    prepara_proceso();
    ajustes a = lee_ajustes(env, CGI_DATA_DIR);
    confina(alcance::almacen, a.datos);
    peticion p = lee_peticion(env);
    cuerpo c{p.longitud};
    // The store comes before the first byte of the answer, whose header
    // says whether it stored.
    guardado g = guarda(p, a.datos, &c);
    descarta_cuerpo(&c);
    return responde_almacen(pagina_formulario(false), g, solo_cabecera(p.metodo));
}
