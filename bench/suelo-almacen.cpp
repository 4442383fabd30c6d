// suelo-almacen: the floor of the store programs. The start-up floor plus
// the stores' own durable replace of a data file (comun/reemplazo, linked
// as the stores link it) with a record of 140 bytes, the size of a typical
// stored form, so that what a store costs beyond this is its parsing and its
// page. Exits 1 when any step fails, so that a benchmark never times a
// broken data directory.
#include "peticion.h"
#include "reemplazo.h"
#include "suelo-cuerpo.h"

#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

#ifndef CGI_DATA_DIR
#error "CGI_DATA_DIR must name the data directory"
#endif

namespace {

// The one place the floor meets the replace's interface.
bool reemplaza(const char *contenido, size_t n) {
    // The data directory as the stores choose it.
    reemplazo r{"suelo-almacen", directorio_datos(getenv("FORMULARIOS_DATOS"), CGI_DATA_DIR),
                "suelo.txt"};
    if (!abre_reemplazo(&r)) {
        return false;
    }
    salida registro;
    registro.fd = r.fd;
    pon(&registro, contenido, n);
    return cierra_reemplazo(&r, &registro);
}

} // namespace

int main() {
    toma_cuerpo();
    static const char cabecera[] = "Content-Type:text/html\n\n";
    if (write(1, cabecera, sizeof cabecera - 1) != static_cast<ssize_t>(sizeof cabecera - 1)) {
        return 1;
    }
    char contenido[140];
    for (size_t i = 0; i < sizeof contenido; ++i) {
        contenido[i] = i % 20 == 19 ? '\n' : static_cast<char>('a' + i % 20);
    }
    return reemplaza(contenido, sizeof contenido) ? 0 : 1;
}
