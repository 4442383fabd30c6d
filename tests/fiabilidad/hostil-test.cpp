// Every program on hostile requests, run as real processes: variables as
// long as the kernel passes, every byte value, invalid UTF-8, thousands of
// variables and entries without "=", argument vectors with markup, standard
// input closed or a pipe that stays open. Each run must end within its bound
// with exactly the page, data file and exit status that its request calls
// for, nothing on standard error (so no sanitizer report in the sanitizer
// build) and no markup of the request's own in the page.
//
// The expected page comes from a model of each program written here against
// the C library (strtol and sscanf for the scans, the references of
// fuzz/referencia.h for decoding and escaping), not from the routines under
// test, and is put together from the pieces of paginas.h.
#include "almacen.h"
#include "fuzz/referencia.h"
#include "tubo.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The longest value of a variable NOMBRE that execve passes: the kernel
// takes at most MAX_ARG_STRLEN (32 pages, 131072 bytes) for one string of
// the environment, "NOMBRE=" and the terminator included. A 1 MB value
// cannot reach a program at all (see the test Nucleo.SoloPasaLoQueAdmite).
constexpr std::size_t max_cadena = 32 * 4096;

std::size_t cabe(const std::string &nombre) {
    return max_cadena - 1 - nombre.size() - 1;
}

std::string bytes(int desde, int hasta) {
    std::string s;
    for (int b = desde; b <= hasta; ++b) {
        s += static_cast<char>(b);
    }
    return s;
}

std::string repite(const std::string &trozo, std::size_t largo) {
    std::string s;
    while (s.size() < largo) {
        s += trozo;
    }
    s.resize(largo);
    return s;
}

const std::string marcado = "<script>alert('x')</script>\"&amp;<b onmouseover=\"y\">";
const std::string utf8_roto = "\xC3\x28\xA0\xA1\xE2\x28\xA1\xE2\x82\x28\xF0\x28\x8C\xBC"
                              "\xF8\xA1\xA1\xA1\xA1\xC0\xAF\xED\xA0\x80\xEF\xBF\xBE\xFF\xFE\x80";

struct Solicitud {
    const char *nombre;
    std::vector<std::string> entorno;
    std::vector<std::string> argumentos; // empty: the program's path alone
    std::string entrada;
    Entrada modo = Entrada::tubo_cerrado;
};

std::vector<std::string> cgi(std::vector<std::string> mas) {
    std::vector<std::string> e = {
        "GATEWAY_INTERFACE=CGI/1.1", "SERVER_PORT=80", "REQUEST_METHOD=POST",
        "CONTENT_TYPE=application/x-www-form-urlencoded", variable_datos()};
    e.insert(e.end(), mas.begin(), mas.end());
    return e;
}

std::string cl(const std::string &cuerpo) {
    return "CONTENT_LENGTH=" + std::to_string(cuerpo.size());
}

