#include "cgi.h"

// Not ISO C++, but the one exact type for every product of two 64-bit
// factors that the compilers of this system have.
__extension__ typedef __int128 entero128;
__extension__ typedef unsigned __int128 natural128;

void escribe_producto(std::int64_t m, std::int64_t n, std::FILE *out) {
    entero128 p = static_cast<entero128>(m) * n;
    // Negated as unsigned, which is defined for every value.
    natural128 magnitud = p < 0 ? 0 - static_cast<natural128>(p) : static_cast<natural128>(p);
    // The largest magnitude, 2 to the power 126, has 38 digits; one more
    // place for the sign.
    char cifras[39];
    char *c = cifras + sizeof cifras;
    do {
        *--c = static_cast<char>('0' + static_cast<int>(magnitud % 10));
        magnitud /= 10;
    } while (magnitud != 0);
    if (p < 0) {
        *--c = '-';
    }
    std::fwrite(c, 1, static_cast<std::size_t>(cifras + sizeof cifras - c), out);
}
