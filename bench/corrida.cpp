#include "corrida.h"

#include "comun.h"
#include "lanza.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Kept small on purpose: a forked child starts with a copy of this process's
// written pages, and they count in its peak resident memory until exec.
const std::size_t guardado_maximo = 65536;
char lectura[16384];

} // namespace

Corrida corre(const Orden &o) {
    int entrada = open(o.entrada.empty() ? "/dev/null" : o.entrada.c_str(), O_RDONLY | O_CLOEXEC);
    if (entrada < 0) {
        muere("cannot open %s", o.entrada.c_str());
    }
    int tubo[2];
    if (pipe2(tubo, O_CLOEXEC) != 0) {
        muere("pipe: %s", std::strerror(errno));
    }
    Corrida c;
    std::int64_t t0 = ahora_ns();
    pid_t pid = lanza(o.argv[0], {entrada, tubo[1], 2}, o.argv.data(), o.envp.data());
    close(tubo[1]);
    for (;;) {
        ssize_t n = read(tubo[0], lectura, sizeof lectura);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (c.principio.size() < guardado_maximo) {
            c.principio.append(lectura,
                               std::min<std::size_t>(static_cast<std::size_t>(n),
                                                     guardado_maximo - c.principio.size()));
        }
        c.bytes += static_cast<std::uint64_t>(n);
        std::size_t cola = std::min<std::size_t>(static_cast<std::size_t>(n), 64);
        c.final.append(lectura + n - static_cast<ssize_t>(cola), cola);
        if (c.final.size() > 64) {
            c.final.erase(0, c.final.size() - 64);
        }
    }
    int st = 0;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0) {
        if (errno != EINTR) {
            muere("wait4: %s", std::strerror(errno));
        }
    }
    std::int64_t t1 = ahora_ns();
    close(tubo[0]);
    close(entrada);
    c.ms = static_cast<double>(t1 - t0) / 1e6;
    c.rss_kib = ru.ru_maxrss;
    c.fallos = ru.ru_minflt + ru.ru_majflt;
    c.estado = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
}

pid_t lanza_con_registro(const Orden &o, const std::string &registro) {
    int salida = open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int entrada = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (salida < 0 || entrada < 0) {
        muere("cannot open %s", registro.c_str());
    }
    pid_t pid = lanza(o.argv[0], {entrada, salida, salida}, o.argv.data(), o.envp.data());
    close(salida);
    close(entrada);
    return pid;
}

int espera(pid_t pid, double segundos) {
    std::int64_t limite = ahora_ns() + static_cast<std::int64_t>(segundos * 1e9);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
        if (ahora_ns() > limite) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        usleep(10000);
    }
}

long ruido_memoria() {
    pid_t pid = fork();
    if (pid == 0) {
        _exit(0);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    return ru.ru_maxrss;
}
