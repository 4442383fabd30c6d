"""Every program behind a real server, over real HTTP: the page body byte for
byte and the data file after each request.

Where the servers differ, a case says what each family does. They differ in
these ways that the programs see:
- lighttpd and nginx read a chunked body whole and pass its length in
  CONTENT_LENGTH (nginx passes HTTP_TRANSFER_ENCODING=chunked as well);
  Apache (mod_cgid and mod_cgi alike) passes the body on standard input
  without CONTENT_LENGTH, with HTTP_TRANSFER_ENCODING=chunked.
- For a request with no body (a GET) lighttpd sets CONTENT_LENGTH=0, nginx
  sets it empty and Apache leaves it unset. A POST with neither a length nor
  chunks gets 411 from lighttpd without the program being run; the others
  run it with CONTENT_LENGTH empty (nginx) or unset (Apache).
- lighttpd normalises the query string before passing it on ("<" becomes
  %3C, %41 becomes A, a stray "%" becomes %25, raw UTF-8 is percent-encoded);
  Apache and nginx pass it as received, and Apache passes the words of a
  query without "=" to the program as arguments.
- Each answers any method but POST on the store programs with 405 itself,
  with the configuration the project ships, except a method it does not
  know at all, such as a lower-case "post": lighttpd answers 501, nginx 400.
"""

import time
from dataclasses import dataclass

import pytest

from cliente import FORMULARIO, pide
from paginas import (CABEZA_VOLCADO, ERROR_NUMERICO, GUARDA_CAMPO, GUARDA_CRUDO, GUARDA_DOS_CAMPOS,
                     archivo_campo, archivo_crudo, archivo_dos_campos, lee_volcado,
                     pagina_producto, pagina_puerto, pagina_volcado, producto)

PREVIO = b"contenido previo\n"


def por_familia(valor, familia):
    """A case's expectation: one for every server, or a dict by family."""
    if isinstance(valor, dict):
        return valor[familia]
    return valor


def recibida(tal_cual, normalizada):
    """What a query string gives: as received under Apache and nginx, as
    lighttpd normalises it under lighttpd."""
    return {"apache": tal_cual, "nginx": tal_cual, "lighttpd": normalizada}


def comprueba_pagina(servidor, r, pagina, sobra=False, estado=200):
    """The answer is exactly the program's page, relayed whole, with the
    status estado.

    sobra: the request carries a body it does not declare (a chunked one,
    which Apache passes on without CONTENT_LENGTH), which the program cannot
    know to take; under mod_cgid that may cost the page (see
    Servidor.pierde_pagina_si_sobra_cuerpo). Then a connection closed early
    is accepted, but whatever did arrive must be the start of the program's
    page. A declared body is always taken whole, so nothing else is."""
    if r.cortada and sobra and servidor.pierde_pagina_si_sobra_cuerpo:
        assert r.estado in (None, estado)
        assert pagina.startswith(r.cuerpo)
        return
    assert not r.cortada, "the connection closed after %d bytes" % len(r.cuerpo)
    assert (r.estado, r.tipo) == (estado, "text/html")
    assert r.cuerpo == pagina


# --- The store programs -----------------------------------------------------

@dataclass
class Guardado:
    parrafo: object         # "exito", "invocacion", "almacenamiento", or the server's status
    archivo: bytes = None   # the data file afterwards; None: as it was


EXITO = "exito"
INVOCACION = Guardado("invocacion")
ALMACENAMIENTO = Guardado("almacenamiento")
RECHAZO = Guardado(411)   # the server refuses the request; the program never runs


@dataclass
class CasoAlmacen:
    id: str
    programa: object
    cuerpo: bytes
    esperado: object              # a Guardado, or a dict of them by family
    envio: str = "longitud"       # see cliente.pide
    fallo: str = None             # "directorio" or "archivo": made read-only first
    sobra: object = False         # a body the request does not declare (chunked)


def campo(cuerpo, valor):
    return Guardado(EXITO, archivo_campo(cuerpo, valor))


def dos(cuerpo, valor1, valor2):
    return Guardado(EXITO, archivo_dos_campos(cuerpo, valor1, valor2))


def crudo(cuerpo):
    return Guardado(EXITO, archivo_crudo(cuerpo))


