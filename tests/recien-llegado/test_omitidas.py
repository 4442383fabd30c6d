"""What scripts/test lists after a run, through scripts/omitidas: every test
that did not run, every pytest case skipped inside a test that ran, and
every case that met a known fault, each with its reason, read from the
JUnit report CTest writes."""

import subprocess
import sys
from xml.sax.saxutils import escape, quoteattr

import pytest

from procesos import FUENTES

OMITIDAS = FUENTES / "scripts" / "omitidas"

# (id, the test's status, CTest's skip message, what it printed, the lines
# listed for it).
CASOS = [
    ("con-paquetes", "notrun", "SKIP_RETURN_CODE=77",
     "skipped: the Debian package nginx is not installed\n",
     ["Tests not run, and why:", "  the Debian package nginx is not installed: t"]),
    ("pytest-todo-omitido", "notrun", "SKIP_REGULAR_EXPRESSION_MATCHED",
     "SKIPPED [4] ../../tests/nodos/test_nodos.py: only root may make hosts\n"
     "============================== 4 skipped in 0.03s ==============================\n",
     ["Tests not run, and why:", "  only root may make hosts: t"]),
    ("googletest", "notrun", "SKIP_REGULAR_EXPRESSION_MATCHED",
     "[ RUN      ] A.b\nx.cpp:3: Skipped\nneeds strace\n",
     ["Tests not run, and why:", "  needs strace: t"]),
    ("sin-razon", "notrun", "SKIP_REGULAR_EXPRESSION_MATCHED", "nada\n",
     ["Tests not run, and why:", "  no reason given (SKIP_REGULAR_EXPRESSION_MATCHED): t"]),
    ("casos-dentro", "run", None,
     "SKIPPED [2] /f/tests/e2e/test_configuracion.py:88: needs the suite's own network\n"
     "=================== 18 passed, 2 skipped in 3.10s ===================\n",
     ["Cases skipped inside tests that ran, and why:",
      "  t, 2 at /f/tests/e2e/test_configuracion.py:88: needs the suite's own network"]),
    ("fallo-conocido", "run", None,
     "XFAIL ../../tests/nodos/test_nodos.py::test_host_aislado\n"
     "  1 store(s) on a healthy host waited\n"
     "============= 7 passed, 1 xfailed in 270.18s =============\n",
     ["Cases that met a known fault, and which:",
      "  t, ../../tests/nodos/test_nodos.py::test_host_aislado: 1 store(s) on a healthy host "
      "waited"]),
    ("nada-omitido", "run", None, "== 3 passed in 0.1s ==\n", []),
]


@pytest.mark.parametrize("estado,mensaje,salida,lineas", [c[1:] for c in CASOS],
                         ids=[c[0] for c in CASOS])
def test_lista(tmp_path, estado, mensaje, salida, lineas):
    omision = "" if mensaje is None else "<skipped message=%s/>" % quoteattr(mensaje)
    informe = tmp_path / "resultados.xml"
    informe.write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x" tests="1">\n'
        '<testcase name="t" classname="t" time="0" status="%s">%s'
        "<system-out>%s</system-out></testcase>\n</testsuite>\n"
        % (estado, omision, escape(salida)))
    r = subprocess.run([sys.executable, OMITIDAS, informe], capture_output=True, text=True,
                       check=True)
    assert r.stdout.splitlines() == lineas
