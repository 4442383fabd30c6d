"""Three hosts behind one nginx, their data directory one replica-3
GlusterFS volume: what a user who outgrows one machine runs. The tests run
in this order on the one set of hosts, each printing its figures (-rA):

- a burst of concurrent POSTs to the three stores through nginx, readers on
  every host reading the data files meanwhile: every answer whole, no read
  torn or empty, every final file an acknowledged record, the same on the
  three bricks;
- the same with one brick killed and started again in the middle;
- one host cut off from the other two for a while: its stores fail with the
  storage error and say why in its log, the others' stall no longer than
  PLAZO_SANO, and once the cut is lifted and the volume
  healed, the bricks agree, no acknowledged record is lost and no temporary
  file is left;
- one store's time on the volume beside its time on a tmpfs."""

import base64
import fnmatch
import json
import math
import statistics
import subprocess
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

import gluster
from cliente import pide
from paginas import ALMACENES
from red import DATOS, DIRECCIONES, PUENTE, USUARIO, mata
from servicio import PUERTO
from e2e.test_concurrencia import CASOS

POR_PROGRAMA = 500       # concurrent POSTs to each store program in a burst
LIMITE = 300             # seconds a burst may take
ESPERA = 150             # seconds one request may take
SEMILLA = 9000           # the bodies' numbers of the records stored before the bursts
AQUI = Path(__file__).resolve().parent
LECTOR = AQUI / "lector.py"
MIDE = AQUI / "mide.py"
LECTURAS = 400_000       # at most this many reads per reader
CORTE = 30               # seconds a host stays cut off
PAUSA = 0.2              # seconds between the stores sent to one host while it is cut off
PARA_CADA = 200          # at most this many stores to one side while it is cut off
EN_VUELO = 20            # concurrent stores to each program on a host as it is cut off
PLAZO_SANO = 10          # seconds a store on a healthy host may wait, whatever fails elsewhere
CARRERAS = 5             # runs of a store per round in the cost test
RONDAS = 3               # rounds on the volume and on the tmpfs, taken in turn
ARCHIVOS = [c[0].archivo for c in CASOS]
LINEA_SANO = "longest store on a healthy host: %.2f s"

# On this volume a store's new content is a named file of its own,
# ".formularios-" and 16 random characters of [0-9a-z], which is renamed over
# the data file. A store that fails before then leaves it, and a later store
# removes it once it is old (reemplazo.cpp). The administrator's
# step that removes them at once, while no store runs, is in the deploying
# guide, as this command:
PATRON_TEMPORAL = ".formularios-" + "?" * 16
RETIRA_TEMPORALES = ["find", str(DATOS), "-maxdepth", "1", "-type", "f",
                     "-name", PATRON_TEMPORAL, "-delete"]


def temporales(nombres):
    """The names among nombres that are a store's temporary files."""
    return sorted(n for n in nombres if fnmatch.fnmatchcase(n, PATRON_TEMPORAL))


@dataclass
class Envio:
    """One store sent: to which program and host, its body, when it went
    and came back, and the answer."""
    caso: tuple
    cuerpo: bytes
    destino: str
    inicio: float = 0.0
    fin: float = 0.0
    respuesta: object = None
    error: str = None  # what the client raised, when no answer came

    @property
    def almacen(self):
        return self.caso[0]

    @property
    def registro(self):
        return self.caso[2](self.cuerpo)

    def manda(self):
        self.inicio = time.monotonic()
        try:
            self.respuesta = pide(PUERTO, "/cgi-bin/" + self.almacen.nombre, "POST", self.cuerpo,
                                  espera=ESPERA, anfitrion=self.destino)
        except OSError as e:
            self.error = repr(e)
        self.fin = time.monotonic()

    def dice(self, parrafo):
        """Whether the answer is the whole page of that paragraph, with its
        status."""
        r = self.respuesta
        return r is not None and (r.estado, r.cortada, r.cuerpo) == (
            self.almacen.estado(parrafo), False, self.almacen.pagina(parrafo))

    def resumen(self):
        if self.respuesta is None:
            return (self.almacen.nombre, self.error)
        r = self.respuesta
        return (self.almacen.nombre, r.estado, r.cortada, r.cuerpo[-80:])

    @property
    def guardado(self):
        return self.dice(self.almacen.exito)

    @property
    def segundos(self):
        return self.fin - self.inicio


