"""The helpers every Python suite and the server runner lean on, held to
what their callers count on: a stopped group leaves nothing, a child dies
with its parent, the wait for an answer ends on the first of an answer, a
dead process or its bound, the runner's report is read whole or not at all,
and a network namespace is the caller's own."""

import http.server
import os
import pwd
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import procesos

PLAZO = 10  # seconds anything here may take before the test fails

# A group whose leader waits on a child that ignores SIGTERM (an ignored
# signal stays ignored through exec), and the leader's exit status that
# para_grupo returns.
GRUPOS = [
    # The leader ends on SIGTERM and leaves its child running.
    ("sh -c 'trap \"\" TERM; exec sleep 60' & wait", -signal.SIGTERM),
    # The leader ignores SIGTERM too, and is killed after the wait.
    ("trap '' TERM; sleep 60 & wait; wait", -signal.SIGKILL),
]


def _nombre(pid):
    try:
        return Path("/proc/%d/comm" % pid).read_text().strip()
    except OSError:
        return None


@pytest.mark.parametrize("guion, estado", GRUPOS)
def test_para_grupo_no_deja_nada(guion, estado):
    p = procesos.lanza(["sh", "-c", guion])
    # Once sleep runs, the trap that makes it ignore SIGTERM was set.
    limite = time.monotonic() + PLAZO
    vistos = {}
    while time.monotonic() < limite and "sleep" not in map(_nombre, vistos):
        vistos = procesos.descendientes(p.pid)
        time.sleep(0.02)
    assert "sleep" in map(_nombre, vistos), "the group's child never started"
    assert procesos.para_grupo(p, 0.5) == estado
    assert not procesos.quedan(vistos)


def test_el_hijo_muere_con_el_padre():
    # A parent that starts a child with lanza and is then killed outright:
    # nothing stops the child but the kernel.
    padre = subprocess.Popen(
        [sys.executable, "-c",
         "import subprocess, sys, time\n"
         "sys.path.insert(0, sys.argv[1])\n"
         "import procesos\n"
         "p = procesos.lanza(['sleep', '60'])\n"
         "print(p.pid, flush=True)\n"
         "time.sleep(60)\n",
         str(Path(procesos.__file__).parent)],
        stdout=subprocess.PIPE)
    try:
        hijo = int(padre.stdout.readline())
        vistos = {hijo: procesos.descendientes(padre.pid)[hijo]}
    finally:
        padre.kill()
        padre.wait()
        padre.stdout.close()
    quedan = procesos.quedan(vistos, PLAZO)
    for pid in quedan:
        os.kill(pid, signal.SIGKILL)
    assert not quedan


class _Pagina(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(404)  # any status is an answer
        self.end_headers()

    def log_message(self, *_):
        pass


@pytest.fixture
def servidor_http():
    s = http.server.HTTPServer(("127.0.0.1", 0), _Pagina)
    hilo = threading.Thread(target=s.serve_forever)
    hilo.start()
    yield s.server_address[1]
    s.shutdown()
    hilo.join()
    s.server_close()


@pytest.fixture
def mudo():
    """A port that accepts connections and closes them unanswered, as a
    server does while it is still starting or has failed."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen()
    fin = threading.Event()

    def cierra():
        s.settimeout(0.05)
        while not fin.is_set():
            try:
                s.accept()[0].close()
            except OSError:
                pass
    hilo = threading.Thread(target=cierra)
    hilo.start()
    yield s.getsockname()[1]
    fin.set()
    hilo.join()
    s.close()


def test_espera_respuesta_de_un_servidor(servidor_http):
    assert procesos.contesta(servidor_http)
    assert procesos.espera_respuesta(servidor_http, plazo=PLAZO)


def test_espera_respuesta_acaba_en_su_plazo(mudo):
    inicio = time.monotonic()
    assert not procesos.espera_respuesta(mudo, plazo=0.5)
    assert 0.5 <= time.monotonic() - inicio < PLAZO


def test_espera_respuesta_acaba_con_el_proceso(mudo):
    # A server that ended will not answer: the wait ends with it, long
    # before its bound.
    p = subprocess.Popen(["true"])
    p.wait()
    inicio = time.monotonic()
    assert not procesos.espera_respuesta(mudo, p, plazo=60)
    assert time.monotonic() - inicio < PLAZO


# What the runner prints, and what informe makes of it.
INFORMES = [
    (b"port=8080\nprograms=/a/cgi-bin\nroot=/a/b=c\n\n",
     {"port": "8080", "programs": "/a/cgi-bin", "root": "/a/b=c"}),
    # Nothing after the empty line is the report's.
    (b"port=1\n\nport=2\n", {"port": "1"}),
    # It ended before the empty line: no report.
    (b"port=8080\n", None),
    (b"", None),
]


@pytest.mark.parametrize("salida, esperado", INFORMES)
def test_informe(salida, esperado):
    p = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(salida)
    p.stdin.close()
    try:
        assert procesos.informe(p) == esperado
    finally:
        p.stdout.close()
        p.wait()


@pytest.mark.parametrize("resto", [None, "archivo", "socket"])
def test_escucha_fcgiwrap(tmp_path, resto):
    # Whatever a killed fcgiwrap (or anything else) left at the path goes.
    ruta = tmp_path / "fcgiwrap.sock"
    if resto == "archivo":
        ruta.write_text("")
    elif resto == "socket":
        viejo = socket.socket(socket.AF_UNIX)
        viejo.bind(str(ruta))
        viejo.close()
    usuario = "www-data" if os.geteuid() == 0 else None
    with procesos.escucha_fcgiwrap(ruta, usuario) as s:
        datos = ruta.stat()
        assert stat.S_ISSOCK(datos.st_mode)
        assert stat.S_IMODE(datos.st_mode) == 0o660
        if usuario is not None:
            assert datos.st_uid == pwd.getpwnam(usuario).pw_uid
        with socket.socket(socket.AF_UNIX) as c:
            c.connect(str(ruta))
            s.accept()[0].close()


# A child that makes a network namespace of its own, with one address
# beside loopback (binding to it needs it there), listens on loopback there
# and waits to be stopped.
EN_RED = """\
import socket, sys
sys.path.insert(0, sys.argv[1])
import procesos
procesos.red_propia("192.0.2.7")
socket.socket().bind(("192.0.2.7", 0))
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[2])))
s.listen()
print("listo", flush=True)
sys.stdin.read()
"""


@pytest.mark.skipif(os.geteuid() != 0, reason="a network namespace of its own needs root")
def test_red_propia_y_en_red_de():
    puerto = procesos.puerto_libre()
    hijo = subprocess.Popen([sys.executable, "-c", EN_RED, str(Path(procesos.__file__).parent),
                             str(puerto)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        assert hijo.stdout.readline() == b"listo\n"
        suya = os.readlink("/proc/%d/ns/net" % hijo.pid)
        propia = os.readlink("/proc/self/ns/net")
        assert suya != propia

        def conecta():
            with socket.create_connection(("127.0.0.1", puerto), timeout=PLAZO):
                return os.readlink("/proc/thread-self/ns/net")
        # The child's listener is reached from a thread inside its namespace;
        # this thread stays in its own, where nothing listens on that port.
        assert procesos.en_red_de(hijo.pid, conecta) == suya
        assert os.readlink("/proc/thread-self/ns/net") == propia
        with pytest.raises(ConnectionRefusedError):
            conecta()
    finally:
        hijo.stdin.close()
        hijo.wait(PLAZO)
        hijo.stdout.close()
