"""What scripts/serve as root does to what others put in its way: entries
that www-data, which owns the data directory after a run, planted there
(a link to a file of root's, a hard link, a FIFO, a directory), in each
default data directory (the checkout's var/, and the one under
/var/lib/formularios-serve/ when www-data cannot reach the checkout); and
a --data-dir that names another user's directory. After serve starts and
stops, every owner and mode is as it was. Root only: serving as www-data
needs it.
"""

import hashlib
import os
import pwd
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from procesos import para_grupo
from test_recien_llegado import PARADA, Serve, copia_checkout

pytestmark = pytest.mark.skipif(os.geteuid() != 0,
                                reason="serving as www-data and planting as it needs root")

WWW = pwd.getpwnam("www-data") if os.geteuid() == 0 else None
ALTERNATIVAS = Path("/var/lib/formularios-serve")

# What www-data plants in its data directory: (name, the command that
# plants it, as www-data, with the target's path as $1).
PLANTADOS = [
    ("enlace", "ln -s \"$1\" enlace"),
    ("duro", "ln \"$1\" duro"),
    ("fifo", "mkfifo -m 0600 fifo"),
    ("carpeta", "mkdir -m 0700 carpeta"),
]


def estado(ruta):
    e = os.lstat(ruta)
    return e.st_uid, e.st_gid, e.st_mode


@pytest.fixture(scope="module")
def checkout_root():
    """A checkout of root's, in a directory that the test opens to others
    or closes; its build is kept from one test to the next."""
    fuera = Path(tempfile.mkdtemp(prefix="recien-plantado-"))
    try:
        copia_checkout(fuera / "formularios")
        yield fuera / "formularios"
    finally:
        shutil.rmtree(fuera)


def alternativa(checkout):
    """The data directory serve takes when www-data cannot reach var/."""
    huella = hashlib.sha256(str(checkout).encode()).hexdigest()[:12]
    return ALTERNATIVAS / ("%s-%s" % (checkout.name, huella))


def corre(serve):
    """serve up, one request, Ctrl-C."""
    try:
        serve.espera_aviso()
        assert serve.pide("/")[0] == 200
        assert serve.ctrl_c() == 0, serve.dicho()
    finally:
        if serve.proceso.poll() is None:
            para_grupo(serve.proceso, PARADA)


@pytest.mark.parametrize("cerrado", [False, True], ids=["var", "alternativa"])
def test_lo_plantado_queda_como_estaba(checkout_root, tmp_path, cerrado):
    checkout_root.parent.chmod(0o700 if cerrado else 0o755)
    datos = alternativa(checkout_root) if cerrado else checkout_root / "var"
    habia = ALTERNATIVAS.exists()
    # Root's files, the targets: one only root may read, one others may.
    blancos = Path(tempfile.mkdtemp(prefix="recien-blancos-"))
    blancos.chmod(0o755)
    try:
        (blancos / "secreto").write_bytes(b"de root\n")
        (blancos / "secreto").chmod(0o600)
        # A data directory of www-data's, as a run before leaves it.
        datos.parent.mkdir(parents=True, exist_ok=True)
        shutil.rmtree(datos, ignore_errors=True)
        datos.mkdir(mode=0o700)
        os.chown(datos, WWW.pw_uid, WWW.pw_gid)
        plantados, rechazados = {}, []
        for nombre, orden in PLANTADOS:
            r = subprocess.run(["setpriv", "--reuid=www-data", "--regid=www-data",
                                "--clear-groups", "sh", "-c", orden, "sh", blancos / "secreto"],
                               cwd=datos, capture_output=True)
            if r.returncode == 0:
                plantados[nombre] = estado(datos / nombre)
            else:
                rechazados.append(nombre)
        # fs.protected_hardlinks, where set, refuses www-data a hard link to
        # a file of root's it may not write.
        protegidos = Path("/proc/sys/fs/protected_hardlinks").read_text().strip() == "1"
        assert rechazados == (["duro"] if protegidos else []), rechazados
        antes = {"secreto": estado(blancos / "secreto"), ".": estado(datos), **plantados}
        corre(Serve(checkout_root, "lighttpd"))
        despues = {"secreto": estado(blancos / "secreto"), ".": estado(datos),
                   **{n: estado(datos / n) for n in plantados}}
        assert despues == antes
    finally:
        shutil.rmtree(blancos)
        shutil.rmtree(datos, ignore_errors=True)
        if not habia and ALTERNATIVAS.exists():
            shutil.rmtree(ALTERNATIVAS)
        checkout_root.parent.chmod(0o755)


# Another user's directory named by --data-dir: (its mode, whether serve
# takes it, as it is, or refuses it).
AJENOS = [
    (0o700, False),
    (0o1777, True),
]


@pytest.fixture
def otro():
    """A user of the test's own, with a home and a file in it."""
    nombre = "recien-otro-" + os.urandom(3).hex()
    subprocess.run(["useradd", "--create-home", nombre], check=True)
    casa = Path(pwd.getpwnam(nombre).pw_dir)
    try:
        yield pwd.getpwnam(nombre)
    finally:
        # Not userdel --remove, which keeps the user, and its home, when the
        # home is no longer the user's, as a runner that gives it to
        # www-data leaves it.
        subprocess.run(["userdel", nombre], check=True)
        shutil.rmtree(casa)


@pytest.mark.parametrize("modo,tomado", AJENOS, ids=["cerrado", "abierto"])
def test_data_dir_ajeno(checkout_root, otro, modo, tomado):
    casa = Path(otro.pw_dir)
    casa.chmod(modo)
    (casa / "carta").write_bytes(b"privada\n")
    os.chown(casa / "carta", otro.pw_uid, otro.pw_gid)
    (casa / "carta").chmod(0o600)
    antes = {r: estado(r) for r in (casa, casa / "carta")}
    serve = Serve(checkout_root, "lighttpd", opciones=["--data-dir", str(casa)])
    if tomado:
        corre(serve)
    else:
        assert serve.proceso.wait(600) == 1, serve.dicho()
        assert ("%s belongs to %s, and www-data may not write in it" % (casa, otro.pw_name)
                in serve.dicho())
    assert {r: estado(r) for r in antes} == antes
