"""Reads the data files named, one after another, over and over, until its
standard input closes or its bounds are reached, then prints as JSON, per
file, how many reads it made, how many found the file missing (ENOENT) or
its handle stale (ESTALE), which a reader of a replicated volume retries,
how many came back empty, the other errors by name, and every distinct
content it read (base64).

    python3 lector.py DIRECTORY SECONDS MAXIMUM FILE...

Run inside a host, as a reader of the data files there would."""

import base64
import errno
import json
import sys
import threading
import time


def main():
    directorio, nombres = sys.argv[1], sys.argv[4:]
    segundos, maximo = float(sys.argv[2]), int(sys.argv[3])
    fin = threading.Event()

    def espera_cierre():
        sys.stdin.buffer.read()
        fin.set()

    threading.Thread(target=espera_cierre, daemon=True).start()
    cuentas = {n: {"lecturas": 0, "enoent": 0, "estale": 0, "vacias": 0, "otros": {}}
               for n in nombres}
    vistos = {n: set() for n in nombres}
    limite = time.monotonic() + segundos
    lecturas = 0
    while not fin.is_set() and lecturas < maximo and time.monotonic() < limite:
        for n in nombres:
            lecturas += 1
            c = cuentas[n]
            c["lecturas"] += 1
            try:
                with open("%s/%s" % (directorio, n), "rb") as f:
                    contenido = f.read()
            except OSError as e:
                clave = {errno.ENOENT: "enoent", errno.ESTALE: "estale"}.get(e.errno)
                if clave:
                    c[clave] += 1
                else:
                    nombre = errno.errorcode.get(e.errno, str(e.errno))
                    c["otros"][nombre] = c["otros"].get(nombre, 0) + 1
                continue
            if contenido:
                vistos[n].add(contenido)
            else:
                c["vacias"] += 1
    for n in nombres:
        cuentas[n]["vistos"] = sorted(base64.b64encode(v).decode() for v in vistos[n])
    json.dump(cuentas, sys.stdout)


main()
