// What the reliability tests of the store programs share beyond almacen.h.
#pragma once

#include "almacen.h"

#include <regex>
#include <string>

// The file a store writes its new content to, as strace -y shows it: an
// unnamed file in the data directory ("#inode>(deleted)", and the call that
// opens it, with O_TMPFILE), or the name it has before the rename, unnamed
// or not: ".formularios-" and 16 characters of [0-9a-z].
std::regex temporal();

// Just the names a store may leave in the data directory, when killed
// between two of its steps.
std::regex nombre_temporal();

// Run in a child right before exec: from then on a request for an unnamed
// file (open or openat with O_TMPFILE) fails with EOPNOTSUPP, as on a file
// system that has none (NFS, FUSE), and the store takes its named path.
void sin_archivos_sin_nombre();

// Run in a child right before exec: from then on the system call numero
// fails with error, never made, as under a seccomp profile that refuses it
// (faccessat2 under container runtimes older than that call), or as a
// failing disk answers it.
void rechaza_llamada(long numero, int error);
