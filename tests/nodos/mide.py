"""Runs a store program the given number of times, as the web server would
for one POST, and prints as JSON the wall time of each run in seconds, from
its start to its exit. Fails unless every run answered the page given and
left the data file with the record given.

    python3 mide.py PROGRAM DATA_FILE RUNS BODY PAGE RECORD

(BODY, PAGE and RECORD in base64.) Run inside a host, as the programs' user."""

import base64
import json
import os
import sys
import time


def una(programa, cuerpo):
    entorno = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(cuerpo)),
               "CONTENT_TYPE": "application/x-www-form-urlencoded", "GATEWAY_INTERFACE": "CGI/1.1",
               "SERVER_PROTOCOL": "HTTP/1.1", "PATH": "/usr/bin:/bin"}
    entrada_l, entrada_e = os.pipe()
    salida_l, salida_e = os.pipe()
    inicio = time.perf_counter()
    pid = os.posix_spawn(programa, [programa], entorno,
                         file_actions=[(os.POSIX_SPAWN_DUP2, entrada_l, 0),
                                       (os.POSIX_SPAWN_DUP2, salida_e, 1)])
    os.close(entrada_l)
    os.close(salida_e)
    os.write(entrada_e, cuerpo)
    os.close(entrada_e)
    trozos = []
    while True:
        trozo = os.read(salida_l, 65536)
        if not trozo:
            break
        trozos.append(trozo)
    os.close(salida_l)
    _, estado = os.waitpid(pid, 0)
    return time.perf_counter() - inicio, estado, b"".join(trozos)


def main():
    programa, archivo, veces = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cuerpo, pagina, registro = (base64.b64decode(a) for a in sys.argv[4:7])
    tiempos = []
    for _ in range(veces):
        segundos, estado, salida = una(programa, cuerpo)
        if estado != 0 or not salida.endswith(pagina):
            sys.exit("run %d of %s: status %d, page %r"
                     % (len(tiempos), programa, estado, salida[-200:]))
        with open(archivo, "rb") as f:
            if f.read() != registro:
                sys.exit("%s does not hold the record after run %d" % (archivo, len(tiempos)))
        tiempos.append(segundos)
    json.dump(tiempos, sys.stdout)


main()