VACIO_CAMPO = archivo_campo(b"", b"")
# A POST with neither a length nor chunks.
SIN_LONGITUD = {"lighttpd": RECHAZO, "apache": INVOCACION, "nginx": INVOCACION}
# Without CONTENT_LENGTH Apache's programs leave a chunked body unread.
EN_TROZOS = {"lighttpd": False, "apache": True, "nginx": False}

CASOS_ALMACEN = [
    # guarda-campo
    CasoAlmacen("campo-hola", GUARDA_CAMPO, b"dato=Hola+mundo%21",
                campo(b"dato=Hola+mundo%21", b"Hola mundo!")),
    CasoAlmacen("campo-signos-y-acentos", GUARDA_CAMPO, b"dato=a%C3%B1o+%C3%A9+%26+%3D+%2B+%25",
                campo(b"dato=a%C3%B1o+%C3%A9+%26+%3D+%2B+%25", "año é & = + %".encode())),
    CasoAlmacen("campo-utf8-sin-codificar", GUARDA_CAMPO, "dato=año".encode(),
                campo("dato=año".encode(), "año".encode())),
    CasoAlmacen("campo-escapes-malformados", GUARDA_CAMPO, b"dato=100%25+%zz",
                campo(b"dato=100%25+%zz", b"100% ?")),
    CasoAlmacen("campo-cero-codificado", GUARDA_CAMPO, b"dato=%00abc",
                campo(b"dato=%00abc", b"")),
    CasoAlmacen("campo-85-bytes", GUARDA_CAMPO, b"dato=" + b"x" * 80,
                campo(b"dato=" + b"x" * 80, b"x" * 80)),
    CasoAlmacen("campo-86-bytes", GUARDA_CAMPO, b"dato=" + b"x" * 81, INVOCACION),
    CasoAlmacen("campo-solo-nombre", GUARDA_CAMPO, b"dato=", campo(b"dato=", b"")),
    CasoAlmacen("campo-salto-de-linea", GUARDA_CAMPO, b"dato=ab\ncd",
                campo(b"dato=ab\n", b"ab\n")),
    CasoAlmacen("campo-cuerpo-vacio", GUARDA_CAMPO, b"", Guardado(EXITO, VACIO_CAMPO)),
    CasoAlmacen("campo-directorio-solo-lectura", GUARDA_CAMPO, b"dato=x", ALMACENAMIENTO,
                fallo="directorio"),
    CasoAlmacen("campo-archivo-solo-lectura", GUARDA_CAMPO, b"dato=x", ALMACENAMIENTO,
                fallo="archivo"),
    CasoAlmacen("campo-en-trozos", GUARDA_CAMPO, b"dato=por+partes",
                {"lighttpd": campo(b"dato=por+partes", b"por partes"), "apache": INVOCACION,
                 "nginx": campo(b"dato=por+partes", b"por partes")},
                envio="trozos", sobra=EN_TROZOS),
    CasoAlmacen("campo-post-sin-longitud", GUARDA_CAMPO, None, SIN_LONGITUD, envio="sin-longitud"),

    # guarda-dos-campos
    CasoAlmacen("dos-campos", GUARDA_DOS_CAMPOS, b"autor=Hola+mundo&frase=a%C3%B1o+%26+%3D",
                dos(b"autor=Hola+mundo&frase=a%C3%B1o+%26+%3D", b"Hola mundo", "año & =".encode())),
    CasoAlmacen("dos-ampersands-de-sobra", GUARDA_DOS_CAMPOS, b"&&autor=a%2Bb&&&frase=c",
                dos(b"&&autor=a%2Bb&&&frase=c", b"a+b", b"c")),
    CasoAlmacen("dos-tercer-campo", GUARDA_DOS_CAMPOS, b"autor=x&frase=y&extra=z",
                dos(b"autor=x&frase=y&extra=z", b"x", b"y")),
    CasoAlmacen("dos-campos-cortos", GUARDA_DOS_CAMPOS, b"autor&frase=",
                dos(b"autor&frase=", b"", b"")),
    CasoAlmacen("dos-utf8-y-cero", GUARDA_DOS_CAMPOS, "autor=%00x&frase=ñ".encode(),
                dos("autor=%00x&frase=ñ".encode(), b"", "ñ".encode())),
    CasoAlmacen("dos-173-bytes", GUARDA_DOS_CAMPOS, b"autor=" + b"a" * 80 + b"&frase=" + b"b" * 80,
                dos(b"autor=" + b"a" * 80 + b"&frase=" + b"b" * 80, b"a" * 80, b"b" * 80)),
    CasoAlmacen("dos-174-bytes", GUARDA_DOS_CAMPOS,
                b"autor=" + b"a" * 80 + b"&frase=" + b"b" * 81, INVOCACION),
    CasoAlmacen("dos-valor-de-81", GUARDA_DOS_CAMPOS, b"autor=" + b"a" * 81 + b"&frase=b",
                INVOCACION),
    CasoAlmacen("dos-un-solo-campo", GUARDA_DOS_CAMPOS, b"autor=solo", INVOCACION),
    CasoAlmacen("dos-cuerpo-vacio", GUARDA_DOS_CAMPOS, b"", INVOCACION),
    CasoAlmacen("dos-directorio-solo-lectura", GUARDA_DOS_CAMPOS, b"autor=x&frase=y",
                ALMACENAMIENTO, fallo="directorio"),
    CasoAlmacen("dos-en-trozos", GUARDA_DOS_CAMPOS, b"autor=a%C3%B1o&frase=por+partes",
                {"lighttpd": dos(b"autor=a%C3%B1o&frase=por+partes", "año".encode(), b"por partes"),
                 "apache": INVOCACION,
                 "nginx": dos(b"autor=a%C3%B1o&frase=por+partes", "año".encode(), b"por partes")},
                envio="trozos", sobra=EN_TROZOS),
    CasoAlmacen("dos-post-sin-longitud", GUARDA_DOS_CAMPOS, None, SIN_LONGITUD,
                envio="sin-longitud"),

    # guarda-crudo
    CasoAlmacen("crudo", GUARDA_CRUDO, b"texto=Hola+mundo%21&x=%26%3D",
                crudo(b"texto=Hola+mundo%21&x=%26%3D")),
    CasoAlmacen("crudo-utf8", GUARDA_CRUDO, "texto=año é".encode(), crudo("texto=año é".encode())),
    CasoAlmacen("crudo-80-bytes", GUARDA_CRUDO, b"texto=" + b"t" * 74, crudo(b"texto=" + b"t" * 74)),
    CasoAlmacen("crudo-81-bytes", GUARDA_CRUDO, b"texto=" + b"t" * 75, INVOCACION),
    # A body of 64 KiB reaches the program, which refuses it; one byte more
    # is over the limit of every snippet, and the server answers 413.
    CasoAlmacen("crudo-64-kib", GUARDA_CRUDO, b"texto=" + b"t" * (65536 - 6), INVOCACION),
    CasoAlmacen("crudo-mas-de-64-kib", GUARDA_CRUDO, b"texto=" + b"t" * (65537 - 6),
                Guardado(413)),
    CasoAlmacen("crudo-salto-de-linea", GUARDA_CRUDO, b"texto=ab\ncd", crudo(b"texto=ab\n")),
    CasoAlmacen("crudo-cuerpo-vacio", GUARDA_CRUDO, b"", crudo(b"")),
    # The program exits with 1 here; the servers still relay its page.
    CasoAlmacen("crudo-directorio-solo-lectura", GUARDA_CRUDO, b"texto=x", ALMACENAMIENTO,
                fallo="directorio"),
    CasoAlmacen("crudo-archivo-solo-lectura", GUARDA_CRUDO, b"texto=x", ALMACENAMIENTO,
                fallo="archivo"),
    CasoAlmacen("crudo-en-trozos", GUARDA_CRUDO, b"texto=por+partes%21",
                {"lighttpd": crudo(b"texto=por+partes%21"), "apache": INVOCACION,
                 "nginx": crudo(b"texto=por+partes%21")},
                envio="trozos", sobra=EN_TROZOS),
    CasoAlmacen("crudo-post-sin-longitud", GUARDA_CRUDO, None, SIN_LONGITUD, envio="sin-longitud"),
]


