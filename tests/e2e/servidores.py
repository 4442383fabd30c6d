"""Real web servers for the tests, each started on a free loopback port with
a configuration generated into a temporary directory, and always stopped.

The programs are copied out of the build into that directory, and the data
directory compiled into them lies under /tmp too: as root the servers run
the programs as www-data, as a Debian install does, and that user may not
be able to reach a checkout under a private home directory.
"""

import ctypes
import http.client
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

FUENTES = Path(__file__).resolve().parents[2]
ARRANQUE = 20   # seconds a server may take to answer its first request
PARADA = 15     # seconds it may take to stop before it is killed


def usuario_cgi():
    """The user the servers run the programs as: www-data when the tests run
    as root (a server will not, or should not, run them as root), otherwise
    whoever runs the tests, which needs no configuration at all."""
    return "www-data" if os.geteuid() == 0 else None


def cede(ruta, usuario):
    """Gives ruta to the user the programs run as, so that they may write it."""
    if usuario is not None:
        cuenta = pwd.getpwnam(usuario)
        os.chown(ruta, cuenta.pw_uid, cuenta.pw_gid)


def puerto_libre():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_PR_SET_PDEATHSIG = 1


def _muere_con_el_padre():
    # Should the test process be killed outright, the kernel stops the
    # server as well, instead of leaving it running on its port.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Datos:
    """The data directory compiled into a program set: emptied before each
    test, and given to the user the programs run as."""

    def __init__(self, ruta, usuario):
        self.ruta = Path(ruta)
        self.usuario = usuario

    def prepara(self):
        raiz = self.ruta.parent
        if raiz.exists():
            shutil.rmtree(raiz)
        # Every directory on the way must be open to the programs' user. The
        # suites of one build share the directory above, and may make it at
        # the same moment.
        for d in reversed([raiz, *raiz.parents]):
            if not d.exists():
                try:
                    d.mkdir()
                except FileExistsError:
                    continue
                d.chmod(0o755)
        self.ruta.mkdir(mode=0o755)
        cede(self.ruta, self.usuario)

    def limpia(self):
        self.ruta.chmod(0o755)
        for entrada in self.ruta.iterdir():
            entrada.unlink()

    def retira(self):
        # The directory above stays: another suite of the build may be
        # about to make its own directory in it.
        shutil.rmtree(self.ruta.parent, ignore_errors=True)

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
    """One web server serving a copy of a program set under /cgi-bin/ and a
    home page directory at /."""

    familia = None  # "lighttpd", "apache" or "nginx": what the tests' expectations differ by

    # Whether the server may drop a program's page when the program exits
    # leaving part of the request body unread. mod_cgid does: it hands the
    # program one Unix socket for both standard input and output, and a
    # socket closed with unread data in it makes Apache's next read of the
    # output fail with a connection reset instead of the end of the output,
    # so Apache drops the client connection, often before any of the page
    # has gone out. A pipe (lighttpd, mod_cgi) has no such failure.
    pierde_pagina_si_sobra_cuerpo = False

    # Whether the server may answer 502 instead of the page in that case.
    # fcgiwrap does: it writes the body to the program while the program
    # runs, and when the program has already exited, the write fails and
    # fcgiwrap gives up on the request (seen in about 1 of 200 concurrent
    # POSTs of a small body to puerto-y-get; never with the body read).
    falla_si_sobra_cuerpo = False

    def __init__(self, nombre, programas, inicio=None):
        self.nombre = nombre
        self.usuario = usuario_cgi()
        self.dir = Path(tempfile.mkdtemp(prefix="e2e-%s-" % nombre))
        self.dir.chmod(0o755)
        # Modes are set outright: the copies must be readable by the
        # programs' user whatever the umask of the checkout or of this run.
        self.cgi_bin = self.dir / "cgi-bin"
        self.cgi_bin.mkdir()
        self.cgi_bin.chmod(0o755)
        for programa in Path(programas).iterdir():
            shutil.copy(programa, self.cgi_bin / programa.name)
            (self.cgi_bin / programa.name).chmod(0o755)
        self.inicio = self.dir / "inicio"
        if inicio is None:
            self.inicio.mkdir()
        else:
            shutil.copytree(inicio, self.inicio)
        for d, _, archivos in os.walk(self.inicio):
            os.chmod(d, 0o755)
            for a in archivos:
                os.chmod(os.path.join(d, a), 0o644)
        # The server writes its own log and, for Apache, its runtime files.
        self.run = self.dir / "run"
        self.run.mkdir()
        cede(self.run, self.usuario)
        self.registro_errores = self.run / "error.log"
        self.salida = self.dir / "salida.log"
        self.proceso = None
        self.puerto = None

    def configura(self, puerto):
        """Writes the configuration for puerto; returns the command to run."""
        raise NotImplementedError

    def arranca(self):
        for _ in range(3):
            puerto = puerto_libre()
            orden = self.configura(puerto)
            with open(self.salida, "wb") as salida:
                self.proceso = subprocess.Popen(
                    orden, stdin=subprocess.DEVNULL, stdout=salida, stderr=subprocess.STDOUT,
                    start_new_session=True, preexec_fn=_muere_con_el_padre)
            self.puerto = puerto
            if self._espera_listo():
                return
            self.para()
            # Another process may have taken the port between the look-up
            # and the server's bind; any other failure is final.
            if "in use" not in self.registro():
                break
        raise RuntimeError("%s did not start:\n%s" % (self.nombre, self.registro()))

    def _espera_listo(self):
        limite = time.monotonic() + ARRANQUE
        while time.monotonic() < limite:
            if self.proceso.poll() is not None:
                return False
            try:
                c = http.client.HTTPConnection("127.0.0.1", self.puerto, timeout=5)
                c.request("GET", "/")
                c.getresponse().read()
                c.close()
                return True
            except OSError:
                time.sleep(0.05)
        return False

    def para(self):
        if self.proceso is None:
            return
        if self.proceso.poll() is None:
            self.proceso.terminate()
            try:
                self.proceso.wait(PARADA)
            except subprocess.TimeoutExpired:
                pass
        # Whatever is left of the server's session (workers, a program still
        # running) goes with it.
        try:
            os.killpg(self.proceso.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        self.proceso.wait()
        self.proceso = None

    def retira(self):
        self.para()
        shutil.rmtree(self.dir, ignore_errors=True)

    def registro(self):
        partes = []
        for ruta in (self.salida, self.registro_errores):
            if ruta.exists():
                partes.append(ruta.read_text(errors="replace"))
        return "\n".join(partes)


class Lighttpd(Servidor):
    """lighttpd with mod_cgi, configured exactly as scripts/serve configures it."""

    familia = "lighttpd"

    def configura(self, puerto):
        orden = [str(FUENTES / "scripts" / "configura-lighttpd"), "--port", str(puerto),
                 "--root", str(self.inicio), "--programs", str(self.cgi_bin),
                 "--log", str(self.registro_errores)]
        if self.usuario is not None:
            orden += ["--user", self.usuario]
        configuracion = self.dir / "lighttpd.conf"
        configuracion.write_bytes(subprocess.run(orden, check=True, capture_output=True).stdout)
        return ["lighttpd", "-D", "-f", str(configuracion)]


class Apache(Servidor):
    """Apache httpd from Debian in the foreground, configured exactly as
    scripts/serve configures it: the event MPM with mod_cgid, as deploy/
    recommends, or prefork with mod_cgi."""

    familia = "apache"

    def __init__(self, nombre, programas, mpm, inicio=None):
        super().__init__(nombre, programas, inicio)
        self.mpm = mpm
        self.pierde_pagina_si_sobra_cuerpo = mpm == "event"

    def configura(self, puerto):
        orden = [str(FUENTES / "scripts" / "configura-apache"), "--port", str(puerto),
                 "--root", str(self.inicio), "--programs", str(self.cgi_bin),
                 "--run", str(self.run), "--mpm", self.mpm,
                 "--log", str(self.registro_errores)]
        if self.usuario is not None:
            orden += ["--user", self.usuario]
        configuracion = self.dir / "httpd.conf"
        configuracion.write_bytes(subprocess.run(orden, check=True, capture_output=True).stdout)
        return ["apache2", "-d", str(self.run), "-f", str(configuracion), "-DFOREGROUND"]

class Nginx(Servidor):
    """nginx in the foreground, configured exactly as scripts/serve configures
    it, passing /cgi-bin/ to an fcgiwrap of the test's own on a socket in its
    directory.

    fcgiwrap starts with a clean environment (it hands its own on to every
    program) and, as root, as www-data, which must be able to create the
    socket. It gets children enough for the concurrency tests; Debian's
    service starts one, which runs one program at a time."""

    familia = "nginx"
    falla_si_sobra_cuerpo = True
    HIJOS = 16
    # Connections per nginx worker: one worker may take the whole of the
    # largest burst the tests send, each request with its connection to
    # fcgiwrap.
    CONEXIONES = 4096

    def __init__(self, nombre, programas, inicio=None):
        super().__init__(nombre, programas, inicio)
        self.socket = self.run / "fcgiwrap.sock"
        self.fcgiwrap = None

    def arranca(self):
        self._arranca_fcgiwrap()
        super().arranca()

    def _arranca_fcgiwrap(self):
        orden = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"]
        if self.usuario is not None:
            orden += ["setpriv", "--reuid", self.usuario, "--regid", self.usuario,
                      "--init-groups"]
        orden += ["fcgiwrap", "-f", "-c", str(self.HIJOS)]
        # The listening socket is made here and handed over on descriptor 0,
        # as a process manager hands it (Debian's socket unit does), with a
        # backlog as deep as the system allows: fcgiwrap's own, from -s, is
        # shallow enough that a burst of the load test finds it full and
        # nginx answers 502 ("Resource temporarily unavailable").
        escucha = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        escucha.bind(str(self.socket))
        os.chmod(self.socket, 0o666)
        escucha.listen(socket.SOMAXCONN)
        with escucha, open(self.run / "fcgiwrap.log", "wb") as salida:
            # A session of its own: its parent, stopped, leaves the children
            # running, so the whole group is stopped.
            self.fcgiwrap = subprocess.Popen(
                orden, stdin=escucha.fileno(), stdout=salida, stderr=subprocess.STDOUT,
                start_new_session=True, preexec_fn=_muere_con_el_padre)
        time.sleep(0.05)
        if self.fcgiwrap.poll() is not None:
            raise RuntimeError("fcgiwrap did not start:\n%s" % self.registro())

    def _para_fcgiwrap(self):
        if self.fcgiwrap is None:
            return
        # The whole group: the parent, stopped, leaves its children running.
        # Whatever is left of it after the wait is killed.
        for senal in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.fcgiwrap.pid, senal)
            except ProcessLookupError:
                break
            try:
                self.fcgiwrap.wait(PARADA)
            except subprocess.TimeoutExpired:
                pass
        self.fcgiwrap.wait()
        self.fcgiwrap = None

    def configura(self, puerto):
        orden = [str(FUENTES / "scripts" / "configura-nginx"), "--port", str(puerto),
                 "--root", str(self.inicio), "--programs", str(self.cgi_bin),
                 "--socket", str(self.socket), "--run", str(self.run),
                 "--log", str(self.registro_errores), "--connections", str(self.CONEXIONES)]
        if self.usuario is not None:
            orden += ["--user", self.usuario]
        configuracion = self.dir / "nginx.conf"
        configuracion.write_bytes(subprocess.run(orden, check=True, capture_output=True).stdout)
        # -e: the log nginx writes to before it has read the configuration.
        return ["nginx", "-e", str(self.registro_errores), "-c", str(configuracion),
                "-g", "daemon off;"]

    def retira(self):
        self.para()
        self._para_fcgiwrap()
        super().retira()

    def registro(self):
        log = self.run / "fcgiwrap.log"
        extra = log.read_text(errors="replace") if log.exists() else ""
        return "\n".join(p for p in (super().registro(), extra) if p)


def crea(nombre, programas, inicio=None):
    if nombre == "lighttpd":
        return Lighttpd(nombre, programas, inicio)
    if nombre == "apache-cgid":
        return Apache(nombre, programas, "event", inicio)
    if nombre == "apache-cgi":
        return Apache(nombre, programas, "prefork", inicio)
    if nombre == "nginx":
        return Nginx(nombre, programas, inicio)
    raise ValueError("unknown server: %s" % nombre)
