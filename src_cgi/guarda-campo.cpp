// guarda-campo: stores the value of a one-field form posted to it, encoded
// and decoded, in datos3.txt, and says on its page whether it could.
#include "confina.h"
#include "cuerpo.h"
#include "formulario.h"
#include "marco.h"
#include "peticion.h"
#include "reemplazo.h"
#include "salida.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The longest body the form sends, and the field name with its "=" in front
// of the value (four characters and the "="), skipped unexamined.
constexpr int64_t limite = 85;
constexpr int64_t prefijo = 5;

const char invocacion[] = "<p>Error en la invocacion: revise el formulario.</p>";
const char almacenaje[] = "<p>No ha sido posible almacenar los datos.</p>";

// Stores the form the request carries in the data directory dir (null: none
// usable was given); returns the paragraph that says how it went.
const char *guarda(const char *metodo, const char *dir, cuerpo *c) {
    int64_t len = c->longitud;
    if (!admite_formulario(metodo) || len < 0 || len > limite) {
        return invocacion;
    }
    char input[limite + 1];
    if (!lee_cuerpo(input, len, c)) {
        return invocacion;
    }
    // One byte per character of the value at most, and the terminator.
    char data[limite - prefijo + 1];
    descodifica(input + prefijo, input + strlen(input), data);

    reemplazo r{"guarda-campo", dir, "datos3.txt"};
    if (!abre_reemplazo(&r)) {
        return almacenaje;
    }
    salida registro;
    registro.fd = r.fd;
    escribe_codificados(&registro, input);
    pon_texto(&registro, data);
    pon_texto(&registro, "\n");
    return cierra_reemplazo(&r, &registro) ? "<p>Datos almacenados.</p>" : almacenaje;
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
    if (!solo_cabecera(metodo)) {
        // The heading before <body>, as the page has always had it.
        pon_texto(&s, "<!DOCTYPE html>\n"
                      "<html>\n<head>\n"
                      "<title>Almacen de datos</title>\n"
                      "</head>\n<h1>Almacen de datos</h1>\n"
                      "<body>\n");
        pon_texto(&s, guarda(metodo, dir, &c));
        pon_texto(&s, pie_html);
    }
    descarta_cuerpo(&c);
    return termina(&s);
}