@pytest.mark.parametrize("caso", CASOS_ALMACEN, ids=lambda c: c.id)
def test_almacen(servidor, datos, caso):
    programa = caso.programa
    datos.escribe(programa.archivo, PREVIO, modo=0o444 if caso.fallo == "archivo" else 0o644)
    if caso.fallo == "directorio":
        datos.solo_lectura()
    r = pide(servidor.puerto, "/cgi-bin/" + programa.nombre, "POST", caso.cuerpo, caso.envio)

    esperado = por_familia(caso.esperado, servidor.familia)
    if isinstance(esperado.parrafo, int):
        assert r.estado == esperado.parrafo
    else:
        parrafo = getattr(programa, esperado.parrafo)
        comprueba_pagina(servidor, r, programa.pagina(parrafo),
                         por_familia(caso.sobra, servidor.familia), programa.estado(parrafo))
    assert datos.lee(programa.archivo) == (PREVIO if esperado.archivo is None else esperado.archivo)
    # The replacement leaves no temporary file behind, stored or not.
    assert datos.entradas() == [programa.archivo]


# Any method but POST on a store program is answered by the server itself,
# with 405 and "Allow: POST", and the program never runs; a method the
# server does not know at all gets its own refusal. The body of a PUT or a
# lower-case "post" is a form the program would store.
FORMULARIOS = {GUARDA_CAMPO: b"dato=x", GUARDA_DOS_CAMPOS: b"autor=x&frase=y",
               GUARDA_CRUDO: b"texto=x"}
