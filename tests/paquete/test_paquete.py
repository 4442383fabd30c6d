"""The packages as a person gets them: built with scripts/deb, installed with
apt, served by Apache, lighttpd and nginx from the configuration the
package installs, enabled each the Debian way, then reinstalled, removed
and purged. The tests run in this order, each on what the one before it
left."""

import contextlib
import http.client
import pwd
import re
from pathlib import Path

import pytest

import instalados
import maquina
import paginas
from instalados import AJENA
from maquina import FUENTES

PROGRAMAS = ("guarda-campo", "guarda-dos-campos", "guarda-crudo", "calcula-producto", "puerto-y-get")
CGI_BIN = Path("/usr/lib/cgi-bin")
VOLCADO = Path("/usr/libexec/formularios-cgi/volcado-peticion")
INICIO = Path("/usr/share/formularios-cgi")
SERVIDORES = ("apache", "lighttpd", "nginx")

# One form per store program, and the data file it leaves.
ALMACENAMIENTOS = (
    ("guarda-campo", b"dato=Hola+mundo%21", paginas.archivo_campo(b"dato=Hola+mundo%21", b"Hola mundo!")),
    ("guarda-dos-campos", b"campo=Hola&otro1=mundo",
     paginas.archivo_dos_campos(b"campo=Hola&otro1=mundo", b"Hola", b"mundo")),
    ("guarda-crudo", b"nombre=Ana&edad=20", paginas.archivo_crudo(b"nombre=Ana&edad=20")),
)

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

# What the packages put on the machine, none of it left after a purge.
INSTALADO = [CGI_BIN / p for p in PROGRAMAS] + [
    VOLCADO.parent, INICIO,
    Path("/usr/share/doc/formularios-cgi"), Path("/usr/share/doc/formularios-cgi-volcado"),
    Path("/etc/apache2/conf-available/formularios-cgi.conf"),
    Path("/etc/apache2/conf-available/formularios-cgi-volcado.conf"),
    Path("/etc/lighttpd/conf-available/50-formularios-cgi.conf"),
    Path("/etc/lighttpd/conf-available/50-formularios-cgi-volcado.conf"),
    Path("/etc/nginx/snippets/formularios-cgi.conf"),
    Path("/etc/nginx/snippets/formularios-cgi-volcado.conf"),
]
# The links that enabling makes, gone once a package is removed.
ENLACES = [
    Path("/etc/apache2/conf-enabled/formularios-cgi.conf"),
    Path("/etc/apache2/conf-enabled/formularios-cgi-volcado.conf"),
    Path("/etc/lighttpd/conf-enabled/50-formularios-cgi.conf"),
    Path("/etc/lighttpd/conf-enabled/50-formularios-cgi-volcado.conf"),
]

WWW_DATA = pwd.getpwnam("www-data").pw_uid


def pide(ruta, metodo="GET", cuerpo=None, origen="127.0.0.1"):
    """One request to the server on port 80, from the address origen; returns
    the status, the headers and the body."""
    c = http.client.HTTPConnection("127.0.0.1", instalados.PUERTO, timeout=60,
                                   source_address=(origen, 0))
    try:
        cabeceras = {} if cuerpo is None else {"Content-Type": "application/x-www-form-urlencoded"}
        c.request(metodo, ruta, body=cuerpo, headers=cabeceras)
        r = c.getresponse()
        return r.status, r.msg, r.read()
    finally:
        c.close()


