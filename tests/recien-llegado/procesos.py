"""What the newcomer's tests share: free ports, and the processes a command
started, to tell whether any is left once it has stopped."""

import socket
import time
from pathlib import Path

FUENTES = Path(__file__).resolve().parents[2]


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _procesos():
    """pid: (parent pid, start time) of every process now."""
    todos = {}
    for entrada in Path("/proc").iterdir():
        if entrada.name.isdigit():
            try:
                campos = (entrada / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            todos[int(entrada.name)] = (int(campos[1]), campos[19])
    return todos


def descendientes(raiz):
    """The processes under raiz now, with their start times, to know them
    again and not a later process with a reused pid."""
    todos = _procesos()
    hijos = {}
    for pid, (padre, _) in todos.items():
        hijos.setdefault(padre, []).append(pid)
    encontrados, pendientes = {}, [raiz]
    while pendientes:
        for hijo in hijos.get(pendientes.pop(), []):
            encontrados[hijo] = todos[hijo][1]
            pendientes.append(hijo)
    return encontrados


def quedan(vistos, espera=5):
    """Those of vistos (from descendientes) still running after espera
    seconds at most."""
    limite = time.monotonic() + espera
    while True:
        vivos = {pid for pid, (_, inicio) in _procesos().items() if vistos.get(pid) == inicio}
        if not vivos or time.monotonic() > limite:
            return vivos
        time.sleep(0.1)
