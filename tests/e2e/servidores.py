"""Real web servers for the tests, each started by scripts/lanza-servidor,
as scripts/serve starts them, on a free loopback port, and always stopped.

Each server's data directory lies in a temporary directory of its own under
/tmp, which the programs' user reaches wherever the checkout is; the runner
says who that user is (www-data as root, as a Debian install has it), and
serves from a copy what it cannot read of the programs and the home page.
"""

import ctypes
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

FUENTES = Path(__file__).resolve().parents[2]
LANZADOR = FUENTES / "scripts" / "lanza-servidor"
PARADA = 30     # seconds the runner may take to stop its server before it is killed
# A client address of the tests' own network that is not loopback: a request
# from it is one from another machine as far as a server can tell.
AJENA = "192.0.2.2"


def sigterm_como_interrupcion():
    """CTest stops a test that runs too long with SIGTERM; turned into an
    exception, it lets the fixtures stop their servers (and containers) on
    the way out."""
    def termina(senal, marco):
        raise KeyboardInterrupt("SIGTERM")
    signal.signal(signal.SIGTERM, termina)


def anade_registro(item, informe):
    """Adds to the report of a failing test what its server logged, where a
    program's or the server's own complaint usually is."""
    s = item.funcargs.get("servidor") if hasattr(item, "funcargs") else None
    if informe.failed and s is not None:
        informe.sections.append(("%s log" % s.nombre, s.registro()[-6000:]))


def red_propia(*direcciones):
    """Moves this process, and so every server, container and client it
    starts afterwards, into a network namespace of its own: its loopback up,
    with direcciones (IPv4) beside 127.0.0.1. No other process can take a
    port there, and no request leaves it. Root only."""
    if ctypes.CDLL(None, use_errno=True).unshare(0x40000000) != 0:  # CLONE_NEWNET
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for d in direcciones:
        subprocess.run(["ip", "address", "add", d + "/32", "dev", "lo"], check=True)


def cede(ruta, usuario):
    """Gives ruta to the user the programs run as, so that they may write it."""
    if usuario is not None:
        cuenta = pwd.getpwnam(usuario)
        os.chown(ruta, cuenta.pw_uid, cuenta.pw_gid)


_PR_SET_PDEATHSIG = 1


def _muere_con_el_padre():
    # Should the test process be killed outright, the kernel stops the
    # runner as well, and the runner its server, instead of leaving it
    # running on its port.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Datos:
    """The programs' data directory, as the server names it to them:
    emptied, its mode as it was, before each test, the files a test writes
    given to the user the programs run as (None: whoever runs the tests)."""

    def __init__(self, ruta, usuario):
        self.ruta = Path(ruta)
        self.usuario = usuario
        self.modo = self.ruta.stat().st_mode & 0o7777

    def limpia(self):
        self.ruta.chmod(self.modo)
        for entrada in self.ruta.iterdir():
            entrada.unlink()

    def escribe(self, nombre, contenido, modo=0o644):
        ruta = self.ruta / nombre
        ruta.write_bytes(contenido)
        ruta.chmod(modo)
        cede(ruta, self.usuario)

    def lee(self, nombre):
        try:
            return (self.ruta / nombre).read_bytes()
        except FileNotFoundError:
            return None

    def entradas(self):
        return sorted(e.name for e in self.ruta.iterdir())

    def solo_lectura(self):
        self.ruta.chmod(0o555)


class Servidor:
    """One web server serving a program set under /cgi-bin/ and a home page
    directory at /, through scripts/lanza-servidor."""

    familia = None  # "lighttpd", "apache" or "nginx": what the tests' expectations differ by

    # Whether the server may drop a program's page when the request carries
    # a body it does not declare (Apache passes a chunked body on without
    # CONTENT_LENGTH), which the program cannot know to take. mod_cgid does:
    # it hands the program one Unix socket for both standard input and
    # output, and a socket closed with unread data in it makes Apache's next
    # read of the output fail with a connection reset instead of the end of
    # the output, so Apache drops the client connection, often before any of
    # the page has gone out. A pipe (lighttpd, mod_cgi) has no such failure.
    pierde_pagina_si_sobra_cuerpo = False

    # The runner's options beyond the server, the site and the port.
    opciones = ()

    def __init__(self, nombre, programas, inicio):
        self.nombre = nombre
        self.programas = str(programas)
        self.inicio = str(inicio)
        self.dir = Path(tempfile.mkdtemp(prefix="e2e-%s-" % nombre))
        # The runner's directory inside must be open to the programs' user.
        self.dir.chmod(0o755)
        self.salida = self.dir / "servidor.log"
        self.run = self.dir / "run"  # the runner's: the configuration, the runtime files
        self.proceso = None
        self.puerto = None
        self.cgi_bin = None  # the programs' directory as the server runs them
        self.datos = None    # their data directory, a Datos

    def arranca(self):
        orden = [str(LANZADOR), "--server", self.nombre, "--port", "0", "--root", self.inicio,
                 "--programs", self.programas, "--run", str(self.run),
                 "--data", str(self.dir / "datos"), *self.opciones]
        with open(self.salida, "wb") as salida:
            self.proceso = subprocess.Popen(orden, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=salida,
                                            preexec_fn=_muere_con_el_padre)
        # The runner reports once the server answers, or ends saying why.
        informe = {}
        for linea in self.proceso.stdout:
            if linea == b"\n":
                break
            clave, _, valor = linea.decode().rstrip("\n").partition("=")
            informe[clave] = valor
        if "port" not in informe:
            self.para()
            raise RuntimeError("%s did not start:\n%s" % (self.nombre, self.registro()))
        self.puerto = int(informe["port"])
        self.cgi_bin = Path(informe["programs"])
        self.datos = Datos(informe["data"], informe["user"] or None)

    def para(self):
        if self.proceso is None:
            return
        self.proceso.terminate()
        try:
            self.proceso.wait(PARADA)
        except subprocess.TimeoutExpired:
            self.proceso.kill()
            self.proceso.wait()
        self.proceso.stdout.close()
        self.proceso = None

    def retira(self):
        self.para()
        shutil.rmtree(self.dir, ignore_errors=True)

    def configuracion(self):
        """The configuration the runner wrote, which the server runs."""
        return self.run / ("%s.conf" % self.nombre)

    def registro(self):
        """What the runner and the server said, the programs' standard error
        included."""
        return self.salida.read_text(errors="replace") if self.salida.exists() else ""


class Lighttpd(Servidor):
    familia = "lighttpd"


class Apache(Servidor):
    """The event MPM with mod_cgid, as deploy/ recommends, or prefork with
    mod_cgi."""

    familia = "apache"

    def __init__(self, nombre, programas, inicio):
        super().__init__(nombre, programas, inicio)
        self.pierde_pagina_si_sobra_cuerpo = nombre == "apache-cgid"


class Nginx(Servidor):
    """nginx passing /cgi-bin/ to an fcgiwrap of the runner's. Debian's
    service starts one fcgiwrap child, which runs one program at a time;
    the concurrency tests need more."""

    familia = "nginx"
    # Connections per nginx worker: one worker may take the whole of the
    # largest burst the tests send, each request with its connection to
    # fcgiwrap.
    opciones = ("--children", "16", "--connections", "4096")


def crea(nombre, programas, inicio):
    clases = {"lighttpd": Lighttpd, "apache-cgid": Apache, "apache-cgi": Apache, "nginx": Nginx}
    if nombre not in clases:
        raise ValueError("unknown server: %s" % nombre)
    return clases[nombre](nombre, programas, inicio)
