// Real storage failures for a directory: a read-only or a full file system
// mounted over it. Mounting needs root; the mounts live in a mount namespace
// of the calling process's own (the test's, or a child's about to run a
// program), so they vanish with it and never reach the rest of the machine.
#pragma once

#include <string>

bool somos_root();

// Mounts dir read-only over itself, keeping what it holds.
void monta_solo_lectura(const std::string &dir);

// Mounts a small tmpfs over dir and fills every byte of it.
void monta_lleno(const std::string &dir);

// The same, but the folder visible, when it lies beneath dir, stays where it
// was, bound back over the full file system: a build under /tmp keeps its
// programs when /tmp is filled.
void monta_lleno_dejando(const std::string &dir, const std::string &visible);

// The same with a file written into it before it is filled.
void monta_lleno(const std::string &dir, const std::string &archivo, const std::string &contenido);

// Mounts an empty tmpfs of at most tamano bytes over dir.
void monta_tmpfs(const std::string &dir, const std::string &tamano);

void desmonta(const std::string &dir);
