// The body read against what it must read: the whole declared body, len
// bytes, and not one byte more taken from standard input; the text is what
// arrived, ended after its first line feed, as fgets(len + 1) gives it; and
// the read is whole exactly when len bytes arrived.
//
// The input: its first byte gives len (0 to 179, past every program's
// limit), the rest is what arrives on standard input, a memory file here so
// that what was taken shows as its offset.
#include "comun.h"
#include "cuerpo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *datos, std::size_t n) {
    if (n < 1) {
        return 0;
    }
    std::string entrada(reinterpret_cast<const char *>(datos), n);
    std::int64_t len = datos[0] % 180;
    const char *llega = entrada.data() + 1;
    std::size_t largo = n - 1;

    std::size_t tomado = std::min(static_cast<std::size_t>(len), largo);
    std::size_t esperado = tomado;
    const void *salto = std::memchr(llega, '\n', tomado);
    if (salto != nullptr) {
        esperado = static_cast<std::size_t>(static_cast<const char *>(salto) - llega) + 1;
    }

    int fd = memfd_create("entrada", 0);
    if (fd < 0 || write(fd, llega, largo) != static_cast<ssize_t>(largo) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        diferencia("could not make the input", entrada);
    }
    int guardada = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    close(fd);
    // Exactly the room a program gives its body: len characters and the
    // terminator, on the heap where AddressSanitizer guards its end.
    std::unique_ptr<char[]> input(new char[static_cast<std::size_t>(len) + 1]);
    cuerpo c{len};
    bool entero = lee_cuerpo(input.get(), len, &c);
    off_t consumido = lseek(STDIN_FILENO, 0, SEEK_CUR);
    dup2(guardada, STDIN_FILENO);
    close(guardada);

    if (std::memcmp(input.get(), llega, esperado) != 0 || input[esperado] != '\0') {
        diferencia("lee_cuerpo read a different text", entrada);
    }
    if (entero != (largo >= static_cast<std::size_t>(len))) {
        diferencia("lee_cuerpo calls a body whole that is not, or the other way", entrada);
    }
    if (consumido != static_cast<off_t>(tomado) || restante(&c) != 0) {
        diferencia("lee_cuerpo took other than the declared body from the input", entrada);
    }

    if (esperado > 0) {
        std::FILE *f = fmemopen(const_cast<char *>(llega), largo, "r");
        std::unique_ptr<char[]> linea(new char[static_cast<std::size_t>(len) + 1]);
        if (f == nullptr || std::fgets(linea.get(), static_cast<int>(len) + 1, f) == nullptr ||
            std::memcmp(linea.get(), input.get(), esperado + 1) != 0) {
            diferencia("lee_cuerpo and fgets read a different line", entrada);
        }
        std::fclose(f);
    }
    return 0;
}