METODOS = [("GET", False), ("HEAD", False), ("DELETE", False), ("PUT", True), ("post", True)]
DESCONOCIDO = {"lighttpd": 501, "apache": 405, "nginx": 400}


def permitidos(r):
    """The methods an Allow header lists; empty members do not count."""
    if r.cabeceras is None:
        return []
    valores = r.cabeceras.get_all("Allow") or []
    return [m.strip() for v in valores for m in v.split(",") if m.strip()]


@pytest.mark.parametrize("metodo,con_cuerpo", METODOS, ids=[m[0] for m in METODOS])
@pytest.mark.parametrize("programa", list(FORMULARIOS), ids=lambda p: p.nombre)
def test_solo_post(servidor, datos, programa, metodo, con_cuerpo):
    datos.escribe(programa.archivo, PREVIO)
    cuerpo = FORMULARIOS[programa] if con_cuerpo else None
    r = pide(servidor.puerto, "/cgi-bin/" + programa.nombre, metodo, cuerpo)
    estado = DESCONOCIDO[servidor.familia] if metodo == "post" else 405
    assert r.estado == estado
    if estado == 405:
        assert permitidos(r) == ["POST"]
    assert datos.lee(programa.archivo) == PREVIO
    assert datos.entradas() == [programa.archivo]


# --- The query-string pages -----------------------------------------------

def ruta(programa, consulta):
    return "/cgi-bin/" + programa + ("" if consulta is None else "?" + consulta)


CASOS_PRODUCTO = [
    ("positivos", "m=3&n=4", producto(3, 4, 12)),
    ("signos", "m=-3&n=+4", producto(-3, 4, -12)),
    ("ceros-delante", "m=007&n=0004", producto(7, 4, 28)),
    ("tope", "m=99999999999999999999&n=1", producto(2**63 - 1, 1, 2**63 - 1)),
    ("tope-negativo", "m=-99999999999999999999&n=0", producto(-2**63, 0, 0)),
    ("mas-parametros", "m=3&n=4&x=<b>", producto(3, 4, 12)),
    ("signo-codificado", "m=%2B3&n=4", ERROR_NUMERICO),
    # lighttpd decodes an escaped digit before the program sees it.
    ("digito-codificado", "m=%33&n=4", recibida(ERROR_NUMERICO, producto(3, 4, 12))),
    ("letras", "m=a&n=4", ERROR_NUMERICO),
    ("mayusculas", "M=3&N=4", ERROR_NUMERICO),
    ("orden-inverso", "n=4&m=3", ERROR_NUMERICO),
    # Apache passes these words as arguments too; the program ignores them.
    ("sin-igual", "3+4", ERROR_NUMERICO),
    ("interrogacion-sola", "", ERROR_NUMERICO),
    # Every server sets QUERY_STRING to the empty text when there is no query.
    ("sin-consulta", None, ERROR_NUMERICO),
]


