// Whole files: read, written and looked for by path, and everything a
// descriptor holds. Failures throw std::runtime_error, naming the file.
#pragma once

#include <string>

std::string lee_archivo(const std::string &ruta);
void escribe_archivo(const std::string &ruta, const std::string &contenido);
bool existe(const std::string &ruta);

// Everything in the file fd, from its start.
std::string lee_todo(int fd);
