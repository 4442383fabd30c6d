"""Apache, lighttpd and nginx as Debian installs them, each started in the
foreground from the system's own configuration, with fcgiwrap for nginx.

A testbed that is a chroot shares the network of the machine it runs on,
and no service starts there by itself, so the tests start each server
themselves, in a network namespace of their own (the test module's, made by
procesos.red_propia with procesos.AJENA beside 127.0.0.1): there each
listens on port 80 as its stock configuration says, with nothing else to
share that port with. What the server writes as it runs (its pid file, its
logs, Apache's runtime and lock directories) goes into a temporary
directory."""

import os
import pwd
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import procesos
from maquina import USUARIO

PUERTO = 80
ARRANQUE = 20  # seconds a server may take to answer its first request
PARADA = 15    # seconds it may take to stop before it is killed
PATH = "PATH=/usr/sbin:/usr/bin:/sbin:/bin"

# The document root of the stock configuration of each server.
RAIZ_WEB = Path("/var/www/html")

# The socket the package's nginx snippets pass requests to: Debian's
# fcgiwrap service listens there.
SOCKET_FCGIWRAP = Path("/run/fcgiwrap.socket")


def _lanza(orden, salida, **opciones):
    with open(salida, "wb") as registro:
        return procesos.lanza(orden, stdout=registro, stderr=subprocess.STDOUT, **opciones)


def _reemplaza(texto, patron, linea):
    """texto with the one line matching patron replaced: a stock file that no
    longer has that line is a change the tests must hear about."""
    nuevo, n = re.subn(patron, lambda _: linea, texto, flags=re.M)
    if n != 1:
        raise RuntimeError("expected one line matching %r, found %d" % (patron, n))
    return nuevo


class Servidor:
    """One server: a temporary directory for what it writes, a start that
    waits until it answers, and a stop of its whole group."""

    nombre = None

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="paquete-%s-" % self.nombre))
        self.dir.chmod(0o755)
        # lighttpd opens its log once it runs as www-data.
        shutil.chown(self.dir, USUARIO, USUARIO)
        self.salida = self.dir / "salida.log"
        self.proceso = None

    def orden(self):
        """Writes what the server needs into self.dir; returns its command."""
        raise NotImplementedError

    def __enter__(self):
        self.proceso = _lanza(self.orden(), self.salida, stdin=subprocess.DEVNULL)
        if procesos.espera_respuesta(PUERTO, self.proceso, ARRANQUE):
            return self
        registro = self.registro()
        self.__exit__()
        raise RuntimeError("%s did not start:\n%s" % (self.nombre, registro))

    def __exit__(self, *_):
        if self.proceso is not None:
            procesos.para_grupo(self.proceso, PARADA)
            self.proceso = None
        shutil.rmtree(self.dir, ignore_errors=True)

    def registro(self):
        return "\n".join(r.read_text(errors="replace")[-6000:] for r in sorted(self.dir.rglob("*.log")))


class Apache(Servidor):
    """apache2 with /etc/apache2 as it is; the variables that Debian's
    envvars file sets point into the temporary directory."""

    nombre = "apache"

    def orden(self):
        run = self.dir / "run"
        (run / "socks").mkdir(parents=True)  # mod_cgid's socket, as apache2ctl makes it
        for d in ("lock", "log"):
            (self.dir / d).mkdir()
        # In a directory www-data owns: the link it may have put there
        # instead is given, not what it names.
        cuenta = pwd.getpwnam(USUARIO)
        os.chown(self.dir / "lock", cuenta.pw_uid, cuenta.pw_gid, follow_symlinks=False)
        entorno = [PATH, "LANG=C",
                   "APACHE_RUN_USER=" + USUARIO, "APACHE_RUN_GROUP=" + USUARIO,
                   "APACHE_PID_FILE=%s/apache2.pid" % run, "APACHE_RUN_DIR=%s" % run,
                   "APACHE_LOCK_DIR=%s/lock" % self.dir, "APACHE_LOG_DIR=%s/log" % self.dir]
        return ["env", "-i", *entorno, "apache2", "-d", "/etc/apache2", "-DFOREGROUND"]


class Lighttpd(Servidor):
    """lighttpd from a copy of /etc/lighttpd/lighttpd.conf whose pid file and
    log lie in the temporary directory; the rest, conf-enabled included, is
    the system's."""

    nombre = "lighttpd"

    def orden(self):
        texto = Path("/etc/lighttpd/lighttpd.conf").read_text()
        texto = _reemplaza(texto, r"^server\.pid-file\s*=.*$",
                           'server.pid-file = "%s/lighttpd.pid"' % self.dir)
        texto = _reemplaza(texto, r"^server\.errorlog\s*=.*$",
                           'server.errorlog = "%s/error.log"' % self.dir)
        configuracion = self.dir / "lighttpd.conf"
        configuracion.write_text(texto)
        return ["lighttpd", "-D", "-f", str(configuracion)]


class Nginx(Servidor):
    """nginx from a copy of /etc/nginx/nginx.conf in which the sites are
    replaced by one server block that includes the given snippets, as
    README.Debian tells an administrator to do; pid file and logs lie in the
    temporary directory."""

    nombre = "nginx"

    def __init__(self, fragmentos):
        super().__init__()
        self.fragmentos = fragmentos

    def orden(self):
        inclusiones = "".join("\t\tinclude /etc/nginx/snippets/%s;\n" % f for f in self.fragmentos)
        bloque = "server {\n\t\tlisten %d;\n\t\troot %s;\n%s\t}" % (PUERTO, RAIZ_WEB, inclusiones)
        texto = Path("/etc/nginx/nginx.conf").read_text()
        texto = _reemplaza(texto, r"^pid\s.*;$", "pid %s/nginx.pid;" % self.dir)
        texto = _reemplaza(texto, r"^error_log\s.*;$", "error_log %s/error.log;" % self.dir)
        texto = _reemplaza(texto, r"^\s*access_log\s.*;$", "access_log %s/access.log;" % self.dir)
        texto = _reemplaza(texto, r"^\s*include /etc/nginx/sites-enabled/\*;$", "\t" + bloque)
        configuracion = self.dir / "nginx.conf"
        configuracion.write_text(texto)
        # -e: the log nginx writes to before it has read the configuration.
        return ["nginx", "-e", str(self.dir / "error.log"), "-c", str(configuracion),
                "-g", "daemon off;"]


class Fcgiwrap:
    """fcgiwrap on /run/fcgiwrap.socket, started the way Debian's socket unit
    does it: the socket made by root for www-data, handed to fcgiwrap as
    www-data on its standard input, with a clean environment (fcgiwrap hands
    its own environment to every program)."""

    HIJOS = 4

    def __init__(self):
        self.proceso = None
        self.salida = Path(tempfile.mkstemp(prefix="paquete-fcgiwrap-", suffix=".log")[1])

    def __enter__(self):
        with procesos.escucha_fcgiwrap(SOCKET_FCGIWRAP, USUARIO) as s:
            self.proceso = _lanza(
                ["env", "-i", PATH, "setpriv", "--reuid", USUARIO, "--regid", USUARIO,
                 "--init-groups", "fcgiwrap", "-f", "-c", str(self.HIJOS)],
                self.salida, stdin=s.fileno())
        return self

    def __exit__(self, *_):
        procesos.para_grupo(self.proceso, PARADA)
        SOCKET_FCGIWRAP.unlink(missing_ok=True)
        self.salida.unlink(missing_ok=True)
