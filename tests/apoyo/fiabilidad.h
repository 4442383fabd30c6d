// What the reliability tests of the store programs share beyond almacen.h.
#pragma once

#include "almacen.h"

#include <regex>
#include <string>

// The file a store of a writes its new content to, as strace -y shows it:
// an unnamed file in the data directory ("#inode>(deleted)", and the call
// that opens it, with O_TMPFILE), the name it gets before the rename (the
// data file's name and ".nuevo"), or, where unnamed files cannot be had, a
// named one (the data file's name, a dot and six characters).
std::regex temporal_de(const Almacenamiento &a);

// Just the names a store of a may leave in the data directory, when killed
// between two of its steps: the named kind and the one before the rename.
std::regex nombre_temporal_de(const Almacenamiento &a);
