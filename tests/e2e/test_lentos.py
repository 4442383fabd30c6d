"""Clients that send their body a byte at a time, just often enough never to
go idle, more of them than Apache has workers. Under Apache with mod_cgid,
which starts the program before the body comes, each holds a worker and a
program until the body's time is up: no program may live longer than a
program waits for a body in all, and the server must answer an ordinary
request meanwhile, within that bound. Apache reads a request within the
limits of Debian's stock configuration."""

import os
import re
import select
import socket
import threading
import time
from pathlib import Path

import pytest

from cliente import pide
from paginas import pagina_producto, producto

LENTOS = 450         # trickling connections: more than Apache's 400 workers
PASO = 1.9           # seconds between two bytes: the programs' idle bound is 2 s
COTA = 10            # seconds a program waits in all for a body it has no use for
MARGEN = 5           # for the end to reach the program, and for the sampling
MUESTREO = 0.25      # seconds between two counts of the programs
LIMITE = 120         # seconds the whole test may take
PROGRAMA = "calcula-producto"
CONSULTA = "?m=3&n=4"
TOPE = 64 * 1024     # the body cap of the snippets

# Where Debian's stock Apache sets the limits it reads a request within.
LIMITES_DE_DEBIAN = Path("/etc/apache2/mods-available/reqtimeout.conf")

# What each client declares, and whether the server refuses it from its
# headers alone: 1 MiB, the most a program drains, is over the cap; the cap
# itself the server lets through to a program.
DECLARADOS = [("1-mib", 1 << 20, True), ("tope", TOPE, False)]


class Lentos(threading.Thread):
    """LENTOS connections that each declare a body and send it one byte every
    PASO seconds until the server answers or closes, or until told to stop,
    each noted with how long it lasted and the first bytes of its answer."""

    def __init__(self, puerto, declarado, fin, limite):
        super().__init__(daemon=True)
        self.puerto = puerto
        self.declarado = declarado
        self.fin = fin
        self.limite = limite
        self.abiertas = {}    # socket: when it opened
        self.fines = []       # (seconds it lasted, what the server answered)
        self.listas = threading.Event()  # every connection open, its headers sent

    def run(self):
        cabecera = ("POST /cgi-bin/%s%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: %d\r\n\r\n" % (PROGRAMA, CONSULTA, self.declarado)).encode()
        try:
            for _ in range(LENTOS):
                if self.para():
                    return
                s = socket.create_connection(("127.0.0.1", self.puerto), timeout=COTA)
                s.sendall(cabecera)
                s.setblocking(False)
                self.abiertas[s] = time.monotonic()
            self.listas.set()
            while self.abiertas and not self.para():
                self.atiende(time.monotonic() + PASO)
                for s in list(self.abiertas):
                    try:
                        s.send(b"x")
                    except OSError:
                        self.termina(s, b"")
        finally:
            self.listas.set()
            for s in self.abiertas:
                s.close()

    def para(self):
        return self.fin.is_set() or time.monotonic() > self.limite

    def atiende(self, hasta):
        """Until hasta, takes the answer of every connection the server ends."""
        while self.abiertas and time.monotonic() < hasta:
            legibles, _, _ = select.select(list(self.abiertas), [], [],
                                           max(0, hasta - time.monotonic()))
            for s in legibles:
                try:
                    respuesta = s.recv(64)
                except OSError:
                    respuesta = b""
                self.termina(s, respuesta)

    def termina(self, s, respuesta):
        self.fines.append((time.monotonic() - self.abiertas.pop(s), respuesta))
        s.close()


def segundos_desde_el_arranque():
    return float(Path("/proc/uptime").read_text().split()[0])


