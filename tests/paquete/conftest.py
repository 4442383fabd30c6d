"""What the package tests share. They install packages, enable server
configurations and start servers, so they run as root only, one run at a
time on the machine, in a network namespace of their own, and they leave
the machine as they found it."""

import ctypes
import fcntl
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import instalados
import maquina
from maquina import FUENTES

# The pages and data files the programs write, shared with the end-to-end
# tests.
sys.path.insert(0, str(FUENTES / "tests" / "e2e"))

SOLO_ROOT = "the package tests install packages and start servers as root; run them as root"

# Another run of these tests (from another checkout) waits its turn.
CERROJO = Path("/run/lock/formularios-cgi-paquete.lock")
CERROJO_ESPERA = 1800  # seconds


def pytest_addoption(parser):
    parser.addoption("--out", required=True, help="where scripts/deb puts the packages")


def _espera_turno(config):
    config.cerrojo = open(CERROJO, "w")
    limite = time.monotonic() + CERROJO_ESPERA
    while True:
        try:
            fcntl.flock(config.cerrojo, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            if time.monotonic() > limite:
                raise
            time.sleep(1)


def _red_propia():
    """Moves this process, and so every server and client it starts, into a
    network namespace of its own: its loopback, with instalados.AJENA beside 127.0.0.1.
    Nothing else on the machine can take a port there, and no request
    leaves it."""
    if ctypes.CDLL(None, use_errno=True).unshare(0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    maquina.orden("ip", "link", "set", "lo", "up")
    maquina.orden("ip", "address", "add", instalados.AJENA + "/32", "dev", "lo")


def pytest_configure(config):
    # CTest stops a test that runs too long with SIGTERM; as an exception it
    # lets the fixtures stop their servers and purge the packages.
    def termina(senal, marco):
        raise KeyboardInterrupt("SIGTERM")
    signal.signal(signal.SIGTERM, termina)
    if os.geteuid() != 0:
        return
    _espera_turno(config)
    # What the build and the tests need, while the machine's network is
    # still there to fetch it (scripts/test has installed it already).
    subprocess.run([FUENTES / "scripts" / "instala-paquetes", FUENTES / "scripts" / "paquetes",
                    FUENTES / "scripts" / "paquetes-deb"], check=True, stdin=subprocess.DEVNULL)
    _red_propia()


def pytest_collection_modifyitems(config, items):
    if os.geteuid() != 0:
        for item in items:
            item.add_marker(pytest.mark.skip(reason=SOLO_ROOT))


@pytest.fixture(scope="session")
def paquetes(pytestconfig):
    """Builds the packages with scripts/deb, lintian included; returns the
    path of each package's .deb."""
    salida = Path(pytestconfig.getoption("out"))
    maquina.orden(FUENTES / "scripts" / "deb", "--out", salida)
    return {p: next(salida.glob("%s_*.deb" % p)) for p in maquina.PAQUETES}


@pytest.fixture(scope="session", autouse=True)
def maquina_restaurada():
    """Refuses to run over an installed copy of the packages (the tests purge
    them), and afterwards purges them, removes any statoverride the tests
    set, puts back every link and marker they changed and checks that the
    machine is as it was."""
    for p in maquina.PAQUETES:
        if maquina.estado(p) is not None:
            pytest.skip("%s is on this machine (%s) and the tests end by purging it: "
                        "apt-get purge %s first" % (p, maquina.estado(p), " ".join(maquina.PAQUETES)))
    if maquina.sobreescritura(maquina.DATOS) is not None:
        pytest.skip("a dpkg-statoverride for %s is set, and the tests set and remove their own"
                    % maquina.DATOS)
    foto = maquina.Foto()
    try:
        yield
    finally:
        try:
            if any(maquina.estado(p) is not None for p in maquina.PAQUETES):
                maquina.apt("purge", *maquina.PAQUETES)
            if maquina.sobreescritura(maquina.DATOS) is not None:
                maquina.orden("dpkg-statoverride", "--remove", maquina.DATOS)
        finally:
            foto.restaura()
    assert foto.diferencias() == []
