#include "fiabilidad.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

// The text as a regular expression that matches it alone.
std::string literal(const std::string &texto) {
    std::string e;
    for (char c : texto) {
        // A path such as "/tmp/a.b" becomes "/tmp/a\.b"; unescaped, its dot would match any
        // character.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
            e += '\\';
        }
        e += c;
    }
    return e;
}

const std::string nombre = "\\.formularios-[0-9a-z]{16}";

#if defined(__x86_64__)
constexpr unsigned arquitectura = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned arquitectura = AUDIT_ARCH_AARCH64;
#endif

sock_filter carga(std::size_t campo) {
    return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<unsigned>(campo));
}

const sock_filter permite = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);

sock_filter responde(int error) {
    return sock_filter BPF_STMT(
        BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA));
}

// The filter's start: a call of another architecture is let through.
std::vector<sock_filter> de_esta_arquitectura() {
    return {
        carga(offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arquitectura, 1, 0),
        permite,
    };
}

void instala(std::vector<sock_filter> f) {
    sock_fprog programa{static_cast<unsigned short>(f.size()), f.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &programa) != 0) {
        _exit(98);
    }
}

} // namespace

std::regex temporal() {
    // Three alternatives: the generated name, a deleted numbered entry in the data directory, or
    // the flags of the open itself.
    return std::regex(nombre + "|" + literal(datos()) +
                      "/#[0-9]+>?\\(deleted\\)|, \"\\.\", .*O_TMPFILE");
}

std::regex nombre_temporal() {
    return std::regex(nombre);
}

void sin_archivos_sin_nombre() {
    // O_TMPFILE without the O_DIRECTORY it includes: the bit of its own.
    constexpr unsigned sin_nombre = O_TMPFILE & ~O_DIRECTORY;
    // Each system call that opens: its number and where its flags are.
    std::vector<std::pair<long, std::size_t>> llamadas = {
        {SYS_openat, offsetof(seccomp_data, args[2])}};
#ifdef SYS_open
    llamadas.push_back({SYS_open, offsetof(seccomp_data, args[1])});
#endif
    std::vector<sock_filter> f = de_esta_arquitectura();
    for (const auto &[numero, banderas] : llamadas) {
        // Not this call: on to the next one's test, past the four below.
        f.push_back(carga(offsetof(seccomp_data, nr)));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numero), 0, 4));
        f.push_back(carga(banderas));
        f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, sin_nombre, 0, 1));
        f.push_back(responde(EOPNOTSUPP));
        f.push_back(permite);
    }
    f.push_back(permite);
    instala(f);
}

void rechaza_llamada(long numero, int error) {
    std::vector<sock_filter> f = de_esta_arquitectura();
    f.push_back(carga(offsetof(seccomp_data, nr)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(numero), 0, 1));
    f.push_back(responde(error));
    f.push_back(permite);
    instala(f);
}
