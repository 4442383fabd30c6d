"""Overlapping requests: many concurrent POSTs with distinct bodies to each
store program while a reader polls its data file. The programs replace the
file through a temporary file and a rename, so every content the reader
sees, and the last one, must be exactly one request's whole record.
"""

import threading
import time

import pytest

from cliente import pide
from paginas import (GUARDA_CAMPO, GUARDA_CRUDO, GUARDA_DOS_CAMPOS, archivo_campo,
                     archivo_crudo, archivo_dos_campos)

PETICIONES = 100     # sent at once, one connection each
LIMITE = 180         # seconds the whole burst may take
LECTURAS = 200_000   # at most this many reads of the data file


# Bodies of different lengths, so that a record torn between two requests,
# or a short one read while being written, differs from all whole ones.
def cuerpo_campo(i):
    return b"dato=peticion-%03d-" % i + b"y" * (i % 50)


def cuerpo_dos(i):
    return b"autor=a%03d&frase=" % i + b"z" * (i % 60)


def cuerpo_crudo(i):
    return b"texto=c%03d-" % i + b"w" * (i % 60)


CASOS = [
    (GUARDA_CAMPO, cuerpo_campo, lambda c: archivo_campo(c, c[5:])),
    (GUARDA_DOS_CAMPOS, cuerpo_dos, lambda c: archivo_dos_campos(c, c[6:10], c[17:])),
    (GUARDA_CRUDO, cuerpo_crudo, archivo_crudo),
]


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
def test_peticiones_solapadas(servidor, datos, programa, cuerpo, archivo):
    cuerpos = [cuerpo(i) for i in range(PETICIONES)]
    assert len(set(cuerpos)) == PETICIONES
    registros = {archivo(c) for c in cuerpos}
    assert len(registros) == PETICIONES

    respuestas = [None] * PETICIONES
    salida = threading.Barrier(PETICIONES + 1)

    def envia(i):
        salida.wait(LIMITE)
        respuestas[i] = pide(servidor.puerto, "/cgi-bin/" + programa.nombre, "POST", cuerpos[i])

    fin = threading.Event()
    lector = Lector(datos.ruta / programa.archivo, fin)
    lector.start()
    hilos = [threading.Thread(target=envia, args=(i,), daemon=True) for i in range(PETICIONES)]
    for h in hilos:
        h.start()
    limite = time.monotonic() + LIMITE
    salida.wait(LIMITE)
    for h in hilos:
        h.join(max(0, limite - time.monotonic()))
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
    # The figures behind the README's line on overlapping requests (shown with -s).
    print("%s: %d concurrent POSTs, %d reads of the data file, %d distinct contents seen, "
          "each a whole record" % (programa.nombre, PETICIONES, lector.lecturas, len(lector.vistos)))