class Cuenta(threading.Thread):
    """Counts the processes of one program every MUESTREO seconds until told
    to stop, keeping the largest count and how long each process had lived
    when it was last seen."""

    def __init__(self, ejecutable, fin, limite):
        super().__init__(daemon=True)
        self.ejecutable = str(ejecutable)
        self.fin = fin
        self.limite = limite
        self.edades = {}   # (pid, start time): seconds lived when last seen
        self.mayor = 0
        self.tic = os.sysconf("SC_CLK_TCK")  # the unit of a start time

    def run(self):
        while not self.fin.is_set() and time.monotonic() < self.limite:
            ahora = segundos_desde_el_arranque()
            vivos = 0
            for pid in (p for p in Path("/proc").iterdir() if p.name.isdigit()):
                try:
                    if str((pid / "exe").readlink()) != self.ejecutable:
                        continue
                    # The start time is the 22nd field, after the name in
                    # parentheses, which may hold blanks.
                    inicio = int((pid / "stat").read_text().rpartition(")")[2].split()[19])
                except (OSError, ValueError):
                    continue  # gone meanwhile
                vivos += 1
                self.edades[(pid.name, inicio)] = ahora - inicio / self.tic
            self.mayor = max(self.mayor, vivos)
            self.fin.wait(MUESTREO)


@pytest.mark.parametrize("declarado,rechazado", [c[1:] for c in DECLARADOS],
                         ids=[c[0] for c in DECLARADOS])
def test_clientes_lentos_no_retienen_programas(servidor, declarado, rechazado):
    limite = time.monotonic() + LIMITE
    fin = threading.Event()
    cuenta = Cuenta((servidor.cgi_bin / PROGRAMA).resolve(), fin, limite)
    lentos = Lentos(servidor.puerto, declarado, fin, limite)
    cuenta.start()
    lentos.start()
    try:
        assert lentos.listas.wait(LIMITE)
        # Meanwhile: the slow clients hold every worker they can take.
        time.sleep(PASO)
        antes = time.monotonic()
        try:
            r = pide(servidor.puerto, "/cgi-bin/" + PROGRAMA + CONSULTA, espera=COTA + MARGEN)
        except TimeoutError:
            pytest.fail("no answer to an ordinary request within %d s, with %d slow "
                        "connections open and %d programs running"
                        % (COTA + MARGEN, len(lentos.abiertas), cuenta.mayor))
        respondida = time.monotonic() - antes
        abiertas = len(lentos.abiertas)
        lentos.join(max(0, limite - time.monotonic()))
    finally:
        fin.set()
        lentos.join(LIMITE)
        cuenta.join(LIMITE)
    assert (r.estado, r.cortada, r.cuerpo) == (200, False, pagina_producto(producto(3, 4, 12)))
    assert len(lentos.fines) == LENTOS, "%d slow connections still open after %d s" % (
        LENTOS - len(lentos.fines), LIMITE)
    mas_vieja = max(cuenta.edades.values(), default=0)
    assert mas_vieja <= COTA + MARGEN, "a program lived %.1f s" % mas_vieja
    estados = {}
    for _, respuesta in lentos.fines:
        linea = respuesta.partition(b"\r\n")[0].decode(errors="replace")
        estados[linea] = estados.get(linea, 0) + 1
    if rechazado:
        assert list(estados) == ["HTTP/1.1 413 Request Entity Too Large"]
    else:
        # Each held a program, and some still did when the ordinary
        # request was answered.
        assert len(cuenta.edades) >= LENTOS
        assert abiertas > 0
    # The figures, shown with -rP.
    print("%d slow connections declaring %d bytes: the ordinary request answered in %.1f s "
          "with %d of them open; at most %d programs at once, %d in all, the oldest %.1f s "
          "old; the longest connection %.1f s; answers %r"
          % (LENTOS, declarado, respondida, abiertas, cuenta.mayor, len(cuenta.edades),
             mas_vieja, max(f[0] for f in lentos.fines), estados))


def test_lee_con_los_limites_de_debian(servidor):
    def limites(texto):
        return re.findall(r"^\s*RequestReadTimeout\s+(.*?)\s*$", texto, re.M)
    debian = limites(LIMITES_DE_DEBIAN.read_text())
    assert debian, "no RequestReadTimeout in %s" % LIMITES_DE_DEBIAN
    assert limites(servidor.configuracion().read_text()) == debian
