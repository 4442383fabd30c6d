"""The packages' life on a system: what they hold, what installing them makes,
who may read the data, and reinstalling (with a statoverride and without),
removing and purging. The tests run in this order, each on what the one
before it left."""

import os
import pwd
from pathlib import Path

import pytest

import paginas
from maquina import (ALMACENES, CGI_BIN, CONFIGURACIONES, DATOS, ENLACES, INICIO, PAQUETES,
                     PROGRAMAS, USUARIO, VOLCADO, apt, como, estado, orden)

# A store run straight from the shell as the web server runs it, once per
# store program: the body and the data file it leaves.
ENVIOS = {
    "guarda-campo": (b"dato=uno", paginas.archivo_campo(b"dato=uno", b"uno")),
    "guarda-dos-campos": (b"campo=uno&otro1=dos", paginas.archivo_dos_campos(b"campo=uno&otro1=dos", b"uno", b"dos")),
    "guarda-crudo": (b"nombre=Ana", paginas.archivo_crudo(b"nombre=Ana")),
}

# A local user who is neither the web server nor an administrator.
OTRO = "nobody"
# The group README.Debian lets read the data, through a statoverride.
LECTORES = "adm"

WWW_DATA = pwd.getpwnam(USUARIO)

# What the packages put on the system, none of it left after a purge.
INSTALADO = [CGI_BIN / p for p in PROGRAMAS] + [
    VOLCADO.parent, INICIO,
    Path("/usr/share/doc/formularios-cgi"), Path("/usr/share/doc/formularios-cgi-volcado"),
] + CONFIGURACIONES


def propiedad(ruta):
    """Owner, group and mode of ruta."""
    e = ruta.stat()
    return pwd.getpwuid(e.st_uid).pw_name, e.st_gid, e.st_mode & 0o7777


def datos_actuales():
    return {a.name: a.read_bytes() for a in DATOS.iterdir()}


def lee_como(usuario, ruta):
    """What usuario gets from cat ruta: its bytes, or None when refused."""
    r = como(usuario, "cat", str(ruta))
    return r.stdout if r.returncode == 0 else None


def test_contenido_de_los_paquetes():
    rutas = {p: set(orden("dpkg-query", "-L", p).split("\n")) - {""} for p in PAQUETES}
    assert {str(CGI_BIN / p) for p in PROGRAMAS} <= rutas["formularios-cgi"]
    assert str(VOLCADO) in rutas["formularios-cgi-volcado"]
    # The dump is never where Debian's Apache serves every file once CGI is on.
    assert not any(r.startswith(str(CGI_BIN)) for r in rutas["formularios-cgi-volcado"])
    assert not any(r.endswith("/volcado-peticion") for r in rutas["formularios-cgi"])
    # The data directory is made by postinst, not shipped, so that dpkg
    # never removes it with the package.
    assert not any(r.startswith(str(DATOS)) for r in rutas["formularios-cgi"])


def test_instalacion():
    assert [estado(p) for p in PAQUETES] == ["ii", "ii"]
    for ruta in [CGI_BIN / p for p in PROGRAMAS] + [VOLCADO]:
        assert propiedad(ruta) == ("root", 0, 0o755), ruta
    assert propiedad(DATOS) == (USUARIO, WWW_DATA.pw_gid, 0o750)
    # The programs' configuration is enabled through Debian's helper on
    # installation, the dump's waits for the administrator.
    assert ENLACES[0].resolve() == CONFIGURACIONES[0]
    assert not ENLACES[1].exists()


def test_datos_para_el_servidor_y_quien_el_administrador_elige():
    os.umask(0o022)  # as the servers run their programs
    for programa in ALMACENES:
        cuerpo, archivo = ENVIOS[programa]
        almacen = paginas.ALMACENES[programa]
        r = como(USUARIO, str(CGI_BIN / programa), entrada=cuerpo,
                 entorno={"REQUEST_METHOD": "POST", "CONTENT_LENGTH": len(cuerpo),
                          "CONTENT_TYPE": "application/x-www-form-urlencoded"})
        assert (r.returncode, r.stderr) == (0, b""), programa
        assert r.stdout.endswith(almacen.pagina(almacen.exito)), programa
        ruta = DATOS / almacen.archivo
        # The web server's user reads what it stored; any other local user
        # is kept out by the directory, whatever the file's mode.
        assert lee_como(USUARIO, ruta) == archivo
        assert lee_como(OTRO, ruta) is None
    # README.Debian's way to let a group of administrators read the data.
    orden("dpkg-statoverride", "--update", "--add", USUARIO, LECTORES, "0750", DATOS)
    lector = "formularios-lector"
    orden("useradd", "--no-create-home", "--groups", LECTORES, lector)
    try:
        for programa in ALMACENES:
            ruta = DATOS / paginas.ALMACENES[programa].archivo
            assert lee_como(lector, ruta) == ENVIOS[programa][1], programa
            assert lee_como(OTRO, ruta) is None
    finally:
        orden("userdel", lector)
        orden("dpkg-statoverride", "--remove", DATOS)


@pytest.fixture(scope="module")
def datos_guardados():
    """The data files the tests above left, as they were before the package
    steps below."""
    return datos_actuales()


def test_reinstalacion_conserva_datos_y_respeta_statoverride(datos_guardados):
    assert len(datos_guardados) == len(ALMACENES)
    for paso in (["a2enconf", "formularios-cgi-volcado"], ["lighty-enable-mod", "formularios-cgi"],
                 ["lighty-enable-mod", "formularios-cgi-volcado"]):
        orden(*paso)
    orden("dpkg-statoverride", "--add", USUARIO, USUARIO, "0700", DATOS)
    apt("install", "--reinstall", *PAQUETES)
    assert propiedad(DATOS)[2] == 0o700
    orden("dpkg-statoverride", "--remove", DATOS)
    apt("install", "--reinstall", PAQUETES[0])
    assert propiedad(DATOS) == (USUARIO, WWW_DATA.pw_gid, 0o750)
    assert datos_actuales() == datos_guardados
    # What the administrator enabled stays enabled.
    assert all(e.exists() for e in ENLACES)


def test_eliminacion_conserva_datos(datos_guardados):
    apt("remove", *PAQUETES)
    # Removed, configuration files kept until a purge.
    assert [estado(p) for p in PAQUETES] == ["rc", "rc"]
    assert not any((CGI_BIN / p).exists() for p in PROGRAMAS)
    assert not VOLCADO.exists()
    assert not any(e.exists() or e.is_symlink() for e in ENLACES)
    assert datos_actuales() == datos_guardados


def test_purga_no_deja_nada():
    apt("purge", *PAQUETES)
    assert [estado(p) for p in PAQUETES] == [None, None]
    quedan = [r for r in INSTALADO + ENLACES + [DATOS] if r.exists() or r.is_symlink()]
    quedan += list(Path("/var/lib/apache2").glob("*/*/formularios-cgi*"))
    assert quedan == []
    # What README.Debian says a purge leaves: lighttpd's cgi module, which
    # lighty-enable-mod formularios-cgi enabled along with it.
    assert Path("/etc/lighttpd/conf-enabled/10-cgi.conf").exists()
