"""What the tests of several hosts share: the package, built from this
checkout by scripts/deb, and the hosts, set up once for each module and
always taken down, even when a test fails or the run is interrupted
(CTest's SIGTERM becomes a KeyboardInterrupt, which the fixture's finally
sees). When anything failed, the logs of every host (glusterd's, the
bricks', the volume's clients', lighttpd's) and nginx's are first copied
to registros/ under --out, a folder per module and time, which no run
removes. What a run killed outright leaves, the next one removes first, by
its names. As root only."""

import os
import resource
import shutil
import time
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import gluster
import procesos
import red
import servicio
from procesos import FUENTES

SOLO_ROOT = ("the hosts are network and mount namespaces with a glusterd each, "
             "which only root may make; run the test as root")
TRABAJO = Path("/tmp/nodos-cgi")  # the servers' logs and nginx's files
DESCRIPTORES = 8192  # a burst holds one connection per request


def pytest_addoption(parser):
    parser.addoption("--out", required=True, help="where scripts/deb builds the package")


def pytest_configure(config):
    procesos.sigterm_como_interrupcion()


def pytest_collection_modifyitems(config, items):
    razon = SOLO_ROOT if os.geteuid() != 0 else None
    if razon is None and not Path("/dev/fuse").exists():
        razon = "the volume's client needs FUSE, and there is no /dev/fuse"
    if razon:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=razon))


@pytest.fixture(scope="session")
def paquete(pytestconfig):
    """The formularios-cgi package of this checkout."""
    salida = Path(pytestconfig.getoption("out")) / "deb"
    red.orden(FUENTES / "scripts" / "deb", "--out", salida, espera=900)
    encontrados = sorted(salida.glob("formularios-cgi_*.deb"))
    assert len(encontrados) == 1, encontrados
    return encontrados[0]


@dataclass
class Grupo:
    anfitriones: list
    servidores: list = field(default_factory=list)
    reparto: servicio.Reparto = None
    trabajo: Path = TRABAJO  # the servers' logs and nginx's files
    segundos: dict = field(default_factory=dict)  # what set-up and tear-down took


def retira_restos():
    """Removes what an earlier run left: its namespaces (and so its mounts
    and processes) and its files."""
    restos = red.propios()
    if restos:
        red.retira(restos)
    shutil.rmtree(TRABAJO, ignore_errors=True)


def guarda_registros(grupo, destino):
    """Copies the hosts' logs and the test's own files (lighttpd's output,
    nginx's logs and configuration) to destino: regular files only."""
    origenes = {"trabajo": TRABAJO}
    for a in grupo.anfitriones:
        if a.guardian is not None:
            for nombre in ("glusterlog", "lighttpd-log"):
                origenes["%s/%s" % (a.nombre, nombre)] = a.ruta(red.PROPIO / nombre)
    for nombre, origen in origenes.items():
        for raiz, _, archivos in os.walk(origen):
            for archivo in archivos:
                fuente = Path(raiz) / archivo
                if fuente.is_file() and not fuente.is_symlink():
                    copia = destino / nombre / fuente.relative_to(origen)
                    copia.parent.mkdir(parents=True, exist_ok=True)
                    try:
                        shutil.copyfile(fuente, copia)
                    except OSError as e:  # gone meanwhile: the others still count
                        copia.with_name(copia.name + ".error").write_text(repr(e))


@pytest.fixture(scope="module")
def grupo(paquete, request):
    inicio = time.monotonic()
    fallidas = request.session.testsfailed
    completo = False
    retira_restos()
    blando, duro = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(blando, min(DESCRIPTORES, duro)), duro))
    TRABAJO.mkdir(mode=0o755)
    g = Grupo([red.Anfitrion(n, paquete) for n in red.ANFITRIONES])
    try:
        red.crea_puente()
        # From here on this process's connections, the servers' readiness
        # checks included, go to the bridge's addresses and nowhere else.
        with red.EnRed(red.RED):
            for a in g.anfitriones:
                a.crea()
            g.segundos["volume"] = gluster.crea(g.anfitriones)
            for a in g.anfitriones:
                s = servicio.Lighttpd(a, TRABAJO)
                g.servidores.append(s)
                s.arranca()
            g.reparto = servicio.Reparto(TRABAJO)
            g.reparto.arranca()
            g.segundos["set-up"] = time.monotonic() - inicio
            yield g
            completo = request.session.testsfailed == fallidas
    finally:
        fin = time.monotonic()
        if not completo:
            destino = (Path(request.config.getoption("out")) / "registros" /
                       ("%s-%s" % (time.strftime("%Y%m%d-%H%M%S", time.gmtime()),
                                   request.module.__name__)))
            guarda_registros(g, destino)
            print("\nthe logs are kept in %s" % destino)
        if g.reparto is not None:
            g.reparto.retira()
        for s in g.servidores:
            s.retira()
        red.retira([red.RED, *red.ANFITRIONES])
        for a in g.anfitriones:
            a.recoge()
        shutil.rmtree(TRABAJO, ignore_errors=True)
        resource.setrlimit(resource.RLIMIT_NOFILE, (blando, duro))
        print("\nhosts taken down in %.1f s (set-up took %s)" % (
            time.monotonic() - fin, ", ".join("%s %.1f s" % s for s in g.segundos.items())))


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failing test's report gets the hosts' lighttpd error logs and
    nginx's."""
    resultado = yield
    informe = resultado.get_result()
    g = item.funcargs.get("grupo") if hasattr(item, "funcargs") else None
    if informe.failed and g is not None:
        for s in g.servidores:
            informe.sections.append(("lighttpd on %s" % s.anfitrion.nombre, s.registro()[-4000:]))
        if g.reparto is not None:
            informe.sections.append(("nginx", g.reparto.registro()[-4000:]))
