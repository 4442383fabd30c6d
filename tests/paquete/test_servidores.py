"""The programs as the packages install them, served by Apache, lighttpd and
nginx from the configuration the packages ship, each enabled with the one
step README.Debian gives. The tests run in this order, each on what the one
before it left."""

import contextlib
import http.client
import pwd
import re

import pytest

import instalados
import paginas
import procesos
from maquina import ALMACENES, DATOS, INICIO, USUARIO, PROGRAMAS, orden
from procesos import AJENA, FUENTES

SERVIDORES = ("apache", "lighttpd", "nginx")

# One form per store program, and the data file it leaves.
FORMULARIOS = {
    "guarda-campo": (b"dato=Hola+mundo%21", paginas.archivo_campo(b"dato=Hola+mundo%21", b"Hola mundo!")),
    "guarda-dos-campos": (b"campo=Hola&otro1=mundo",
                          paginas.archivo_dos_campos(b"campo=Hola&otro1=mundo", b"Hola", b"mundo")),
    "guarda-crudo": (b"nombre=Ana&edad=20", paginas.archivo_crudo(b"nombre=Ana&edad=20")),
}

# The largest request body the configurations let through to a program. A
# store takes at most 173 bytes; a program drains at most 1 MiB of a body it
# does not use, so the servers refuse anything larger than this.
LIMITE_CUERPO = 64 * 1024

# The one step per server that README.Debian gives, for the programs and
# for the dump. nginx needs none: its snippets are included in the server
# block (instalados.Nginx).
PASOS = {
    "apache": (["a2enmod", "cgi"],),
    "lighttpd": (["lighty-enable-mod", "formularios-cgi"],),
    "nginx": (),
}
PASOS_VOLCADO = {
    "apache": (["a2enconf", "formularios-cgi-volcado"],),
    "lighttpd": (["lighty-enable-mod", "formularios-cgi-volcado"],),
    "nginx": (),
}

# The Allow header of the 405 where the server sends it as the package
# configures it: lighttpd cannot in Debian's module order, and Apache only
# with mod_headers (test_apache_allow_con_mod_headers).
ALLOW = {"apache": None, "lighttpd": None, "nginx": ["POST"]}

WWW_DATA = pwd.getpwnam(USUARIO).pw_uid


@pytest.fixture(scope="module", autouse=True)
def red():
    procesos.red_propia(AJENA)


def pide(ruta, metodo="GET", cuerpo=None, origen="127.0.0.1", mas=()):
    """One request to the server on port 80, from the address origen, with
    the headers mas beside the body's; returns the status, the headers and
    the body."""
    c = http.client.HTTPConnection("127.0.0.1", instalados.PUERTO, timeout=60,
                                   source_address=(origen, 0))
    try:
        cabeceras = {} if cuerpo is None else {"Content-Type": "application/x-www-form-urlencoded"}
        c.request(metodo, ruta, body=cuerpo, headers={**cabeceras, **dict(mas)})
        r = c.getresponse()
        return r.status, r.msg, r.read()
    finally:
        c.close()


@contextlib.contextmanager
def sirviendo(nombre, volcado=False):
    """The server nombre running from the system's configuration; nginx with
    fcgiwrap and the package's snippets (the dump's too when volcado)."""
    if nombre == "nginx":
        fragmentos = ["formularios-cgi.conf"] + (["formularios-cgi-volcado.conf"] if volcado else [])
        with instalados.Fcgiwrap(), instalados.Nginx(fragmentos) as s:
            yield s
    else:
        clase = {"apache": instalados.Apache, "lighttpd": instalados.Lighttpd}[nombre]
        with clase() as s:
            yield s


def da_pasos(pasos):
    for paso in pasos:
        orden(*paso)


@pytest.fixture
def pagina_de_inicio():
    """The home page served at /formularios/ by the link README.Debian gives,
    which goes again afterwards."""
    enlace = instalados.RAIZ_WEB / "formularios"
    enlace.symlink_to(INICIO)
    try:
        yield "/formularios/"
    finally:
        enlace.unlink()


def huella(ruta):
    """What shows that a file was written: its inode, time and bytes."""
    estado = ruta.stat()
    return estado.st_ino, estado.st_mtime_ns, ruta.read_bytes()


def test_apache_sin_cgi_no_sirve_programas():
    """The configuration enables no module: before a2enmod cgi, Apache starts
    with it and serves none of the programs."""
    with sirviendo("apache"):
        for programa in PROGRAMAS:
            assert pide("/cgi-bin/" + programa)[0] == 404, programa


