/*
 * Forks and execs a program; the overload taking texts builds its pointer arrays through vector_c
 * before the fork, then calls the other. Waiting for the child is left to the caller.
 */
#include "lanza.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

pid_t lanza(const char *ruta, std::array<int, 3> estandar, char *const argv[], char *const envp[],
            const std::function<void()> &en_hijo) {
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        for (int fd = 0; fd < 3; ++fd) {
            // Slots fill in order, so a source must not be a lower slot already replaced: {5, 0,
            // 6} would give descriptor 1 the file of 5.
            if (dup2(estandar[fd], fd) < 0) {
                _exit(127);
            }
        }
        // A pipe end left open here would survive exec and could delay its reader's end of file.
        for (int fd : estandar) {
            if (fd > 2) {
                close(fd);
            }
        }
        if (en_hijo) {
            en_hijo();
        }
        execve(ruta, argv, envp);
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

pid_t lanza(const std::string &ruta, std::array<int, 3> estandar,
            const std::vector<std::string> &argumentos, const std::vector<std::string> &entorno,
            const std::function<void()> &en_hijo) {
    std::vector<char *> argv = vector_c(argumentos);
    std::vector<char *> envp = vector_c(entorno);
    return lanza(ruta.c_str(), estandar, argv.data(), envp.data(), en_hijo);
}

std::vector<char *> vector_c(const std::vector<std::string> &textos) {
    std::vector<char *> v;
    for (const std::string &t : textos) {
        // The pointers hold only while textos lives unchanged.
        v.push_back(const_cast<char *>(t.c_str()));
    }
    v.push_back(nullptr);
    return v;
}
