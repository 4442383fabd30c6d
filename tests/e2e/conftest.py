"""What the end-to-end tests share: the server under test, started once per
run, and its data directory, emptied before each test."""

import os

import pytest

import procesos
import servidores


def pytest_addoption(parser):
    parser.addoption("--server", required=True,
                     choices=["lighttpd", "apache-cgid", "apache-cgi", "nginx"])
    parser.addoption("--programs", required=True,
                     help="the program set built for this server")
    parser.addoption("--data", required=True,
                     help="the data directory compiled into that set")
    parser.addoption("--root", default=str(procesos.FUENTES / "demo"),
                     help="the home page directory served at /")
    parser.addoption("--screenshots", help="where the browser test saves its screenshots")
    parser.addoption("--requests", type=int, default=100,
                     help="concurrent POSTs to each store program in the overlap test")


def pytest_configure(config):
    procesos.sigterm_como_interrupcion()
    # As root the suite has a network of its own, before any server starts:
    # ports no other process can take, and a client address that is not
    # loopback (procesos.AJENA).
    if os.geteuid() == 0:
        procesos.red_propia(procesos.AJENA)


@pytest.fixture(scope="session")
def datos_compilados(pytestconfig):
    datos = servidores.Datos(pytestconfig.getoption("data"), servidores.usuario_cgi())
    datos.prepara()
    yield datos
    datos.retira()


@pytest.fixture(scope="session")
def servidor(pytestconfig, datos_compilados):
    s = servidores.crea(pytestconfig.getoption("server"), pytestconfig.getoption("programs"),
                        pytestconfig.getoption("root"))
    try:
        s.arranca()
        yield s
    finally:
        s.retira()


@pytest.fixture
def datos(datos_compilados):
    datos_compilados.limpia()
    yield datos_compilados
    datos_compilados.limpia()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    resultado = yield
    procesos.anade_registro(item, resultado.get_result())
