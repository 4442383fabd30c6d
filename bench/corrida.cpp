#include "corrida.h"

#include "comun.h"
#include "lanza.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Kept small on purpose: a forked child starts with a copy of this process's
// written pages, and they count in its page faults until exec.
const std::size_t guardado_maximo = 65536;
char lectura[16384];

// Standard input of a run: the file, /dev/null, or a pipe that a child of
// this process fills from the file (its pid in *alimentador, else -1).
int abre_entrada(const Orden &o, pid_t *alimentador) {
    *alimentador = -1;
    if (!o.por_tubo) {
        int fd = open(o.entrada.empty() ? "/dev/null" : o.entrada.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            muere("cannot open %s", o.entrada.c_str());
        }
        return fd;
    }
    int archivo = open(o.entrada.c_str(), O_RDONLY | O_CLOEXEC);
    int tubo[2];
    if (archivo < 0 || pipe2(tubo, O_CLOEXEC) != 0) {
        muere("cannot open %s through a pipe", o.entrada.c_str());
    }
    pid_t pid = fork();
    if (pid < 0) {
        muere("fork: %s", std::strerror(errno));
    }
    if (pid == 0) {
        // Moved from the page cache into the pipe, with no copy through
        // here: the feeding costs the program and cat alike, and little.
        close(tubo[0]);
        ssize_t n = 0;
        while ((n = splice(archivo, nullptr, tubo[1], nullptr, 1 << 20, 0)) > 0 ||
               (n < 0 && errno == EINTR)) {
        }
        _exit(n == 0 ? 0 : 1);
    }
    close(archivo);
    close(tubo[1]);
    *alimentador = pid;
    return tubo[0];
}

// Takes what one read of the output gave into c; false at its end.
bool guarda(int fd, Corrida &c) {
    ssize_t n = read(fd, lectura, sizeof lectura);
    if (n < 0 && errno == EINTR) {
        return true;
    }
    if (n <= 0) {
        return false;
    }
    if (c.principio.size() < guardado_maximo) {
        c.principio.append(lectura, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                          guardado_maximo - c.principio.size()));
    }
    c.bytes += static_cast<std::uint64_t>(n);
    std::size_t cola = std::min<std::size_t>(static_cast<std::size_t>(n), 64);
    c.final.append(lectura + n - static_cast<ssize_t>(cola), cola);
    if (c.final.size() > 64) {
        c.final.erase(0, c.final.size() - 64);
    }
    return true;
}

long vm_hwm(pid_t pid) {
    std::string ruta = "/proc/" + std::to_string(pid) + "/status";
    int fd = open(ruta.c_str(), O_RDONLY | O_CLOEXEC);
    char b[4096];
    ssize_t n = fd < 0 ? -1 : read(fd, b, sizeof b - 1);
    if (fd >= 0) {
        close(fd);
    }
    if (n <= 0) {
        return -1;
    }
    b[n] = '\0';
    const char *p = std::strstr(b, "\nVmHWM:");
    return p == nullptr ? -1 : std::atol(p + 7);
}

// Handles a stop of the traced child: at its exit, takes its peak; any
// other (a signal on its way) lets it go on, the signal delivered.
void sigue(pid_t pid, int st, Corrida &c) {
    if (st >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
        c.pico_kib = vm_hwm(pid);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        return;
    }
    int senal = WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<long>(senal)));
}

Corrida corre_con(const Orden &o, bool trazado) {
    pid_t alimentador = -1;
    int entrada = abre_entrada(o, &alimentador);
    int tubo[2];
    if ((o.por_enchufe ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tubo)
                       : pipe2(tubo, O_CLOEXEC)) != 0) {
        muere("pipe: %s", std::strerror(errno));
    }
    // A file in its place: the pipe, then, is closed unwritten and gives
    // its end at once.
    int salida = o.archivo_salida.empty() ? tubo[1]
                                          : open(o.archivo_salida.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (salida < 0) {
        muere("cannot open %s", o.archivo_salida.c_str());
    }
    Corrida c;
    std::int64_t t0 = ahora_ns();
    std::function<void()> traza;
    if (trazado) {
        traza = [] { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); };
    }
    pid_t pid = lanza(o.argv[0], {entrada, salida, 2}, o.argv.data(), o.envp.data(), traza);
    close(tubo[1]);
    if (salida != tubo[1]) {
        close(salida);
    }
    int st = 0;
    rusage ru{};
    bool terminado = false;
    if (trazado) {
        // Stopped at its exec: from there on, stopped again at its exit.
        if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
            muere("%s did not start under ptrace", o.argv[0]);
        }
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        // The output stays open while the child is stopped at its exit, so
        // the stops are looked for between reads.
        bool abierta = true;
        while (abierta) {
            pollfd p{tubo[0], POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                abierta = guarda(tubo[0], c);
            }
            if (!terminado && wait4(pid, &st, WNOHANG, &ru) == pid) {
                if (WIFSTOPPED(st)) {
                    sigue(pid, st, c);
                } else {
                    terminado = true;
                }
            }
        }
    } else {
        while (guarda(tubo[0], c)) {
        }
    }
    while (!terminado) {
        pid_t r = wait4(pid, &st, 0, &ru);
        if (r < 0 && errno != EINTR) {
            muere("wait4: %s", std::strerror(errno));
        }
        if (r == pid && WIFSTOPPED(st)) {
            sigue(pid, st, c);
        } else if (r == pid) {
            terminado = true;
        }
    }
    std::int64_t t1 = ahora_ns();
    close(tubo[0]);
    close(entrada);
    if (alimentador > 0) {
        int ignorado = 0;
        waitpid(alimentador, &ignorado, 0);
    }
    c.ms = static_cast<double>(t1 - t0) / 1e6;
    c.fallos = ru.ru_minflt + ru.ru_majflt;
    c.estado = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return c;
}

} // namespace

Corrida corre(const Orden &o) {
    return corre_con(o, false);
}

Corrida corre_trazado(const Orden &o) {
    Corrida c = corre_con(o, true);
    if (c.estado == 0 && c.pico_kib < 0) {
        muere("no peak memory for %s under ptrace", o.argv[0]);
    }
    return c;
}

long pico_propio(const Orden &o, bool medir) {
    return medir ? corre_trazado(o).pico_kib : -1;
}

pid_t lanza_con_registro(const Orden &o, const std::string &registro,
                         const std::function<void()> &en_hijo) {
    int salida = open(registro.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int entrada = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (salida < 0 || entrada < 0) {
        muere("cannot open %s", registro.c_str());
    }
    pid_t pid = lanza(o.argv[0], {entrada, salida, salida}, o.argv.data(), o.envp.data(), en_hijo);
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
