"""The hosts of the test: network namespaces on a bridge that lies in a
namespace of its own, addresses of a documentation range with no route out,
and per host a mount namespace in which everything a host writes (glusterd's
state and logs, the bricks, lighttpd's configuration and logs, the package's
files) lies in a tmpfs, so that nothing of it reaches the machine's file
system and all of it goes with the namespace.

A long-lived holder process keeps each host's mount namespace; every later
command enters it through the holder's pid. Everything is named with the
prefix nodos-, so that a run that was killed outright can be cleaned up by
the next one by those names alone."""

import ctypes
import os
import select
import signal
import subprocess
import time
from pathlib import Path

from procesos import muere_con_el_padre as muere_con_senal

PREFIJO = "nodos-"
RED = PREFIJO + "red"  # the bridge's namespace, where nginx and the clients are
ANFITRIONES = tuple(PREFIJO + "h%d" % i for i in (1, 2, 3))
RANGO = "198.51.100."  # TEST-NET-2: nobody's server
PUENTE = RANGO + "1"
DIRECCIONES = {h: RANGO + "1%d" % i for i, h in enumerate(ANFITRIONES, 1)}
PROPIO = Path("/run/nodos")  # each host's tmpfs, inside its mount namespace
# Each host's brick lies on a file system of its own, a small tmpfs that a
# test can fill.
DISCO = PROPIO / "disco"
TAMANO_DISCO = "64m"
DATOS = Path("/var/lib/formularios-cgi")  # the package's data directory
USUARIO = "www-data"

ORDEN = 60      # seconds any one command may take
PREPARA = 60    # seconds a holder may take to lay out its host
PARADA = 10     # seconds processes may take to go once killed
_CLONE_NEWNET = 0x40000000

# The holder's script: the host's tmpfs, the copies and binds over the
# system's paths, the package unpacked and its lighttpd module enabled the
# way its README tells, then a line to say it is ready and a long sleep
# that keeps the namespace. $1 is the package's .deb.
GUARDIAN = r"""
set -eu
mount -t tmpfs -o mode=0755 nodos /run
p=%(propio)s
mkdir -p $p/varlib/formularios-cgi $p/glusterlog $p/disco $p/lighttpd-log \
    $p/lighttpd-cache/uploads $p/lighttpd-cache/compress
mount -t tmpfs -o size=%(tamano)s,mode=0755 nodos-disco $p/disco
cp -a /var/lib/glusterd $p/varlib/glusterd
cp -a /etc/lighttpd $p/lighttpd-etc
dpkg-deb -x "$1" $p/paquete
cp $p/paquete/etc/lighttpd/conf-available/*.conf $p/lighttpd-etc/conf-available/
chown -R %(usuario)s:%(usuario)s $p/lighttpd-log $p/lighttpd-cache
mount --bind $p/varlib /var/lib
mount --bind $p/glusterlog /var/log/glusterfs
mount --bind $p/lighttpd-etc /etc/lighttpd
mount --bind $p/lighttpd-log /var/log/lighttpd
mount --bind $p/lighttpd-cache /var/cache/lighttpd
mount --bind $p/paquete/usr/lib/cgi-bin /usr/lib/cgi-bin
lighty-enable-mod formularios-cgi >/dev/null
echo listo
exec sleep 3600
""" % {"propio": PROPIO, "usuario": USUARIO, "tamano": TAMANO_DISCO}


def orden(*args, entrada=None, espera=ORDEN, comprueba=True):
    """Runs a command, bounded in time; a failure raises with its output."""
    r = subprocess.run([str(a) for a in args], input=entrada, capture_output=True, text=True,
                       timeout=espera, stdin=None if entrada is not None else subprocess.DEVNULL)
    if comprueba and r.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (
            " ".join(map(str, args)), r.returncode, r.stdout[-4000:], r.stderr[-4000:]))
    return r


def muere_con_el_padre():
    # Should the test be killed outright, the kernel stops the process too,
    # glusterd and its bricks included, whatever they do with SIGTERM.
    muere_con_senal(signal.SIGKILL)


