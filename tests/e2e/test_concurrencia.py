"""Overlapping requests: many concurrent POSTs with distinct bodies to each
store program while a reader polls its data file. The programs replace the
file through a temporary file and a rename, so every content the reader
sees, and the last one, must be exactly one request's whole record.

How many requests go at once is the --requests option (100 by default).
"""

import resource
import threading
import time

import pytest

from cliente import pide
from paginas import (GUARDA_CAMPO, GUARDA_CRUDO, GUARDA_DOS_CAMPOS, archivo_campo,
                     archivo_crudo, archivo_dos_campos)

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
