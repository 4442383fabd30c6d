"""The machine the package tests change: packages installed and purged with
apt, configurations enabled the Debian way, and a record of every link and
marker those steps touch, so that the tests can put them back."""

import os
import subprocess
from pathlib import Path

FUENTES = Path(__file__).resolve().parents[2]
PAQUETES = ("formularios-cgi", "formularios-cgi-volcado")
DATOS = Path("/var/lib/formularios-cgi")

# What a2enmod, a2enconf, lighty-enable-mod and the package's own scripts
# change: the enabled links, and Apache's record of who enabled or disabled
# what (marker files under /var/lib/apache2).
VIGILADOS = (
    Path("/etc/apache2/mods-enabled"),
    Path("/etc/apache2/conf-enabled"),
    Path("/etc/apache2/sites-enabled"),
    Path("/var/lib/apache2"),
    Path("/etc/lighttpd/conf-enabled"),
)

APT_ESPERA = 600  # seconds apt may wait for another apt or dpkg to finish


def orden(*args, entrada=None):
    """Runs a command; a failure raises with everything it printed."""
    r = subprocess.run(args, input=entrada, capture_output=True, text=True,
                       env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
    if r.returncode != 0:
        raise AssertionError("%s exited with %d:\n%s%s" % (" ".join(map(str, args)), r.returncode,
                                                        r.stdout[-6000:], r.stderr[-6000:]))
    return r.stdout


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


def sobreescritura(ruta):
    """The dpkg-statoverride line for ruta, or None."""
    r = subprocess.run(["dpkg-statoverride", "--list", str(ruta)], capture_output=True, text=True)
    return r.stdout.strip() or None


def _entradas(raiz):
    """Every entry under raiz: a link with its target, a directory, or a file
    with its bytes (the markers are empty files)."""
    entradas = {}
    if not raiz.exists():
        return entradas
    for dir_, dirs, archivos in os.walk(raiz):
        for nombre in dirs + archivos:
            ruta = Path(dir_) / nombre
            if ruta.is_symlink():
                entradas[ruta] = ("link", os.readlink(ruta))
            elif ruta.is_dir():
                entradas[ruta] = ("dir", None)
            else:
                entradas[ruta] = ("file", ruta.read_bytes())
    return entradas


class Foto:
    """The watched links and markers as they were when the photo was taken."""

    def __init__(self):
        self.entradas = self._toma()

    @staticmethod
    def _toma():
        entradas = {}
        for raiz in VIGILADOS:
            entradas.update(_entradas(raiz))
        return entradas

    def diferencias(self):
        ahora = self._toma()
        return sorted(str(r) for r in set(ahora) | set(self.entradas)
                      if ahora.get(r) != self.entradas.get(r))

    def restaura(self):
        ahora = self._toma()
        # What is new or changed goes, deepest first; then what is missing
        # comes back, shallowest first.
        for ruta in sorted(ahora, key=lambda r: len(r.parts), reverse=True):
            if ahora[ruta] != self.entradas.get(ruta):
                if ahora[ruta][0] == "dir":
                    os.rmdir(ruta)
                else:
                    ruta.unlink()
        for ruta in sorted(self.entradas, key=lambda r: len(r.parts)):
            if ruta.exists() or ruta.is_symlink():
                continue
            clase, valor = self.entradas[ruta]
            if clase == "link":
                os.symlink(valor, ruta)
            elif clase == "dir":
                ruta.mkdir()
            else:
                ruta.write_bytes(valor)