std::vector<Solicitud> solicitudes() {
    std::vector<Solicitud> s;
    std::string dos = "campo=uno&otro1=dos";
    s.push_back({"LongitudEnorme",
                 cgi({"CONTENT_LENGTH=" + std::string(cabe("CONTENT_LENGTH"), '9'),
                      "QUERY_STRING=" + marcado}),
                 {},
                 dos});
    s.push_back({"LongitudNegativaEnorme",
                 cgi({"CONTENT_LENGTH=-" + std::string(cabe("CONTENT_LENGTH") - 1, '9')}),
                 {},
                 dos});
    std::string cuarenta = "campo=%3Cscript%3E&otro1=<b>&x=<i>'\"&amp";
    s.push_back({"LongitudConMilesDeCeros",
                 cgi({"CONTENT_LENGTH=" + std::string(cabe("CONTENT_LENGTH") - 2, '0') +
                      std::to_string(cuarenta.size())}),
                 {},
                 cuarenta});
    s.push_back(
        {"ConsultaEnorme",
         cgi({"QUERY_STRING=m=" + std::string(65000, '9') + "&n=-" + std::string(65000, '9'),
              cl("dato=x")}),
         {},
         "dato=x"});
    s.push_back({"ConsultaConMarcadoEnorme",
                 cgi({"QUERY_STRING=" + repite(marcado, cabe("QUERY_STRING")),
                      "SERVER_PORT=" + repite(marcado, cabe("SERVER_PORT"))}),
                 {},
                 dos});
    std::string todos = bytes(1, 255);
    std::string todos_al_reves(todos.rbegin(), todos.rend());
    s.push_back({"TodosLosBytesEnVariables",
                 cgi({"QUERY_STRING=" + todos, "SERVER_PORT=" + todos_al_reves, "X=" + todos,
                      "CONTENT_LENGTH= \t\n\v\f\r12"}),
                 {},
                 bytes(128, 255)});
    // With the next three and the zero byte, every byte value reaches a body.
    s.push_back({"BytesAltosEnCuerpo", cgi({"CONTENT_LENGTH=80"}), {}, bytes(176, 255)});
    std::string altos_dos = "campo=" + bytes(128, 167) + "&otro1=" + bytes(168, 207);
    s.push_back({"BytesAltosEnDosCampos", cgi({cl(altos_dos)}), {}, altos_dos});
    s.push_back({"BytesBajosEnCuerpo", cgi({"CONTENT_LENGTH=80"}), {}, bytes(11, 90)});
    std::string hasta_salto = bytes(1, 10) + bytes(91, 127);
    s.push_back({"BytesBajosHastaElSalto", cgi({cl(hasta_salto)}), {}, hasta_salto});
    std::string cero = std::string("campo=a%00b&otro1=c\0d&e", 24);
    s.push_back({"ByteCeroEnCuerpo", cgi({cl(cero)}), {}, cero});
    std::string roto = "campo=" + utf8_roto + "&otro1=%C3%28%FF%FE";
    s.push_back({"Utf8Invalido",
                 cgi({"QUERY_STRING=m=1&n=2&x=" + utf8_roto, "SERVER_PORT=" + utf8_roto, cl(roto)}),
                 {"/" + utf8_roto, utf8_roto},
                 roto});
    std::vector<std::string> miles;
    for (int i = 0; i < 5000; ++i) {
        miles.push_back("V" + std::to_string(i) + "=<i>'\"&" + std::to_string(i));
        if (i % 1000 == 0) {
            miles.push_back("SIN_IGUAL_<b>" + std::to_string(i));
        }
    }
    std::vector<std::string> detras = cgi({"QUERY_STRING=m=6&n=7", cl(dos)});
    miles.insert(miles.end(), detras.begin(), detras.end());
    s.push_back({"MilesDeVariables", miles, {}, dos});
    s.push_back({"VariablesSinIgual",
                 {"CONTENT_LENGTH", "QUERY_STRING", "SERVER_PORT", "=<valor>", "", "<b>"},
                 {},
                 "dato=x"});
    s.push_back({"VariablesRepetidas",
                 cgi({"CONTENT_LENGTH=6", "CONTENT_LENGTH=999", "QUERY_STRING=m=2&n=3",
                      "QUERY_STRING=<x>"}),
                 {},
                 "dato=y&otro1=z"});
    s.push_back({"ArgumentosConMarcado",
                 cgi({cl("dato=x")}),
                 {"<script>alert(1)</script>", marcado, "", "a=b&c", todos},
                 "dato=x"});
    s.push_back({"EntradaCerrada",
                 cgi({"CONTENT_LENGTH=20", "QUERY_STRING=m=3&n=4"}),
                 {},
                 "",
                 Entrada::cerrada});
    std::string exacto = "campo=a%2Bb&otro1=c+d";
    s.push_back({"TuboAbiertoTrasElCuerpo", cgi({cl(exacto)}), {}, exacto, Entrada::tubo_abierto});
    std::string salto = "campo=uno&otro1=dos\nmas";
    s.push_back({"TuboAbiertoTrasUnSalto", cgi({cl(salto)}), {}, salto, Entrada::tubo_abierto});
    s.push_back(
        {"TuboAbiertoLongitudCero", cgi({"CONTENT_LENGTH=0"}), {}, "", Entrada::tubo_abierto});
    s.push_back({"TuboAbiertoSinLongitud", cgi({}), {}, "dato=x", Entrada::tubo_abierto});
    // A method other than POST: the stores refuse it, a HEAD gets the header
    // alone from every program.
    std::vector<std::string> metodos = {"REQUEST_METHOD=HEAD", cl(dos), "QUERY_STRING=m=2&n=3",
                                        variable_datos()};
    s.push_back({"Head", metodos, {}, dos});
    s.push_back(
        {"MetodoEnorme",
         {"REQUEST_METHOD=" + repite(marcado, cabe("REQUEST_METHOD")), cl(dos), variable_datos()},
         {},
         dos});
    s.push_back({"CuerpoDeUnMega",
                 cgi({"CONTENT_LENGTH=80", "QUERY_STRING=m=1&n=1"}),
                 {},
                 repite("campo=<&>\"'" + bytes(128, 140) + "&otro1=x\r", 1 << 20)});
    return s;
}

// --- Models of the programs ----------------------------------------------

