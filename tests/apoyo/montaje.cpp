#include "montaje.h"

#include "proceso.h"

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace {

void espacio_propio() {
    static bool hecho = false;
    if (hecho) {
        return;
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        throw std::runtime_error("cannot make a mount namespace of our own");
    }
    hecho = true;
}

} // namespace

bool somos_root() {
    return geteuid() == 0;
}

void monta_solo_lectura(const std::string &dir) {
    espacio_propio();
    if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        throw std::runtime_error("cannot mount " + dir + " read-only");
    }
}

void monta_lleno(const std::string &dir, const std::string &archivo, const std::string &contenido) {
    espacio_propio();
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) {
        throw std::runtime_error("cannot mount a tmpfs on " + dir);
    }
    escribe_archivo(dir + "/" + archivo, contenido);
    int fd = open((dir + "/relleno").c_str(), O_WRONLY | O_CREAT, 0600);
    char bloque[4096] = {};
    while (write(fd, bloque, sizeof bloque) > 0) {
    }
    while (write(fd, bloque, 1) > 0) {
    }
    int error = errno;
    close(fd);
    if (error != ENOSPC) {
        throw std::runtime_error("filling " + dir + " did not end in ENOSPC");
    }
}

void desmonta(const std::string &dir) {
    if (umount(dir.c_str()) != 0) {
        throw std::runtime_error("cannot unmount " + dir);
    }
}
