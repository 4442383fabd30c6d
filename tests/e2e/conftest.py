"""What the end-to-end tests share: the server under test, started once per
run, and its data directory, emptied before each test."""

import signal

import pytest

import servidores


def pytest_addoption(parser):
    parser.addoption("--server", required=True,
                     choices=["lighttpd", "apache-cgid", "apache-cgi", "nginx"])
    parser.addoption("--programs", required=True,
                     help="the program set built for this server")
    parser.addoption("--data", required=True,
                     help="the data directory compiled into that set")
    parser.addoption("--root", default=str(servidores.FUENTES / "demo"),
                     help="the home page directory served at /")
    parser.addoption("--screenshots", help="where the browser test saves its screenshots")
    parser.addoption("--requests", type=int, default=100,
                     help="concurrent POSTs to each store program in the overlap test")


def pytest_configure(config):
    # CTest stops a test that runs too long with SIGTERM; turning it into an
    # exception lets the fixtures below stop their server on the way out.
    def termina(senal, marco):
        raise KeyboardInterrupt("SIGTERM")
    signal.signal(signal.SIGTERM, termina)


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
    # A failing test shows what the server logged, where a program's or the
    # server's own complaint usually is.
    resultado = yield
    informe = resultado.get_result()
    s = item.funcargs.get("servidor") if hasattr(item, "funcargs") else None
    if informe.failed and s is not None:
        informe.sections.append(("%s log" % s.nombre, s.registro()[-6000:]))
