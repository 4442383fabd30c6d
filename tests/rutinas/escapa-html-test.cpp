#include "pagina.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// What a routine writes to a stream, as a string.
std::string escrito(const std::function<void(std::FILE *)> &escribe) {
    char *texto = nullptr;
    std::size_t largo = 0;
    std::FILE *f = open_memstream(&texto, &largo);
    if (f == nullptr) {
        throw std::runtime_error("open_memstream");
    }
    escribe(f);
    std::fclose(f);
    std::string s(texto, largo);
    std::free(texto);
    return s;
}

struct Caso {
    std::string texto;
    std::string esperado;
};

void PrintTo(const Caso &c, std::ostream *os) {
    *os << testing::PrintToString(c.texto);
}

const Caso casos[] = {
    {"", ""},
    {"80", "80"},
    {"&", "&amp;"},
    {"<", "&lt;"},
    {">", "&gt;"},
    {"\"", "&quot;"},
    {"'", "&#39;"},
    {"a=1&b=2", "a=1&amp;b=2"},
    {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
    {"&amp;", "&amp;amp;"},
    {"&&<<", "&amp;&amp;&lt;&lt;"},
    {"<p class=\"a\">", "&lt;p class=&quot;a&quot;&gt;"},
    {"palabra=a%C3%B1o+%3Cb%3E", "palabra=a%C3%B1o+%3Cb%3E"},
    {"a\xc3\xb1o \xe2\x82\xac", "a\xc3\xb1o \xe2\x82\xac"},
    {"\xff\x80<\xfe", "\xff\x80&lt;\xfe"},
    {"\t \n\r", "\t \n\r"},
    {"#39;&#", "#39;&amp;#"},
};

class EscapaHtml : public testing::TestWithParam<Caso> {};

TEST_P(EscapaHtml, EnteroYCaracterACaracterDanLoMismo) {
    const Caso &c = GetParam();
    EXPECT_EQ(escrito([&](std::FILE *f) { escapa_html(c.texto.c_str(), f); }), c.esperado);
    EXPECT_EQ(escrito([&](std::FILE *f) {
                  for (char b : c.texto) {
                      escapa_caracter(static_cast<unsigned char>(b), f);
                  }
              }),
              c.esperado);
}

INSTANTIATE_TEST_SUITE_P(Tabla, EscapaHtml, testing::ValuesIn(casos));

TEST(EscapaHtml, TerminaEnElCeroDelTexto) {
    const char texto[] = "a<\0>b";
    EXPECT_EQ(escrito([&](std::FILE *f) { escapa_html(texto, f); }), "a&lt;");
}

// Every value getc can give, the zero byte and those from 128 up included:
// the five become their references, every other one passes as one byte.
TEST(EscapaCaracter, CadaValorDeUnByte) {
    for (int c = 0; c <= 255; ++c) {
        std::string esperado;
        switch (c) {
        case '&':
            esperado = "&amp;";
            break;
        case '<':
            esperado = "&lt;";
            break;
        case '>':
            esperado = "&gt;";
            break;
        case '"':
            esperado = "&quot;";
            break;
        case '\'':
            esperado = "&#39;";
            break;
        default:
            esperado = std::string(1, static_cast<char>(c));
        }
        EXPECT_EQ(escrito([&](std::FILE *f) { escapa_caracter(c, f); }), esperado) << "byte " << c;
    }
}

} // namespace
