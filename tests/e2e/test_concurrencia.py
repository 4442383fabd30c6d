"""Requests under load. Many concurrent POSTs with distinct bodies to each
store program while a reader polls its data file: the programs replace the
file through a file of its own and a rename, so every content the reader
sees, and the last one, must be exactly one request's whole record. And
thousands of POSTs whose body the program has no use for, every answer the
whole page.

How many requests go at once to the stores is the --requests option (100 by
default).
"""

import resource
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from cliente import pide
from paginas import (GUARDA_CAMPO, GUARDA_CRUDO, GUARDA_DOS_CAMPOS, SIN_USO, archivo_campo,
                     archivo_crudo, archivo_dos_campos, pagina_puerto)

MAXIMO = 10_000      # the bodies below number the requests with four digits
LIMITE = 180         # seconds the whole burst may take
LECTURAS = 200_000   # at most this many reads of the data file


# Bodies of different lengths, so that a record torn between two requests,
# or a short one read while being written, differs from all whole ones. Each
# stays within its program's limit.
def cuerpo_campo(i):
    return b"dato=peticion-%04d-" % i + b"y" * (i % 50)


def cuerpo_dos(i):
    return b"autor=a%04d&frase=" % i + b"z" * (i % 60)


def cuerpo_crudo(i):
    return b"texto=c%04d-" % i + b"w" * (i % 60)


CASOS = [
    (GUARDA_CAMPO, cuerpo_campo, lambda c: archivo_campo(c, c[5:])),
    (GUARDA_DOS_CAMPOS, cuerpo_dos, lambda c: archivo_dos_campos(c, c[6:11], c[18:])),
    (GUARDA_CRUDO, cuerpo_crudo, archivo_crudo),
]


@pytest.fixture
def peticiones(pytestconfig):
    """The size of the burst. Each request holds a connection open, so the
    limit on open descriptors is raised for it if need be, and put back."""
    n = pytestconfig.getoption("requests")
    assert 1 <= n <= MAXIMO
    blando, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
    necesarios = n + 256
    if blando != resource.RLIM_INFINITY and blando < necesarios:
        if duro != resource.RLIM_INFINITY and duro < necesarios:
            pytest.fail("%d requests need %d descriptors; the hard limit is %d"
                        % (n, necesarios, duro))
        resource.setrlimit(resource.RLIMIT_NOFILE, (necesarios, duro))
    yield n
    resource.setrlimit(resource.RLIMIT_NOFILE, (blando, duro))


class Lector(threading.Thread):
    """Reads the data file over and over until told to stop, keeping every
    distinct content and noting whether the file ever went missing once it
    had been there."""

    def __init__(self, ruta, fin):
        super().__init__(daemon=True)
        self.ruta = ruta
        self.fin = fin
        self.vistos = set()
        self.lecturas = 0
        self.desaparecido = False

    def run(self):
        limite = time.monotonic() + LIMITE
        while not self.fin.is_set() and self.lecturas < LECTURAS and time.monotonic() < limite:
            self.lecturas += 1
            try:
                with open(self.ruta, "rb") as f:
                    self.vistos.add(f.read())
            except FileNotFoundError:
                if self.vistos:
                    self.desaparecido = True


