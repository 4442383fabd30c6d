#include "proceso.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int archivo_anonimo() {
    int fd = open("/tmp", O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) {
        throw std::runtime_error("O_TMPFILE in /tmp");
    }
    return fd;
}

std::string lee_todo(int fd) {
    std::string texto;
    char trozo[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, trozo, sizeof trozo)) > 0;) {
        texto.append(trozo, static_cast<std::size_t>(n));
    }
    return texto;
}

std::vector<char *> vector_c(const std::vector<std::string> &textos) {
    std::vector<char *> v;
    for (const std::string &t : textos) {
        v.push_back(const_cast<char *>(t.c_str()));
    }
    v.push_back(nullptr);
    return v;
}

std::string programa(const std::string &nombre) {
    return std::string(PROGRAMAS) + "/" + nombre;
}

std::string datos() {
    return DATOS;
}

Resultado ejecuta(const std::string &ruta, const Peticion &peticion) {
    int entrada = -1;
    if (peticion.archivo_entrada.empty()) {
        entrada = archivo_anonimo();
        if (write(entrada, peticion.entrada.data(), peticion.entrada.size()) !=
            static_cast<ssize_t>(peticion.entrada.size())) {
            throw std::runtime_error("writing standard input");
        }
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
    r.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    r.leido = lseek(entrada, 0, SEEK_CUR);
    r.pagina = lee_todo(salida);
    r.errores = lee_todo(errores);
    for (int fd : {entrada, salida, errores}) {
        close(fd);
    }
    return r;
}

std::string lee_archivo(const std::string &ruta) {
    int fd = open(ruta.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot read " + ruta);
    }
    std::string texto = lee_todo(fd);
    close(fd);
    return texto;
}

void escribe_archivo(const std::string &ruta, const std::string &contenido) {
    std::FILE *f = std::fopen(ruta.c_str(), "wb");
    if (f == nullptr || std::fwrite(contenido.data(), 1, contenido.size(), f) != contenido.size() ||
        std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + ruta);
    }
}

bool existe(const std::string &ruta) {
    struct stat st {};
    return stat(ruta.c_str(), &st) == 0;
}

pid_t lanza(const std::string &ruta, std::array<int, 3> estandar,
            const std::vector<std::string> &argumentos, const std::vector<std::string> &entorno,
            const std::function<void()> &en_hijo) {
    std::vector<char *> argv = vector_c(argumentos);
    std::vector<char *> envp = vector_c(entorno);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork");
    }
    if (pid == 0) {
        for (int fd = 0; fd < 3; ++fd) {
            dup2(estandar[fd], fd);
        }
        for (int fd : estandar) {
            if (fd > 2) {
                close(fd);
            }
        }
        if (en_hijo) {
            en_hijo();
        }
        execve(ruta.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}
