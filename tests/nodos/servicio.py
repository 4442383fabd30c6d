"""The web servers: on each host the system's lighttpd with the package's
module enabled (set up by the host's holder, red.GUARDIAN), and one nginx
in the bridge's namespace in front of the hosts, with the deploying
guide's balancer configuration (deploy/nginx-balanceador.conf)."""

import re
import socket
import subprocess
import time
from pathlib import Path

import procesos
from procesos import FUENTES
from red import DIRECCIONES, PUENTE, RED, muere_con_el_padre

PUERTO = 80
ARRANQUE = 30  # seconds a server may take to accept a connection
PARADA = 10    # seconds it may take to stop before it is killed
CONEXIONES = 4096  # per nginx worker: a whole burst, each with its connection to a host
BALANCEADOR = FUENTES / "deploy" / "nginx-balanceador.conf"


def responde(direccion, proceso):
    limite = time.monotonic() + ARRANQUE
    while proceso.poll() is None and time.monotonic() < limite:
        try:
            socket.create_connection((direccion, PUERTO), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


class Lighttpd:
    """The host's lighttpd as Debian runs it, from /etc/lighttpd (the host's
    copy, with the package's module enabled), in the foreground."""

    REGISTRO = Path("/var/log/lighttpd/error.log")

    def __init__(self, anfitrion, dir):
        self.anfitrion = anfitrion
        self.salida = Path(dir) / ("lighttpd-%s.log" % anfitrion.nombre)
        self.proceso = None

    def arranca(self):
        with open(self.salida, "wb") as salida:
            self.proceso = self.anfitrion.lanza(
                ["lighttpd", "-D", "-f", "/etc/lighttpd/lighttpd.conf"], salida,
                stdin=subprocess.DEVNULL)
        if not responde(self.anfitrion.direccion, self.proceso):
            raise RuntimeError("lighttpd on %s did not start:\n%s" % (
                self.anfitrion.nombre, self.registro()))

    def registro(self):
        """The error log, where a store's line on standard error goes."""
        partes = [self.anfitrion.ruta(self.REGISTRO), self.salida]
        return "".join(p.read_text(errors="replace") for p in partes if p.exists())

    def retira(self):
        if self.proceso is not None:
            procesos.para_grupo(self.proceso, PARADA)


def sitio(escucha):
    """The guide's balancer, its hosts the test's three and listening on
    escucha."""
    hosts = iter(DIRECCIONES.values())
    texto = re.sub(r"server h\d\.example\.org:80\b",
                   lambda _: "server %s:%d" % (next(hosts), PUERTO), BALANCEADOR.read_text())
    return texto.replace("listen 80;", "listen %s;" % escucha)


class Reparto:
    """nginx in front of the three hosts, as the guide sets it, logging
    which host answered each request."""

    def __init__(self, dir):
        self.dir = Path(dir) / "nginx"
        self.accesos = self.dir / "access.log"
        self.errores = self.dir / "error.log"
        self.proceso = None

    def _configura(self):
        self.dir.mkdir(mode=0o755)
        return procesos.configura_nginx(self.dir, CONEXIONES, sitio("%s:%d" % (PUENTE, PUERTO)))

    def arranca(self):
        configuracion = self._configura()
        # -e: the log nginx writes to before it has read the configuration.
        self.proceso = subprocess.Popen(
            ["nsenter", "--net=/run/netns/" + RED, "nginx", "-e", str(self.errores),
             "-c", str(configuracion), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=muere_con_el_padre)
        if not responde(PUENTE, self.proceso):
            raise RuntimeError("nginx did not start:\n%s" % self.registro())

    def registro(self):
        return self.errores.read_text(errors="replace") if self.errores.exists() else ""

    def atendidas(self):
        """How many requests so far each host answered (nginx logs a request
        once its answer is out)."""
        cuenta = {}
        if self.accesos.exists():
            for linea in self.accesos.read_text().splitlines():
                host = linea.split()[0].rsplit(":", 1)[0]
                cuenta[host] = cuenta.get(host, 0) + 1
        return cuenta

    def retira(self):
        if self.proceso is not None:
            procesos.para_grupo(self.proceso, PARADA)