def propios():
    """The namespaces of this test that exist now, left by this run or an
    earlier one."""
    salida = orden("ip", "netns", "list").stdout
    return [linea.split()[0] for linea in salida.splitlines()
            if linea.split() and linea.split()[0].startswith(PREFIJO)]


def procesos(nombres):
    """The processes in the network namespaces named, by name: one pass over
    /proc, a stat of each process's namespace link, no command per process."""
    inodos = {}
    for n in nombres:
        try:
            st = os.stat("/run/netns/" + n)
            inodos[(st.st_dev, st.st_ino)] = n
        except FileNotFoundError:
            pass
    hallados = {n: [] for n in nombres}
    for entrada in os.listdir("/proc"):
        if not entrada.isdigit() or int(entrada) == os.getpid():
            continue
        try:
            st = os.stat("/proc/%s/ns/net" % entrada)
        except OSError:
            continue  # gone meanwhile, or a kernel thread
        n = inodos.get((st.st_dev, st.st_ino))
        if n is not None:
            hallados[n].append(int(entrada))
    return hallados


def nombre_de(pid):
    try:
        return Path("/proc/%d/comm" % pid).read_text().strip()
    except OSError:
        return None


def vive(pid):
    """Whether pid is a process that has not yet ended (a zombie has)."""
    try:
        estado = Path("/proc/%d/stat" % pid).read_text()
    except OSError:
        return False
    return estado.rsplit(")", 1)[1].split()[0] != "Z"


