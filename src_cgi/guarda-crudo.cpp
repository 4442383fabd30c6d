// guarda-crudo: stores the body of a form posted to it exactly as received in
// datos_alumno.txt, and says on its page whether it could. Its exit status is
// 1 when the body could not be stored.
#include "almacen.h"
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"
#include "salida.h"

namespace {

// The longest body the form sends.
constexpr int64_t limite = 80;

constexpr pagina_almacen pagina = {false,
                                   "<html>\n<head>\n"
                                   "<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
                                   "</head>\n<body>\n",
                                   "<p>Datos escritos correctamente.</p>\n",
                                   "<p>Error en formulario.</p>",
                                   "<p>Error de escritura de datos.</p>\n"};

// Stores the body the request pet carries, c, in the data directory dir
// (null: none usable was given).
guardado guarda(const peticion &pet, const char *dir, cuerpo *c) {
    int64_t len = c->longitud;
    if (!admite_formulario(pet.metodo) || len < 0 || len > limite) {
        return guardado::invocacion;
    }
    // The data file is looked at before the body is read: when it may not be
    // written, the body is not read for the store. The new content's file is
    // made only once the body is whole, so that a store killed while it
    // waits for the body leaves nothing.
    reemplazo r{"guarda-crudo", dir, "datos_alumno.txt"};
    if (!prepara_reemplazo(&r)) {
        return guardado::almacenaje;
    }
    char input[limite + 1];
    if (!lee_cuerpo(input, len, c)) {
        descarta_reemplazo(&r);
        return guardado::invocacion;
    }
    if (!abre_reemplazo(&r)) {
        return guardado::almacenaje;
    }
    salida registro;
    registro.fd = r.fd;
    pon_texto(&registro, input);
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
    int estado = responde_almacen(pagina, g, solo_cabecera(p.metodo));
    return g == guardado::almacenaje ? 1 : estado;
}
