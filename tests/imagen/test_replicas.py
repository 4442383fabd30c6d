"""Two containers of the image on one data volume, behind an nginx on this
machine that passes each request to one of them in turn. The overlap test
of the end-to-end suite runs here as it is, through nginx, with --requests
concurrent POSTs to each store program (1,000 by default): every answer
whole and 200, every content a reader of the volume sees exactly one
request's record, and no temporary file left in the volume. The replicas
share nothing but that directory, so this is the atomic replace holding
between two servers as it does within one."""

import shutil
import subprocess
import tempfile
import time
from collections import Counter
from pathlib import Path

import pytest

import paginas
import procesos
from cliente import pide
from contenedores import Contenedor
# Collected here: the burst, and the size of the burst from --requests.
from e2e.test_concurrencia import peticiones, test_peticiones_solapadas  # noqa: F401

VOLUMEN = "formularios-cgi-replicas"
SONDEOS = 20  # sequential requests that must be spread over both replicas


class Reparto:
    """nginx in front of the replicas: each request to one of them in turn
    (nginx's round robin), its access log naming which. It runs no
    programs itself."""

    familia = "lighttpd"  # what the programs see is the replicas' lighttpd
    pierde_pagina_si_sobra_cuerpo = False
    # Connections per worker: a whole burst, each request with its
    # connection to a replica.
    CONEXIONES = 4096
    PARADA = 15  # seconds nginx may take to stop before it is killed

    def __init__(self, replicas):
        self.nombre = "nginx-replicas"
        self.replicas = replicas
        self.dir = Path(tempfile.mkdtemp(prefix="imagen-nginx-"))
        # Its workers, as www-data, keep their temporary files in it.
        self.dir.chmod(0o755)
        self.accesos = self.dir / "access.log"
        self.errores = self.dir / "error.log"
        self.proceso = None
        self.puerto = None

    def _configura(self):
        return procesos.configura_balanceador(
            self.dir, ["127.0.0.1:%d" % r.puerto for r in self.replicas],
            "127.0.0.1:%d" % self.puerto, self.CONEXIONES)

    def arranca(self):
        for _ in range(3):
            self.puerto = procesos.puerto_libre()
            # -e: the log nginx writes to before it has read the configuration.
            orden = ["nginx", "-e", str(self.errores), "-c", str(self._configura()),
                     "-g", "daemon off;"]
            # Its workers are of its group, and stop with it.
            self.proceso = procesos.lanza(orden, stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if procesos.espera_respuesta(self.puerto, self.proceso):
                return self
            procesos.para_grupo(self.proceso, self.PARADA)
            # Another process may have taken the port since it was looked up.
            if "in use" not in self.registro():
                break
        raise RuntimeError("nginx did not start:\n%s" % self.registro())

    def retira(self):
        if self.proceso is not None:
            procesos.para_grupo(self.proceso, self.PARADA)
        shutil.rmtree(self.dir, ignore_errors=True)

    def registro(self):
        propio = self.errores.read_text(errors="replace") if self.errores.exists() else ""
        replicas = ["%s:\n%s" % (r.nombre, r.registro()) for r in self.replicas]
        return "\n".join([propio] + replicas)


@pytest.fixture(scope="module")
def replicas(podman, imagen):
    hechas = [Contenedor(podman, imagen.nombre, "formularios-cgi-replica-%d" % i, VOLUMEN)
              for i in (1, 2)]
    try:
        for r in hechas:
            r.arranca()
        yield hechas
    finally:
        for r in hechas:
            r.retira()
        podman.orden("volume", "rm", "--force", VOLUMEN)


@pytest.fixture(scope="module")
def servidor(replicas):
    s = Reparto(replicas)
    try:
        s.arranca()
        yield s
    finally:
        s.retira()


@pytest.fixture(scope="module")
def volumen(replicas):
    return VOLUMEN


def test_reparto(servidor):
    antes = len(servidor.accesos.read_text().splitlines())
    for i in range(SONDEOS):
        r = pide(servidor.puerto, "/cgi-bin/calcula-producto?m=%d&n=3" % i)
        assert (r.estado, r.cuerpo) == (200, paginas.pagina_producto(paginas.producto(i, 3, 3 * i)))
    # nginx logs a request once its answer is out, so the last line may
    # come a moment after the answer.
    limite = time.monotonic() + 5
    while True:
        lineas = servidor.accesos.read_text().splitlines()[antes:]
        if len(lineas) >= SONDEOS or time.monotonic() > limite:
            break
        time.sleep(0.05)
    assert len(lineas) == SONDEOS
    cuenta = Counter(linea.split()[0] for linea in lineas)
    assert set(cuenta) == {"127.0.0.1:%d" % r.puerto for r in servidor.replicas}, cuenta
    assert min(cuenta.values()) >= SONDEOS // 4, cuenta
