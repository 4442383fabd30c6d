// The monotonic clock, for the bounds the programs put on their waits.
#pragma once

#include <stdint.h>
#include <time.h>

constexpr int64_t ns_por_s = 1000000000;

// Now, in nanoseconds of the monotonic clock.
inline int64_t ahora_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * ns_por_s + t.tv_nsec;
}
