/* suelo-sin-libc: the start-up floor with no C library at all: the kernel's
 * entry point, the body taken (at most CONTENT_LENGTH bytes, as suelo takes
 * it) and the program's own page written, with raw system calls, and the
 * exit. The page is in the floor's own image, as a program's texts are in
 * its own: the benchmark writes it, header included, into a copy of this
 * executable for each request, so that the floor writes what the program
 * writes, and what the program costs beyond it is all a program could ever
 * save, its C library's start-up and its making of the page.
 * x86-64 only: the system calls are that architecture's. */
#include <stddef.h>

static long llamada(long n, long a, long b, long c) {
    long r;
    __asm__ volatile("syscall" : "=a"(r) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return r;
}

enum { sys_read = 0, sys_write = 1, sys_exit = 60 };

/* The page and its length, found in the executable by the mark and written
 * there by the benchmark (bench/arranque.cpp, copia_con_pagina). Initialised,
 * so that all of it is in the file; not static, so that the compiler takes
 * nothing of it as known. */
struct pagina {
    char marca[16];
    unsigned long largo;
    char texto[65536];
};
struct pagina pagina_suelo = {"suelo-sin-libc:", 0, {0}};

/* The digits of CONTENT_LENGTH in envp, as far as they go. */
static unsigned long long declarado(char **envp) {
    static const char nombre[] = "CONTENT_LENGTH=";
    for (; *envp != NULL; ++envp) {
        const char *e = *envp;
        size_t i = 0;
        while (nombre[i] != '\0' && e[i] == nombre[i]) {
            ++i;
        }
        if (nombre[i] != '\0') {
            continue;
        }
        unsigned long long n = 0;
        for (e += i; *e >= '0' && *e <= '9' && n < (1ULL << 40); ++e) {
            n = n * 10 + (unsigned long long)(*e - '0');
        }
        return n;
    }
    return 0;
}

__attribute__((used)) static void principio(long *pila) {
    long argc = pila[0];
    char **envp = (char **)(pila + argc + 2);
    static char b[65536];
    for (unsigned long long n = declarado(envp); n > 0;) {
        long r = llamada(sys_read, 0, (long)b, (long)(n < sizeof b ? n : sizeof b));
        if (r <= 0) {
            break;
        }
        n -= (unsigned long long)r;
    }
    long largo = (long)pagina_suelo.largo;
    long w = llamada(sys_write, 1, (long)pagina_suelo.texto, largo);
    llamada(sys_exit, w == largo ? 0 : 1, 0, 0);
    __builtin_unreachable();
}

/* The kernel starts here with argc, argv and envp on the stack. */
__asm__(".globl _start\n"
        "_start:\n"
        "    mov %rsp, %rdi\n"
        "    and $-16, %rsp\n"
        "    call principio\n");
