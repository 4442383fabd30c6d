// Behind a web server: the programs and their floors served over loopback,
// checked request by request, then loaded with wrk. Each server is started,
// and stopped, by the project's runner (scripts/lanza-servidor), as
// scripts/serve starts it; the measuring does not depend on which server it
// is.
#pragma once

#include "arranque.h"
#include "opciones.h"

#include <vector>

void mide_servidor(const std::vector<Fila> &filas, const Opciones &op);
