"""The replicated volume: a glusterd in each host, the three peers, a
replica-3 volume of one brick per host, mounted with the FUSE client on
each host at the data directory; and the faults and repairs the test puts
it through (a brick killed and restarted, the heal)."""

import errno
import os
import re
import time
import xml.etree.ElementTree as ET
from pathlib import Path

from red import DATOS, DISCO, USUARIO, nombre_de, procesos, vive

VOLUMEN = "gv"
BRICK = DISCO / "brick"
# network.ping-timeout, seconds: how long a client waits for a brick that
# stopped answering. A store in flight as a host is cut off waits about that
# long and a little more, and longer in a partition that leaves two hosts
# unable to reach each other (deploy/README.md has the figures); this value
# keeps both within the tests' bound on a healthy host's store with room for
# a loaded machine, and is still long enough for a brick that a burst keeps
# busy to answer its pings.
PING = 4
ARRANQUE = 60     # seconds glusterd and the peers may take to be ready
INTENTO = 10      # seconds a brick started again may take to show online
CURACION = 180    # seconds a heal may take to leave no entry pending
# What a reader needs to see whole records: the kernel asks the client for
# every name and every file's attributes instead of trusting them for a
# second (the mount options), and the client does not answer from a cache of
# its own either (the volume's md-cache off). With the kernel's second, a
# reader that opened a data file just replaced got the new record padded
# with NUL bytes to the old record's length.
MONTAJE = "entry-timeout=0,attribute-timeout=0"
# A brick keeps the locks of a client until it sees the client gone: the
# client of a host cut off in the middle of its stores kept their locks on
# the other bricks until TCP's own timeouts, well past any bound on a
# store, and the healthy hosts' stores waited for them. Keepalive probes
# from the brick after 1 s of silence, a second apart, and a user timeout
# of 4 s make the brick see it within a few seconds; a live host's kernel
# answers the probes however loaded the host is.
DESPEDIDA = {"server.keepalive-time": "1", "server.keepalive-interval": "1",
             "server.keepalive-count": "3", "server.tcp-user-timeout": "4"}
# A store under way on a host as it is cut off may rename on that host's
# brick alone; once the cut is lifted, that brick's data file has another
# id than the other two's, which no heal mends by itself. With a majority
# the heal takes the two bricks that agree.
MAYORIA = {"cluster.favorite-child-policy": "majority"}
AJUSTES = {"network.ping-timeout": str(PING), "performance.stat-prefetch": "off", **DESPEDIDA,
           **MAYORIA}


def gluster(anfitrion, *args, espera=120, comprueba=True):
    return anfitrion.en("gluster", "--mode=script", *args, espera=espera, comprueba=comprueba)


def espera(condicion, limite, que):
    """Polls condicion until it holds, for at most limite seconds; returns
    how long that took."""
    inicio = time.monotonic()
    while not condicion():
        if time.monotonic() - inicio > limite:
            raise AssertionError("%s: not within %d s" % (que, limite))
        time.sleep(0.5)
    return time.monotonic() - inicio


def _conectados(anfitrion):
    r = gluster(anfitrion, "pool", "list", comprueba=False, espera=30)
    return r.returncode == 0 and r.stdout.count("Connected") == 3


def crea(anfitriones):
    """Starts the glusterds, joins them, makes, tunes and starts the volume
    and mounts it on every host; returns the seconds the volume took."""
    inicio = time.monotonic()
    primero = anfitriones[0]
    for a in anfitriones:
        a.en("glusterd")
    for a in anfitriones:
        espera(lambda: gluster(a, "pool", "list", comprueba=False, espera=30).returncode == 0,
               ARRANQUE, "glusterd on " + a.nombre)
    for a in anfitriones[1:]:
        gluster(primero, "peer", "probe", a.direccion)
    espera(lambda: _conectados(primero), ARRANQUE, "three peers connected")
    bricks = ["%s:%s" % (a.direccion, BRICK) for a in anfitriones]
    # force: the bricks are plain directories.
    gluster(primero, "volume", "create", VOLUMEN, "replica", "3", *bricks, "force")
    for clave, valor in AJUSTES.items():
        gluster(primero, "volume", "set", VOLUMEN, clave, valor)
    gluster(primero, "volume", "start", VOLUMEN)
    for a in anfitriones:
        monta(a)
    # The data directory as the package's postinst leaves it.
    primero.en("chown", "%s:%s" % (USUARIO, USUARIO), DATOS)
    primero.en("chmod", "0750", DATOS)
    return time.monotonic() - inicio


def monta(anfitrion):
    """Mounts the volume at the host's data directory, the host naming
    itself as the server it asks for the volume."""
    anfitrion.en("mount", "-t", "glusterfs", "-o", MONTAJE,
                 "%s:/%s" % (anfitrion.direccion, VOLUMEN), DATOS)


