"""podman as the image tests run it: a store of their own in the build
directory, with the settings this kind of machine needs, and the containers
of the image, each on a free loopback port and removed afterwards; and what
the tests' servers share: a free port, the wait for a first answer, and a
server that the kernel stops should the tests die."""

import ctypes
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

PUERTO = 8080     # the port the image serves on
DATOS = "/var/lib/formularios-cgi"
ARRANQUE = 20     # seconds a container may take to answer its first request

CONFIGURACION = """\
# Written by tests/imagen/contenedores.py for the image tests' own store.
[containers]
# Root may not raise its own limits here (no CAP_SYS_RESOURCE), and podman
# would ask for a million open files: these fit under the hard limits.
default_ulimits = ["nofile=4096:4096", "nproc=4096:4096"]

[engine]
# crun cannot run a container where cgroups are in hybrid mode.
runtime = "runc"
# The store's per-boot state and its locks are its own: locks in shared
# memory would be the machine's, which a new store resets.
lock_type = "file"
tmp_dir = "{efimero}/tmp"

[network]
# podman's network definitions and their lock, instead of /etc/cni/net.d.
network_config_dir = "{dir}/redes"
"""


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
        configuracion = self.dir / "containers.conf"
        configuracion.write_text(CONFIGURACION.format(dir=self.dir, efimero=self.efimero))
        self.entorno = {**os.environ, "CONTAINERS_CONF": str(configuracion)}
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
            self.puerto = puerto_libre()
            r = self.podman.orden(
                "run", "--detach", "--replace", "--name", self.nombre,
                "--network", "slirp4netns", "--publish", "127.0.0.1:%d:%d" % (self.puerto, PUERTO),
                "--volume", "%s:%s" % (self.volumen, DATOS), self.imagen, comprueba=False)
            # Another process may have taken the port since it was looked up.
            if r.returncode != 0 and "in use" in r.stderr:
                continue
            if r.returncode == 0 and responde(self.puerto):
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


def puerto_libre():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def muere_con_el_padre():
    # Should the tests be killed outright, the kernel stops the server too.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def responde(puerto, proceso=None):
    """Waits until a server on the loopback port answers a request, for
    ARRANQUE seconds at most, or until its process ends; says whether one
    answered."""
    limite = time.monotonic() + ARRANQUE
    while time.monotonic() < limite and (proceso is None or proceso.poll() is None):
        try:
            c = http.client.HTTPConnection("127.0.0.1", puerto, timeout=5)
            c.request("GET", "/")
            c.getresponse().read()
            c.close()
            return True
        except (OSError, http.client.HTTPException):
            time.sleep(0.05)
    return False


_CLONE_NEWNET = 0x40000000


def en_red_de(pid, funcion, *args):
    """Calls funcion(*args) in a thread that has entered the network
    namespace of process pid, so that what it reaches on loopback is that
    process's; returns what funcion returns. Only that thread moves."""
    resultado = {}

    def hilo():
        try:
            with open("/proc/%d/ns/net" % pid) as ns:
                if ctypes.CDLL(None, use_errno=True).setns(ns.fileno(), _CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns into the network of %d" % pid)
            resultado["valor"] = funcion(*args)
        except BaseException as e:  # handed to the caller's thread
            resultado["error"] = e

    t = threading.Thread(target=hilo)
    t.start()
    t.join()
    if "error" in resultado:
        raise resultado["error"]
    return resultado["valor"]
