"""Real web servers for the tests, each started by scripts/lanza-servidor,
as scripts/serve starts them, on a free loopback port, and always stopped.

Each server's data directory lies in a temporary directory of its own under
/tmp, which the programs' user reaches wherever the checkout is; the runner
says who that user is (www-data as root, as a Debian install has it), and
serves from a copy what it cannot read of the programs and the home page.
"""

import os
import pwd
import shutil
import tempfile
from pathlib import Path

import procesos

PARADA = 30     # seconds the runner may take to stop its server before it is killed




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
        """A new file, given to the user the programs run as, so that they
        may write it: made anew and given by its descriptor, since that user
        may have put a link to another file at its name."""
        ruta = self.ruta / nombre
        ruta.unlink(missing_ok=True)
        fd = os.open(ruta, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600)
        try:
            with open(fd, "wb", closefd=False) as archivo:
                archivo.write(contenido)
            os.fchmod(fd, modo)
            if self.usuario is not None:
                cuenta = pwd.getpwnam(self.usuario)
                os.fchown(fd, cuenta.pw_uid, cuenta.pw_gid)
        finally:
            os.close(fd)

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
        self.proceso = procesos.lanza_servidor(
            self.salida, "--server", self.nombre, "--port", "0", "--root", self.inicio,
            "--programs", self.programas, "--run", self.run, "--data", self.dir / "datos",
            *self.opciones)
        # The runner reports once the server answers, or ends saying why.
        informe = procesos.informe(self.proceso)
        if informe is None:
            self.para()
            raise RuntimeError("%s did not start:\n%s" % (self.nombre, self.registro()))
        self.puerto = int(informe["port"])
        self.cgi_bin = Path(informe["programs"])
        self.datos = Datos(informe["data"], informe["user"] or None)

    def para(self):
        if self.proceso is None:
            return
        # The runner stops its server's group and fcgiwrap's itself.
        procesos.para_grupo(self.proceso, PARADA)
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
