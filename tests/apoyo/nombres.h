// The names CTest shows for the cases of a parameterized suite: the last
// argument of every INSTANTIATE_TEST_SUITE_P is nombre_de_prueba. A case
// shows as its own name, a program as its name without hyphens
// (guardacrudo), and a combination as its two parts joined by "_"
// (guardacrudo_Head). A parameter of a kind of its own is named by a
// nombre_de beside its type, as PrintTo beside it says how to print it.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <tuple>

inline std::string sin_guiones(std::string nombre) {
    std::erase(nombre, '-');
    return nombre;
}

// A program, by its name.
inline std::string nombre_de(const std::string &programa) {
    return sin_guiones(programa);
}

// A case that carries its name.
template <class T>
requires requires(const T &caso) {
    std::string(caso.nombre);
}
std::string nombre_de(const T &caso) {
    return caso.nombre;
}

template <class A, class B> std::string nombre_de(const std::tuple<A, B> &par) {
    return nombre_de(std::get<0>(par)) + "_" + nombre_de(std::get<1>(par));
}

struct NombreDePrueba {
    template <class T> std::string operator()(const testing::TestParamInfo<T> &info) const {
        return nombre_de(info.param);
    }
};

inline constexpr NombreDePrueba nombre_de_prueba{};
