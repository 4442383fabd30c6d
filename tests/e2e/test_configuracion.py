"""The configuration each server runs, as scripts/configura-* wrote it
around its snippet from deploy/: every rule in it is in force. The server's
own check of it finds no key that no loaded module takes, the dump answers
this machine alone, and a body over the cap to any public program gets the
server's 413, never an empty reply."""

import http.client
import os
import re
import subprocess
from pathlib import Path

import pytest

import procesos
from cliente import pide
from paginas import SIN_USO, lee_volcado, pagina_puerto

RUTA = "/usr/sbin:/usr/bin:/sbin:/bin"
ESPERA = 60  # seconds a server's check may take


def comprueba(orden):
    """The exit status and the lines of a server's check of its configuration."""
    r = subprocess.run(orden, capture_output=True, text=True, env={"PATH": RUTA},
                       stdin=subprocess.DEVNULL, timeout=ESPERA)
    return r.returncode, (r.stdout + r.stderr).splitlines()


# What each server's own check says is not in force: a complaint, or for
# Apache a block of rules for a module it has not loaded.

def no_en_vigor_lighttpd(servidor):
    # -tt loads the modules too, and says nothing when all is well; a key
    # that no loaded module takes is "unknown" and ignored, with a warning.
    return comprueba(["lighttpd", "-tt", "-f", str(servidor.configuracion())])


def no_en_vigor_nginx(servidor):
    # An unknown directive is an error to nginx; a warning is shown too.
    estado, lineas = comprueba(["nginx", "-t", "-e", "stderr",
                                "-c", str(servidor.configuracion())])
    return estado, [l for l in lineas if not l.endswith(("syntax is ok", "test is successful"))]


def modulo_apache(nombre):
    """An <IfModule> names a module by its identifier or by its source file."""
    m = re.fullmatch(r"mod_(\w+)\.c", nombre)
    return m.group(1) + "_module" if m else nombre


def no_en_vigor_apache(servidor):
    # Apache refuses a directive it does not know, but passes over the rules
    # inside an <IfModule> of a module it has not loaded without a word.
    estado, lineas = comprueba(["apache2", "-d", str(servidor.run),
                                "-f", str(servidor.configuracion()), "-t", "-D", "DUMP_MODULES"])
    cargados = {l.split()[0] for l in lineas if l.startswith(" ")}
    quejas = [l for l in lineas if not l.startswith(" ") and l not in ("Loaded Modules:",
                                                                       "Syntax OK")]
    texto = servidor.configuracion().read_text()
    for incluido in re.findall(r'^Include "([^"]+)"$', texto, re.M):
        texto += Path(incluido).read_text()
    for nombre in re.findall(r"<IfModule\s+([^!\s>][^\s>]*)\s*>", texto):
        if modulo_apache(nombre) not in cargados:
            quejas.append("rules for %s, which is not loaded" % nombre)
    return estado, quejas


NO_EN_VIGOR = {"lighttpd": no_en_vigor_lighttpd, "apache": no_en_vigor_apache,
               "nginx": no_en_vigor_nginx}


def test_cada_regla_en_vigor(servidor):
    assert NO_EN_VIGOR[servidor.familia](servidor) == (0, [])


# The dump shows every header and the whole environment: another machine
# gets 403, and is served the other programs all the same.
ORIGENES = [
    ("ajena-volcado", procesos.AJENA, "volcado-peticion?a=1", 403),
    ("ajena-producto", procesos.AJENA, "calcula-producto?m=1&n=2", 200),
    ("local-volcado", "127.0.0.1", "volcado-peticion?a=1", 200),
]


@pytest.mark.parametrize("origen,programa,estado", [c[1:] for c in ORIGENES],
                         ids=[c[0] for c in ORIGENES])
def test_volcado_solo_para_la_maquina(servidor, origen, programa, estado):
    if os.geteuid() != 0:
        pytest.skip("an address that is not loopback needs the suite's own network, made as root")
    r = pide(servidor.puerto, "/cgi-bin/" + programa, origen=origen)
    assert (r.estado, r.cortada) == (estado, False), servidor.registro()[-3000:]


def test_proxy_del_cliente_no_llega(servidor):
    # A client's Proxy: header, which CGI would name HTTP_PROXY, is not the
    # proxy a program's HTTP client is to take: no server passes it on.
    proxy = b"http://192.0.2.9:3128"
    c = http.client.HTTPConnection("127.0.0.1", servidor.puerto, timeout=ESPERA)
    try:
        c.request("GET", "/cgi-bin/volcado-peticion", headers={"Proxy": proxy})
        r = c.getresponse()
        pagina = r.read()
    finally:
        c.close()
    assert r.status == 200, servidor.registro()[-3000:]
    _, entorno, _ = lee_volcado(pagina)
    assert [e for e in entorno if e.startswith(b"HTTP_PROXY=")] in ([], [b"HTTP_PROXY="])
    assert not [e for e in entorno if proxy in e]


# No public program has a use for a body over 64 KiB (the longest form is
# 173 bytes): one of the cap reaches the program, which answers its page;
# one byte more, or 2 MiB, gets 413 from the server, before the program
# reads any of it.
TOPE = 64 * 1024
LONGITUDES = [("tope", TOPE, 200), ("tope-mas-uno", TOPE + 1, 413), ("2-mib", 2 << 20, 413)]


@pytest.mark.parametrize("longitud,estado", [c[1:] for c in LONGITUDES],
                         ids=[c[0] for c in LONGITUDES])
@pytest.mark.parametrize("programa,consulta,pagina", SIN_USO, ids=[c[0] for c in SIN_USO])
def test_tope_del_cuerpo(servidor, datos, programa, consulta, pagina, longitud, estado):
    r = pide(servidor.puerto, "/cgi-bin/" + programa + consulta, "POST", b"x" * longitud)
    assert (r.estado, r.cortada) == (estado, False), servidor.registro()[-3000:]
    if estado == 200:
        if pagina is None:
            pagina = pagina_puerto(b"%d" % servidor.puerto, b"a=1")
        assert r.cuerpo == pagina
    assert datos.entradas() == []
