"""What the image tests share: the image, built by scripts/imagen before any
test, and a podman of the tests' own with the image's archive loaded into
it. They run as root only, and in a network namespace of their own: the
ports they publish and nginx's are on a loopback of their own, and nothing
a container or pod does with the network reaches the machine's."""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

import contenedores
import procesos
from e2e import servidores
from procesos import FUENTES

SOLO_ROOT = "the image tests build the image with mmdebstrap and run podman as root; run them as root"


@dataclass
class Imagen:
    nombre: str
    archivo: Path


def pytest_addoption(parser):
    parser.addoption("--out", required=True,
                     help="where the image, its packages and the tests' podman store go")
    parser.addoption("--requests", type=int, default=1000,
                     help="concurrent POSTs to each store program through the replicas")


def pytest_configure(config):
    procesos.sigterm_como_interrupcion()
    if os.geteuid() != 0:
        return
    # Built while the machine's network is still there: the root file
    # system comes from Debian's mirror. A failure is reported by the
    # fixture below, with what the script printed.
    config.construccion = subprocess.run(
        [FUENTES / "scripts" / "imagen", "--out", Path(config.getoption("out")) / "imagen"],
        capture_output=True, text=True, stdin=subprocess.DEVNULL)
    procesos.red_propia()


def pytest_report_header(config):
    r = getattr(config, "construccion", None)
    if r is not None and r.returncode == 0:
        return r.stdout.strip().splitlines()[-1]  # the image's size
    return None


def pytest_collection_modifyitems(config, items):
    if os.geteuid() != 0:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=SOLO_ROOT))


@pytest.fixture(scope="session")
def imagen(pytestconfig):
    """The image scripts/imagen built: the name the package's version gives
    it, and its archive."""
    r = pytestconfig.construccion
    assert r.returncode == 0, "scripts/imagen exited with %d:\n%s%s" % (
        r.returncode, r.stdout[-6000:], r.stderr[-6000:])
    version = subprocess.run(["dpkg-parsechangelog", "-l", FUENTES / "debian" / "changelog",
                              "-S", "Version"], check=True, capture_output=True, text=True)
    version = version.stdout.strip()
    archivo = Path(pytestconfig.getoption("out")) / "imagen" / ("formularios-cgi-%s.tar" % version)
    return Imagen("localhost/formularios-cgi:" + version, archivo)


@pytest.fixture(scope="session")
def podman(pytestconfig, imagen):
    """The tests' podman, emptied of what a killed run may have left, with
    the archive loaded; the tests are skipped where it cannot run a
    container at all."""
    p = contenedores.Podman(Path(pytestconfig.getoption("out")) / "podman")
    p.vacia()
    p.orden("load", "--input", imagen.archivo)
    r = p.orden("run", "--rm", "--network", "none", imagen.nombre, "true", comprueba=False)
    if r.returncode != 0:
        pytest.skip("podman cannot run a container here: %s" % r.stderr.strip()[-600:])
    yield p
    p.retira()


@pytest.fixture
def datos(podman, volumen):
    """The volume that the module's server keeps its data on (its volumen
    fixture names it), as the end-to-end tests' data directory: emptied
    before and after each test."""
    d = servidores.Datos(podman.volumen(volumen), "www-data")
    d.limpia()
    yield d
    d.limpia()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    resultado = yield
    procesos.anade_registro(item, resultado.get_result())
