// guarda-campo: stores the value of a one-field form posted to it, encoded
// and decoded, in datos3.txt, and says on its page whether it could.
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

// The longest body the form sends, and the field name with its "=" in front
// of the value (four characters and the "="), skipped unexamined.
constexpr int64_t limite = 85;
constexpr int64_t prefijo = 5;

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
    // One byte per character of the value at most, and the terminator.
    char data[limite - prefijo + 1];
    descodifica(input + prefijo, input + strlen(input), data);

    reemplazo r{"guarda-campo", dir, "datos3.txt"};
    if (!abre_reemplazo(&r)) {
        return guardado::almacenaje;
    }
    salida registro;
    registro.fd = r.fd;
    escribe_codificados(&registro, input);
    pon_texto(&registro, data);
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
    return responde_almacen(pagina_formulario(true), g, solo_cabecera(p.metodo));
}
