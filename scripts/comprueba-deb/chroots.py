"""The Debian chroots of the package check: made once with mmdebstrap as gzip
tarballs and kept, then entered through schroot, whose file chroots unpack
the tarball afresh for every session and delete it when the session ends.

schroot reads its chroots only from /etc/schroot/chroot.d, so each check
writes an entry there for the time it runs, named after its own build
directory (several checkouts may run checks at once), and removes it."""

import hashlib
import subprocess
from pathlib import Path

ENTRADAS = Path("/etc/schroot/chroot.d")

# What schroot mounts and copies into a session: the kernel's file systems,
# and the host's resolv.conf for apt. Nothing of the host's /tmp, /home or
# user databases: a testbed keeps its own.
FSTAB = """\
proc /proc proc defaults 0 0
sysfs /sys sysfs ro 0 0
/dev/pts /dev/pts none rw,bind 0 0
tmpfs /dev/shm tmpfs defaults 0 0
"""
COPIAS = "/etc/resolv.conf\n"


def fuentes(suite):
    """The apt lines of suite on the mirrors this machine uses: the archive,
    its -updates suite when the machine has one, and its security suite."""
    r = subprocess.run(["apt-get", "indextargets", "--format", "$(RELEASE) $(REPO_URI)",
                        "Identifier: Packages"], capture_output=True, text=True)
    propia = _version_propia()
    uris = dict(linea.split(" ", 1) for linea in sorted(set(r.stdout.splitlines())) if " " in linea)
    archivo = uris.get(propia, "http://deb.debian.org/debian/")
    seguridad = uris.get(propia + "-security", "http://deb.debian.org/debian-security/")
    lineas = ["deb %s %s main" % (archivo, suite)]
    if propia + "-updates" in uris:
        lineas.append("deb %s %s-updates main" % (uris[propia + "-updates"], suite))
    lineas.append("deb %s %s-security main" % (seguridad, suite))
    return lineas


def _version_propia():
    for linea in Path("/etc/os-release").read_text().splitlines():
        if linea.startswith("VERSION_CODENAME="):
            return linea.split("=", 1)[1].strip('"')
    return ""


def crea_tarball(suite, tarball, correr):
    """Makes the buildd chroot of suite as a gzip tarball (what piuparts
    wants) through a temporary name, so that a run cut short leaves none;
    correr runs a command and raises when it fails."""
    temporal = tarball.with_name(tarball.name.replace(".tar.gz", ".nuevo.tar.gz"))
    temporal.unlink(missing_ok=True)
    correr(["mmdebstrap", "--variant=buildd", "--verbose", suite, str(temporal), *fuentes(suite)])
    temporal.rename(tarball)


class Entrada:
    """The schroot entry of one tarball, for as long as the check runs."""

    def __init__(self, suite, tarball, directorio):
        huella = hashlib.sha1(str(directorio).encode()).hexdigest()[:8]
        self.nombre = "formularios-cgi-%s-%s" % (suite, huella)
        self.tarball = tarball
        self.directorio = directorio
        self.archivo = ENTRADAS / self.nombre

    def escribe(self):
        self.directorio.mkdir(parents=True, exist_ok=True)
        (self.directorio / "fstab").write_text(FSTAB)
        (self.directorio / "copyfiles").write_text(COPIAS)
        (self.directorio / "nssdatabases").write_text("")
        # schroot takes the setup files relative to /etc/schroot only.
        relativo = "../.." + str(self.directorio)
        self.archivo.write_text(
            "[%s]\ntype=file\nfile=%s\ndescription=formularios-cgi package check\n"
            "root-users=root\nsetup.fstab=%s/fstab\nsetup.copyfiles=%s/copyfiles\n"
            "setup.nssdatabases=%s/nssdatabases\n"
            % (self.nombre, self.tarball, relativo, relativo, relativo))
        self.termina_sesiones()

    def termina_sesiones(self):
        """Ends the sessions of this entry that a check cut short left."""
        r = subprocess.run(["schroot", "--list", "--all-sessions"], capture_output=True, text=True)
        for linea in r.stdout.split():
            sesion = linea.removeprefix("session:")
            if sesion.startswith(self.nombre + "-"):
                subprocess.run(["schroot", "--end-session", "--chroot", sesion],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def retira(self):
        if self.archivo.exists():
            self.termina_sesiones()
            self.archivo.unlink()


class Sesion:
    """A session of a schroot entry: a fresh unpacked chroot whose root lies
    at self.raiz on the host, in which shell scripts run as root. correr
    (orden, salida=False) runs a command, raising when it fails, and returns
    what it printed when salida."""

    def __init__(self, entrada, correr):
        self.entrada = entrada
        self.correr = correr
        self.id = None
        self.raiz = None

    def __enter__(self):
        self.id = self.correr(["schroot", "--begin-session", "--chroot", self.entrada.nombre],
                              salida=True).strip()
        self.raiz = Path(self.correr(["schroot", "--location", "--chroot", "session:" + self.id],
                                     salida=True).strip())
        return self

    def __exit__(self, *_):
        self.correr(["schroot", "--end-session", "--chroot", self.id])

    def guion(self, correr, texto, *args):
        """Runs the shell script texto, with args as $1..., through correr."""
        correr(["schroot", "--run-session", "--chroot", self.id, "--user", "root",
                "--directory", "/", "--", "sh", "-euc", texto, "sh", *args])
