// What the reliability tests of the store programs share beyond almacen.h.
#pragma once

#include "almacen.h"

#include <regex>
#include <string>

// The temporary file a store of a creates beside its data file, by its name:
// the data file's name, a dot and six characters.
std::regex temporal_de(const Almacenamiento &a);