def mata(pids):
    """SIGKILLs the processes given and waits, bounded, until they are gone."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    limite = time.monotonic() + PARADA
    while time.monotonic() < limite and any(vive(p) for p in pids):
        time.sleep(0.05)


def desmonta_datos(pid):
    """Detaches the volume's mount in the mount namespace of pid, so that no
    process is left waiting on it once its client is killed."""
    orden("nsenter", "-t", pid, "-m", "umount", "-l", DATOS, espera=15, comprueba=False)


def retira(nombres):
    """Takes down the namespaces named and everything in them: the data
    mounts detached, every process in them killed, the namespaces deleted.
    A mount namespace goes with its last process, and with it the tmpfs."""
    presentes = procesos(nombres)
    for n in nombres:
        # Any process in a host's namespace is in its mount namespace too.
        if n in ANFITRIONES and presentes.get(n):
            desmonta_datos(presentes[n][0])
    mata([p for pids in presentes.values() for p in pids])
    for n in nombres:
        orden("ip", "netns", "del", n, comprueba=False)


class Anfitrion:
    """One host: its network namespace with one end of a veth pair to the
    bridge, and its holder."""

    def __init__(self, nombre, paquete):
        self.nombre = nombre
        self.direccion = DIRECCIONES[nombre]
        self.paquete = paquete
        self.guardian = None

    @property
    def extremo(self):
        """The bridge's end of the host's veth pair, in the bridge's namespace."""
        return "v" + self.nombre[len(PREFIJO):]

    def crea(self):
        orden("ip", "netns", "add", self.nombre)
        extremo = self.extremo
        orden("ip", "-n", RED, "link", "add", extremo, "type", "veth",
              "peer", "name", "eth0", "netns", self.nombre)
        orden("ip", "-n", RED, "link", "set", extremo, "master", "br0", "up")
        orden("ip", "-n", self.nombre, "address", "add", self.direccion + "/24", "dev", "eth0")
        for enlace in ("lo", "eth0"):
            orden("ip", "-n", self.nombre, "link", "set", enlace, "up")
        # From the main thread: the holder dies with the thread that made it.
        self.guardian = subprocess.Popen(
            ["ip", "netns", "exec", self.nombre, "sh", "-c", GUARDIAN, "sh", str(self.paquete)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            preexec_fn=muere_con_el_padre)
        listos, _, _ = select.select([self.guardian.stdout], [], [], PREPARA)
        linea = self.guardian.stdout.readline() if listos else b""
        if linea.strip() != b"listo":
            self.guardian.kill()
            raise RuntimeError("%s was not laid out:\n%s" % (
                self.nombre, self.guardian.stderr.read().decode(errors="replace")[-4000:]))

    def recoge(self):
        """Reaps the holder once retira has killed it."""
        if self.guardian is not None:
            self.guardian.kill()
            self.guardian.communicate(timeout=PARADA)

    @property
    def pid(self):
        return self.guardian.pid

    def en(self, *args, **opciones):
        """Runs a command in this host (its mount and network namespaces)."""
        return orden("nsenter", "-t", self.pid, "-m", "-n", *args, **opciones)

    def lanza(self, args, salida, **opciones):
        """Starts a long-running command in this host, in a session of its own."""
        return subprocess.Popen(["nsenter", "-t", str(self.pid), "-m", "-n", *args],
                                stdout=salida, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=muere_con_el_padre,
                                **opciones)

    def ruta(self, dentro):
        """A path of this host's mount namespace, as the test reaches it."""
        return Path("/proc/%d/root" % self.pid) / Path(dentro).relative_to("/")


class Lento:
    """A slow link to one host, every frame delayed by retardo milliseconds
    each way (this kernel has no netem): the bridge's end of the host's veth
    moved from the bridge to a bridge of its own, which a vde_switch hub and
    a wirefilter join to the first through a tap on each, all in the
    bridge's namespace. The host itself, its address and its connections
    stay as they are. In the directory dir: the switch's sockets and the
    two processes' pid files."""

    PUENTE = "br-lento"
    TAPS = {"tl-a": PUENTE, "tl-b": "br0"}

    def __init__(self, anfitrion, dir, retardo):
        self.anfitrion = anfitrion
        self.dir = Path(dir)
        self.retardo = retardo

    def _ip(self, *args, comprueba=True):
        return orden("ip", "-n", RED, *args, comprueba=comprueba)

    def pon(self):
        self.dir.mkdir(mode=0o700)
        self._ip("link", "add", self.PUENTE, "type", "bridge")
        self._ip("link", "set", self.PUENTE, "up")
        for tap, puente in self.TAPS.items():
            self._ip("tuntap", "add", tap, "mode", "tap")
            self._ip("link", "set", tap, "master", puente, "up")
        en_red = ["nsenter", "--net=/run/netns/" + RED]
        conmutador = self.dir / "conmutador"
        orden(*en_red, "vde_switch", "--daemon", "--hub", "-s", conmutador, "-t", "tl-a",
              "-p", self.dir / "conmutador.pid")
        orden(*en_red, "wirefilter", "-v", "%s:tap://tl-b" % conmutador, "-d", self.retardo,
              "--daemon", "--pidfile", self.dir / "filtro.pid")
        self._ip("link", "set", self.anfitrion.extremo, "master", self.PUENTE)

    def quita(self):
        """Puts the veth back on the bridge and removes the rest."""
        self._ip("link", "set", self.anfitrion.extremo, "master", "br0")
        pids = []
        for nombre in ("filtro.pid", "conmutador.pid"):
            try:
                pids.append(int((self.dir / nombre).read_text()))
            except (OSError, ValueError):
                pass
        mata(pids)
        for enlace in (*self.TAPS, self.PUENTE):
            self._ip("link", "del", enlace, comprueba=False)


def crea_puente():
    orden("ip", "netns", "add", RED)
    orden("ip", "-n", RED, "link", "add", "br0", "type", "bridge")
    orden("ip", "-n", RED, "address", "add", PUENTE + "/24", "dev", "br0")
    for enlace in ("lo", "br0"):
        orden("ip", "-n", RED, "link", "set", enlace, "up")


class EnRed:
    """Moves this thread into the bridge's network namespace, and so every
    thread it starts: the clients reach nginx and the hosts there and
    nowhere else. Back to where it was on leaving."""

    def __init__(self, nombre):
        self.nombre = nombre
        self.origen = None

    def _entra(self, fd):
        if ctypes.CDLL(None, use_errno=True).setns(fd, _CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns(%s)" % self.nombre)

    def __enter__(self):
        self.origen = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
        destino = os.open("/run/netns/" + self.nombre, os.O_RDONLY)
        try:
            self._entra(destino)
        finally:
            os.close(destino)
        return self

    def __exit__(self, *_):
        self._entra(self.origen)
        os.close(self.origen)
