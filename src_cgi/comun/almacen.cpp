/*
 * Builds a store's whole answer in one salida on standard output, header first, and lets termina
 * give the exit status.
 */
#include "almacen.h"

#include "marco.h"
#include "salida.h"

#include <unistd.h>

int responde_almacen(const pagina_almacen &p, guardado g, bool cabeza_sola) {
    salida s;
    s.fd = STDOUT_FILENO;
    // A refused form (invocacion) keeps the ordinary header, so only the page's paragraph tells it
    // from a stored one.
    pon_texto(&s, g == guardado::almacenaje ? cabecera_no_disponible : cabecera_cgi);
    if (!cabeza_sola) {
        if (p.doctype) {
            pon_texto(&s, "<!DOCTYPE html>\n");
        }
        pon_texto(&s, p.cabeza);
        const char *parrafo = g == guardado::almacenado   ? p.almacenado
                              : g == guardado::invocacion ? p.invocacion
                                                          : p.almacenaje;
        pon_texto(&s, parrafo);
        pon_texto(&s, pie_html);
    }
    return termina(&s);
}
