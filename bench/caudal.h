// Beyond start-up: the same header written by the scripts a user would
// otherwise write, and volcado-peticion on large inputs beside cat.
#pragma once

#include "opciones.h"

void mide_guiones(const Opciones &op);
void mide_volcado(const Opciones &op);
