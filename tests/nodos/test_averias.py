"""The faults an operator of three hosts meets, on a set of hosts of their
own, each met the way the deploying guide says to meet it, in this order:

- the FUSE client of one host killed, and the volume mounted there again;
- a partition that is not transitive (h1 and h2 cannot reach each other,
  both reach h3);
- a slow link to one host, and its brick taken out and brought back;
- two bricks of three full, and the space given back.

Each case holds every store to the same invariants: no acknowledged record
lost (the data files, once healed, the same on the three bricks and a record
that may be the last), no stale read (right after each acknowledged store
its data file, read on the healthy hosts, is that record), every failure
the storage error page with the status 503 and exactly one line in its
host's error log, and no store on a healthy host longer than PLAZO_SANO,
printed as "longest store on a healthy host: N s"."""

import collections
import errno
import threading
import time
from dataclasses import dataclass

import gluster
import red
from paginas import ALMACENES
from red import DATOS, DIRECCIONES, DISCO, PUENTE, mata
from test_nodos import (CASOS, CORTA, LIMITE, LINEA_SANO, PLAZO_SANO, Envio, comprueba_bricks,
                        contenidos, lineas_de_fallo, siembra, temporales, temporales_en, listado)

LECTURAS = 5         # tries of a read that finds the file missing or its handle stale
PARTICION = 20       # seconds the partition lasts
RETARDO = 100        # milliseconds the slow link adds each way
NOMBRES = {d: h for h, d in DIRECCIONES.items()}


def lee(anfitrion, nombre):
    """The data file as the host's mount gives it, or the error's name. A
    missing file or a stale handle, which a reader of a replicated volume
    meets while another host replaces the file, is read again."""
    for vez in range(LECTURAS):
        try:
            return anfitrion.ruta(DATOS / nombre).read_bytes()
        except OSError as e:
            if e.errno not in (errno.ENOENT, errno.ESTALE) or vez == LECTURAS - 1:
                return errno.errorcode.get(e.errno, str(e.errno))
            time.sleep(0.1)


@dataclass
class Serie:
    envios: list
    rancias: list   # reads right after a store that gave another content: (host, file, start)
    fallidas: list  # reads right after a store that failed: (host, file, error)