const std::string *busca(const std::vector<std::string> &entorno, const std::string &nombre) {
    // As getenv does: the first entry that is the name and "=".
    for (const std::string &e : entorno) {
        if (e.size() > nombre.size() && e.compare(0, nombre.size(), nombre) == 0 &&
            e[nombre.size()] == '=') {
            return &e;
        }
    }
    return nullptr;
}

std::optional<std::string> variable(const Solicitud &s, const std::string &nombre) {
    const std::string *e = busca(s.entorno, nombre);
    if (e == nullptr) {
        return std::nullopt;
    }
    return e->substr(nombre.size() + 1);
}

// The declared body length, the same for every program, as the test
// helpers read it: what "%ld" accepts, none (-1) beyond the range.
long declarado(const Solicitud &s) {
    return static_cast<long>(::declarado(s.entorno));
}

// A store's length: only from a POST, or when no method is set at all, and
// within the program's limit.
std::optional<long> longitud(const Solicitud &s, long limite) {
    std::optional<std::string> metodo = variable(s, "REQUEST_METHOD");
    long n = declarado(s);
    if ((metodo && *metodo != "POST") || n < 0 || n > limite) {
        return std::nullopt;
    }
    return n;
}

// The bytes that arrive on standard input.
std::string llega(const Solicitud &s) {
    return s.modo == Entrada::cerrada ? "" : s.entrada;
}

// The body as read: len bytes, up to a line feed, as a text; none when the
// input ended before len bytes came.
std::optional<std::string> cuerpo(const Solicitud &s, long len) {
    std::string leido = llega(s);
    if (leido.size() < static_cast<std::size_t>(len)) {
        return std::nullopt;
    }
    leido.resize(static_cast<std::size_t>(len));
    std::size_t salto = leido.find('\n');
    if (salto != std::string::npos) {
        leido.resize(salto + 1);
    }
    return leido.c_str();
}

struct Esperado {
    std::string pagina;
    int estado = 0;
    std::optional<std::string> archivo; // none: the data file as it was
};

std::string como_texto(const std::string &s) {
    return s.c_str();
}

Esperado modelo_campo(const Solicitud &s) {
    const Programa &p = guarda_campo;
    std::optional<long> len = longitud(s, 85);
    std::optional<std::string> leido = len ? cuerpo(s, *len) : std::nullopt;
    if (!leido) {
        return {pagina(p, p.invocacion), 0, std::nullopt};
    }
    const std::string &input = *leido;
    std::string data =
        input.size() > 5
            ? como_texto(descodifica_ref(input.c_str() + 5, input.c_str() + input.size()))
            : "";
    return {pagina(p, p.exito), 0, archivo_campo(input, data)};
}

Esperado modelo_dos_campos(const Solicitud &s) {
    const Programa &p = guarda_dos_campos;
    const std::string invocacion = pagina(p, p.invocacion);
    std::optional<long> len = longitud(s, 173);
    std::optional<std::string> leido = len ? cuerpo(s, *len) : std::nullopt;
    if (!leido) {
        return {invocacion, 0, std::nullopt};
    }
    const std::string &input = *leido;
    std::size_t i = 0;
    std::string valores[2];
    for (std::string &valor : valores) {
        i = input.find_first_not_of('&', i);
        if (i == std::string::npos) {
            return {invocacion, 0, std::nullopt};
        }
        std::size_t fin = input.find('&', i);
        std::string campo = input.substr(i, fin == std::string::npos ? std::string::npos : fin - i);
        i = fin == std::string::npos ? input.size() : fin + 1;
        valor = campo.size() > 6 ? descodifica_ref(campo.c_str() + 6, campo.c_str() + campo.size())
                                 : "";
        if (valor.size() > 80) {
            return {invocacion, 0, std::nullopt};
        }
    }
    return {pagina(p, p.exito), 0,
            archivo_dos_campos(input, como_texto(valores[0]), como_texto(valores[1]))};
}

Esperado modelo_crudo(const Solicitud &s) {
    const Programa &p = guarda_crudo;
    std::optional<long> len = longitud(s, 80);
    std::optional<std::string> leido = len ? cuerpo(s, *len) : std::nullopt;
    if (!leido) {
        return {pagina(p, p.invocacion), 0, std::nullopt};
    }
    return {pagina(p, p.exito), 0, *leido};
}

// Every product of two 64-bit factors fits in 128 bits.
__extension__ typedef __int128 entero128;
__extension__ typedef unsigned __int128 natural128;

std::string decimal(entero128 v) {
    bool negativo = v < 0;
    natural128 m = negativo ? 0 - static_cast<natural128>(v) : static_cast<natural128>(v);
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    return negativo ? "-" + s : s;
}