@pytest.mark.parametrize("nombre", SERVIDORES)
def test_programas(nombre, pagina_de_inicio):
    da_pasos(PASOS[nombre])
    with sirviendo(nombre) as servidor:
        for programa in ALMACENES:
            cuerpo, archivo = FORMULARIOS[programa]
            almacen = paginas.ALMACENES[programa]
            estado, _, pagina = pide("/cgi-bin/" + programa, "POST", cuerpo)
            assert (estado, pagina) == (200, almacen.pagina(almacen.exito)), servidor.registro()
            ruta = DATOS / almacen.archivo
            assert (ruta.read_bytes(), ruta.stat().st_uid) == (archivo, WWW_DATA)
            guardado = huella(ruta)
            for metodo in ("GET", "HEAD", "PUT"):
                estado, cabeceras, _ = pide("/cgi-bin/" + programa, metodo)
                assert estado == 405, (programa, metodo)
                if ALLOW[nombre] is not None:
                    assert cabeceras.get_all("Allow") == ALLOW[nombre], (programa, metodo)
            # Not even replaced by the same bytes: a store writes a new file.
            assert huella(ruta) == guardado, programa

        estado, _, pagina = pide("/cgi-bin/calcula-producto?m=6&n=-7")
        assert (estado, pagina) == (200, paginas.pagina_producto(paginas.producto(6, -7, -42)))
        estado, _, pagina = pide("/cgi-bin/puerto-y-get?a=1&b=%3C")
        assert (estado, pagina) == (200, paginas.pagina_puerto(b"80", b"a=1&amp;b=%3C"))
        # The dump's configuration is not enabled yet.
        assert pide("/cgi-bin/volcado-peticion")[0] == 404
        estado, _, pagina = pide(pagina_de_inicio)
        assert (estado, pagina) == (200, (FUENTES / "demo" / "index.html").read_bytes())


# Each program with a body it has no use for, and the page it answers: the
# stores' invocation error (the body is over their own limit), the others'
# page of their query.
SIN_USO = (
    [("/cgi-bin/" + p, paginas.ALMACENES[p].pagina(paginas.ALMACENES[p].invocacion)) for p in ALMACENES]
    + [("/cgi-bin/calcula-producto?m=3&n=4", paginas.pagina_producto(paginas.producto(3, 4, 12))),
       ("/cgi-bin/puerto-y-get?a=1", paginas.pagina_puerto(b"80", b"a=1"))])


@pytest.mark.parametrize("nombre", SERVIDORES)
def test_limite_del_cuerpo(nombre):
    """A body of the limit reaches every program, which answers its page; one
    byte more gets 413 from the server. The stores' files stay as the last
    store left them."""
    archivos = [DATOS / paginas.ALMACENES[p].archivo for p in ALMACENES]
    antes = [huella(a) for a in archivos]
    with sirviendo(nombre) as servidor:
        for ruta, pagina in SIN_USO:
            estado, _, recibida = pide(ruta, "POST", b"x" * LIMITE_CUERPO)
            assert (estado, recibida) == (200, pagina), (ruta, servidor.registro())
            estado = pide(ruta, "POST", b"x" * (LIMITE_CUERPO + 1))[0]
            assert estado == 413, (ruta, servidor.registro())
    assert [huella(a) for a in archivos] == antes


def test_apache_allow_con_mod_headers():
    da_pasos([["a2enmod", "headers"]])
    with sirviendo("apache"):
        estado, cabeceras, _ = pide("/cgi-bin/guarda-campo")
    assert estado == 405
    assert "POST" in cabeceras.get_all("Allow")


@pytest.mark.parametrize("nombre", SERVIDORES)
def test_volcado_solo_para_la_maquina(nombre):
    ruta = "/cgi-bin/volcado-peticion?a=1"
    with sirviendo(nombre):
        assert pide(ruta)[0] == 404, "served before its configuration is enabled"
    da_pasos(PASOS_VOLCADO[nombre])
    with sirviendo(nombre, volcado=True):
        estado, _, pagina = pide(ruta)
        assert (estado, pagina[:len(paginas.CABEZA_VOLCADO)]) == (200, paginas.CABEZA_VOLCADO)
        # (Apache's SERVER_SIGNATURE holds a line feed, so the page is looked
        # into rather than taken apart entry by entry.)
        for entrada in (b"QUERY_STRING=a=1", b"REMOTE_ADDR=127.0.0.1"):
            assert re.search(rb"\n<p>\d+: %s</p>\n" % re.escape(entrada), pagina), entrada
        # A client's Proxy: header reaches no program as HTTP_PROXY.
        estado, _, pagina = pide(ruta, mas={"Proxy": "http://192.0.2.9:3128"})
        assert estado == 200 and b"192.0.2.9:3128" not in pagina
        assert pide(ruta, origen=AJENA)[0] == 403
        # That address is served the rest: the refusal is the dump's alone.
        assert pide("/cgi-bin/calcula-producto?m=1&n=2", origen=AJENA)[0] == 200
