"""A newcomer's first steps, as the README gives them: a plain user with a
checkout of their own runs scripts/serve under each server, with the PATH a
Debian login gives (no /usr/sbin), opens the home page, posts a form and
stops the server with Ctrl-C, and types the README's example request; and
root runs scripts/serve --server nginx from a checkout inside a directory
only root may enter, as root's home is.

The user is made for the test and removed after it, with everything it
owned. Root only: making a user needs it.
"""

import os
import pwd
import secrets
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

from paginas import archivo_campo
from procesos import FUENTES, descendientes, lanza, para_grupo, puerto_libre, quedan

# What a Debian login's PATH holds for a user who is not root.
PATH_USUARIO = "/usr/local/bin:/usr/bin:/bin:/usr/games"
# The first run builds the programs; a later one only checks the build.
ARRANQUE = 600  # seconds
PARADA = 30     # seconds serve may take to stop after Ctrl-C
SERVIDORES = ("lighttpd", "nginx", "apache")

pytestmark = pytest.mark.skipif(os.geteuid() != 0,
                                reason="making a user and serving as another needs root")


def copia_checkout(destino):
    """The checkout's files as a fresh clone has them: what git tracks, or
    would, without the builds and data of this one."""
    lista = subprocess.run(["git", "-C", FUENTES, "ls-files", "-z", "--cached", "--others",
                            "--exclude-standard"], check=True, capture_output=True).stdout
    for nombre in lista.decode().split("\0"):
        if nombre and (FUENTES / nombre).exists():
            (destino / nombre).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(FUENTES / nombre, destino / nombre, follow_symlinks=False)


@pytest.fixture(scope="module")
def usuario():
    """A plain user with a home of their own and a checkout in it."""
    nombre = "recien-" + secrets.token_hex(4)
    subprocess.run(["useradd", "--create-home", "--shell", "/bin/bash", nombre], check=True)
    try:
        cuenta = pwd.getpwnam(nombre)
        checkout = Path(cuenta.pw_dir) / "formularios"
        copia_checkout(checkout)
        subprocess.run(["chown", "-R", "%s:%s" % (nombre, nombre), checkout], check=True)
        yield cuenta, checkout
    finally:
        subprocess.run(["pkill", "-KILL", "-u", nombre])
        subprocess.run(["userdel", "--remove", nombre], stderr=subprocess.DEVNULL)


class Serve:
    """scripts/serve running in a terminal of its own: a session whose
    process group gets the SIGINT that Ctrl-C sends."""

    def __init__(self, checkout, servidor, cuenta=None, opciones=()):
        self.puerto = puerto_libre()
        orden = [str(checkout / "scripts" / "serve"), "--server", servidor,
                 "--port", str(self.puerto), *opciones]
        entorno = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                   "HOME": "/root", "LANG": "C.UTF-8"}
        mas = {}
        if cuenta is not None:
            entorno = {"PATH": PATH_USUARIO, "HOME": cuenta.pw_dir, "USER": cuenta.pw_name,
                       "LOGNAME": cuenta.pw_name, "LANG": "C.UTF-8"}
            mas = {"user": cuenta.pw_uid, "group": cuenta.pw_gid, "extra_groups": []}
        self.salida = tempfile.TemporaryFile()
        self.proceso = lanza(orden, cwd=checkout, env=entorno, stdin=subprocess.DEVNULL,
                             stdout=self.salida, stderr=subprocess.STDOUT, **mas)

    def dicho(self):
        self.salida.seek(0)
        return self.salida.read().decode(errors="replace")

    def espera_aviso(self):
        limite = time.monotonic() + ARRANQUE
        while "Ctrl-C stops the server." not in self.dicho():
            assert self.proceso.poll() is None, "serve ended:\n" + self.dicho()
            assert time.monotonic() < limite, "serve did not start:\n" + self.dicho()
            time.sleep(0.2)

    def datos(self):
        """The data directory the banner names."""
        for linea in self.dicho().splitlines():
            if linea.startswith("Data files:"):
                return Path(linea.split()[2])
        raise AssertionError("no data directory in:\n" + self.dicho())

    def ctrl_c(self):
        os.killpg(self.proceso.pid, signal.SIGINT)
        try:
            return self.proceso.wait(PARADA)
        except subprocess.TimeoutExpired:
            os.killpg(self.proceso.pid, signal.SIGKILL)
            raise

    def pide(self, ruta, cuerpo=None):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.puerto, ruta), data=cuerpo,
                                    timeout=30) as r:
            return r.status, r.read()