@contextlib.contextmanager
def sirviendo(nombre, volcado=False):
    """The server nombre running from the machine's configuration; nginx with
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
        maquina.orden(*paso)


def cgi_habilitado():
    return any(Path("/etc/apache2/mods-enabled/%s.load" % m).exists() for m in ("cgi", "cgid"))


@pytest.fixture
def pagina_de_inicio():
    """The home page served at /formularios/ as README.Debian says, by a link
    under /var/www/html that goes again afterwards; None when that name is
    taken on this machine."""
    enlace = Path("/var/www/html/formularios")
    if enlace.exists() or enlace.is_symlink():
        yield None
        return
    enlace.symlink_to(INICIO)
    try:
        yield "/formularios/"
    finally:
        enlace.unlink()


def test_contenido_de_los_paquetes(paquetes):
    contenido = {p: maquina.orden("dpkg-deb", "--contents", deb) for p, deb in paquetes.items()}
    rutas = {p: {linea.split()[-1].lstrip(".") for linea in texto.splitlines()}
             for p, texto in contenido.items()}
    assert {str(CGI_BIN / p) for p in PROGRAMAS} <= rutas["formularios-cgi"]
    assert str(VOLCADO) in rutas["formularios-cgi-volcado"]
    # The dump is never where Debian's Apache serves every file once CGI is on.
    assert not any(r.startswith(str(CGI_BIN)) for r in rutas["formularios-cgi-volcado"])
    assert not any(r.endswith("/volcado-peticion") for r in rutas["formularios-cgi"])
    # The data directory is made by postinst, not shipped, so that dpkg
    # never removes it with the package.
    assert not any(r.startswith(str(maquina.DATOS)) for r in rutas["formularios-cgi"])


def test_instalacion(paquetes):
    maquina.apt("install", paquetes["formularios-cgi"])
    assert maquina.estado("formularios-cgi") == "ii"
    for p in PROGRAMAS:
        assert (CGI_BIN / p).stat().st_mode & 0o777 == 0o755
    datos = maquina.DATOS.stat()
    assert (datos.st_uid, datos.st_mode & 0o7777) == (WWW_DATA, 0o755)
    # Enabled by the package, through Debian's helper, on installation.
    assert ENLACES[0].resolve() == Path("/etc/apache2/conf-available/formularios-cgi.conf")
    assert not VOLCADO.exists()


def test_apache_sin_cgi_no_sirve_programas():
    """The configuration enables no module: before a2enmod cgi, Apache starts
    with it and serves none of the programs."""
    if cgi_habilitado():
        pytest.skip("CGI is enabled in this machine's Apache already")
    with sirviendo("apache"):
        assert pide("/cgi-bin/calcula-producto?m=6&n=7")[0] == 404


@pytest.mark.parametrize("nombre", SERVIDORES)
def test_programas(nombre, pagina_de_inicio):
    da_pasos(PASOS[nombre])
    with sirviendo(nombre) as servidor:
        for programa, cuerpo, archivo in ALMACENAMIENTOS:
            almacen = paginas.ALMACENES[programa]
            estado, _, pagina = pide("/cgi-bin/" + programa, "POST", cuerpo)
            assert (estado, pagina) == (200, almacen.pagina(almacen.exito)), servidor.registro()
            ruta = maquina.DATOS / almacen.archivo
            assert (ruta.read_bytes(), ruta.stat().st_uid) == (archivo, WWW_DATA)
            guardado = ruta.stat()
            for metodo in ("GET", "HEAD", "PUT"):
                estado, cabeceras, _ = pide("/cgi-bin/" + programa, metodo)
                assert estado == 405, (programa, metodo)
                if ALLOW[nombre] is not None:
                    assert cabeceras.get_all("Allow") == ALLOW[nombre], (programa, metodo)
            # Not even replaced by the same bytes: a store writes a new file.
            ahora = ruta.stat()
            assert (ahora.st_ino, ahora.st_mtime_ns) == (guardado.st_ino, guardado.st_mtime_ns)
            assert ruta.read_bytes() == archivo

        estado, _, pagina = pide("/cgi-bin/calcula-producto?m=6&n=-7")
        assert (estado, pagina) == (200, paginas.pagina_producto(paginas.producto(6, -7, -42)))
        estado, _, pagina = pide("/cgi-bin/puerto-y-get?a=1&b=%3C")
        assert (estado, pagina) == (200, paginas.pagina_puerto(b"80", b"a=1&amp;b=%3C"))
        # The dump's package is not installed.
        assert pide("/cgi-bin/volcado-peticion")[0] == 404
        if pagina_de_inicio is not None:
            estado, _, pagina = pide(pagina_de_inicio)
            assert (estado, pagina) == (200, (FUENTES / "demo" / "index.html").read_bytes())


def test_apache_allow_con_mod_headers():
    da_pasos([["a2enmod", "headers"]])
    with sirviendo("apache"):
        estado, cabeceras, _ = pide("/cgi-bin/guarda-campo")
    assert estado == 405
    assert "POST" in cabeceras.get_all("Allow")


def test_instalacion_del_volcado(paquetes):
    maquina.apt("install", paquetes["formularios-cgi-volcado"])
    assert maquina.estado("formularios-cgi-volcado") == "ii"
    assert VOLCADO.stat().st_mode & 0o777 == 0o755
    assert not (CGI_BIN / "volcado-peticion").exists()
    # Its Apache configuration waits for the administrator.
    assert not ENLACES[1].exists()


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
        assert pide(ruta, origen=AJENA)[0] == 403
        # That address is served the rest: the refusal is the dump's alone.
        assert pide("/cgi-bin/calcula-producto?m=1&n=2", origen=AJENA)[0] == 200


@pytest.fixture(scope="module")
def datos_guardados():
    """The data files the store tests left, as they were before the package
    steps below."""
    return {a.name: a.read_bytes() for a in maquina.DATOS.iterdir()}


def test_reinstalacion_conserva_datos_y_respeta_statoverride(paquetes, datos_guardados):
    assert len(datos_guardados) == len(ALMACENAMIENTOS)
    maquina.orden("dpkg-statoverride", "--add", "www-data", "www-data", "0750", maquina.DATOS)
    maquina.apt("install", "--reinstall", *paquetes.values())
    assert maquina.DATOS.stat().st_mode & 0o7777 == 0o750
    maquina.orden("dpkg-statoverride", "--remove", maquina.DATOS)
    maquina.apt("install", "--reinstall", paquetes["formularios-cgi"])
    assert maquina.DATOS.stat().st_mode & 0o7777 == 0o755
    assert {a.name: a.read_bytes() for a in maquina.DATOS.iterdir()} == datos_guardados
    # What the administrator enabled stays enabled.
    assert all(e.exists() for e in ENLACES)


def test_eliminacion_conserva_datos(datos_guardados):
    maquina.apt("remove", *maquina.PAQUETES)
    # Removed, configuration files kept until a purge.
    assert [maquina.estado(p) for p in maquina.PAQUETES] == ["rc", "rc"]
    assert not any((CGI_BIN / p).exists() for p in PROGRAMAS)
    assert not VOLCADO.exists()
    assert not any(e.exists() or e.is_symlink() for e in ENLACES)
    assert {a.name: a.read_bytes() for a in maquina.DATOS.iterdir()} == datos_guardados


def test_purga_no_deja_nada():
    maquina.apt("purge", *maquina.PAQUETES)
    assert [maquina.estado(p) for p in maquina.PAQUETES] == [None, None]
    quedan = [r for r in INSTALADO + ENLACES + [maquina.DATOS] if r.exists() or r.is_symlink()]
    quedan += list(Path("/var/lib/apache2").glob("*/*/formularios-cgi*"))
    assert quedan == []
