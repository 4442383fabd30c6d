/*
 * Builds the fixed list of requests to measure and the CGI environment that goes with each.
 * casos() joins a program and its query or body to the text its page must contain, and entorno_cgi
 * turns one such case into variables. fija_datos_cgi has to run first, since the directory it
 * stores in a variable of this file is copied into every environment.
 */
#include "casos.h"

namespace {

std::string datos_cgi;

// A text of exactly n bytes made of copies of trozo.
std::string relleno(const std::string &principio, const std::string &trozo, std::size_t n) {
    // Copies are added until the text reaches n and the excess is cut, so the last one may be
    // partial. For 85 bytes from "dato=", nine copies of 9 bytes give 5 + 81 = 86, and the cut
    // drops the final plus sign.
    std::string s = principio;
    while (s.size() < n) {
        s += trozo;
    }
    s.resize(n);
    return s;
}

} // namespace

std::vector<Caso> casos() {
    std::vector<Caso> v;
    // The largest bodies the store programs accept, with percent escapes and
    // plus signs so that the decoders do real work.
    std::string campo_max = relleno("dato=", "a%C3%B1o+", 85);
    // 86 and 87 bytes make the 173 of the request's label.
    std::string dos_max = relleno("campo=", "a%C3%B1o+", 86) + relleno("&otro1=", "d%C3%ADa+", 87);
    std::string crudo_max = relleno("nombre=", "Ana+Mar%C3%ADa&", 80);
    // A query string of 4 KiB, near what servers accept in a request line,
    // full of the characters a page must escape.
    std::string query_max =
        relleno("m=-9223372036854775808&n=9223372036854775807&", "q=a%C3%B1o+'x'&", 4096);
    std::string cuerpo_volcado = relleno("", "campo=a%C3%B1o&otro='x'+<b>\n", 4096);
    const char *guardado = "<p>Datos almacenados.</p>";
    // The braces fill the case by position: program, label, post, query, body, floor, expected
    // text, lee_cuerpo.
    v.push_back({"guarda-campo", "typical", true, "", "dato=Hola+mundo%21", Suelo::almacen,
                 guardado, true});
    v.push_back(
        {"guarda-campo", "largest (85 B)", true, "", campo_max, Suelo::almacen, guardado, true});
    v.push_back({"guarda-dos-campos", "typical", true, "", "campo=Hola&otro1=mundo", Suelo::almacen,
                 guardado, true});
    v.push_back({"guarda-dos-campos", "largest (173 B)", true, "", dos_max, Suelo::almacen,
                 guardado, true});
    v.push_back({"guarda-crudo", "typical", true, "", "nombre=Ana&edad=20", Suelo::almacen,
                 "<p>Datos escritos correctamente.</p>", true});
    v.push_back({"guarda-crudo", "largest (80 B)", true, "", crudo_max, Suelo::almacen,
                 "<p>Datos escritos correctamente.</p>", true});
    v.push_back({"calcula-producto", "typical", false, "m=3&n=4", "", Suelo::arranque,
                 "<h3>El producto de 3 y 4 es 12.</h3>", false});
    // The expected text stops before the product, which does not fit in 64 bits, so the check
    // covers the operands and not the result.
    v.push_back({"calcula-producto", "largest (4 KiB query)", false, query_max, "", Suelo::arranque,
                 "<h3>El producto de -9223372036854775808 y 9223372036854775807 es ", false});
    v.push_back({"puerto-y-get", "typical", false, "a=1&b=2", "", Suelo::arranque,
                 "<p>Datos GET: a=1&amp;b=2</p>", false});
    v.push_back({"puerto-y-get", "largest (4 KiB query)", false, query_max, "", Suelo::arranque,
                 "<p>Datos GET: m=-9223372036854775808&amp;n=", false});
    // The dump's typical request posts a form of 1 KiB, as a user
    // inspecting what a form sends would.
    v.push_back({"volcado-peticion", "typical", true, "a=1&b=2",
                 relleno("", "campo=a%C3%B1o&otro='x'+<b>\n", 1024), Suelo::arranque,
                 "QUERY_STRING=a=1&amp;b=2</p>", true});
    // The expected text is the body's first line with the HTML characters escaped but %C3%B1 and
    // the plus sign untouched, so a dump that decoded the form would fail.
    v.push_back({"volcado-peticion", "largest (4 KiB query and body)", true, query_max,
                 cuerpo_volcado, Suelo::arranque,
                 "<pre>\ncampo=a%C3%B1o&amp;otro=&#39;x&#39;+&lt;b&gt;\n", true});
    return v;
}

void fija_datos_cgi(const std::string &dir) {
    datos_cgi = dir;
}

std::vector<std::string> entorno_cgi(const Caso &c, const std::string &ruta) {
    return entorno_cgi(c, ruta, c.cuerpo.size());
}

std::vector<std::string> entorno_cgi(const Caso &c, const std::string &ruta, std::uint64_t largo) {
    std::vector<std::string> e = {
        "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_SOFTWARE=banco",
        "SERVER_NAME=127.0.0.1",
        "SERVER_ADDR=127.0.0.1",
        "SERVER_PORT=8080",
        "SERVER_PROTOCOL=HTTP/1.1",
        std::string("REQUEST_METHOD=") + (c.post ? "POST" : "GET"),
        std::string("SCRIPT_NAME=/cgi-bin/") + c.programa,
        "SCRIPT_FILENAME=" + ruta,
        std::string("REQUEST_URI=/cgi-bin/") + c.programa + (c.query.empty() ? "" : "?" + c.query),
        "QUERY_STRING=" + c.query,
        "DOCUMENT_ROOT=/var/www",
        "REMOTE_ADDR=127.0.0.1",
        "REMOTE_PORT=40000",
        "HTTP_HOST=127.0.0.1:8080",
        "HTTP_USER_AGENT=banco",
        "HTTP_ACCEPT=*/*",
        "PATH=/usr/bin:/bin",
        "FORMULARIOS_DATOS=" + datos_cgi,
    };
    // Without a body to read, both variables are absent, not zero or empty. largo is the caller's,
    // and the shorter overload passes the body's size.
    if (c.lee_cuerpo) {
        e.push_back("CONTENT_LENGTH=" + std::to_string(largo));
        e.push_back("CONTENT_TYPE=application/x-www-form-urlencoded");
    }
    return e;
}
