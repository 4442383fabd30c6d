// Starts a program as a web server does: fork, the three standard
// descriptors put in place, exec. A failed fork throws std::runtime_error; a
// child that cannot put its descriptors in place or exec the program exits
// with status 127, as a shell's does.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Starts ruta with argv and envp (null-terminated, built beforehand so that
// a caller timing the run times no allocation) and the three descriptors as
// its standard input, output and error, running en_hijo, when set, in the
// child right before exec. Returns the child's pid.
pid_t lanza(const char *ruta, std::array<int, 3> estandar, char *const argv[], char *const envp[],
            const std::function<void()> &en_hijo = nullptr);

// The same with the vectors given as texts.
pid_t lanza(const std::string &ruta, std::array<int, 3> estandar,
            const std::vector<std::string> &argumentos, const std::vector<std::string> &entorno,
            const std::function<void()> &en_hijo = nullptr);

// A null-terminated vector of pointers into the texts, for execve.
std::vector<char *> vector_c(const std::vector<std::string> &textos);