def serie(destinos, casos, desde, cuantas, segundos=LIMITE, testigos=()):
    """Up to cuantas stores, for at most segundos, sent one at a time, in
    turn to each of casos and, after each round of them, to the next of
    destinos (addresses). Right after each acknowledged store its data file
    is read on each host of testigos, for a content other than that record
    (a stale or torn read) or a failure."""
    envios, rancias, fallidas = [], [], []
    limite = time.monotonic() + segundos
    for k in range(cuantas):
        if time.monotonic() >= limite:
            break
        caso = casos[k % len(casos)]
        e = Envio(caso, caso[1](desde + k), destinos[(k // len(casos)) % len(destinos)])
        e.manda()
        envios.append(e)
        if e.guardado:
            for a in testigos:
                leido = lee(a, e.almacen.archivo)
                if isinstance(leido, str):
                    fallidas.append((a.nombre, e.almacen.archivo, leido))
                elif leido != e.registro:
                    rancias.append((a.nombre, e.almacen.archivo, leido[:60]))
    return Serie(envios, rancias, fallidas)


def lecturas_sanas(*series):
    """No read after a store gave another content, nor failed."""
    assert [r for s in series for r in s.rancias] == []
    assert [f for s in series for f in s.fallidas] == []


def lineas(grupo):
    """The failure lines each host's error log holds, by host and program,
    and how long each log is."""
    return {**{(s.anfitrion.nombre, a.nombre): lineas_de_fallo(s, a)
               for s in grupo.servidores for a in ALMACENES.values()},
            **{s.anfitrion.nombre: len(s.registro()) for s in grupo.servidores}}


def comprueba_fallos(grupo, antes, envios, otros=()):
    """Every store not stored answered the storage error page with the
    status 503, and each wrote exactly one line in its host's log (lighttpd
    may write a line a moment after the answer), as did each of otros, the
    failures nginx met before it stored elsewhere (host, program). Returns
    the reasons the lines give."""
    malas = [e.resumen() for e in envios if not e.guardado and not e.dice(e.almacen.almacenamiento)]
    assert not malas, "%d neither stored nor the storage error with 503, such as %r" % (
        len(malas), malas[:3])
    fallos = collections.Counter([(NOMBRES[e.destino], e.almacen.nombre)
                                  for e in envios if not e.guardado] + list(otros))
    esperadas = {k: n + fallos[k] for k, n in antes.items() if isinstance(k, tuple)}

    def cuentas():
        return {k: n for k, n in lineas(grupo).items() if isinstance(k, tuple)}

    limite = time.monotonic() + 10
    while cuentas() != esperadas and time.monotonic() < limite:
        time.sleep(0.1)
    assert cuentas() == esperadas, "lines by host and program: %r, one per failure: %r" % (
        cuentas(), esperadas)
    return sorted({linea.split(": ", 2)[2] for s in grupo.servidores
                   for linea in s.registro()[antes[s.anfitrion.nombre]:].splitlines()
                   if linea.startswith("guarda") and "%s/" % DATOS in linea})


def mas_larga(envios):
    return max(e.segundos for e in envios)


def comprueba_sanos(envios):
    """Every store stored, none longer than PLAZO_SANO; prints the longest."""
    malas = [e.resumen() for e in envios if not e.guardado]
    assert envios and not malas, "%d of %d not stored, such as %r" % (
        len(malas), len(envios), malas[:3])
    print(LINEA_SANO % mas_larga(envios))
    assert mas_larga(envios) <= PLAZO_SANO, sorted(e.segundos for e in envios)[-5:]


def test_cliente_muerto(grupo):
    """h2's FUSE client killed: each store there answers the storage error
    with 503 and its line; stores through nginx all store, nginx sending
    each that h2 fails to another host and leaving h2 out; the remount the
    guide gives (umount -l, mount) brings h2 back."""
    h1, h2, h3 = grupo.anfitriones
    antes = {e.almacen.archivo: e.registro for e in siembra(grupo)}
    lineas_antes = lineas(grupo)
    vistos = len(grupo.reparto.accesos.read_text().splitlines())
    mata([gluster.cliente(h2)])
    try:
        muerto = serie([h2.direccion], CASOS, 100, 6)
        sanos = serie([h1.direccion, h3.direccion], CASOS, 200, 6, testigos=[h1, h3])
        reparto = serie([PUENTE], CASOS, 300, 12, testigos=[h1, h3])
    finally:
        inicio = time.monotonic()
        h2.en("umount", "-l", DATOS)
        gluster.monta(h2)
        remontado = time.monotonic() - inicio
    despues = serie([h2.direccion], CASOS, 400, 3, testigos=grupo.anfitriones)
    gluster.cura(h1)
    del_muerto, de_sanos, por_reparto = muerto.envios, sanos.envios, reparto.envios

    assert [e.resumen() for e in del_muerto if e.guardado] == []
    comprueba_sanos(de_sanos + por_reparto + despues.envios)
    # What nginx logged of the stores sent through it: each that h2 failed
    # and, on the same line, the host that then stored it. nginx logs a
    # request once its answer is out, so the last line may come a moment
    # after the answer.
    limite = time.monotonic() + 10
    while (len(grupo.reparto.accesos.read_text().splitlines()) < vistos + len(por_reparto)
           and time.monotonic() < limite):
        time.sleep(0.1)
    accesos = grupo.reparto.accesos.read_text().splitlines()[vistos:]
    a_h2 = [linea for linea in accesos if h2.direccion + ":" in linea]
    assert a_h2 and all(" 200 " in linea for linea in accesos), accesos
    todos = del_muerto + de_sanos + por_reparto + despues.envios
    razones = comprueba_fallos(grupo, lineas_antes, todos,
                               [(h2.nombre, linea.rsplit("/", 1)[1]) for linea in a_h2])
    lecturas_sanas(sanos, reparto, despues)
    comprueba_bricks(grupo, todos, antes)
    print("%s's FUSE client killed: its %d stores the storage error with 503 (%s); %d stores "
          "through nginx all stored, %d of them sent to %s first (%s); remounted in %.2f s, "
          "then its stores stored" % (h2.nombre, len(del_muerto), "; ".join(razones),
                                      len(por_reparto), len(a_h2), h2.nombre, "; ".join(a_h2),
                                      remontado))


def test_particion_no_transitiva(grupo):
    """h1 and h2 cut from each other, both reaching h3: every host keeps a
    quorum of bricks, so every store stores; once the partition is over and
    the volume healed, no file is in split brain."""
    h1, h2, h3 = grupo.anfitriones
    antes = contenidos(grupo)
    lineas_antes = lineas(grupo)
    resultados = {}

    def por_host(i, a):
        # Each host stores its own program's file, so that the reads after
        # each store know the record they must see.
        resultados[a.nombre] = serie([a.direccion], [CASOS[i]], 1000 * (i + 1), 10_000,
                                     PARTICION, testigos=grupo.anfitriones)

    h1.en("nft", "-f", "-", entrada=CORTA % (h2.direccion, h2.direccion))
    try:
        hilos = [threading.Thread(target=por_host, args=(i, a))
                 for i, a in enumerate(grupo.anfitriones)]
        for h in hilos:
            h.start()
        for h in hilos:
            h.join(PARTICION + LIMITE)
    finally:
        h1.en("nft", "delete", "table", "inet", "nodos_corte")
    assert not any(h.is_alive() for h in hilos)
    gluster.espera(lambda: None not in gluster.pendientes(h3), 120, "the bricks connected again")
    curacion = gluster.cura(h3)
    envios = [e for s in resultados.values() for e in s.envios]
    # A host reading a file that the host it cannot reach has just stored
    # may get an error (ENOTCONN) meanwhile; never an old record.
    assert [r for s in resultados.values() for r in s.rancias] == []
    fallidas = collections.Counter((a, n, x) for s in resultados.values() for a, n, x in s.fallidas)
    comprueba_fallos(grupo, lineas_antes, envios)
    comprueba_sanos(envios)
    divididos = gluster.gluster(h3, "volume", "heal", gluster.VOLUMEN, "info", "split-brain").stdout
    assert divididos.count("Number of entries in split-brain: 0") == 3, divididos
    comprueba_bricks(grupo, envios, antes)
    print("%s and %s cut from each other for %d s, both reaching %s: %s stores, all stored; "
          "reads right after them that failed: %s, none an old record; healed in %.1f s, no "
          "split brain" % (h1.nombre, h2.nombre, PARTICION, h3.nombre,
                           ", ".join("%s %d" % (n, len(s.envios)) for n, s in resultados.items()),
                           dict(fallidas) or "none", curacion))


def test_replica_lenta(grupo):
    """h3's link slowed: every store on the healthy hosts waits for h3's
    brick; once that brick's process is killed, as the guide says, they are
    fast again; the link mended, the brick is started again and healed."""
    h1, h2, h3 = grupo.anfitriones
    antes = contenidos(grupo)
    lineas_antes = lineas(grupo)
    sanos = [h1.direccion, h2.direccion]
    lento = red.Lento(h3, grupo.trabajo / "lento", RETARDO)
    muerto = None
    lento.pon()
    try:
        con_lenta = serie(sanos, CASOS, 500, 4, testigos=[h1, h2])
        muerto = gluster.brick(h3)
        mata([muerto])
        sin_lenta = serie(sanos, CASOS, 600, 9, testigos=[h1, h2])
    finally:
        lento.quita()
        if muerto is not None:
            reinicio = gluster.reinicia_bricks(h1, h3, muerto)
    gluster.retira_sin_id(h3, temporales)
    curacion = gluster.cura(h1)
    lentos, fuera = con_lenta.envios, sin_lenta.envios
    envios = lentos + fuera
    lecturas_sanas(con_lenta, sin_lenta)
    comprueba_fallos(grupo, lineas_antes, envios)
    assert [e.resumen() for e in lentos if not e.guardado] == []
    print("with the slow replica: %.2f s" % mas_larga(lentos))
    comprueba_sanos(fuera)
    comprueba_bricks(grupo, envios, antes)
    print("%s's link %d ms slower each way: %d stores on the others, the longest %.2f s; its "
          "brick killed: %d stores, the longest %.2f s; the link mended, the brick online again "
          "in %.1f s and healed in %.1f s" % (h3.nombre, RETARDO, len(lentos), mas_larga(lentos),
                                              len(fuera), mas_larga(fuera), reinicio, curacion))


def llena(anfitrion):
    """Fills the file system of the host's brick, outside the brick."""
    anfitrion.en("sh", "-c", "cat /dev/zero >%s" % (DISCO / "relleno"), comprueba=False)
    libre = anfitrion.en("df", "--output=avail", "-B1", DISCO).stdout.split()[-1]
    assert libre == "0", "%s left on %s" % (libre, anfitrion.nombre)


def test_dos_bricks_llenos(grupo):
    """The file systems of two bricks of three full: every store answers the
    storage error with 503 and its line, and leaves nothing behind; once the
    space is back and the volume healed, every store stores."""
    llenos = grupo.anfitriones[1:]
    todos = [a.direccion for a in grupo.anfitriones]
    antes = contenidos(grupo)
    lineas_antes = lineas(grupo)
    try:
        for a in llenos:
            llena(a)
        fallidos = serie(todos, CASOS, 700, 9).envios
    finally:
        for a in llenos:
            a.en("rm", "-f", DISCO / "relleno")
    dejados = {**temporales_en(grupo), "the mount": temporales(listado(grupo.anfitriones[0]))}
    curacion = gluster.cura(grupo.anfitriones[0])
    tras = serie(todos, CASOS, 800, 9, testigos=grupo.anfitriones)
    despues = tras.envios
    razones = comprueba_fallos(grupo, lineas_antes, fallidos + despues)
    assert [e.resumen() for e in fallidos if e.guardado] == []
    lecturas_sanas(tras)
    # Each host itself is sound: its stores fail at once, and store again.
    comprueba_sanos(despues)
    assert mas_larga(fallidos) <= PLAZO_SANO, sorted(e.segundos for e in fallidos)[-5:]
    gluster.cura(grupo.anfitriones[0])
    comprueba_bricks(grupo, despues, antes)
    print("the bricks of %s full: %d stores the storage error with 503, the longest %.2f s (%s); "
          "the space back, healed in %.1f s, %d stores stored" % (
              " and ".join(a.nombre for a in llenos), len(fallidos), mas_larga(fallidos),
              "; ".join(razones), curacion, len(despues)))
    assert dejados == {**{a.nombre: [] for a in grupo.anfitriones}, "the mount": []}, (
        "the failed stores' new content left behind")
