"""The pages and data files the programs write, piece by piece, as bytes.

Each page here is what reaches the browser: the program's output after the
server has taken its header ("Content-Type:text/html" and the empty line).
Every page comes with the HTTP status 200 but a store's storage error,
whose header asks for 503 (Almacen.estado).
"""

import re

PIE = b"</body>\n</html>\n"

# --- The store programs ---------------------------------------------------

CABEZA_ALMACEN = (b"<html>\n<head>\n<title>Almacen de datos</title>\n"
                  b"</head>\n<h1>Almacen de datos</h1>\n<body>\n")


class Almacen:
    """A store program: its data file, the head of its page and its three
    paragraphs, each written exactly as the program writes it."""

    def __init__(self, nombre, archivo, cabeza, exito, invocacion, almacenamiento):
        self.nombre = nombre
        self.archivo = archivo
        self.cabeza = cabeza
        self.exito = exito
        self.invocacion = invocacion
        self.almacenamiento = almacenamiento

    def pagina(self, parrafo):
        return self.cabeza + parrafo + PIE

    def estado(self, parrafo):
        """The HTTP status the page of this paragraph comes with: 503
        (Service Unavailable) for the storage error, so that a balancer can
        tell a failing host, 200 for the others."""
        return 503 if parrafo == self.almacenamiento else 200


GUARDA_CAMPO = Almacen(
    "guarda-campo", "datos3.txt", b"<!DOCTYPE html>\n" + CABEZA_ALMACEN,
    exito=b"<p>Datos almacenados.</p>",
    invocacion=b"<p>Error en la invocacion: revise el formulario.</p>",
    almacenamiento=b"<p>No ha sido posible almacenar los datos.</p>")

GUARDA_DOS_CAMPOS = Almacen(
    "guarda-dos-campos", "datos5.txt", CABEZA_ALMACEN,
    exito=GUARDA_CAMPO.exito,
    invocacion=GUARDA_CAMPO.invocacion,
    almacenamiento=GUARDA_CAMPO.almacenamiento)

GUARDA_CRUDO = Almacen(
    "guarda-crudo", "datos_alumno.txt",
    b"<html>\n<head>\n<title>Ejercicio 2: Formulario CGI y Leng. C</title>\n"
    b"</head>\n<body>\n",
    exito=b"<p>Datos escritos correctamente.</p>\n",
    invocacion=b"<p>Error en formulario.</p>",
    almacenamiento=b"<p>Error de escritura de datos.</p>\n")

ALMACENES = {a.nombre: a for a in (GUARDA_CAMPO, GUARDA_DOS_CAMPOS, GUARDA_CRUDO)}

CODIFICADOS = b"***************\nDatos codificados\n***************\n"
DESCODIFICADOS = b"\n\n***************\nDatos descodificados\n***************\n"


def archivo_campo(cuerpo, valor):
    """datos3.txt after guarda-campo stored this body and decoded value."""
    return CODIFICADOS + cuerpo + b"\n" + DESCODIFICADOS + valor + b"\n"


def archivo_dos_campos(cuerpo, valor1, valor2):
    """datos5.txt after guarda-dos-campos stored this body and values."""
    return (CODIFICADOS + cuerpo + b"\n" + DESCODIFICADOS
            + b"data1: " + valor1 + b"\n" + b"data2: " + valor2 + b"\n")


def archivo_crudo(cuerpo):
    """datos_alumno.txt holds the body as read, nothing added."""
    return cuerpo


# --- The query-string pages -----------------------------------------------

def pagina_producto(pieza):
    return (b"<!DOCTYPE html>\n<html>\n<head>\n"
            b"<title>Resultado de la multiplicacion</title>\n</head>\n<body>\n"
            b"<h1>Resultado de la multiplicacion:</h1>\n" + pieza + PIE)


def producto(m, n, p):
    return b"<h3>El producto de %d y %d es %d.</h3>" % (m, n, p)


ERROR_NUMERICO = b"<p>Error: los datos deben ser numericos.</p>"


