#include "html.h"

#include <stdint.h>
#include <string.h>

namespace {

// The character references, found by the byte's low five bits, which tell
// the five apart; the last byte holds the reference's length. Written eight
// bytes at a time, so that a reference costs one store.
// clang-format off
const char referencias[32][8] = {
    {}, {}, {'&', 'q', 'u', 'o', 't', ';', 0, 6}, {}, {}, {},
    {'&', 'a', 'm', 'p', ';', 0, 0, 5}, {'&', '#', '3', '9', ';', 0, 0, 5},
    {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
    {'&', 'l', 't', ';', 0, 0, 0, 4}, {}, {'&', 'g', 't', ';', 0, 0, 0, 4}, {}};
// clang-format on

bool especial(unsigned char c) {
    return c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// The compiler's vector extensions (SSE2 on x86-64, NEON on ARM): the
// request dump's input is mostly long runs, and a byte by byte scan of them
// costs several times what moving them does. CGI_ESCAPA_PORTABLE takes the
// branch that every other processor runs, so that x86-64 builds test it too.
typedef unsigned char dieciseis __attribute__((vector_size(16)));
typedef char dieciseis_c __attribute__((vector_size(16)));

// Bit i set when byte i of v has a reference: & and ' are 0x26 and 0x27,
// < and > are 0x3c and 0x3e, " is 0x22.
unsigned marca(dieciseis v) {
    dieciseis m = ((v | 1) == 0x27) | ((v | 2) == '>') | (v == '"');
#if defined(__SSE2__) && !defined(CGI_ESCAPA_PORTABLE)
    return static_cast<unsigned>(__builtin_ia32_pmovmskb128(reinterpret_cast<dieciseis_c>(m)));
#else
    // Each byte's top bit gathered into the top byte of its half.
    constexpr uint64_t altos = 0x8080808080808080u;
    constexpr uint64_t junta = 0x0002040810204081u;
    uint64_t h[2];
    memcpy(h, &m, sizeof h);
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    h[0] = __builtin_bswap64(h[0]);
    h[1] = __builtin_bswap64(h[1]);
#endif
    return static_cast<unsigned>(((h[0] & altos) * junta) >> 56) |
           static_cast<unsigned>(((h[1] & altos) * junta) >> 56) << 8;
#endif
}

// The same for the 64 bytes at p.
uint64_t marca64(const char *p) {
    uint64_t m = 0;
    for (size_t i = 0; i < 4; ++i) {
        dieciseis v;
        memcpy(&v, p + 16 * i, sizeof v);
        m |= static_cast<uint64_t>(marca(v)) << (16 * i);
    }
    return m;
}

// Writes the reference of the byte c at d, which has room for eight bytes;
// returns its length.
unsigned pon_referencia(char *d, unsigned char c) {
    const char *r = referencias[c & 31];
    memcpy(d, r, 8);
    return static_cast<unsigned char>(r[7]);
}

} // namespace

size_t escapa_bloque(const char *p, size_t n, char *destino, size_t cabida, size_t *escritos) {
    const char *inicio = p;
    const char *fin = p + n;
    char *d = destino;
    char *lleno = destino + cabida;
    // 64 bytes at a time while both sides have room to spare: the runs
    // between references are copied 64 bytes at once, each store reaching
    // past the run's end, since what follows overwrites it; the run's last
    // bytes are read up to 64 bytes past the block, hence the 128. The 64
    // bytes may all be references, 384 bytes, and the last store reaches 64
    // past them.
    while (fin - p >= 128 && lleno - d >= 6 * 64 + 64) {
        uint64_t m = marca64(p);
        unsigned desde = 0;
        for (; m != 0; m &= m - 1) {
            unsigned k = static_cast<unsigned>(__builtin_ctzll(m));
            memcpy(d, p + desde, 64);
            d += k - desde;
            d += pon_referencia(d, static_cast<unsigned char>(p[k]));
            desde = k + 1;
        }
        memcpy(d, p + desde, 64);
        d += 64 - desde;
        p += 64;
    }
    // Near either end 16 bytes at a time, stored whole as above, and the
    // last few one by one.
    while (p < fin && d < lleno) {
        while (fin - p >= 16 && lleno - d >= 16) {
            dieciseis v;
            memcpy(&v, p, sizeof v);
            memcpy(d, &v, sizeof v);
            unsigned m = marca(v);
            unsigned k = m == 0 ? 16 : static_cast<unsigned>(__builtin_ctz(m));
            p += k;
            d += k;
            if (k < 16) {
                break;
            }
        }
        if (p == fin || d == lleno) {
            break;
        }
        unsigned char c = static_cast<unsigned char>(*p);
        if (!especial(c)) {
            *d++ = *p++;
            continue;
        }
        const char *r = referencias[c & 31];
        size_t largo = static_cast<unsigned char>(r[7]);
        if (static_cast<size_t>(lleno - d) < largo) {
            break; // no room for the whole reference
        }
        memcpy(d, r, largo);
        d += largo;
        ++p;
    }
    *escritos = static_cast<size_t>(d - destino);
    return static_cast<size_t>(p - inicio);
}
