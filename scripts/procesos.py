"""What the server runner and every Python suite need of processes and
servers: children that die with their parent and are stopped with their
whole process group, free loopback ports, the wait until a server answers,
network namespaces, fcgiwrap's listening socket, and scripts/lanza-servidor
started and read as the tests use it.

It lives beside the commands, which import it from their own directory;
tests/pytest.ini puts this directory on every suite's import path."""

import ctypes
import http.client
import os
import pwd
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

FUENTES = Path(__file__).resolve().parents[1]
LANZADOR = FUENTES / "scripts" / "lanza-servidor"
ARRANQUE = 20  # seconds a server may take to answer its first request
# A client address of a test's own network (red_propia) that is not
# loopback: a request from it is one from another machine as far as a
# server can tell.
AJENA = "192.0.2.2"

_PR_SET_PDEATHSIG = 1
_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


# --- Processes ----------------------------------------------------------------------

def muere_con_el_padre(senal=signal.SIGTERM):
    """For Popen's preexec_fn: should the process that starts the child be
    killed outright, the kernel sends the child senal as well, instead of
    leaving it running on its port (a child that changes its user itself,
    as lighttpd does, loses this)."""
    _libc.prctl(_PR_SET_PDEATHSIG, senal)


def lanza(orden, **opciones):
    """Starts orden in a session of its own, so that para_grupo can stop
    the whole group, dying with this process; opciones are Popen's."""
    return subprocess.Popen(orden, start_new_session=True, preexec_fn=muere_con_el_padre,
                            **opciones)


def para_grupo(proceso, espera):
    """Stops a process that lanza started and whatever is left of its group
    (workers, a program still running, fcgiwrap's children, which outlive
    their parent): SIGTERM, espera seconds for the leader, then SIGKILL to
    whatever remains. Returns the leader's exit status."""
    for senal in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proceso.pid, senal)
        except ProcessLookupError:
            break
        try:
            proceso.wait(espera)
        except subprocess.TimeoutExpired:
            pass
    return proceso.wait()