def pagina_puerto(puerto, consulta):
    """The port and query page; both values given already escaped."""
    return (b"<!DOCTYPE html>\n<html>\n<head>\n<meta charset='UTF-8'>\n"
            b"<title>CGI en c</title>\n</head>\n<body>\n"
            + "<h1>Página Web generada por CGI y programa en c</h1>\n".encode()
            + b"<p>Puerto:    " + puerto + b"</p>\n"
            + b"<p>Datos GET: " + consulta + b"</p>\n" + PIE)


# Each public program with a query, and the page it answers to a body it has
# no use for: the stores' invocation error (no such body is a form of
# theirs), the others' page of the query. puerto-y-get's page shows the
# server's port, None here.
SIN_USO = [
    ("guarda-campo", "", GUARDA_CAMPO.pagina(GUARDA_CAMPO.invocacion)),
    ("guarda-dos-campos", "", GUARDA_DOS_CAMPOS.pagina(GUARDA_DOS_CAMPOS.invocacion)),
    ("guarda-crudo", "", GUARDA_CRUDO.pagina(GUARDA_CRUDO.invocacion)),
    ("calcula-producto", "?m=3&n=4", pagina_producto(producto(3, 4, 12))),
    ("puerto-y-get", "?a=1", None),
]


# --- The request dump -------------------------------------------------------

def escapa(texto):
    return (texto.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            .replace(b'"', b"&quot;").replace(b"'", b"&#39;"))


CABEZA_VOLCADO = (b"<!DOCTYPE html>\n<html>\n<head>\n<meta charset='UTF-8'>"
                  + "<title>Información de argumentos y entorno</title>\n".encode()
                  + b"</head>\n<body>\n<h1>Argumentos:</h1>\n")
ENTORNO = b"<h1>Variables de entorno:</h1>\n"
ENTRADA = "<h1>Entrada estándar:</h1>\n<pre>\n".encode()
COLA_VOLCADO = b"</pre>\n" + PIE


def pagina_volcado(argumentos, entorno, entrada):
    """The dump page of these argument and environment entries (as the
    process got them) and of the standard input it copied."""
    def lista(entradas):
        return b"".join(b"<p>%d: %s</p>\n" % (i, escapa(e)) for i, e in enumerate(entradas))
    return (CABEZA_VOLCADO + lista(argumentos) + ENTORNO + lista(entorno)
            + ENTRADA + escapa(entrada) + COLA_VOLCADO)


_LISTA = re.compile(rb"((?:<p>\d+: [^\n]*</p>\n)*)")
_PARRAFO = re.compile(rb"<p>(\d+): ([^\n]*)</p>\n")
_REFERENCIA = re.compile(rb"&(?!amp;|lt;|gt;|quot;|#39;)")


def _desescapa(texto):
    if re.search(rb"[<>\"']", texto) or _REFERENCIA.search(texto):
        raise ValueError("not escaped: %r" % texto)
    return (texto.replace(b"&lt;", b"<").replace(b"&gt;", b">").replace(b"&quot;", b'"')
            .replace(b"&#39;", b"'").replace(b"&amp;", b"&"))


def lee_volcado(pagina):
    """Takes the argument and environment entries and the copied input back
    out of a dump page. Raises ValueError when the page is not made of the
    dump's pieces or holds an unescaped entry; the caller still compares the
    page with the one rebuilt from what this returns."""
    if not pagina.startswith(CABEZA_VOLCADO) or not pagina.endswith(COLA_VOLCADO):
        raise ValueError("head or tail of the dump page differ")
    resto = pagina[len(CABEZA_VOLCADO):-len(COLA_VOLCADO)]
    listas = []
    for separador in (ENTORNO, ENTRADA):
        bloque = _LISTA.match(resto).group(1)
        if not resto[len(bloque):].startswith(separador):
            raise ValueError("expected %r after the list, got %r" % (separador, resto[len(bloque):][:80]))
        entradas = []
        for i, m in enumerate(_PARRAFO.finditer(bloque)):
            if int(m.group(1)) != i:
                raise ValueError("entry %d carries the index %s" % (i, m.group(1)))
            entradas.append(_desescapa(m.group(2)))
        listas.append(entradas)
        resto = resto[len(bloque) + len(separador):]
    return listas[0], listas[1], _desescapa(resto)
