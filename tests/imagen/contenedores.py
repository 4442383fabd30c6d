"""podman as the image tests run it: a store of their own in the build
directory, with the settings this kind of machine needs, and the containers
of the image, each on a free loopback port and removed afterwards."""

import hashlib
import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import procesos

PUERTO = 8080     # the port the image serves on
DATOS = "/var/lib/formularios-cgi"
ARRANQUE = 20     # seconds a container may take to answer its first request

# What podman needs on this kind of machine, as deploy/ ships it for
# anyone running the image here.
AJUSTES = procesos.FUENTES / "deploy" / "containers.conf"


def configuracion(ajustes, dir, efimero):
    """The shipped settings (the text ajustes), with those of the tests' own
    store added to their tables: the store's per-boot state and its locks
    are its own (locks in shared memory would be the machine's, which a new
    store resets), and so are its network definitions and their lock."""
    propias = {
        "engine": ['lock_type = "file"', 'tmp_dir = "%s/tmp"' % efimero],
        "network": ['network_config_dir = "%s/redes"' % dir],
    }
    lineas = ["# deploy/containers.conf, with the image tests' store beside it."]
    for linea in ajustes.splitlines():
        lineas.append(linea)
        tabla = re.fullmatch(r"\[(\w+)\]", linea)
        if tabla:
            lineas += propias.pop(tabla.group(1), [])
    for tabla, claves in propias.items():
        lineas += ["", "[%s]" % tabla, *claves]
    return "\n".join(lineas) + "\n"


class Podman:
    """podman on the store in dir, which nothing else uses. Its run root
    and per-boot state lie in /tmp, named after dir (podman wants a short
    path for its run root), where the next run finds them should this one
    be killed, and can stop what it left running."""

    def __init__(self, dir):
        self.dir = Path(dir)
        self.dir.mkdir(parents=True, exist_ok=True)
        huella = hashlib.sha256(str(self.dir.resolve()).encode()).hexdigest()[:12]
        self.efimero = Path("/tmp/formularios-cgi-%s" % huella)
        self.efimero.mkdir(mode=0o700, exist_ok=True)
        ajustes = self.dir / "containers.conf"
        ajustes.write_text(configuracion(AJUSTES.read_text(), self.dir, self.efimero))
        self.entorno = {**os.environ, "CONTAINERS_CONF": str(ajustes)}
        self.base = ["podman", "--root", str(self.dir / "root"),
                     "--runroot", str(self.efimero / "run")]

    def orden(self, *args, comprueba=True):
        """Runs podman with args; a failure raises with what it printed,
        unless comprueba is false. Returns the finished process."""
        r = subprocess.run(self.base + [str(a) for a in args], capture_output=True, text=True,
                           env=self.entorno, stdin=subprocess.DEVNULL)
        if comprueba and r.returncode != 0:
            raise AssertionError("podman %s exited with %d:\n%s%s"
                                 % (" ".join(map(str, args)), r.returncode, r.stdout[-6000:],
                                    r.stderr[-6000:]))
        return r

    def json(self, *args):
        return json.loads(self.orden(*args).stdout)

    def vacia(self):
        """Removes every pod, container and volume of the store, stopping
        what runs: what a run of the tests that was killed may have left."""
        self.orden("pod", "rm", "--force", "--all")
        self.orden("rm", "--force", "--all")
        self.orden("volume", "rm", "--force", "--all")

    def retira(self):
        """Empties the store and removes its per-boot state."""
        self.vacia()
        shutil.rmtree(self.efimero)

    def volumen(self, nombre):
        """The directory on this machine that holds the named volume."""
        return Path(self.json("volume", "inspect", nombre)[0]["Mountpoint"])


class Contenedor:
    """One container of the image, its data directory on a named volume,
    port 8080 published on a free loopback port. What the end-to-end tests
    ask of a server is here too: its port, its family, its log."""

    familia = "lighttpd"
    pierde_pagina_si_sobra_cuerpo = False

    def __init__(self, podman, imagen, nombre, volumen):
        self.podman = podman
        self.imagen = imagen
        self.nombre = nombre
        self.volumen = volumen
        self.puerto = None

    def arranca(self):
        for _ in range(3):
            self.puerto = procesos.puerto_libre()
            r = self.podman.orden(
                # The network is the settings' default, slirp4netns.
                "run", "--detach", "--replace", "--name", self.nombre,
                "--publish", "127.0.0.1:%d:%d" % (self.puerto, PUERTO),
                "--volume", "%s:%s" % (self.volumen, DATOS), self.imagen, comprueba=False)
            # Another process may have taken the port since it was looked up.
            if r.returncode != 0 and "in use" in r.stderr:
                continue
            if r.returncode == 0 and procesos.espera_respuesta(self.puerto, plazo=ARRANQUE):
                return self
            break
        raise RuntimeError("%s did not start:\n%s%s" % (self.nombre, r.stderr, self.registro()))

    def estado(self):
        return self.podman.json("inspect", self.nombre)[0]["State"]

    def registro(self):
        r = self.podman.orden("logs", self.nombre, comprueba=False)
        return r.stdout + r.stderr

    def retira(self):
        self.podman.orden("rm", "--force", "--ignore", self.nombre)
