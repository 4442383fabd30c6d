// What the fuzz targets share: how a difference is reported. libFuzzer takes
// the abort as a crash, keeps the input that caused it and stops the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void diferencia(const char *que, const std::string &entrada) {
    std::fprintf(stderr, "difference: %s, on an input of %zu bytes:", que, entrada.size());
    for (unsigned char c : entrada) {
        std::fprintf(stderr, " %02x", c);
    }
    std::fputc('\n', stderr);
    std::abort();
}
