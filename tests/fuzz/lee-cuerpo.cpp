// The body read against what it must read: at most len characters, stopping
// after a line feed or at the end of the input or a read error, and not one
// character more taken from the stream. The stream is unbuffered, so every
// character the routine takes is one read of the stream's own, counted here.
// Without a read error, the text is also the one fgets(len + 1) gives.
//
// The input: its first byte gives len (0 to 179, past every program's limit),
// its second where a read error strikes (from 128 up: after that many bytes
// less 128; below 128: never), the rest is what arrives on the stream.
#include "comun.h"
#include "peticion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/types.h>

namespace {

struct Fuente {
    const char *datos;
    std::size_t largo;
    std::size_t pos = 0;
    std::size_t error; // position of the read error; largo + 1: none
    std::size_t lecturas = 0;
};

ssize_t lee(void *cookie, char *buf, std::size_t n) {
    Fuente *f = static_cast<Fuente *>(cookie);
    ++f->lecturas;
    if (f->pos >= f->error) {
        errno = EIO;
        return -1;
    }
    std::size_t hasta = f->error < f->largo ? f->error : f->largo;
    std::size_t k = hasta - f->pos < n ? hasta - f->pos : n;
    std::memcpy(buf, f->datos + f->pos, k);
    f->pos += k;
    return static_cast<ssize_t>(k);
}

std::FILE *abre(Fuente *f) {
    cookie_io_functions_t funciones{};
    funciones.read = lee;
    return fopencookie(f, "r", funciones);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    if (n < 2) {
        return 0;
    }
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    std::int64_t len = datos[0] % 180;
    const char *cuerpo = entrada.data() + 2;
    std::size_t largo = n - 2;
    std::size_t error = datos[1] >= 128 ? std::size_t{datos[1]} - 128 : largo + 1;

    // What must be read: up to len characters, up to and including the first
    // line feed, up to the end of the input or the error.
    std::size_t disponible = error < largo ? error : largo;
    std::size_t esperado = std::min(static_cast<std::size_t>(len), disponible);
    const void *salto = std::memchr(cuerpo, '\n', esperado);
    if (salto != nullptr) {
        esperado = static_cast<std::size_t>(static_cast<const char *>(salto) - cuerpo) + 1;
    }

    Fuente fuente{cuerpo, largo, 0, error};
    std::FILE *in = abre(&fuente);
    std::setvbuf(in, nullptr, _IONBF, 0);
    // Exactly the room a program gives its body: len characters and the
    // terminator, on the heap where AddressSanitizer guards its end.
    std::unique_ptr<char[]> input(new char[static_cast<std::size_t>(len) + 1]);
    lee_cuerpo(input.get(), len, in);
    std::fclose(in);

    if (std::memcmp(input.get(), cuerpo, esperado) != 0 || input[esperado] != '\0') {
        diferencia("lee_cuerpo read a different text", entrada);
    }
    // One read per character taken, and one more that found the end or the
    // error when the text stopped short of len without a line feed.
    bool corto = esperado < static_cast<std::size_t>(len) && salto == nullptr;
    if (fuente.lecturas != esperado + (corto ? 1 : 0)) {
        diferencia("lee_cuerpo took characters beyond the body from the stream", entrada);
    }

    if (error > largo && esperado > 0) {
        Fuente otra{cuerpo, largo, 0, largo + 1};
        std::FILE *f = abre(&otra);
        std::unique_ptr<char[]> linea(new char[static_cast<std::size_t>(len) + 1]);
        if (std::fgets(linea.get(), static_cast<int>(len) + 1, f) == nullptr ||
            std::memcmp(linea.get(), input.get(), esperado + 1) != 0) {
            diferencia("lee_cuerpo and fgets read a different line", entrada);
        }
        std::fclose(f);
    }
    return 0;
}
