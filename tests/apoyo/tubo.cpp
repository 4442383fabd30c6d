/*
 * Feeds a child process through a pipe and gathers what it wrote, what it left unread and how it
 * ended. One thread does it all in order: launch, write the input, close the pipe unless it must
 * stay open, run the caller's hook, drain the output, reap the child, then read back the
 * leftovers. One deadline, fixed just after the launch, is shared by the writing, the draining and
 * the waiting. The child is reaped once, either in the writing loop or after the output is
 * drained, and a flag carries that fact between the two.
 */
#include "tubo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Waits for the child, polling, until the deadline; true when it ended.
bool espera(pid_t pid, int *estado, std::chrono::steady_clock::time_point hasta) {
    while (std::chrono::steady_clock::now() < hasta) {
        pid_t p = waitpid(pid, estado, WNOHANG);
        if (p == pid) {
            return true;
        }
        // An interrupted wait is tried again; any other failure, such as no such child, would
        // repeat until the deadline.
        if (p < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Reads fd to its end, or until the deadline.
std::string lee_hasta(int fd, std::chrono::steady_clock::time_point hasta) {
    std::string leido;
    char trozo[65536];
    for (;;) {
        auto queda = std::chrono::duration_cast<std::chrono::milliseconds>(
            hasta - std::chrono::steady_clock::now());
        pollfd hay{fd, POLLIN, 0};
        if (queda.count() <= 0 || poll(&hay, 1, static_cast<int>(queda.count())) < 0) {
            return leido;
        }
        ssize_t n = read(fd, trozo, sizeof trozo);
        // An error also counts as the end: on Linux the master of a pseudo-terminal fails with
        // EIO, rather than returning 0, once its slave is closed everywhere.
        if (n <= 0) {
            return leido;
        }
        leido.append(trozo, static_cast<std::size_t>(n));
    }
}

// A pseudo-terminal: its master in par[0], its slave in par[1], raw, so that
// the bytes pass unchanged.
void abre_terminal(int par[2]) {
    par[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (par[0] < 0 || grantpt(par[0]) != 0 || unlockpt(par[0]) != 0) {
        throw std::runtime_error("posix_openpt");
    }
    par[1] = open(ptsname(par[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (par[1] < 0 || tcgetattr(par[1], &t) != 0) {
        throw std::runtime_error("pty");
    }
    // Without raw mode the terminal's output processing could turn each "\n" of the page into
    // "\r\n".
    cfmakeraw(&t);
    if (tcsetattr(par[1], TCSANOW, &t) != 0) {
        throw std::runtime_error("tcsetattr");
    }
}

} // namespace

Final ejecuta_en_tubo(const std::string &ruta, const EnTubo &peticion) {
    int salida[2] = {-1, -1}; // the test's end, the program's end
    // terminal wins over enchufe when both are set, and neither counts without salida_en_tubo.
    if (peticion.salida_en_tubo && peticion.terminal) {
        abre_terminal(salida);
    } else if (peticion.salida_en_tubo && peticion.enchufe) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, salida) != 0) {
            throw std::runtime_error("socketpair");
        }
    } else if (peticion.salida_en_tubo) {
        if (pipe2(salida, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
    } else {
        // Both ends are the same descriptor here, so it is closed just once, at the very end.
        salida[0] = salida[1] = archivo_anonimo();
    }
    int errores = archivo_anonimo();
    int tubo[2] = {-1, -1};
    if (pipe2(tubo, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> argumentos = peticion.argumentos;
    if (argumentos.empty()) {
        argumentos.push_back(ruta);
    }
    pid_t pid =
        lanza(ruta, {tubo[0], salida[1], errores}, argumentos, peticion.entorno, [&peticion] {
            // An ignored signal stays ignored across exec, so the default is put back for the
            // program.
            std::signal(SIGPIPE, SIG_DFL);
            if (peticion.modo == Entrada::cerrada) {
                close(0);
            }
            if (peticion.en_hijo) {
                peticion.en_hijo();
            }
        });
    if (peticion.salida_en_tubo) {
        // While the test held this copy, reading the other end would not reach its end after the
        // program exits.
        close(salida[1]);
    }
    // A reading end of the test's own, to read back what the program left.
    // (Never made non-blocking: that would make the program's end so too.)
    int resto = tubo[0];
    auto hasta = std::chrono::steady_clock::now() + std::chrono::seconds(peticion.limite);

    // The input goes in as the program takes it, without blocking, so that
    // a program that stops reading (as it must, past its body) cannot hang
    // the test.
    fcntl(tubo[1], F_SETFL, O_NONBLOCK);
    std::size_t escrito = 0;
    int estado = 0;
    bool terminado = false;
    // Without goteo_ms each write offers all that is left: of 100000 bytes a 65536-byte pipe takes
    // 65536 at first, and the other 34464 as room appears.
    const std::size_t paso = peticion.goteo_ms > 0 ? 1 : peticion.entrada.size();
    while (escrito < peticion.entrada.size() && !terminado &&
           std::chrono::steady_clock::now() < hasta) {
        ssize_t n = write(tubo[1], peticion.entrada.data() + escrito,
                          std::min(paso, peticion.entrada.size() - escrito));
        if (n > 0) {
            escrito += static_cast<std::size_t>(n);
            if (peticion.goteo_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(peticion.goteo_ms));
            }
        } else {
            pollfd p{tubo[1], POLLOUT, 0};
            // The pipe is full: wait at most 1 ms, so that the program's exit and the deadline are
            // soon checked again. As the test keeps a reading end, a program that has exited shows
            // up through waitpid, not as a broken pipe.
            poll(&p, 1, 1);
        }
        terminado = waitpid(pid, &estado, WNOHANG) == pid;
    }
    if (peticion.modo != Entrada::tubo_abierto) {
        close(tubo[1]);
        tubo[1] = -1;
    }
    if (!terminado && peticion.durante) {
        peticion.durante(pid);
    }
    Final f;
    f.escrito = escrito;
    // Drained before waiting for the exit: a program with a page larger than the pipe holds would
    // block in its write and not end.
    if (peticion.salida_en_tubo) {
        f.r.pagina = lee_hasta(salida[0], hasta);
    }
    // A child already reaped in the writing loop must not be waited for or killed again, as its
    // pid is no longer its own.
    if (!terminado && !espera(pid, &estado, hasta)) {
        kill(pid, SIGKILL);
        waitpid(pid, &estado, 0);
        f.colgado = true;
    }
    if (tubo[1] >= 0) {
        close(tubo[1]);
    }
    char trozo[65536];
    ssize_t n = 0;
    pollfd hay{resto, POLLIN, 0};
    // The zero timeout makes an empty pipe end the loop at once.
    while (poll(&hay, 1, 0) > 0 && (hay.revents & POLLIN) != 0 &&
           (n = read(resto, trozo, sizeof trozo)) > 0) {
        f.resto.append(trozo, static_cast<std::size_t>(n));
    }
    close(resto);
    // An exit with 3 gives 3; a kill by the guard gives 128 + 9 = 137.
    f.r.estado = WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
    if (!peticion.salida_en_tubo) {
        f.r.pagina = lee_todo(salida[0]);
    }
    f.r.errores = lee_todo(errores);
    close(salida[0]);
    close(errores);
    return f;
}
