// The product page's arithmetic: the two factors of the query string and
// their exact product.
#pragma once

#include "salida.h"

#include <stdint.h>

// The formatted scan "m=%ld&n=%ld" on datos: "m=" at the very start, an
// integer as escanea_entero reads it, "&n=" right after its last digit and a
// second integer; what follows is not looked at. Returns true and stores both
// factors only when both were read; m and n are left alone otherwise. A
// factor beyond the 64-bit range is read as the nearest bound.
bool lee_factores(const char *datos, int64_t *m, int64_t *n);

// Adds the exact product of m and n to out in plain decimal. It is formed
// in 128 bits, which holds the product of any two 64-bit factors, so a
// product beyond the 64-bit range is shown as it is rather than wrapped.
void escribe_producto(int64_t m, int64_t n, salida *out);
