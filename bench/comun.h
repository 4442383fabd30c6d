// What every part of the benchmark uses: the end of a run that failed, the
// clock, medians, and programs and directories by path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Prints "banco: " and the message on standard error and exits with status
// 1: a figure for a program that did not do its work is worth nothing.
[[noreturn]] void muere(const char *formato, ...);

// The monotonic clock, in nanoseconds.
std::int64_t ahora_ns();

double mediana(std::vector<double> v);

bool termina_en(const std::string &s, const char *fin);

// A count for a table, or "n/a" for a negative one (one not measured).
std::string cifra(long long n);

// A regular file this process may execute.
bool es_ejecutable(const std::string &ruta);

// Makes the directory and the missing ones above it.
void crea_directorio(const std::string &ruta);

// The executable of that name in PATH, then in the directories of extra
// (colon-separated); "" when there is none.
std::string busca_en_path(const std::string &nombre, const char *extra = nullptr);

// A log a failed program may have left: its text, or "" when there is none.
std::string lee_registro(const std::string &ruta);
