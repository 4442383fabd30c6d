"""The container recipe of deploy/README.md, its shell blocks run as they
are written, in the order written: the archive loaded, one container run
on a named volume until Ctrl-C, the manifest's replicas played on that
volume, each reached from the host, and stopped, the records kept. The
recipe's podman is the tests' own store (a podman on PATH that adds the
store's options and settings)."""

import os
import re
import signal
import subprocess

import pytest

import contenedores
import paginas
import procesos
from cliente import pide
from procesos import FUENTES

GUIA = FUENTES / "deploy" / "README.md"
VOLUMEN = "formularios-cgi-datos"
PLAZO = 120  # seconds a block may take


def bloques():
    """The shell blocks (indented four spaces) of the guide's section on
    containers, before its replicas' part, in order."""
    texto = GUIA.read_text()
    seccion = texto[texto.index("## Containers and replicas\n"):
                    texto.index("### Replicas on one volume\n")]
    encontrados = re.findall(r"(?:^ {4}\S.*\n(?: {4,}.*\n)*)", seccion, re.M)
    return [re.sub(r"^ {4}", "", b, flags=re.M) for b in encontrados]


@pytest.fixture
def receta(podman, tmp_path):
    """Runs a block in bash from the checkout, with the tests' podman first
    on PATH; afterwards the recipe's pods and volume go."""
    envoltorio = tmp_path / "bin"
    envoltorio.mkdir()
    (envoltorio / "podman").write_text(
        "#!/bin/sh\nCONTAINERS_CONF=%s exec %s \"$@\"\n"
        % (podman.entorno["CONTAINERS_CONF"], " ".join(["/usr/bin/podman", *podman.base[1:]])))
    (envoltorio / "podman").chmod(0o755)
    entorno = {**os.environ, "PATH": "%s:%s" % (envoltorio, os.environ["PATH"])}

    def corre(bloque, **opciones):
        return subprocess.Popen(["bash", "-euc", bloque], cwd=FUENTES, env=entorno,
                                stdin=subprocess.DEVNULL, **opciones)
    podman.orden("volume", "rm", "--force", VOLUMEN)
    try:
        yield corre
    finally:
        podman.orden("pod", "rm", "--force", "--all")
        podman.orden("rm", "--force", "--all")
        podman.orden("volume", "rm", "--force", VOLUMEN)


def termina(proceso):
    salida, error = proceso.communicate(timeout=PLAZO)
    assert proceso.returncode == 0, error
    return salida


def test_receta_de_contenedores(podman, imagen, receta):
    uno, replicas, alcanza, parada = bloques()
    assert "podman run" in uno and "kube play" in replicas and "nsenter" in alcanza
    assert "kube down" in parada
    # The archive the guide loads is where scripts/imagen puts it by default;
    # this run's is where the suite built it.
    ruta = "build/imagen/%s" % imagen.archivo.name
    assert ruta in uno, uno
    uno = uno.replace(ruta, str(imagen.archivo))

    # One container until Ctrl-C, the signal a terminal sends its group.
    ejecucion = receta(uno, start_new_session=True, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    try:
        assert procesos.espera_respuesta(contenedores.PUERTO, ejecucion, PLAZO)
        cuerpo = b"texto=receta"
        r = pide(contenedores.PUERTO, "/cgi-bin/guarda-crudo", "POST", cuerpo)
        assert r.estado == 200
    finally:
        os.killpg(ejecucion.pid, signal.SIGINT)
    termina(ejecucion)
    registro = podman.volumen(VOLUMEN) / paginas.GUARDA_CRUDO.archivo
    assert registro.read_bytes() == paginas.archivo_crudo(cuerpo)

    termina(receta(replicas, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    pods = {}
    for i in (0, 1):
        nombre = "formularios-cgi-pod-%d-lighttpd" % i
        pid = podman.json("inspect", nombre)[0]["State"]["Pid"]
        assert procesos.en_red_de(pid, procesos.espera_respuesta, contenedores.PUERTO), nombre
        pods[nombre] = termina(receta(alcanza.replace("formularios-cgi-pod-0-lighttpd", nombre),
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    producto = paginas.pagina_producto(paginas.producto(6, 7, 42))
    assert pods == {n: producto for n in pods}, pods
    # The replicas see the record the one container stored.
    assert registro.read_bytes() == paginas.archivo_crudo(cuerpo)

    termina(receta(parada, stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    assert podman.json("ps", "--all", "--format", "json") == []
    assert registro.read_bytes() == paginas.archivo_crudo(cuerpo)
