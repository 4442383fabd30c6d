// guarda-crudo: stores the body of a form posted to it exactly as received in
// datos_alumno.txt. The only program whose exit status tells a failure: 1 when
// the body could not be stored.
#include "confina.h"
#include "cuerpo.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"
#include "salida.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

// The longest body the form sends.
constexpr int64_t limite = 80;

const char invocacion[] = "<p>Error en formulario.</p>";
const char escritura[] = "<p>Error de escritura de datos.</p>\n";

// Stores the body the request carries in the data directory dir (null: none
// usable was given); returns the paragraph that says how it went.
const char *guarda(const char *metodo, const char *dir, cuerpo *c) {
    int64_t len = c->longitud;
    if (!admite_formulario(metodo) || len < 0 || len > limite) {
        return invocacion;
    }
    // The data file is looked at before the body is read: when it may not be
    // written, the body is not read for the store. The new content's file is
    // made only once the body is whole, so that a store killed while it
    // waits for the body leaves nothing.
    reemplazo r{"guarda-crudo", dir, "datos_alumno.txt"};
    if (!prepara_reemplazo(&r)) {
        return escritura;
    }
    char input[limite + 1];
    if (!lee_cuerpo(input, len, c)) {
        descarta_reemplazo(&r);
        return invocacion;
    }
    if (!abre_reemplazo(&r)) {
        return escritura;
    }
    salida registro;
    registro.fd = r.fd;
    pon_texto(&registro, input);
    return cierra_reemplazo(&r, &registro) ? "<p>Datos escritos correctamente.</p>\n" : escritura;
}

} // namespace

int main() {
    const char *dir = directorio_datos(getenv("FORMULARIOS_DATOS"), CGI_DATA_DIR);
    confina(alcance::almacen, dir);
    salida s;
    s.fd = STDOUT_FILENO;
    pon_texto(&s, cabecera_cgi);
    const char *metodo = getenv("REQUEST_METHOD");
    const char *lenstr = getenv("CONTENT_LENGTH");
    cuerpo c{longitud_declarada(lenstr)};
    bool fallo = false;
    if (!solo_cabecera(metodo)) {
        pon_texto(&s, "<html>\n<head>\n"
                      "<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
                      "</head>\n<body>\n");
        const char *parrafo = guarda(metodo, dir, &c);
        fallo = parrafo == escritura;
        pon_texto(&s, parrafo);
        pon_texto(&s, pie_html);
    }
    descarta_cuerpo(&c);
    int estado = termina(&s);
    return fallo ? 1 : estado;
}
