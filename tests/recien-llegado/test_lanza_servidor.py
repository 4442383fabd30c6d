"""What scripts/serve's user sees of the runner under it, for each server,
as whoever runs the tests: the programs' standard error in the log, a
clear word when the port is taken or the server cannot start, and a TERM
that leaves nothing running."""

import signal
import socket
import urllib.request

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


def lanza(sitio, servidor, puerto, *mas):
    registro = sitio / ("%s.log" % servidor)
    p = lanza_servidor(registro, "--server", servidor, "--port", puerto,
                       "--root", sitio / "inicio", "--programs", sitio / "cgi-bin", *mas)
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