def _procesos():
    """pid: (parent pid, start time) of every process now."""
    todos = {}
    for entrada in Path("/proc").iterdir():
        if entrada.name.isdigit():
            try:
                campos = (entrada / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            todos[int(entrada.name)] = (int(campos[1]), campos[19])
    return todos


def descendientes(raiz):
    """The processes under raiz now, with their start times, to know them
    again and not a later process with a reused pid."""
    todos = _procesos()
    hijos = {}
    for pid, (padre, _) in todos.items():
        hijos.setdefault(padre, []).append(pid)
    encontrados, pendientes = {}, [raiz]
    while pendientes:
        for hijo in hijos.get(pendientes.pop(), []):
            encontrados[hijo] = todos[hijo][1]
            pendientes.append(hijo)
    return encontrados


def quedan(vistos, espera=5):
    """Those of vistos (from descendientes) still running after espera
    seconds at most."""
    limite = time.monotonic() + espera
    while True:
        vivos = {pid for pid, (_, inicio) in _procesos().items() if vistos.get(pid) == inicio}
        if not vivos or time.monotonic() > limite:
            return vivos
        time.sleep(0.1)


# --- Ports and answers --------------------------------------------------------------

def puerto_libre():
    """A loopback port nothing listens on now; another process may take it
    before the caller binds it, so a caller tries again on "in use"."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def contesta(puerto):
    """Whether a server on the loopback port answers a GET of / now, with
    any status."""
    try:
        c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=5)
        try:
            c.request("GET", "/")
            c.getresponse().read()
        finally:
            c.close()
        return True
    except (OSError, http.client.HTTPException):
        return False


def espera_respuesta(puerto, proceso=None, plazo=ARRANQUE):
    """Waits until a server on the loopback port answers, for plazo seconds
    at most, or until proceso (its Popen) ends; says whether one answered."""
    limite = time.monotonic() + plazo
    while time.monotonic() < limite and (proceso is None or proceso.poll() is None):
        if contesta(puerto):
            return True
        time.sleep(0.05)
    return False


# --- Network namespaces -------------------------------------------------------------

def red_propia(*direcciones):
    """Moves this process, and so every server, container and client it
    starts afterwards, into a network namespace of its own: its loopback up,
    with direcciones (IPv4) beside 127.0.0.1. No other process can take a
    port there, and no request leaves it."""
    if _libc.unshare(_CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for d in direcciones:
        subprocess.run(["ip", "address", "add", d + "/32", "dev", "lo"], check=True)


def en_red_de(pid, funcion, *args):
    """Calls funcion(*args) in a thread that has entered the network
    namespace of process pid, so that what it reaches on loopback is that
    process's; returns what funcion returns. Only that thread moves."""
    resultado = {}

    def hilo():
        try:
            with open("/proc/%d/ns/net" % pid) as ns:
                if _libc.setns(ns.fileno(), _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns into the network of %d" % pid)
            resultado["valor"] = funcion(*args)
        except BaseException as e:  # handed to the caller's thread
            resultado["error"] = e

    t = threading.Thread(target=hilo)
    t.start()
    t.join()
    if "error" in resultado:
        raise resultado["error"]
    return resultado["valor"]


# --- fcgiwrap -----------------------------------------------------------------------

def escucha_fcgiwrap(ruta, usuario=None):
    """fcgiwrap's listening socket at ruta, to hand over on its descriptor
    0 as a process manager does (Debian's socket unit does), with the
    deepest backlog the system allows: fcgiwrap's own, from -s, is shallow
    enough that a burst finds it full and nginx answers 502. nginx's
    workers connect as usuario (a user name; None: whoever runs this). A
    socket file left at ruta is what a killed fcgiwrap leaves: it goes."""
    try:
        fondo = int(Path("/proc/sys/net/core/somaxconn").read_text())
    except (OSError, ValueError):
        fondo = socket.SOMAXCONN
    Path(ruta).unlink(missing_ok=True)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.bind(str(ruta))
        os.chmod(ruta, 0o660)
        if usuario is not None:
            cuenta = pwd.getpwnam(usuario)
            os.chown(ruta, cuenta.pw_uid, cuenta.pw_gid, follow_symlinks=False)
        s.listen(fondo)
    except BaseException:
        s.close()
        raise
    return s


# --- A balancer ---------------------------------------------------------------------

def configura_balanceador(dir, servidores, escucha, conexiones, espera=None):
    """Writes dir/nginx.conf for an nginx that passes each request to one of
    servidores ("address:port") in turn, listening on escucha, with
    conexiones per worker and, when given, espera seconds for an answer, as
    configura_nginx does. Returns the file's path."""
    arriba = "".join("        server %s;\n" % s for s in servidores)
    plazo = "" if espera is None else "            proxy_read_timeout %ds;\n" % espera
    return configura_nginx(
        dir, conexiones,
        "    upstream reparto {\n%s    }\n"
        "    server {\n        listen %s;\n"
        "        location / {\n            proxy_pass http://reparto;\n%s        }\n    }\n"
        % (arriba, escucha, plazo))


def configura_nginx(dir, conexiones, sitio):
    """Writes dir/nginx.conf for an nginx whose http block holds sitio (its
    upstream and server blocks), with conexiones per worker; its logs,
    temporary files and pid in dir, its access log one line per request
    naming the server that answered it (each server tried, when nginx tried
    more than one), the status and the path. Returns the file's path."""
    temporales = "".join("    %s_temp_path %s/%s;\n" % (t, dir, t)
                         for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    configuracion = Path(dir) / "nginx.conf"
    configuracion.write_text(
        "user www-data;\nworker_processes 2;\nworker_rlimit_nofile %d;\n"
        "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
        "events {\n    worker_connections %d;\n}\n"
        "http {\n"
        "    log_format reparto '$upstream_addr $status $uri';\n"
        "    access_log %s/access.log reparto;\n%s%s"
        "}\n"
        % (2 * conexiones, dir, dir, conexiones, dir, temporales, sitio))
    return configuracion


# --- The server runner --------------------------------------------------------------

def lanza_servidor(registro, *opciones, **popen):
    """Starts scripts/lanza-servidor with opciones, its standard error (the
    server's log) into the file registro, its standard output a pipe to
    read the report from with informe; popen are Popen's options."""
    with open(registro, "wb") as salida:
        return lanza([str(LANZADOR), *map(str, opciones)], stdin=subprocess.DEVNULL,
                     stdout=subprocess.PIPE, stderr=salida, **popen)


def informe(proceso):
    """What the runner reports once its server answers, as a dict (port,
    programs, root...), or None when it ended without a report."""
    lineas = {}
    for linea in proceso.stdout:
        if linea == b"\n":
            return lineas
        clave, _, valor = linea.decode().rstrip("\n").partition("=")
        lineas[clave] = valor
    return None


# --- pytest -------------------------------------------------------------------------

def sigterm_como_interrupcion():
    """CTest and autopkgtest stop a test that runs too long with SIGTERM;
    turned into an exception, it lets the fixtures stop their servers (and
    containers) on the way out."""
    def termina(senal, marco):
        raise KeyboardInterrupt("SIGTERM")
    signal.signal(signal.SIGTERM, termina)


def anade_registro(item, informe_prueba):
    """Adds to the report of a failing test what its server (the fixture
    servidor, with nombre and registro()) logged, where a program's or the
    server's own complaint usually is."""
    s = item.funcargs.get("servidor") if hasattr(item, "funcargs") else None
    if informe_prueba.failed and s is not None:
        informe_prueba.sections.append(("%s log" % s.nombre, s.registro()[-6000:]))
