"""The image run by podman, as a person runs it: port 8080 published on
loopback, the data directory on a named volume. The pages are the ones the
end-to-end tables expect of lighttpd, some of those tests running here as
they are; the record outlives the container; podman stop ends it at once."""

import time
from pathlib import Path

import pytest

import contenedores
import paginas
from cliente import pide
from contenedores import Contenedor
# Run here on the container as they run on the end-to-end servers.
from e2e.test_programas import (CASOS_PUERTO, PREVIO, comprueba_pagina, por_familia,  # noqa: F401
                                test_almacen, test_producto, test_producto_no_lee_el_cuerpo)
from procesos import FUENTES

WWW_DATA = 33   # www-data's uid and gid in Debian
LIMITE_TAMANO = 100_000_000  # bytes: tens of MB, not hundreds
PARADA = 30     # seconds podman stop would wait before it kills


@pytest.fixture
def lanza(podman, imagen):
    """Starts containers of the image on named volumes; removes them, and
    the volumes, afterwards."""
    hechos = []

    def lanza(nombre, volumen):
        c = Contenedor(podman, imagen.nombre, nombre, volumen)
        hechos.append(c)
        return c.arranca()
    yield lanza
    for c in hechos:
        c.retira()
    for volumen in {c.volumen for c in hechos}:
        podman.orden("volume", "rm", "--force", volumen)


@pytest.fixture(scope="module")
def servidor(podman, imagen):
    c = Contenedor(podman, imagen.nombre, "formularios-cgi-paginas", "formularios-cgi-paginas")
    try:
        yield c.arranca()
    finally:
        c.retira()
        podman.orden("volume", "rm", "--force", c.volumen)


@pytest.fixture(scope="module")
def volumen(servidor):
    return servidor.volumen


def test_archivo_y_tamano(podman, imagen):
    imagenes = podman.json("images", "--format", "json")
    nombres = [n for i in imagenes for n in i.get("Names") or []]
    assert imagen.nombre in nombres
    tamano = podman.json("image", "inspect", imagen.nombre)[0]["Size"]
    assert tamano < LIMITE_TAMANO, "%d bytes" % tamano
    print("%s: %.1f MB" % (imagen.nombre, tamano / 1e6))


def test_configuracion(podman, imagen):
    configuracion = podman.json("image", "inspect", imagen.nombre)[0]["Config"]
    assert configuracion["Cmd"] == ["/usr/sbin/lighttpd", "-D", "-f", "/etc/lighttpd/lighttpd.conf"]
    assert list(configuracion["ExposedPorts"]) == ["%d/tcp" % contenedores.PUERTO]
    assert list(configuracion["Volumes"]) == [contenedores.DATOS]


# What the image holds, as a shell inside it reports it.
CONTENIDO = [
    ("paquete", "dpkg-query -W -f '${Status}' formularios-cgi", "install ok installed"),
    ("sin-volcado", "dpkg -l formularios-cgi-volcado 2>/dev/null | grep '^ii'; "
     "ls /usr/libexec/formularios-cgi 2>/dev/null; echo fin", "fin"),
    ("modulo-habilitado", "readlink /etc/lighttpd/conf-enabled/50-formularios-cgi.conf",
     "../conf-available/50-formularios-cgi.conf"),
    ("sin-documentacion", "find /usr/share/doc /usr/share/man -type f ! -name copyright; echo fin",
     "fin"),
    ("sin-traducciones", "find /usr/share/locale -type f; echo fin", "fin"),
    ("sin-apt", "command -v apt-get; echo fin", "fin"),
    ("datos", "stat -c %U /var/lib/formularios-cgi", "www-data"),
]


@pytest.mark.parametrize("orden,esperado", [c[1:] for c in CONTENIDO],
                         ids=[c[0] for c in CONTENIDO])
def test_contenido(podman, imagen, orden, esperado):
    r = podman.orden("run", "--rm", "--network", "none", imagen.nombre, "sh", "-c", orden)
    assert r.stdout.strip() == esperado


def test_pagina_de_inicio(servidor):
    r = pide(servidor.puerto, "/")
    assert (r.estado, r.cuerpo) == (200, (FUENTES / "demo" / "index.html").read_bytes())


# Where Debian's lighttpd.conf, which the image keeps, passes a query string
# on otherwise than the end-to-end tests' lighttpd: its url-path-2f-decode
# turns %2F into "/" in the query string too.
PUERTO_DEBIAN = {"escapes": b"x=A~/%25zz"}