def cliente(anfitrion):
    """The pid of the host's FUSE client of the data directory (the
    self-heal daemon is a glusterfs process too, with no mount point)."""
    pids = [p for p in procesos([anfitrion.nombre])[anfitrion.nombre]
            if nombre_de(p) == "glusterfs" and str(DATOS).encode() in linea_de_orden(p)]
    assert len(pids) == 1, "FUSE clients on %s: %r" % (anfitrion.nombre, pids)
    return pids[0]


def linea_de_orden(pid):
    try:
        return Path("/proc/%d/cmdline" % pid).read_bytes().split(b"\0")
    except OSError:
        return []


def bricks(anfitrion):
    """The pids of the host's brick processes that have not ended."""
    return [p for p in procesos([anfitrion.nombre])[anfitrion.nombre]
            if nombre_de(p) == "glusterfsd" and vive(p)]


def brick(anfitrion):
    """The pid of the host's one brick process."""
    pids = bricks(anfitrion)
    assert len(pids) == 1, "brick processes on %s: %r" % (anfitrion.nombre, pids)
    return pids[0]


def en_linea(desde, anfitrion):
    """Whether the volume's status, asked on the host desde, shows
    anfitrion's brick online."""
    r = gluster(desde, "volume", "status", VOLUMEN, "--xml", comprueba=False, espera=30)
    if r.returncode != 0:
        return False
    for nodo in ET.fromstring(r.stdout).iter("node"):
        if (nodo.findtext("hostname"), nodo.findtext("path")) == (anfitrion.direccion, str(BRICK)):
            return nodo.findtext("status") == "1"
    return False


def reinicia_bricks(desde, anfitrion, muerto):
    """Starts again, from the host desde, anfitrion's brick, whose process
    muerto was killed, as the deploying guide tells an administrator: once
    the killed process is gone from /proc, "start force", and that again
    while the volume's status does not show the brick online within
    INTENTO seconds and no brick process runs there (a second start while
    the first brick is still coming up would start two). glusterd takes a
    killed brick that is not yet reaped (here the first process reaps
    orphans only every second or two) for a running one, and then starts
    none. Returns the seconds it all took."""
    inicio = time.monotonic()
    limite = inicio + ARRANQUE
    while Path("/proc/%d" % muerto).exists() and time.monotonic() < limite:
        time.sleep(0.1)

    def arrancado():
        if not bricks(anfitrion):
            gluster(desde, "volume", "start", VOLUMEN, "force")
        hasta = time.monotonic() + INTENTO
        while time.monotonic() < hasta:
            if en_linea(desde, anfitrion):
                return True
            time.sleep(0.5)
        return False

    espera(arrancado, ARRANQUE, "the brick on %s online again" % anfitrion.nombre)
    return time.monotonic() - inicio


def retira_sin_id(anfitrion, propios):
    """Removes from the host's brick the files that its brick process,
    killed in the middle of their create, left without a GlusterFS id (no
    trusted.gfid), among the names that the function propios picks out of
    a list: the self-heal cannot remove such a file from the brick
    ("expunging file" again and again in glustershd.log), and the heal of
    the directory never ends. Returns the names removed."""
    raiz = anfitrion.ruta(BRICK)
    quitados = []
    for nombre in propios(p.name for p in raiz.iterdir()):
        ruta = raiz / nombre
        try:
            os.getxattr(ruta, "trusted.gfid", follow_symlinks=False)
        except OSError as e:
            if e.errno == errno.ENODATA and ruta.is_file() and not ruta.is_symlink():
                ruta.unlink()
                quitados.append(nombre)
    return quitados


def pendientes(anfitrion):
    """The entries each brick has left to heal, or None for a brick that is
    not connected."""
    salida = gluster(anfitrion, "volume", "heal", VOLUMEN, "info", espera=60).stdout
    return [int(n) if n.isdigit() else None
            for n in re.findall(r"^Number of entries: (\S+)", salida, re.M)]


def cura(anfitrion, *modo):
    """Starts a heal of the volume (modo "full": of every file, not only of
    those the bricks noted as pending) and waits until no brick has anything
    left to heal; returns the seconds that took. Just after a partition the
    command fails until every self-heal daemon is back in touch, so it is
    tried again meanwhile."""
    inicio = time.monotonic()

    espera(lambda: gluster(anfitrion, "volume", "heal", VOLUMEN, *modo,
                           comprueba=False).returncode == 0,
           CURACION, "a heal of %s started" % VOLUMEN)
    espera(lambda: pendientes(anfitrion) == [0, 0, 0], CURACION, "heal of " + VOLUMEN)
    return time.monotonic() - inicio