class Lector:
    """A reader of the data files on one host (lector.py), for as long as a
    burst lasts."""

    def __init__(self, anfitrion):
        self.anfitrion = anfitrion
        self.proceso = subprocess.Popen(
            ["nsenter", "-t", str(anfitrion.pid), "-m", "/usr/bin/python3", str(LECTOR), str(DATOS),
             str(LIMITE), str(LECTURAS), *ARCHIVOS],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def termina(self):
        salida, errores = self.proceso.communicate(b"", timeout=60)
        assert self.proceso.returncode == 0, errores.decode(errors="replace")[-2000:]
        cuentas = json.loads(salida)
        for c in cuentas.values():
            c["vistos"] = {base64.b64decode(v) for v in c["vistos"]}
        return cuentas


def brick_de(anfitrion, nombre):
    return anfitrion.ruta(gluster.BRICK / nombre)


def en_bricks(grupo, nombre):
    """The data file as each host's brick holds it (None where it has none)."""
    return [p.read_bytes() if p.exists() else None
            for p in (brick_de(a, nombre) for a in grupo.anfitriones)]


def contenidos(grupo):
    """Each data file as the first host's brick holds it, by name."""
    return {n: en_bricks(grupo, n)[0] for n in ARCHIVOS}


def finales_posibles(envios):
    """The records that may be a data file's content once these stores are
    over: each acknowledged store's that no other acknowledged store began
    after it had ended (the last to finish wins; overlapping ones are all
    candidates). A store acknowledged and then overwritten by an earlier one
    would be a lost record. A store that got no answer may still have ended
    at any moment, the last of all: its record is a candidate too."""
    hechos = [e for e in envios if e.guardado]
    sin_respuesta = [e for e in envios if e.respuesta is None]
    return ({e.registro for e in hechos if not any(o.inicio > e.fin for o in hechos)}
            | {e.registro for e in sin_respuesta})


def comprueba_bricks(grupo, envios, antes=None):
    """Every data file the same on the three bricks, and a record that may
    be the last: of these stores, or, for a file none of them stored, its
    content before them, antes (by name); returns those contents."""
    finales = {}
    for caso in CASOS:
        nombre = caso[0].archivo
        copias = en_bricks(grupo, nombre)
        assert copias[0] is not None and copias.count(copias[0]) == 3, (nombre, copias)
        posibles = finales_posibles([e for e in envios if e.caso is caso])
        if not posibles and antes is not None:
            posibles = {antes[nombre]}
        assert copias[0] in posibles, "%s holds %r, no record that may be the last" % (
            nombre, copias[0][:80])
        finales[nombre] = copias[0]
    return finales


def temporales_en(grupo):
    """The temporary files each brick holds, by host."""
    return {a.nombre: temporales(p.name for p in a.ruta(gluster.BRICK).iterdir())
            for a in grupo.anfitriones}


def listado(anfitrion):
    """The data directory's entries as the host's mount shows them, or None
    while it cannot list them."""
    r = anfitrion.en("ls", "-A", DATOS, comprueba=False)
    return r.stdout.split() if r.returncode == 0 else None


def siembra(grupo):
    """One record in each data file, through nginx, so that the files exist
    before a burst's readers start; returns the stores."""
    envios = [Envio(c, c[1](SEMILLA), PUENTE) for c in CASOS]
    for e in envios:
        e.manda()
        assert e.guardado, e.resumen()
    return envios


def rafaga(grupo, desde, durante=None):
    """POR_PROGRAMA concurrent POSTs to each store program through nginx,
    all let go at once, with a reader on every host; durante, if given, runs
    meanwhile with the list of stores. Returns the stores, what the readers
    counted, by host, and the seconds the burst took."""
    envios = [Envio(c, c[1](i), PUENTE) for c in CASOS for i in range(desde, desde + POR_PROGRAMA)]
    salida = threading.Barrier(len(envios) + 1)

    def envia(e):
        salida.wait(LIMITE)
        e.manda()

    lectores = [Lector(a) for a in grupo.anfitriones]
    hilos = [threading.Thread(target=envia, args=(e,), daemon=True) for e in envios]
    try:
        for h in hilos:
            h.start()
        salida.wait(LIMITE)
        inicio = time.monotonic()
        if durante is not None:
            durante(envios)
        limite = inicio + LIMITE
        for h in hilos:
            h.join(max(0, limite - time.monotonic()))
        segundos = time.monotonic() - inicio
    finally:
        cuentas = {lec.anfitrion.nombre: lec.termina() for lec in lectores}
    assert not any(h.is_alive() for h in hilos), "requests still running after %d s" % LIMITE
    return envios, cuentas, segundos


def comprueba_rafaga(grupo, envios, cuentas, antes, pasajeros=()):
    """Every answer the whole "stored" page; every content any reader saw a
    whole record of the burst, or the one before it; no read empty or
    failed but for a missing file or a stale handle, which a reader
    retries, or an error named in pasajeros (errno names) that the burst's
    fault makes for a moment. Prints the readers' figures."""
    malas = [e.resumen() for e in envios if not e.guardado]
    assert not malas, "%d of %d answers not the stored page, such as %r" % (
        len(malas), len(envios), malas[:3])
    validos = {c[0].archivo: {e.registro for e in envios if e.caso is c} | {antes[c[0].archivo]}
               for c in CASOS}
    for host, porarchivo in cuentas.items():
        for nombre, c in porarchivo.items():
            extranos = c["vistos"] - validos[nombre]
            assert not extranos, "%s on %s: %d contents that are no whole record: %s" % (
                nombre, host, len(extranos), "; ".join(
                    "%d bytes %r" % (len(x), x[:400]) for x in sorted(extranos)[:3]))
            otros = {k: n for k, n in c["otros"].items() if k not in pasajeros}
            assert (c["vacias"], otros) == (0, {}), (host, nombre, c["vacias"], c["otros"])
            assert c["lecturas"] > 0, (host, nombre)
        print("readers on %s: %s" % (host, "; ".join(
            "%s %d reads, %d ENOENT, %d ESTALE, others %s, %d distinct contents, none torn or "
            "empty" % (n, c["lecturas"], c["enoent"], c["estale"], c["otros"] or "none",
                       len(c["vistos"]))
            for n, c in porarchivo.items())))


def test_rafaga(grupo):
    antes = {e.almacen.archivo: e.registro for e in siembra(grupo)}
    atendidas = grupo.reparto.atendidas()
    envios, cuentas, segundos = rafaga(grupo, 0)
    comprueba_rafaga(grupo, envios, cuentas, antes)
    finales = comprueba_bricks(grupo, envios)
    # nginx logs a request once its answer is out: the last lines may come
    # a moment after the answers.
    limite = time.monotonic() + 10
    while (sum(grupo.reparto.atendidas().values()) - sum(atendidas.values()) < len(envios)
           and time.monotonic() < limite):
        time.sleep(0.1)
    ahora = grupo.reparto.atendidas()
    por_host = {h: ahora.get(h, 0) - atendidas.get(h, 0) for h in DIRECCIONES.values()}
    assert min(por_host.values()) >= len(envios) // 6, por_host
    assert temporales_en(grupo) == {a.nombre: [] for a in grupo.anfitriones}
    print("%d concurrent POSTs (%d to each store) through nginx in %.1f s, answered by host %s: "
          "every answer the whole stored page; each final file an acknowledged record, the same "
          "on the three bricks (%s bytes); no temporary file left"
          % (len(envios), POR_PROGRAMA, segundos, por_host,
             ", ".join(str(len(f)) for f in finales.values())))


def test_brick_caido(grupo):
    """One host's brick process killed once a tenth of the burst is
    answered, started again as an administrator would once a quarter is:
    not one store fails, and the heal brings the killed brick level. (From
    half, the rest of the burst was now and then answered before the brick
    was back, and the case could not see a brick come back under load.)"""
    antes = contenidos(grupo)
    victima = grupo.anfitriones[1]
    momentos = {}

    def contestadas(envios):
        return sum(e.fin > 0 for e in envios)

    def tumba_y_levanta(envios):
        limite = time.monotonic() + LIMITE
        while contestadas(envios) < len(envios) // 10 and time.monotonic() < limite:
            time.sleep(0.01)
        pid = gluster.brick(victima)
        mata([pid])
        momentos["killed"] = contestadas(envios)
        while contestadas(envios) < len(envios) // 4 and time.monotonic() < limite:
            time.sleep(0.01)
        momentos["seconds"] = gluster.reinicia_bricks(grupo.anfitriones[0], victima, pid)
        momentos["started"] = contestadas(envios)

    envios, cuentas, segundos = rafaga(grupo, POR_PROGRAMA, tumba_y_levanta)
    # For a moment after the killed brick is back, before the heal, its
    # copies of the data files carry the ids of records since replaced, and
    # a read may fail with EIO ("Gfid mismatch detected" in the client's
    # log); never an old record.
    comprueba_rafaga(grupo, envios, cuentas, antes, pasajeros=("EIO",))
    assert momentos["killed"] < momentos["started"] < len(envios), momentos
    # As the guide says: a store's new content whose create the kill cut
    # short has no id on the killed brick, and only its removal there lets
    # the heal end.
    sin_id = gluster.retira_sin_id(victima, temporales)
    curacion = gluster.cura(grupo.anfitriones[0])
    comprueba_bricks(grupo, envios)
    assert temporales_en(grupo) == {a.nombre: [] for a in grupo.anfitriones}
    print("%d concurrent POSTs in %.1f s, the brick on %s killed after %d answers and online "
          "again after %d (in %.1f s): every answer the stored page; %d files without an id "
          "removed from its brick; healed in %.1f s, the bricks the same"
          % (len(envios), segundos, victima.nombre, momentos["killed"], momentos["started"],
             momentos["seconds"], len(sin_id), curacion))


# The cut: an nftables table in the host's own namespace that drops what it
# exchanges with the other two hosts (glusterd, the bricks, the clients),
# and nothing else.
CORTA = """table inet nodos_corte {
    chain entrada { type filter hook input priority 0; policy accept; ip saddr { %s } drop; }
    chain salida { type filter hook output priority 0; policy accept; ip daddr { %s } drop; }
}
"""


def serie(envios, destinos, numeros):
    """Stores sent one at a time, in turn to each store program and each of
    destinos, until the cut is over."""
    limite = time.monotonic() + CORTE
    for k, i in enumerate(numeros):
        if time.monotonic() >= limite or k >= PARA_CADA:
            break
        caso = CASOS[k % len(CASOS)]
        e = Envio(caso, caso[1](i), destinos[k % len(destinos)])
        e.manda()
        envios.append(e)
        time.sleep(PAUSA)


def lineas_de_fallo(servidor, almacen):
    """How many lines the host's error log holds from this store program
    failing to store its data file."""
    return servidor.registro().count("%s: %s/%s: " % (almacen.nombre, DATOS, almacen.archivo))


@dataclass
class Corte:
    """The stores of the cut: those under way on the cut-off host as it
    came, those sent to it afterwards, and those sent to the other two."""
    en_vuelo: list
    del_cortado: list
    de_sanos: list

    @property
    def todos(self):
        return self.en_vuelo + self.del_cortado + self.de_sanos


def corta(cortado, sanos):
    """Cuts the host off from the others for CORTE seconds, with stores
    under way on it as the cut comes and stores to every host meanwhile,
    and lifts the cut, whatever happens."""
    c = Corte([Envio(caso, caso[1](i), cortado.direccion)
               for caso in CASOS for i in range(4000, 4000 + EN_VUELO)], [], [])
    salida = threading.Barrier(len(c.en_vuelo) + 1)

    def vuela(e):
        salida.wait(LIMITE)
        e.manda()

    vuelos = [threading.Thread(target=vuela, args=(e,)) for e in c.en_vuelo]
    series = [threading.Thread(target=serie, args=(c.del_cortado, [cortado.direccion],
                                                   range(1000, 1000 + PARA_CADA))),
              threading.Thread(target=serie, args=(c.de_sanos, [a.direccion for a in sanos],
                                                   range(2000, 2000 + PARA_CADA)))]
    for h in vuelos:
        h.start()
    salida.wait(LIMITE)
    time.sleep(PAUSA)
    otros = ", ".join(a.direccion for a in sanos)
    cortado.en("nft", "-f", "-", entrada=CORTA % (otros, otros))
    try:
        for h in series:
            h.start()
        limite = time.monotonic() + CORTE + 2 * ESPERA
        for h in vuelos + series:
            h.join(max(0, limite - time.monotonic()))
    finally:
        cortado.en("nft", "delete", "table", "inet", "nodos_corte")
    assert not any(h.is_alive() for h in vuelos + series)
    return c


def comprueba_fallos(c, servidor, antes):
    """The cut-off host cannot reach two bricks of three: every store begun
    there after the cut answers the storage error, and those under way as
    it came either that or stored; each failure has its line in the host's
    log. Returns how many of those under way stored, and the reasons the
    log gives."""
    malas = [e.resumen() for e in c.del_cortado if not e.dice(e.almacen.almacenamiento)]
    assert c.del_cortado and not malas, "%d of %d not the storage error page, such as %r" % (
        len(malas), len(c.del_cortado), malas[:3])
    fallidos = [e for e in c.en_vuelo if not e.guardado]
    malas = [e.resumen() for e in fallidos if not e.dice(e.almacen.almacenamiento)]
    assert not malas, "%d under way neither stored nor the storage error, such as %r" % (
        len(malas), malas[:3])
    for almacen in ALMACENES.values():
        fallos = sum(e.almacen is almacen for e in c.del_cortado + fallidos)
        assert lineas_de_fallo(servidor, almacen) - antes[almacen.nombre] >= fallos, (
            almacen.nombre, fallos, servidor.registro()[-3000:])
    razones = sorted({linea.split(": ", 2)[2] for linea in servidor.registro().splitlines()
                      if linea.startswith("guarda") and "%s/" % DATOS in linea})
    return len(c.en_vuelo) - len(fallidos), razones


def retira_dejados(grupo, anfitrion):
    """The failed stores' temporary files, swept by a later store only once
    old, removed by the administrator's steps: a full heal from anfitrion
    first, since a file made on the cut-off host's brick alone is no pending
    heal, then the removal on every host's mount, since only the cut-off
    host's may show such a file. Returns what each brick held before, and
    the seconds the full heal took."""
    dejados = temporales_en(grupo)
    completa = gluster.cura(anfitrion, "full")
    for a in grupo.anfitriones:
        a.en(*RETIRA_TEMPORALES)
    for a in grupo.anfitriones:
        assert temporales(listado(a)) == [], a.nombre
        # Nothing else on the bricks either, but GlusterFS's own.
        assert sorted(p.name for p in a.ruta(gluster.BRICK).iterdir()
                      if not p.name.startswith(".glusterfs")) == sorted(ARCHIVOS), a.nombre
    return dejados, completa


def test_host_aislado(grupo):
    cortado, sanos = grupo.anfitriones[2], grupo.anfitriones[:2]
    servidor = grupo.servidores[2]
    antes = {a.nombre: lineas_de_fallo(servidor, a) for a in ALMACENES.values()}
    # What each data file holds before the cut: what it must still hold if
    # none of the cut's stores to it can have stored (with one store on the
    # healthy hosts left hanging, none may have been acknowledged).
    previos = contenidos(grupo)
    c = corta(cortado, sanos)
    guardados, razones = comprueba_fallos(c, servidor, antes)
    # The other two keep storing, after a stall bounded by the ping-timeout.
    # Now and then one store on a healthy host waits, without an answer,
    # until the cut-off host is back: the healthy bricks hold its rename in
    # their locks translator after granting its entry locks, with no lock
    # left that could stop it (deploy/README.md says so). Such a store is
    # kept apart and the case ends as a known failure once it has checked
    # all the rest, so that every other fault here still fails it. The
    # stores to the healthy hosts go one at a time, so it may be the only
    # one sent.
    colgados = [e for e in c.de_sanos if e.respuesta is None and "timed out" in (e.error or "")]
    malas = [e.resumen() for e in c.de_sanos if not e.guardado and e not in colgados]
    assert c.de_sanos and not malas, malas[:3]
    esperas = sorted(e.segundos for e in c.de_sanos if e not in colgados) or [math.nan]
    print(LINEA_SANO % esperas[-1])
    assert math.isnan(esperas[-1]) or esperas[-1] <= PLAZO_SANO, esperas[-5:]

    # Once the cut is lifted and the cut-off host's client is back on all
    # three bricks, the heal leaves them alike, holding a record that may be
    # the last acknowledged one, and the cut-off host's mount answers again.
    vuelta = gluster.espera(lambda: None not in gluster.pendientes(sanos[0]), 120,
                            "the bricks connected again")
    curacion = gluster.cura(sanos[0])
    comprueba_bricks(grupo, c.todos, previos)
    montado = gluster.espera(lambda: listado(cortado) is not None, 120,
                             "the data directory listed on " + cortado.nombre)
    dejados, completa = retira_dejados(grupo, sanos[0])

    # And every host stores again; a brick the cut-off host's client is not
    # yet back on catches up with the next heal.
    despues = [Envio(caso, caso[1](3000 + k), a.direccion)
               for k, (a, caso) in enumerate((a, caso) for a in grupo.anfitriones
                                             for caso in CASOS)]
    for e in despues:
        e.manda()
    assert [e.resumen() for e in despues if not e.guardado] == []
    gluster.cura(sanos[0])
    comprueba_bricks(grupo, despues)
    print("%s cut off for %d s: of %d stores under way as it came, %d stored and the rest "
          "the storage error page; its %d stores after each the storage error page, every "
          "failure with its line in its lighttpd log (%s); the other hosts' %d stores all "
          "stored, the longest %.1f s (ping-timeout %d s), median %.2f s; after the cut the "
          "bricks connected again in %.1f s and healed in %.1f s, alike, and %s listed its "
          "data directory after %.1f s more; temporary files left by host %s, none after a "
          "full heal (%.1f s) and the removal; every host stores again"
          % (cortado.nombre, CORTE, len(c.en_vuelo), guardados, len(c.del_cortado),
             "; ".join(razones), len(c.de_sanos), esperas[-1], gluster.PING,
             statistics.median(esperas), vuelta, curacion, cortado.nombre, montado,
             {h: len(t) for h, t in dejados.items()}, completa))
    if colgados:
        pytest.xfail("%d store(s) on a healthy host waited with no answer until the cut-off host "
                     "was back (%s)" % (len(colgados), ", ".join(e.destino for e in colgados)))


def test_coste_de_un_guardado(grupo):
    """One store program run directly, as the server would, on the volume
    and on a tmpfs at the same path on the same host, in turn: the median of
    each, and their ratio. mide.py fails unless each run stored."""
    anfitrion = grupo.anfitriones[0]
    caso = CASOS[1]
    almacen, cuerpo = caso[0], caso[1](SEMILLA + 1)
    mide = ["setpriv", "--reuid", USUARIO, "--regid", USUARIO, "--init-groups",
            "/usr/bin/python3", str(MIDE), "/usr/lib/cgi-bin/" + almacen.nombre,
            str(DATOS / almacen.archivo), str(CARRERAS),
            *(base64.b64encode(b).decode() for b in (cuerpo, almacen.pagina(almacen.exito),
                                                     caso[2](cuerpo)))]
    tmpfs = 'mount -t tmpfs -o mode=0750 nodos %s && chown %s: %s && exec "$@"' % (
        DATOS, USUARIO, DATOS)
    ordenes = {
        "the volume": ["nsenter", "-t", str(anfitrion.pid), "-m", *mide],
        "a tmpfs": ["nsenter", "-t", str(anfitrion.pid), "-m", "unshare", "-m",
                    "--propagation", "private", "sh", "-c", tmpfs, "sh", *mide],
    }
    tiempos = {donde: [] for donde in ordenes}
    for _ in range(RONDAS):
        for donde, orden in ordenes.items():
            r = subprocess.run(orden, capture_output=True, text=True, timeout=120)
            assert r.returncode == 0, (donde, r.stderr[-2000:])
            tiempos[donde] += json.loads(r.stdout)
    medianas = {donde: statistics.median(t) for donde, t in tiempos.items()}
    print("%s run directly, %d runs each: median %.2f ms on the volume, %.2f ms on a tmpfs, "
          "ratio %.1f" % (almacen.nombre, CARRERAS * RONDAS, 1000 * medianas["the volume"],
                          1000 * medianas["a tmpfs"], medianas["the volume"] / medianas["a tmpfs"]))
