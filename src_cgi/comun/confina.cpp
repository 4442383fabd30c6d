#include "confina.h"

#include <fcntl.h>
#include <stdint.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// CGI_SIN_CONFINAR builds the programs as they were before confinement: the
// sanitizer build, whose run-time reads /proc when a program exits and runs
// a symbolizer on a report, and the benchmark's set that confinement is
// measured against (src_cgi/CMakeLists.txt).
#ifdef CGI_SIN_CONFINAR
constexpr bool confinable = false;
#else
constexpr bool confinable = true;
#endif

// The kernel's numbers, the program's own: the C libraries' headers may
// predate the calls (musl has no Linux headers at all). They are the same on
// x86_64 and aarch64; elsewhere they are left unknown, and the program runs
// unconfined, as on a kernel without Landlock.
#if defined(__x86_64__) || defined(__aarch64__)
constexpr long nr_close_range = 436;
constexpr long nr_crea_reglas = 444; // landlock_create_ruleset
constexpr long nr_anade_regla = 445; // landlock_add_rule
constexpr long nr_restringe = 446;   // landlock_restrict_self
#else
constexpr long nr_close_range = -1;
constexpr long nr_crea_reglas = -1;
constexpr long nr_anade_regla = -1;
constexpr long nr_restringe = -1;
#endif

constexpr unsigned pide_version = 1; // LANDLOCK_CREATE_RULESET_VERSION
constexpr int regla_de_ruta = 1;     // LANDLOCK_RULE_PATH_BENEATH

// struct landlock_ruleset_attr as of ABI 6; an older kernel takes it whole
// as long as what it does not know is zero. The kernel reads these fields,
// through syscall(), which cppcheck does not follow.
struct reglas {
    uint64_t archivos; // handled_access_fs
    // cppcheck-suppress unusedStructMember
    uint64_t red; // handled_access_net
    // cppcheck-suppress unusedStructMember
    uint64_t ambitos; // scoped
};

// struct landlock_path_beneath_attr.
struct __attribute__((packed)) bajo_ruta {
    // cppcheck-suppress unusedStructMember
    uint64_t permitido;
    // cppcheck-suppress unusedStructMember
    int32_t dir;
};

// The file rights a rule below can grant (LANDLOCK_ACCESS_FS_*).
constexpr uint64_t escribe = uint64_t{1} << 1;
constexpr uint64_t lee = uint64_t{1} << 2;
constexpr uint64_t lee_dir = uint64_t{1} << 3;
constexpr uint64_t borra = uint64_t{1} << 5;
constexpr uint64_t crea_reg = uint64_t{1} << 8;

// Every file right the kernel's ABI knows is handled, so that what no rule
// grants is refused: running anything (bit 0) and reading, writing, making
// and removing anything anywhere (1 to 12); from ABI 2, linking or renaming
// across directories (13); from 3, truncating (14); from 5, a device's
// ioctls (15); from 9, connecting to a named Unix socket (16). Each ABI's
// rights are the lowest bits.
uint64_t archivos_de(int abi) {
    int bits = abi >= 9 ? 17 : abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
    return (uint64_t{1} << bits) - 1;
}

// No rule is ever given for the network: from ABI 4, TCP bind and connect
// are refused; from 10, UDP bind and send as well.
uint64_t red_de(int abi) {
    return abi >= 10 ? 0xf : abi >= 4 ? 0x3 : 0;
}

// From ABI 6, no abstract Unix socket outside the process and no signal to
// another process.
uint64_t ambitos_de(int abi) {
    return abi >= 6 ? 0x3 : 0;
}

// What a store may do beneath its data directory, no more:
constexpr uint64_t de_almacen =
    lee_dir    // open it, and list it for the files that killed stores left
    | escribe  // write the new content to its file
    | crea_reg // make that file, unnamed or named; link the unnamed one in
               // (through /proc/self/fd, within the directory); rename it
               // over the data file
    | borra;   // the rename takes the new content's name and the old data
               // file away; a store removes a leftover of a killed store,
               // and its own file when it fails
// What the dump may do beneath a private TMPDIR: write the unnamed file it
// holds a body in and read it back (making an unnamed file takes no right
// of its own).
constexpr uint64_t de_apartado = escribe | lee;

// A directory only this user may change: the dump's file may live there.
// Elsewhere (a shared /tmp, the default) it holds the body in memory, so
// that nothing of another's can be reached through it.
bool privado(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Grants the rights beneath the directory dir, when it is an absolute path
// and, for the dump, a private one; without the rule the program's own
// steps fail there, and it says so as it would for any other failure.
void concede(int reglas_fd, alcance a, const char *dir, uint64_t manejados) {
    if (a == alcance::nada || dir == nullptr || dir[0] != '/') {
        return;
    }
    int fd = openat(AT_FDCWD, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    if (a == alcance::almacen || privado(fd)) {
        bajo_ruta r{(a == alcance::almacen ? de_almacen : de_apartado) & manejados, fd};
        (void)syscall(nr_anade_regla, reglas_fd, regla_de_ruta, &r, 0);
    }
    close(fd);
}

// The best the kernel offers: its ABI's rights, or nothing on a kernel
// without Landlock (or with it disabled at boot).
void restringe(alcance a, const char *dir) {
    if (nr_crea_reglas < 0) {
        return;
    }
    long abi = syscall(nr_crea_reglas, nullptr, 0, pide_version);
    if (abi < 1) {
        return;
    }
    reglas r{archivos_de(static_cast<int>(abi)), red_de(static_cast<int>(abi)),
             ambitos_de(static_cast<int>(abi))};
    long fd = syscall(nr_crea_reglas, &r, sizeof r, 0);
    if (fd < 0) {
        return;
    }
    concede(static_cast<int>(fd), a, dir, r.archivos);
    (void)syscall(nr_restringe, fd, 0);
    close(static_cast<int>(fd));
}

// The most descriptors the fallback for kernels before close_range (5.9)
// closes one by one.
constexpr rlim_t tope_descriptores = 65536;

void cierra_heredados() {
    if (nr_close_range >= 0 && syscall(nr_close_range, 3, ~0U, 0) == 0) {
        return;
    }
    rlimit l{};
    rlim_t hasta = getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < tope_descriptores
                       ? l.rlim_cur
                       : tope_descriptores;
    for (rlim_t fd = 3; fd < hasta; ++fd) {
        close(static_cast<int>(fd));
    }
}

} // namespace

void confina(alcance a, const char *dir) {
    if (!confinable) {
        return;
    }
    cierra_heredados();
    // Nothing the program could still run gains a privilege; Landlock needs
    // it of an unprivileged process.
    (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    restringe(a, dir);
}