Esperado modelo_producto(const Solicitud &s) {
    std::optional<std::string> q = variable(s, "QUERY_STRING");
    std::string pieza;
    long m = 0;
    long n = 0;
    if (!q) {
        pieza = sin_consulta;
    } else if (std::sscanf(q->c_str(), "m=%ld&n=%ld", &m, &n) == 2) {
        // The product is shown exactly, beyond the 64-bit range too.
        pieza = producto(m, n, decimal(static_cast<entero128>(m) * n));
    } else {
        pieza = error_numerico;
    }
    return {pagina_producto(pieza), 0, std::nullopt};
}

Esperado modelo_puerto(const Solicitud &s) {
    return {pagina_puerto(escapa_ref(variable(s, "SERVER_PORT").value_or("")),
                          escapa_ref(variable(s, "QUERY_STRING").value_or(""))),
            0, std::nullopt};
}

// How much of its input the dump shows: the declared body.
std::size_t mostrado(const Solicitud &s) {
    long n = declarado(s);
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// The paragraphs of a listing of the dump, each entry escaped.
std::string lista(const std::vector<std::string> &entradas) {
    std::string p;
    for (std::size_t i = 0; i < entradas.size(); ++i) {
        p += parrafo_volcado(i, escapa_ref(entradas[i]));
    }
    return p;
}

Esperado modelo_volcado(const Solicitud &s, const std::string &ruta) {
    std::vector<std::string> argumentos = s.argumentos;
    if (argumentos.empty()) {
        argumentos.push_back(ruta);
    }
    return {pagina_volcado(lista(argumentos), lista(s.entorno),
                           escapa_ref(llega(s).substr(0, mostrado(s)))),
            0, std::nullopt};
}

// --- The programs ---------------------------------------------------------

struct Objetivo {
    const char *nombre;
    const Programa *almacen;   // the store program's fixture; null for the others
    const std::string *cabeza; // the head of its page
    const char *resto;         // the tags of the rest of its page
};

// Every literal of the program's page, for the tags it writes itself.
std::string propio(const Objetivo &o) {
    return *o.cabeza + o.resto;
}

const Objetivo objetivos[] = {
    {"guarda-campo", &guarda_campo, &guarda_campo.cabeza, "<p></p></body></html>"},
    {"guarda-dos-campos", &guarda_dos_campos, &guarda_dos_campos.cabeza, "<p></p></body></html>"},
    {"guarda-crudo", &guarda_crudo, &guarda_crudo.cabeza, "<p></p></body></html>"},
    {"calcula-producto", nullptr, &cabeza_producto, "<p></p><h3></h3></body></html>"},
    {"puerto-y-get", nullptr, &cabeza_puerto, "<p></p></body></html>"},
    {"volcado-peticion", nullptr, &cabeza_volcado, "<p></p><h1></h1><pre></pre></body></html>"},
};

Esperado esperado(const Objetivo &o, const Solicitud &s) {
    std::string n = o.nombre;
    if (variable(s, "REQUEST_METHOD") == "HEAD") {
        return {encabezado, 0, std::nullopt};
    }
    if (n == "guarda-campo") {
        return modelo_campo(s);
    }
    if (n == "guarda-dos-campos") {
        return modelo_dos_campos(s);
    }
    if (n == "guarda-crudo") {
        return modelo_crudo(s);
    }
    if (n == "calcula-producto") {
        return modelo_producto(s);
    }
    if (n == "puerto-y-get") {
        return modelo_puerto(s);
    }
    return modelo_volcado(s, programa(n));
}

// A program that needs its body (a store that takes the request, the dump)
// waits for all of the declared body; on a pipe that never ends before that
// it waits for the client, which is no hang of its own (the server's timeout
// bounds it), so those pairings are left out.
bool aplicable(const Objetivo &o, const Solicitud &s) {
    if (s.modo != Entrada::tubo_abierto || variable(s, "REQUEST_METHOD") == "HEAD" ||
        static_cast<std::size_t>(std::max(declarado(s), 0L)) <= s.entrada.size()) {
        return true;
    }
    std::string n = o.nombre;
    long limite = n == "guarda-campo"        ? 85
                  : n == "guarda-dos-campos" ? 173
                  : n == "guarda-crudo"      ? 80
                                             : -1;
    bool necesita = n == "volcado-peticion" || (limite >= 0 && longitud(s, limite).has_value());
    return !necesita;
}

// Every "<" of the page starts a tag that the program writes itself.
std::string marcado_ajeno(const std::string &pagina, const std::string &propio) {
    std::set<std::string> etiquetas;
    std::regex etiqueta("<[^<>]*>");
    for (auto i = std::sregex_iterator(propio.begin(), propio.end(), etiqueta);
         i != std::sregex_iterator(); ++i) {
        etiquetas.insert(i->str());
    }
    for (std::size_t i = pagina.find('<'); i != std::string::npos; i = pagina.find('<', i + 1)) {
        bool conocida = false;
        for (const std::string &e : etiquetas) {
            conocida = conocida || pagina.compare(i, e.size(), e) == 0;
        }
        if (!conocida) {
            return pagina.substr(i, 40);
        }
    }
    return "";
}

// Where two texts first differ, with a little of each from there: pages of
// a megabyte make a plain comparison unreadable.
std::string diferencia(const std::string &obtenido, const std::string &esperado) {
    if (obtenido == esperado) {
        return "";
    }
    std::size_t i = 0;
    while (i < obtenido.size() && i < esperado.size() && obtenido[i] == esperado[i]) {
        ++i;
    }
    return "sizes " + std::to_string(obtenido.size()) + " and " + std::to_string(esperado.size()) +
           ", first difference at " + std::to_string(i) + ": got \"" + obtenido.substr(i, 60) +
           "\", expected \"" + esperado.substr(i, 60) + "\"";
}

struct Par {
    const Objetivo *objetivo;
    const Solicitud *solicitud;
};

void PrintTo(const Par &p, std::ostream *os) {
    *os << p.objetivo->nombre << " " << p.solicitud->nombre;
}

std::string nombre_de(const Par &p) {
    return sin_guiones(p.objetivo->nombre) + "_" + p.solicitud->nombre;
}

const std::vector<Solicitud> &todas() {
    static const std::vector<Solicitud> s = solicitudes();
    return s;
}

std::vector<Par> pares() {
    std::vector<Par> v;
    for (const Objetivo &o : objetivos) {
        for (const Solicitud &s : todas()) {
            if (aplicable(o, s)) {
                v.push_back({&o, &s});
            }
        }
    }
    return v;
}

class Hostil : public testing::TestWithParam<Par> {};

TEST_P(Hostil, PaginaCompletaYDatosIntactos) {
    const Objetivo &o = *GetParam().objetivo;
    const Solicitud &s = *GetParam().solicitud;
    if (o.almacen != nullptr) {
        prepara_datos(*o.almacen);
    }
    EnTubo p;
    p.entorno = s.entorno;
    p.argumentos = s.argumentos;
    p.entrada = s.entrada;
    p.modo = s.modo;
    Final f = ejecuta_en_tubo(programa(o.nombre), p);
    Esperado e = esperado(o, s);

    ASSERT_FALSE(f.colgado) << "still running at the time bound";
    EXPECT_EQ(f.r.errores, "");
    EXPECT_EQ(f.r.estado, e.estado);
    EXPECT_EQ(diferencia(f.r.pagina, e.pagina), "") << "the page";
    EXPECT_EQ(marcado_ajeno(f.r.pagina, propio(o)), "") << "markup from the request in the page";
    if (o.almacen != nullptr) {
        EXPECT_EQ(
            diferencia(lee_archivo(datos() + "/" + o.almacen->archivo), e.archivo.value_or(previo)),
            "")
            << "the data file";
        EXPECT_EQ(archivos_de_datos(), std::vector<std::string>{o.almacen->archivo});
    }
}

INSTANTIATE_TEST_SUITE_P(Programas, Hostil, testing::ValuesIn(pares()), nombre_de_prueba);

// The bound on the length of the values above is the kernel's: a variable
// one byte longer, or of 1 MB, makes execve fail with E2BIG, so no web
// server can hand such a value to a program.
TEST(Nucleo, SoloPasaLoQueAdmite) {
    for (std::size_t largo : {cabe("QUERY_STRING") + 1, std::size_t{1} << 20}) {
        std::string variable = "QUERY_STRING=" + std::string(largo, 'a');
        char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
        char *envp[] = {variable.data(), nullptr};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execve("/bin/true", argv, envp);
            _exit(errno == E2BIG ? 42 : 1);
        }
        int estado = 0;
        waitpid(pid, &estado, 0);
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 42) << "value of " << largo;
    }
    std::string variable = "QUERY_STRING=" + std::string(cabe("QUERY_STRING"), 'a');
    EnTubo p;
    p.entorno = {variable};
    Final f = ejecuta_en_tubo("/bin/true", p);
    EXPECT_EQ(f.r.estado, 0) << "the longest value must pass";
}

} // namespace
