// Query strings for the product page, as the environment holds them, with
// the factors they give and the exact product the page must show. Shared by
// the test of the scan itself and the test of the program.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

struct Factores {
    std::string datos;
    bool leidos; // false: the numeric error paragraph
    std::int64_t m = 0;
    std::int64_t n = 0;
    const char *producto = ""; // in decimal, written out by hand
};

inline void PrintTo(const Factores &f, std::ostream *os) {
    *os << testing::PrintToString(f.datos);
}

inline const Factores factores[] = {
    {"m=3&n=4", true, 3, 4, "12"},
    {"m=-3&n=+4", true, -3, 4, "-12"},
    {"m=+3&n=4", true, 3, 4, "12"},
    {"m=-3&n=-4", true, -3, -4, "12"},
    {"m=007&n=2", true, 7, 2, "14"},
    {"m=3&n=0004", true, 3, 4, "12"},
    {"m=010&n=1", true, 10, 1, "10"},
    {"m= 3&n=\t4", true, 3, 4, "12"},
    {"m=\t\n\v\f\r 3&n=4", true, 3, 4, "12"},
    {"m=3&n=4&x=9", true, 3, 4, "12"},
    {"m=3&n=4.5", true, 3, 4, "12"},
    {"m=3&n=4abc", true, 3, 4, "12"},
    {"m=3&n=4;x", true, 3, 4, "12"},
    {"m=3&n=4 ", true, 3, 4, "12"},
    {"m=3&n=4\n", true, 3, 4, "12"},
    {"m=3&n=4%20", true, 3, 4, "12"},
    {"m=+0&n=-0", true, 0, 0, "0"},
    {"m=-0&n=5", true, 0, 5, "0"},
    {"m=9223372036854775807&n=1", true, INT64_MAX, 1, "9223372036854775807"},
    {"m=-9223372036854775808&n=1", true, INT64_MIN, 1, "-9223372036854775808"},
    {"m=99999999999999999999&n=1", true, INT64_MAX, 1, "9223372036854775807"},
    {"m=9223372036854775808&n=-1", true, INT64_MAX, -1, "-9223372036854775807"},
    {"m=-99999999999999999999&n=0", true, INT64_MIN, 0, "0"},
    {"m=-9223372036854775809&n=1", true, INT64_MIN, 1, "-9223372036854775808"},
    // Products beyond the 64-bit range are shown exact.
    {"m=9223372036854775807&n=2", true, INT64_MAX, 2, "18446744073709551614"},
    {"m=4294967296&n=4294967296", true, 4294967296, 4294967296, "18446744073709551616"},
    {"m=-9223372036854775808&n=-1", true, INT64_MIN, -1, "9223372036854775808"},
    {"m=-9223372036854775808&n=-9223372036854775808", true, INT64_MIN, INT64_MIN,
     "85070591730234615865843651857942052864"},
    {"m=9223372036854775807&n=9223372036854775807", true, INT64_MAX, INT64_MAX,
     "85070591730234615847396907784232501249"},
    {"m=-99999999999999999999&n=99999999999999999999", true, INT64_MIN, INT64_MAX,
     "-85070591730234615856620279821087277056"},
    {"", false},
    {"m", false},
    {"m=", false},
    {"m=3", false},
    {"m=3&", false},
    {"m=3&n", false},
    {"m=3&n=", false},
    {"m=3&n= ", false},
    {"m=3&n=-", false},
    {"m=3&n=+-4", false},
    {"m=&n=4", false},
    {"m=-&n=4", false},
    {"m=- 3&n=4", false},
    {"m=++3&n=4", false},
    {"m=3.5&n=2", false},
    {"m=3 &n=4", false},
    {"m=3\t&n=4", false},
    {"m=3&&n=4", false},
    {"m=3;n=4", false},
    {"m=3&N=4", false},
    {"m=0x10&n=2", false},
    {"m=1e3&n=2", false},
    {"n=4&m=3", false},
    {"M=3&N=4", false},
    {"x=1&m=3&n=4", false},
    {" m=3&n=4", false},
    {"m =3&n=4", false},
    {"m=%2D3&n=4", false},
    {"m=%2B3&n=4", false},
    {"m=%203&n=4", false},
    {"m=3&n=%204", false},
    {"m=\xa0"
     "3&n=4",
     false},                       // a byte from 128 up is not white space
    {"m=\xef\xbc\x93&n=4", false}, // nor is a digit of another script
};
