// The answer of the three store programs: what a store came to, the texts
// of their pages, and the one routine that writes a store's answer.
#pragma once

// What a store came to.
enum class guardado {
    almacenado, // the data file holds the request's record
    invocacion, // the request is not the form the program serves: nothing stored
    almacenaje, // the data file could not be replaced: it holds what it held
};

// A store program's page: the head, from its start (after the doctype,
// where it has one) up to the paragraph, and its three paragraphs, one per
// outcome.
struct pagina_almacen {
    bool doctype; // the page begins with "<!DOCTYPE html>"
    const char *cabeza;
    const char *almacenado;
    const char *invocacion;
    const char *almacenaje;
};

// The page of the two programs that store a decoded form, which differ
// only in the doctype guarda-campo's begins with. The heading stands before
// <body>, as these pages have always had it.
constexpr pagina_almacen pagina_formulario(bool doctype) {
    return {doctype,
            "<html>\n<head>\n"
            "<title>Almacen de datos</title>\n"
            "</head>\n<h1>Almacen de datos</h1>\n"
            "<body>\n",
            "<p>Datos almacenados.</p>", "<p>Error en la invocacion: revise el formulario.</p>",
            "<p>No ha sido posible almacenar los datos.</p>"};
}

// Writes the answer of a store that came to g: the header, which asks for
// the status 503 when the store could not replace its data file, so that a
// balancer in front of several hosts, a client and an access log can tell a
// failing host; then, unless the request is a HEAD (cabeza_sola), the page:
// its head, the paragraph for g and the tail. A HEAD is no form
// (admite_formulario): it stores nothing, and comes as
// guardado::invocacion. Returns the exit status of
// the output, as termina does.
int responde_almacen(const pagina_almacen &p, guardado g, bool cabeza_sola);
