/*
 * Makes storage fail for real by mounting over a directory. The mounting functions first enter a
 * mount namespace private to the process, then put a read-only bind or a small tmpfs on top,
 * filled when a full disk is wanted. A step whose failure is detected throws std::runtime_error.
 */
#include "montaje.h"

#include "proceso.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Once per process: a child forked after the test made its own still shares
// the test's, and makes one of its own in turn.
void espacio_propio() {
    // A fork copies this value but changes getpid(), so a child sees a mismatch and makes its own
    // namespace.
    static pid_t hecho_en = 0;
    if (hecho_en == getpid()) {
        return;
    }
    // Unsharing alone is not enough: mounts copied as shared would still propagate outside, so the
    // whole tree is made private.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw std::runtime_error("cannot make a mount namespace of our own");
    }
    hecho_en = getpid();
}

void llena(const std::string &dir) {
    int fd = open((dir + "/relleno").c_str(), O_WRONLY | O_CREAT, 0600);
    char bloque[4096] = {};
    while (write(fd, bloque, sizeof bloque) > 0) {
    }
    // Single bytes use up whatever room a whole block no longer fits in.
    while (write(fd, bloque, 1) > 0) {
    }
    // Saved before close, which may change errno. A failed open also ends here, as writing to -1
    // gives EBADF, not ENOSPC.
    int error = errno;
    close(fd);
    if (error != ENOSPC) {
        throw std::runtime_error("filling " + dir + " did not end in ENOSPC");
    }
}

} // namespace

bool somos_root() {
    return geteuid() == 0;
}

void monta_solo_lectura(const std::string &dir) {
    espacio_propio();
    // Two calls, because a plain bind ignores MS_RDONLY; only the remount applies it.
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        throw std::runtime_error("cannot mount " + dir + " read-only");
    }
}

void monta_tmpfs(const std::string &dir, const std::string &tamano) {
    espacio_propio();
    const std::string opciones = "size=" + tamano + ",mode=0777";
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, opciones.c_str()) != 0) {
        throw std::runtime_error("cannot mount a tmpfs on " + dir);
    }
}

void monta_lleno(const std::string &dir) {
    monta_tmpfs(dir, "64k");
    llena(dir);
}

void monta_lleno_dejando(const std::string &dir, const std::string &visible) {
    // The slash keeps a sibling such as /tmpx from counting as beneath /tmp.
    if (visible.rfind(dir + "/", 0) != 0) {
        monta_lleno(dir);
        return;
    }
    // Opened within the namespace the bind is made in: a mount of another
    // namespace cannot be bound.
    espacio_propio();
    // This descriptor still refers to the original directory once the tmpfs hides its path.
    int fd = open(visible.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + visible);
    }
    monta_lleno(dir);
    // A directory on tmpfs takes no block of the full file system's.
    for (std::size_t i = dir.size() + 1; i <= visible.size(); ++i) {
        // Creates each level in turn: for /tmp and /tmp/a/b, first /tmp/a at i = 6, then /tmp/a/b
        // at i = 8.
        if (i == visible.size() || visible[i] == '/') {
            mkdir(visible.substr(0, i).c_str(), 0755);
        }
    }
    const std::string origen = "/proc/self/fd/" + std::to_string(fd);
    int hecho = mount(origen.c_str(), visible.c_str(), nullptr, MS_BIND, nullptr);
    close(fd);
    if (hecho != 0) {
        throw std::runtime_error("cannot bind " + visible + " back over " + dir);
    }
}

void monta_lleno(const std::string &dir, const std::string &archivo, const std::string &contenido) {
    monta_tmpfs(dir, "64k");
    // Written before llena, while there is still room for it.
    escribe_archivo(dir + "/" + archivo, contenido);
    llena(dir);
}

void desmonta(const std::string &dir) {
    if (umount(dir.c_str()) != 0) {
        throw std::runtime_error("cannot unmount " + dir);
    }
}