@pytest.mark.parametrize("consulta,pieza", [c[1:] for c in CASOS_PRODUCTO],
                         ids=[c[0] for c in CASOS_PRODUCTO])
def test_producto(servidor, consulta, pieza):
    r = pide(servidor.puerto, ruta("calcula-producto", consulta))
    comprueba_pagina(servidor, r, pagina_producto(por_familia(pieza, servidor.familia)))


def test_producto_no_lee_el_cuerpo(servidor):
    r = pide(servidor.puerto, ruta("calcula-producto", "m=5&n=6"), "POST", b"m=3&n=4")
    comprueba_pagina(servidor, r, pagina_producto(producto(5, 6, 30)))


CASOS_PUERTO = [
    ("sin-consulta", None, b""),
    ("ampersand", "a=1&b=2", b"a=1&amp;b=2"),
    ("marcado", "<b>negrita</b>&c=\"x\"&d='y'",
     recibida(b"&lt;b&gt;negrita&lt;/b&gt;&amp;c=&quot;x&quot;&amp;d=&#39;y&#39;",
              b"%3Cb%3Enegrita%3C/b%3E&amp;c=%22x%22&amp;d=&#39;y&#39;")),
    ("codificada", "palabra=a%C3%B1o+%3Cb%3E", b"palabra=a%C3%B1o+%3Cb%3E"),
    ("utf8", "palabra=año+é", recibida("palabra=año+é".encode(), b"palabra=a%C3%B1o+%C3%A9")),
    ("escapes", "x=%41%7e%2f%zz", recibida(b"x=%41%7e%2f%zz", b"x=A~%2F%25zz")),
]


@pytest.mark.parametrize("consulta,mostrada", [c[1:] for c in CASOS_PUERTO],
                         ids=[c[0] for c in CASOS_PUERTO])
@pytest.mark.parametrize("metodo", ["GET", "POST"])
def test_puerto(servidor, metodo, consulta, mostrada):
    cuerpo = b"ignorado=1" if metodo == "POST" else None
    r = pide(servidor.puerto, ruta("puerto-y-get", consulta), metodo, cuerpo)
    comprueba_pagina(servidor, r,
                     pagina_puerto(b"%d" % servidor.puerto, por_familia(mostrada, servidor.familia)))


# --- HEAD ------------------------------------------------------------------

# A program answers HEAD with its header alone. The servers drop a body sent
# in reply to HEAD themselves, but a length they would take from it is seen:
# none, or 0, is what the header alone gives. (The store programs are not
# reached with HEAD: see test_solo_post.)
@pytest.mark.parametrize("programa", ["calcula-producto?m=3&n=4", "puerto-y-get?a=1",
                                      "volcado-peticion?a=1"])
def test_head(servidor, programa):
    r = pide(servidor.puerto, "/cgi-bin/" + programa, "HEAD")
    assert (r.estado, r.tipo, r.cuerpo, r.cortada) == (200, "text/html", b"", False)
    assert r.cabeceras.get("Content-Length") in (None, "0")


# --- The request dump -------------------------------------------------------

@dataclass
class CasoVolcado:
    id: str
    consulta: str
    metodo: str = "GET"
    cuerpo: bytes = None
    envio: str = "longitud"
    argumentos: object = ()       # the arguments after the program's path
    entrada: object = b""         # what the page shows of standard input
    variables: object = None      # name -> value, None: must be unset
    rechazo: object = False       # the server refuses the request itself
    sobra: object = False         # a body the request does not declare (chunked)


# Markup, quotes, a line feed, UTF-8, a zero byte and a 255, and no line
# feed at the end: all of it reaches the page, escaped, and nothing else.
CUERPO_VOLCADO = b"campo=<b>\"hola\"</b>&x='y'&z=a%C3%B1o\n" + "ñ".encode() + b" y\x00\xff fin"

