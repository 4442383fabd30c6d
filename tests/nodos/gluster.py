"""The replicated volume: a glusterd in each host, the three peers, a
replica-3 volume of one brick per host, mounted with the FUSE client on
each host at the data directory; and the faults and repairs the test puts
it through (a brick killed and restarted, the heal)."""

import re
import time

from red import DATOS, PROPIO, USUARIO, nombre_de, procesos

VOLUMEN = "gv"
BRICK = PROPIO / "brick"
PING = 5          # network.ping-timeout, seconds
ARRANQUE = 60     # seconds glusterd and the peers may take to be ready
CURACION = 180    # seconds a heal may take to leave no entry pending
# What a reader needs to see whole records: the kernel asks the client for
# every name and every file's attributes instead of trusting them for a
# second (the mount options), and the client does not answer from a cache of
# its own either (the volume's md-cache off). With the kernel's second, a
# reader that opened a data file just replaced got the new record padded
# with NUL bytes to the old record's length.
MONTAJE = "entry-timeout=0,attribute-timeout=0"
AJUSTES = {"network.ping-timeout": str(PING), "performance.stat-prefetch": "off"}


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
        a.en("mount", "-t", "glusterfs", "-o", MONTAJE, "%s:/%s" % (a.direccion, VOLUMEN), DATOS)
    # The data directory as the package's postinst leaves it.
    primero.en("chown", "%s:%s" % (USUARIO, USUARIO), DATOS)
    primero.en("chmod", "0750", DATOS)
    return time.monotonic() - inicio


def bricks(anfitrion):
    """The pids of the host's brick processes."""
    return [p for p in procesos([anfitrion.nombre])[anfitrion.nombre]
            if nombre_de(p) == "glusterfsd"]


def brick(anfitrion):
    """The pid of the host's one brick process."""
    pids = bricks(anfitrion)
    assert len(pids) == 1, "brick processes on %s: %r" % (anfitrion.nombre, pids)
    return pids[0]


def reinicia_bricks(desde, anfitrion, muerto):
    """Starts again any brick that is down, as an administrator does, from
    the host desde, and waits until anfitrion's brick, whose process muerto
    was killed, runs again (glusterd starts it after the command returns);
    returns the seconds that took."""
    inicio = time.monotonic()
    gluster(desde, "volume", "start", VOLUMEN, "force")
    espera(lambda: bricks(anfitrion) not in ([], [muerto]), ARRANQUE,
           "the brick on %s started again" % anfitrion.nombre)
    return time.monotonic() - inicio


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