@pytest.mark.parametrize("programa,cuerpo,archivo", CASOS, ids=[c[0].nombre for c in CASOS])
def test_peticiones_solapadas(servidor, datos, peticiones, programa, cuerpo, archivo):
    cuerpos = [cuerpo(i) for i in range(peticiones)]
    assert len(set(cuerpos)) == peticiones
    registros = {archivo(c) for c in cuerpos}
    assert len(registros) == peticiones

    respuestas = [None] * peticiones
    salida = threading.Barrier(peticiones + 1)

    def envia(i):
        salida.wait(LIMITE)
        respuestas[i] = pide(servidor.puerto, "/cgi-bin/" + programa.nombre, "POST", cuerpos[i])

    fin = threading.Event()
    lector = Lector(datos.ruta / programa.archivo, fin)
    lector.start()
    hilos = [threading.Thread(target=envia, args=(i,), daemon=True) for i in range(peticiones)]
    for h in hilos:
        h.start()
    limite = time.monotonic() + LIMITE
    salida.wait(LIMITE)
    inicio = time.monotonic()
    for h in hilos:
        h.join(max(0, limite - time.monotonic()))
    duracion = time.monotonic() - inicio
    fin.set()
    lector.join(LIMITE)
    assert not any(h.is_alive() for h in hilos), "requests still running after %d s" % LIMITE

    pagina = programa.pagina(programa.exito)
    for i, r in enumerate(respuestas):
        assert (r.estado, r.cortada, r.cuerpo) == (200, False, pagina), "request %d" % i
    assert lector.lecturas > 0
    extranos = [v for v in lector.vistos if v not in registros]
    assert not extranos, "contents that are no request's whole record: %r" % extranos[:3]
    assert not lector.desaparecido
    assert datos.lee(programa.archivo) in registros
    assert datos.entradas() == [programa.archivo]
    # The figures behind the reliability document's lines on overlapping
    # requests (shown with -s or -rP).
    print("%s under %s: %d concurrent POSTs in %.2f s, %d reads of the data file, "
          "%d distinct contents seen, each a whole record"
          % (programa.nombre, servidor.nombre, peticiones, duracion, lector.lecturas,
             len(lector.vistos)))


# A body the program has no use for: over the limit of each store, and any
# body to the two programs that answer from the query string. Each program
# takes the declared body all the same before it exits, so that no server
# cuts or refuses its page: mod_cgid (one socket for both ways) reset the
# connection, and fcgiwrap and civetweb failed their write, when a program
# left part of it unread.
CUERPO_SOBRANTE = b"x=" + b"y" * 198
SIN_USO_PETICIONES = 2000
SIN_USO_A_LA_VEZ = 32


@pytest.mark.parametrize("programa,consulta,pagina", SIN_USO, ids=[c[0] for c in SIN_USO])
def test_cuerpo_sin_uso_siempre_da_la_pagina(servidor, datos, programa, consulta, pagina):
    if pagina is None:
        pagina = pagina_puerto(b"%d" % servidor.puerto, b"a=1")
    ruta = "/cgi-bin/" + programa + consulta
    cuerpo = CUERPO_SOBRANTE if programa.startswith("guarda") else CUERPO_SOBRANTE[:100]
    limite = time.monotonic() + LIMITE

    def envia(_):
        if time.monotonic() > limite:
            return None
        return pide(servidor.puerto, ruta, "POST", cuerpo)

    with ThreadPoolExecutor(SIN_USO_A_LA_VEZ) as grupo:
        respuestas = list(grupo.map(envia, range(SIN_USO_PETICIONES)))
    assert None not in respuestas, "not all %d requests went within %d s" % (
        SIN_USO_PETICIONES, LIMITE)
    malas = [(r.estado, r.cortada, len(r.cuerpo)) for r in respuestas
             if (r.estado, r.cortada, r.cuerpo) != (200, False, pagina)]
    assert not malas, "%d of %d answers not the whole page, such as %r" % (
        len(malas), SIN_USO_PETICIONES, malas[:5])


# A store that cannot store says why in the server's error log: one line,
# with the program, the data file and the reason; and its answer is a 503.
def test_el_fallo_llega_al_registro_del_servidor(servidor, datos):
    datos.solo_lectura()
    r = pide(servidor.puerto, "/cgi-bin/guarda-campo", "POST", b"dato=x")
    assert (r.estado, r.cuerpo) == (503, GUARDA_CAMPO.pagina(GUARDA_CAMPO.almacenamiento))
    linea = "guarda-campo: %s: " % (datos.ruta / GUARDA_CAMPO.archivo)
    limite = time.monotonic() + 10
    while linea not in servidor.registro() and time.monotonic() < limite:
        time.sleep(0.05)
    assert linea in servidor.registro(), "no line %r in the log:\n%s" % (
        linea, servidor.registro()[-3000:])
