/*
 * Checks the reading of two factors from a query and the writing of their product. A shared table
 * drives the first check, which looks at the result and at both outputs. The second multiplies
 * each ordered pair from a list of values and compares the text written with one built by
 * schoolbook multiplication on decimal strings.
 */
#include "factores.h"
#include "fuzz/comun.h"
#include "producto.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

class LeeFactores : public testing::TestWithParam<Factores> {};

TEST_P(LeeFactores, LeeAmbosONinguno) {
    const Factores &f = GetParam();
    // The two starting values differ, so a refused query that copied one output into the other
    // would show too.
    std::int64_t m = 111;
    std::int64_t n = 222;
    ASSERT_EQ(lee_factores(f.datos.c_str(), &m, &n), f.leidos);
    EXPECT_EQ(m, f.leidos ? f.m : 111) << "a refused query leaves m alone";
    EXPECT_EQ(n, f.leidos ? f.n : 222) << "a refused query leaves n alone";
}

INSTANTIATE_TEST_SUITE_P(Tabla, LeeFactores, testing::ValuesIn(factores));

std::string producto_escrito(std::int64_t m, std::int64_t n) {
    return escrito([&](salida *s) { escribe_producto(m, n, s); });
}

// The exact product worked out on decimal digits, independently of the
// 128-bit arithmetic of the program.
std::string producto_a_mano(std::int64_t m, std::int64_t n) {
    std::string a = std::to_string(m);
    std::string b = std::to_string(n);
    // Signs are handled as text because the magnitude of INT64_MIN does not fit in 64 signed bits.
    bool negativo = (a[0] == '-') != (b[0] == '-');
    if (a[0] == '-') {
        a.erase(0, 1);
    }
    if (b[0] == '-') {
        b.erase(0, 1);
    }
    // Cells hold the numbers 0 to 9, not characters. A product never has more digits than its
    // factors together, so i + j stays inside.
    std::string cifras(a.size() + b.size(), 0); // least significant first
    for (std::size_t i = 0; i < a.size(); ++i) {
        int acarreo = 0;
        // Runs past b while a carry is left: for 12 * 9, the first row leaves 8, 1 and the second
        // turns that into 8, 0, 1, read backwards as 108.
        for (std::size_t j = 0; j < b.size() || acarreo != 0; ++j) {
            int t = cifras[i + j] + acarreo;
            if (j < b.size()) {
                t += (a[a.size() - 1 - i] - '0') * (b[b.size() - 1 - j] - '0');
            }
            cifras[i + j] = static_cast<char>(t % 10);
            acarreo = t / 10;
        }
    }
    while (cifras.size() > 1 && cifras.back() == 0) {
        cifras.pop_back();
    }
    // Zero takes no sign, so -1 * 0 gives "0".
    std::string texto = negativo && cifras != std::string(1, 0) ? "-" : "";
    for (auto c = cifras.rbegin(); c != cifras.rend(); ++c) {
        texto += static_cast<char>('0' + *c);
    }
    return texto;
}

TEST(EscribeProducto, EsExactoParaCadaParDeFactores) {
    // 3037000499 squared still fits in 64 signed bits; -3037000500 squared does not.
    const std::int64_t valores[] = {0,
                                    1,
                                    -1,
                                    2,
                                    -2,
                                    9,
                                    10,
                                    -10,
                                    999999999,
                                    1000000007,
                                    INT32_MAX,
                                    INT32_MIN,
                                    3037000499,
                                    -3037000500,
                                    4294967296,
                                    999999999999999999,
                                    1000000000000000000,
                                    INT64_MAX / 2,
                                    INT64_MIN / 2,
                                    INT64_MAX - 1,
                                    INT64_MAX,
                                    INT64_MIN + 1,
                                    INT64_MIN};
    for (std::int64_t m : valores) {
        for (std::int64_t n : valores) {
            EXPECT_EQ(producto_escrito(m, n), producto_a_mano(m, n)) << m << " * " << n;
        }
    }
}

} // namespace
