"""The system the package tests run on: where the packages put their files,
and the commands that change it (apt, dpkg, the servers' enabling tools)."""

import os
import pwd
import subprocess
from pathlib import Path

PAQUETES = ("formularios-cgi", "formularios-cgi-volcado")
PROGRAMAS = ("guarda-campo", "guarda-dos-campos", "guarda-crudo", "calcula-producto", "puerto-y-get")
ALMACENES = PROGRAMAS[:3]
CGI_BIN = Path("/usr/lib/cgi-bin")
VOLCADO = Path("/usr/libexec/formularios-cgi/volcado-peticion")
INICIO = Path("/usr/share/formularios-cgi")
DATOS = Path("/var/lib/formularios-cgi")
USUARIO = "www-data"

# The configurations the packages install, and the links that enabling them
# makes: Apache's first is enabled on installation, the rest by hand.
CONFIGURACIONES = [
    Path("/etc/apache2/conf-available/formularios-cgi.conf"),
    Path("/etc/apache2/conf-available/formularios-cgi-volcado.conf"),
    Path("/etc/lighttpd/conf-available/50-formularios-cgi.conf"),
    Path("/etc/lighttpd/conf-available/50-formularios-cgi-volcado.conf"),
    Path("/etc/nginx/snippets/formularios-cgi.conf"),
    Path("/etc/nginx/snippets/formularios-cgi-volcado.conf"),
]
ENLACES = [
    Path("/etc/apache2/conf-enabled/formularios-cgi.conf"),
    Path("/etc/apache2/conf-enabled/formularios-cgi-volcado.conf"),
    Path("/etc/lighttpd/conf-enabled/50-formularios-cgi.conf"),
    Path("/etc/lighttpd/conf-enabled/50-formularios-cgi-volcado.conf"),
]

APT_ESPERA = 600  # seconds apt may wait for another apt or dpkg to finish


def orden(*args, entrada=None):
    """Runs a command; a failure raises with everything it printed."""
    r = subprocess.run(args, input=entrada, capture_output=True,
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    if r.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (
            " ".join(map(str, args)), r.returncode,
            r.stdout[-6000:].decode(errors="replace"), r.stderr[-6000:].decode(errors="replace")))
    return r.stdout.decode(errors="replace")


def apt(*args):
    return orden("apt-get", "-y", "--no-install-recommends",
                 "-o", "DPkg::Lock::Timeout=%d" % APT_ESPERA, *args)


def estado(paquete):
    """dpkg's two-letter state of a package ("ii" installed, "rc" removed with
    its configuration files left), or None when dpkg has no record of it."""
    r = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}", paquete],
                       capture_output=True, text=True)
    if r.returncode != 0:
        return None
    return r.stdout.strip() or None


def como(usuario, *args, entrada=None, entorno=None):
    """Runs a command as usuario, with its group and supplementary groups and
    only the environment given; returns the finished process."""
    variables = ["%s=%s" % v for v in (entorno or {}).items()]
    grupo = str(pwd.getpwnam(usuario).pw_gid)
    return subprocess.run(["setpriv", "--reuid", usuario, "--regid", grupo, "--init-groups",
                           "env", "-i", "PATH=/usr/bin:/bin", *variables, *args],
                          input=entrada, capture_output=True)
