"""What scripts/serve's user sees of the runner under it, for each server,
as whoever runs the tests: the programs' standard error in the log, a
clear word when the port is taken or the server cannot start, a TERM that
leaves nothing running, and the data directory it gives the programs."""

import os
import pwd
import shutil
import signal
import socket
import tempfile
import urllib.request
from pathlib import Path

import pytest

from procesos import descendientes, informe, lanza_servidor, puerto_libre, quedan

SERVIDORES = ("lighttpd", "nginx", "apache-cgid", "apache-cgi")
PLAZO = 60  # seconds for the runner to start or stop a server

# A program that complains on its standard error, as a store program does
# when a store fails, and answers.
QUEJICA = b"""#!/bin/sh
echo "quejica: no se pudo guardar" >&2
printf 'Content-Type:text/html\\n\\nhecho\\n'
"""


@pytest.fixture
def sitio(tmp_path):
    tmp_path.chmod(0o755)
    inicio = tmp_path / "inicio"
    inicio.mkdir(mode=0o755)
    (inicio / "index.html").write_bytes(b"<p>inicio</p>\n")
    (inicio / "index.html").chmod(0o644)
    programas = tmp_path / "cgi-bin"
    programas.mkdir(mode=0o755)
    (programas / "quejica").write_bytes(QUEJICA)
    (programas / "quejica").chmod(0o755)
    return tmp_path


def lanza(sitio, servidor, puerto, *mas, **popen):
    registro = sitio / ("%s.log" % servidor)
    p = lanza_servidor(registro, "--server", servidor, "--port", puerto,
                       "--root", sitio / "inicio", "--programs", sitio / "cgi-bin", *mas, **popen)
    p.registro = registro
    return p


def dicho(p):
    return p.registro.read_text(errors="replace")


def termina(p):
    p.send_signal(signal.SIGTERM)
    return p.wait(PLAZO)


@pytest.mark.parametrize("servidor", SERVIDORES)
def test_registro_y_parada(sitio, servidor):
    p = lanza(sitio, servidor, 0)
    try:
        hecho = informe(p)
        assert hecho is not None, dicho(p)
        puerto = int(hecho["port"])
        vivos = descendientes(p.pid)
        with urllib.request.urlopen("http://127.0.0.1:%d/cgi-bin/quejica" % puerto,
                                    timeout=PLAZO) as r:
            assert r.read() == b"hecho\n"
        with urllib.request.urlopen("http://127.0.0.1:%d/" % puerto, timeout=PLAZO) as r:
            assert r.read() == b"<p>inicio</p>\n"
        assert termina(p) == 0
    finally:
        if p.poll() is None:
            p.kill()
    assert "quejica: no se pudo guardar" in dicho(p)
    assert "%s stopped" % servidor in dicho(p)
    assert vivos and not quedan(vivos), dicho(p)


@pytest.mark.parametrize("servidor", SERVIDORES)
def test_matado_no_deja_nada(sitio, abierto, servidor):
    # kill -9 of the runner, as of scripts/serve, which execs it: the
    # server, its workers and the temporary run directory go with it.
    p = lanza(sitio, servidor, 0, env={"PATH": os.environ["PATH"], "TMPDIR": str(abierto)})
    try:
        hecho = informe(p)
        assert hecho is not None, dicho(p)
        vivos = descendientes(p.pid)
    finally:
        p.kill()
        p.wait(PLAZO)
    assert vivos and not quedan(vivos), dicho(p)
    with socket.socket() as s:
        s.bind(("127.0.0.1", int(hecho["port"])))
    assert not any(abierto.iterdir())


@pytest.mark.parametrize("servidor", SERVIDORES)
def test_puerto_tomado(sitio, servidor):
    with socket.socket() as ocupante:
        ocupante.bind(("127.0.0.1", 0))
        ocupante.listen()
        puerto = ocupante.getsockname()[1]
        p = lanza(sitio, servidor, puerto)
        assert p.wait(PLAZO) == 1
    assert p.stdout.read() == b""
    assert ("port %d on 127.0.0.1 is taken by another program; choose another with --port"
            % puerto) in dicho(p)


def test_servidor_que_no_arranca(sitio):
    # nginx refuses a worker without connections, in its own words.
    p = lanza(sitio, "nginx", puerto_libre(), "--connections", "0")
    assert p.wait(PLAZO) == 1
    assert p.stdout.read() == b""
    assert "worker_connections" in dicho(p)
    assert "nginx did not start" in dicho(p)


def test_datos_ajenos_rechazados(sitio):
    # A directory the programs' user may not write, root's: refused, naming
    # its owner, and left as it was.
    antes = os.stat("/")
    p = lanza(sitio, "lighttpd", 0, "--data", "/")
    assert p.wait(PLAZO) == 1
    quien = "www-data" if os.geteuid() == 0 else pwd.getpwuid(os.geteuid()).pw_name
    assert "/ belongs to root, and %s may not write in it" % quien in dicho(p)
    despues = os.stat("/")
    assert (despues.st_uid, despues.st_mode) == (antes.st_uid, antes.st_mode)


# Where the data directory goes, as root, whose programs run as www-data:
# the one asked for where www-data reaches it, else the fallback, else a
# refusal; whichever is taken is www-data's alone.
CASOS_DATOS = [
    # (id, --data under a closed directory, with --data-fallback, the one taken)
    ("alcanzable", False, True, "datos"),
    ("cerrado-con-alternativa", True, True, "otro/datos"),
    ("cerrado-sin-alternativa", True, False, None),
]


@pytest.fixture
def abierto():
    """A directory that www-data may enter, wherever the checkout is."""
    d = Path(tempfile.mkdtemp(prefix="lanza-datos-"))
    d.chmod(0o755)
    yield d
    shutil.rmtree(d)


@pytest.mark.skipif(os.geteuid() != 0, reason="running the programs as another user needs root")
@pytest.mark.parametrize("cerrado,alternativa,tomado", [c[1:] for c in CASOS_DATOS],
                         ids=[c[0] for c in CASOS_DATOS])
def test_directorio_de_datos(sitio, abierto, cerrado, alternativa, tomado):
    base = abierto / "cerrado" if cerrado else abierto
    base.mkdir(mode=0o700, exist_ok=True)
    mas = ["--data", str(base / "datos")]
    if alternativa:
        mas += ["--data-fallback", str(abierto / "otro" / "datos")]
    p = lanza(sitio, "lighttpd", 0, *mas)
    try:
        if tomado is None:
            assert p.wait(PLAZO) == 1
            assert "www-data cannot reach %s" % (base / "datos") in dicho(p)
            return
        hecho = informe(p)
        assert hecho is not None, dicho(p)
        assert termina(p) == 0
    finally:
        if p.poll() is None:
            p.kill()
    assert hecho["data"] == str(abierto / tomado), dicho(p)
    estado = os.stat(hecho["data"])
    assert (estado.st_uid, estado.st_mode & 0o777) == (pwd.getpwnam("www-data").pw_uid, 0o700)
    if cerrado:
        assert (abierto / "otro").stat().st_mode & 0o777 == 0o711