CASOS_VOLCADO = [
    CasoVolcado("get", "a=1&b=<x>",
                variables={"REQUEST_METHOD": "GET",
                           "QUERY_STRING": recibida("a=1&b=<x>", "a=1&b=%3Cx%3E"),
                           "CONTENT_LENGTH": {"lighttpd": "0", "apache": None, "nginx": ""},
                           # Nothing of the test's own environment reaches
                           # the program (fcgiwrap would hand on its own).
                           "HOME": None}),
    CasoVolcado("post", "", "POST", CUERPO_VOLCADO, entrada=CUERPO_VOLCADO,
                variables={"REQUEST_METHOD": "POST", "QUERY_STRING": "",
                           "CONTENT_LENGTH": str(len(CUERPO_VOLCADO)),
                           "CONTENT_TYPE": FORMULARIO}),
    CasoVolcado("en-trozos", "", "POST", b"cuerpo=por+partes", "trozos",
                entrada={"lighttpd": b"cuerpo=por+partes", "apache": b"",
                         "nginx": b"cuerpo=por+partes"},
                sobra=EN_TROZOS,
                variables={"CONTENT_LENGTH": {"lighttpd": "17", "apache": None, "nginx": "17"},
                           "HTTP_TRANSFER_ENCODING": {"lighttpd": None, "apache": "chunked",
                                                      "nginx": "chunked"}}),
    CasoVolcado("post-sin-longitud", "", "POST", None, "sin-longitud",
                rechazo={"lighttpd": True, "apache": False, "nginx": False},
                variables={"CONTENT_LENGTH": {"lighttpd": None, "apache": None, "nginx": ""}}),
    CasoVolcado("consulta-sin-igual", "hola+mundo+a%C3%B1o",
                argumentos={"lighttpd": (), "apache": ("hola", "mundo", "año"), "nginx": ()},
                variables={"QUERY_STRING": "hola+mundo+a%C3%B1o"}),
]


@pytest.mark.parametrize("caso", CASOS_VOLCADO, ids=lambda c: c.id)
def test_volcado(servidor, caso):
    familia = servidor.familia
    r = pide(servidor.puerto, ruta("volcado-peticion", caso.consulta), caso.metodo, caso.cuerpo,
             caso.envio)
    if por_familia(caso.rechazo, familia):
        assert r.estado == 411
        return
    sobra = por_familia(caso.sobra, familia)
    if r.cortada and sobra and servidor.pierde_pagina_si_sobra_cuerpo:
        # As in comprueba_pagina: what arrived must be the start of the page.
        assert CABEZA_VOLCADO.startswith(r.cuerpo) or r.cuerpo.startswith(CABEZA_VOLCADO)
        return
    assert not r.cortada
    assert (r.estado, r.tipo) == (200, "text/html")
    argumentos, entorno, entrada = lee_volcado(r.cuerpo)
    # The page is exactly the dump of what the process got.
    assert r.cuerpo == pagina_volcado(argumentos, entorno, entrada)

    programa = str(servidor.cgi_bin / "volcado-peticion").encode()
    extra = [a.encode() for a in por_familia(caso.argumentos, familia)]
    assert argumentos == [programa] + extra
    assert entrada == por_familia(caso.entrada, familia)

    variables = dict(e.decode("utf-8", "replace").partition("=")[::2] for e in entorno)
    comunes = {"GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PORT": str(servidor.puerto),
               "SCRIPT_NAME": "/cgi-bin/volcado-peticion"}
    for nombre, valor in {**comunes, **(caso.variables or {})}.items():
        assert variables.get(nombre) == por_familia(valor, familia), nombre


# A body larger than the pipes between server and program can hold: several
# servers (fcgiwrap, mod_cgid) write the whole body before they read any of
# the page, so a program that wrote while it still read would wait for ever.
# The page must come whole, and soon.
GRANDE = (b"campo=<b>&\"'\n" + bytes(range(256))) * 1200   # about 320 KB
PLAZO = 20  # seconds


def test_volcado_cuerpo_grande(servidor):
    inicio = time.monotonic()
    try:
        r = pide(servidor.puerto, "/cgi-bin/volcado-peticion", "POST", GRANDE, espera=PLAZO)
    except TimeoutError:
        pytest.fail("no whole page within %d s for a body of %d bytes" % (PLAZO, len(GRANDE)))
    assert time.monotonic() - inicio < PLAZO
    assert not r.cortada
    assert (r.estado, r.tipo) == (200, "text/html")
    argumentos, entorno, entrada = lee_volcado(r.cuerpo)
    assert r.cuerpo == pagina_volcado(argumentos, entorno, entrada)
    assert entrada == GRANDE