def recorre(serve, datos):
    """The home page, one stored form, then Ctrl-C: every process serve
    started ends with it."""
    serve.espera_aviso()
    vivos = descendientes(serve.proceso.pid)
    assert vivos, "no server under serve"
    assert serve.pide("/") == (200, (FUENTES / "demo" / "index.html").read_bytes())
    estado, _ = serve.pide("/cgi-bin/guarda-campo",
                           urllib.parse.urlencode({"dato": "Hola mundo"}).encode())
    assert estado == 200
    assert serve.datos() == datos
    assert (datos / "datos3.txt").read_bytes() == archivo_campo(b"dato=Hola+mundo", b"Hola mundo")
    assert serve.ctrl_c() == 0, serve.dicho()
    assert not quedan(vivos), "left running:\n" + serve.dicho()


@pytest.mark.parametrize("servidor", SERVIDORES)
def test_serve_como_usuario(usuario, servidor):
    cuenta, checkout = usuario
    datos = checkout / "var"
    shutil.rmtree(datos, ignore_errors=True)
    serve = Serve(checkout, servidor, cuenta)
    try:
        recorre(serve, datos)
    finally:
        if serve.proceso.poll() is None:
            para_grupo(serve.proceso, PARADA)
    assert datos.stat().st_uid == cuenta.pw_uid
    assert datos.stat().st_mode & 0o777 == 0o700, "other users may read the data"
    # Nothing of the user's left running, whatever its process group.
    assert subprocess.run(["pgrep", "-u", cuenta.pw_name], capture_output=True).stdout == b""


def peticion_del_readme():
    """The README's example request: each command after "$ " with the lines
    it prints, as (command, output)."""
    texto = (FUENTES / "README.md").read_text()
    seccion = texto[texto.index("## A request\n"):]
    seccion = seccion[seccion.index("\n    $ ") + 1:seccion.index("\n\nThe result pages")]
    pasos = []
    for linea in seccion.split("\n"):
        linea = linea[4:]
        if linea.startswith("$ "):
            pasos.append((linea[2:], []))
        else:
            pasos[-1][1].append(linea)
    return [(orden, "\n".join(salida).rstrip("\n") + "\n") for orden, salida in pasos]


def test_peticion_del_readme(usuario):
    """The README's request, typed by the plain user in their checkout with
    serve running: each command prints what the README shows. The port is
    the test's own rather than 8080, which another program may hold."""
    cuenta, checkout = usuario
    shutil.rmtree(checkout / "var", ignore_errors=True)
    serve = Serve(checkout, "lighttpd", cuenta)
    try:
        serve.espera_aviso()
        for orden, salida in peticion_del_readme():
            orden = orden.replace("127.0.0.1:8080", "127.0.0.1:%d" % serve.puerto)
            r = subprocess.run(["setpriv", "--reuid=%d" % cuenta.pw_uid,
                                "--regid=%d" % cuenta.pw_gid, "--clear-groups",
                                "bash", "-c", orden], cwd=checkout, capture_output=True,
                               text=True, env={"PATH": PATH_USUARIO, "HOME": cuenta.pw_dir},
                               timeout=60)
            assert (r.returncode, r.stdout) == (0, salida), orden
        assert serve.ctrl_c() == 0, serve.dicho()
    finally:
        if serve.proceso.poll() is None:
            para_grupo(serve.proceso, PARADA)


@pytest.fixture
def checkout_cerrado():
    """A checkout inside a directory only root may enter."""
    cerrado = Path(tempfile.mkdtemp(prefix="recien-root-"))
    assert cerrado.stat().st_mode & 0o777 == 0o700
    try:
        copia_checkout(cerrado / "formularios")
        yield cerrado / "formularios"
    finally:
        shutil.rmtree(cerrado)


def lee_como_nadie(ruta):
    """Whether a local user with no claim to ruta may list it."""
    r = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                        "ls", ruta], capture_output=True)
    return r.returncode == 0


def test_serve_nginx_como_root_desde_directorio_cerrado(checkout_cerrado):
    """The data go to a directory of the checkout's own, outside it, that
    only the programs' user may read."""
    raiz = Path("/var/lib/formularios-serve")
    habia_raiz = raiz.exists()
    serve = Serve(checkout_cerrado, "nginx")
    datos = None
    try:
        serve.espera_aviso()
        datos = serve.datos()
        assert datos.parent == raiz
        recorre(serve, datos)
        assert datos.stat().st_uid == pwd.getpwnam("www-data").pw_uid
        assert datos.stat().st_mode & 0o777 == 0o700
        assert not lee_como_nadie(datos), "other users may read the data"
    finally:
        if serve.proceso.poll() is None:
            para_grupo(serve.proceso, PARADA)
        if datos is not None:
            shutil.rmtree(datos, ignore_errors=True)
        if not habia_raiz and raiz.exists():
            raiz.rmdir()
    assert "www-data cannot read" in serve.dicho()
    assert "www-data cannot reach" in serve.dicho()
