// Real storage failures for the data directory: a read-only or a full file
// system mounted over it. Mounting needs root; the mounts live in a mount
// namespace of the test process's own, so they vanish with it and never
// reach the rest of the machine.
#pragma once

#include <string>

bool somos_root();

// Mounts dir read-only over itself, keeping what it holds.
void monta_solo_lectura(const std::string &dir);

// Mounts a small tmpfs over dir, writes the given files into it and then
// fills every byte that is left.
void monta_lleno(const std::string &dir, const std::string &archivo, const std::string &contenido);

void desmonta(const std::string &dir);
