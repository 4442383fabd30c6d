/*
 * Runs a program with regular files as its three standard streams and gathers what it left in
 * them. ejecuta prepares the files, starts the child through lanza, waits for it, and only then
 * reads the output, the errors and the input offset. declarado and consumido work out from the
 * environment how much input a program should have taken.
 */
#include "proceso.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int archivo_anonimo() {
    int fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        throw std::runtime_error("O_TMPFILE in /tmp");
    }
    return fd;
}

std::string programa(const std::string &nombre) {
    const char *otros = std::getenv("CGI_PRUEBA_PROGRAMAS");
    return std::string(otros != nullptr ? otros : PROGRAMAS) + "/" + nombre;
}

std::string datos() {
    return DATOS;
}

std::string variable_datos() {
    return "FORMULARIOS_DATOS=" + datos();
}

long long declarado(const std::vector<std::string> &entorno) {
    for (const std::string &v : entorno) {
        // The 15 skipped characters are "CONTENT_LENGTH=". sscanf stops at the first character
        // that is no digit, so "12abc" counts as 12. errno is cleared first because a successful
        // call leaves an old ERANGE in place. An entry that does not qualify is passed over and
        // the search goes on.
        long long len = -1;
        errno = 0;
        // A length beyond the range declares no body.
        if (v.rfind("CONTENT_LENGTH=", 0) == 0 && std::sscanf(v.c_str() + 15, "%lld", &len) == 1 &&
            errno != ERANGE && len >= 0) {
            return len;
        }
    }
    return -1;
}

off_t consumido(const std::vector<std::string> &entorno, std::size_t disponible) {
    constexpr long long mib = 1 << 20;
    long long len = declarado(entorno);
    // The smallest of the three wins: 10 declared with 4 available gives 4, and 3000000 declared
    // with 2000000 available gives 1048576. Without a declared length the result is 0.
    long long tope = std::min({len < 0 ? 0 : len, static_cast<long long>(disponible), mib});
    return static_cast<off_t>(tope);
}

Resultado ejecuta(const std::string &ruta, const Peticion &peticion) {
    int entrada = -1;
    if (peticion.archivo_entrada.empty()) {
        entrada = archivo_anonimo();
        if (write(entrada, peticion.entrada.data(), peticion.entrada.size()) !=
            static_cast<ssize_t>(peticion.entrada.size())) {
            throw std::runtime_error("writing standard input");
        }
        // The write left the offset at the end, where the program would find no input at all.
        lseek(entrada, 0, SEEK_SET);
    } else {
        // A large input is handed over as a file, so that the test process
        // need not hold it, and the child does not inherit it, in memory.
        entrada = open(peticion.archivo_entrada.c_str(), O_RDONLY);
        if (entrada < 0) {
            throw std::runtime_error("cannot read " + peticion.archivo_entrada);
        }
    }
    int salida = archivo_anonimo();
    int errores = archivo_anonimo();

    std::vector<std::string> argumentos = peticion.argumentos;
    if (argumentos.empty() && !peticion.sin_argumentos) {
        argumentos.push_back(ruta);
    }
    pid_t pid =
        lanza(ruta, {entrada, salida, errores}, argumentos, peticion.entorno, peticion.en_hijo);
    int estado = 0;
    struct rusage uso {};
    while (wait4(pid, &estado, 0, &uso) < 0 && errno == EINTR) {
    }
    Resultado r;
    r.memoria = uso.ru_maxrss;
    // A program killed by SIGKILL, signal 9, gives 137.
    r.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    r.leido = lseek(entrada, 0, SEEK_CUR);
    r.pagina = lee_todo(salida);
    r.errores = lee_todo(errores);
    for (int fd : {entrada, salida, errores}) {
        close(fd);
    }
    return r;
}