@pytest.mark.parametrize("caso,consulta,mostrada", CASOS_PUERTO, ids=[c[0] for c in CASOS_PUERTO])
def test_puerto(servidor, caso, consulta, mostrada):
    # The port the program shows is lighttpd's in the container, whatever
    # port it is published on.
    r = pide(servidor.puerto, "/cgi-bin/puerto-y-get" + ("" if consulta is None else "?" + consulta))
    mostrada = PUERTO_DEBIAN.get(caso, por_familia(mostrada, servidor.familia))
    comprueba_pagina(servidor, r, paginas.pagina_puerto(b"%d" % contenedores.PUERTO, mostrada))


@pytest.mark.parametrize("programa", list(paginas.ALMACENES))
def test_solo_post(servidor, datos, programa):
    # The package's lighttpd configuration answers any other method itself.
    almacen = paginas.ALMACENES[programa]
    datos.escribe(almacen.archivo, PREVIO)
    for metodo in ("GET", "HEAD", "DELETE"):
        assert pide(servidor.puerto, "/cgi-bin/" + programa, metodo).estado == 405, metodo
    assert datos.entradas() == [almacen.archivo]
    assert datos.lee(almacen.archivo) == PREVIO


@pytest.mark.parametrize("metodo,cuerpo", [("GET", None), ("POST", b"a=1")])
def test_sin_volcado(servidor, metodo, cuerpo):
    assert pide(servidor.puerto, "/cgi-bin/volcado-peticion", metodo, cuerpo).estado == 404


def test_el_registro_sobrevive_al_contenedor(podman, lanza):
    volumen = "formularios-cgi-persistente"
    primero = lanza("formularios-cgi-primero", volumen)
    campo = b"dato=antes+de+quitarlo"
    r = pide(primero.puerto, "/cgi-bin/guarda-campo", "POST", campo)
    assert (r.estado, r.cuerpo) == (200, paginas.GUARDA_CAMPO.pagina(paginas.GUARDA_CAMPO.exito))
    primero.retira()

    segundo = lanza("formularios-cgi-segundo", volumen)
    crudo = b"texto=despues"
    r = pide(segundo.puerto, "/cgi-bin/guarda-crudo", "POST", crudo)
    assert (r.estado, r.cuerpo) == (200, paginas.GUARDA_CRUDO.pagina(paginas.GUARDA_CRUDO.exito))
    ruta = podman.volumen(volumen)
    assert sorted(p.name for p in ruta.iterdir()) == ["datos3.txt", "datos_alumno.txt"]
    assert (ruta / "datos3.txt").read_bytes() == paginas.archivo_campo(campo, b"antes de quitarlo")
    assert (ruta / "datos_alumno.txt").read_bytes() == paginas.archivo_crudo(crudo)
    # Written by the programs as www-data, which lighttpd, process 1,
    # became.
    for nombre in ("datos3.txt", "datos_alumno.txt"):
        estado = (ruta / nombre).stat()
        assert (estado.st_uid, estado.st_gid) == (WWW_DATA, WWW_DATA)
    usuarios = podman.orden("top", segundo.nombre, "user", "pid").stdout.split()
    assert usuarios[2:4] == ["www-data", "1"], usuarios


def test_podman_stop_lo_para_enseguida(lanza):
    c = lanza("formularios-cgi-parada", "formularios-cgi-parada")
    inicio = time.monotonic()
    c.podman.orden("stop", "--time", PARADA, c.nombre)
    duracion = time.monotonic() - inicio
    estado = c.estado()
    # Killed after the wait, it would have taken PARADA seconds and exited
    # with 137; lighttpd ends on SIGTERM itself.
    assert (estado["Status"], estado["ExitCode"]) == ("exited", 0)
    assert duracion < 5, "podman stop took %.1f s" % duracion
    assert "server stopped" in c.registro()


def test_usa_el_volumen_dado(podman, servidor):
    # The page test's data land on its named volume, not inside the
    # container: the volume is where datos looks.
    montajes = podman.json("inspect", servidor.nombre)[0]["Mounts"]
    assert [(m["Name"], m["Destination"]) for m in montajes] == [(servidor.volumen,
                                                                  contenedores.DATOS)]
    assert Path(montajes[0]["Source"]) == podman.volumen(servidor.volumen)
