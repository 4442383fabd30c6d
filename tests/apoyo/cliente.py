"""Requests over real HTTP with Python's http.client, in the ways the tests
need to send a body: with its length, in chunks, or with no length at all."""

import http.client
from dataclasses import dataclass

ESPERA = 60  # seconds a single request may take before the test gives up
FORMULARIO = "application/x-www-form-urlencoded"


class _Conexion(http.client.HTTPConnection):
    # http.client sends the request line as ASCII only; a browser or a
    # careless client may send UTF-8 bytes in a query string, and what the
    # servers pass on from such a request is part of what is tested.
    def _encode_request(self, request):
        return request.encode("utf-8")


@dataclass
class Respuesta:
    estado: int   # None when the connection closed before a status line
    tipo: str     # the Content-Type header
    cuerpo: bytes
    cortada: bool = False  # the connection closed before the whole body came
    cabeceras: http.client.HTTPMessage = None  # every header, when a status line came


def pide(puerto, ruta, metodo="GET", cuerpo=None, envio="longitud", tipo=FORMULARIO,
         espera=ESPERA, origen=None, anfitrion="127.0.0.1"):
    """Sends one request to anfitrion:puerto (the loopback unless given) and
    reads the whole answer.

    envio says how a body goes: "longitud" with a Content-Length header,
    "trozos" with chunked transfer encoding (the body in three chunks), and
    "sin-longitud" a POST with neither a length nor a body. A GET sends no
    body and no length. espera bounds each wait on the socket, in seconds;
    past it the socket's TimeoutError goes to the caller. origen is the
    address the request comes from (the system's choice when None)."""
    c = _Conexion(anfitrion, puerto, timeout=espera,
                  source_address=None if origen is None else (origen, 0))
    try:
        if envio == "sin-longitud":
            c.putrequest(metodo, ruta)
            c.putheader("Content-Type", tipo)
            c.endheaders()
        elif envio == "trozos":
            tercio = max(1, len(cuerpo) // 3)
            trozos = [cuerpo[:tercio], cuerpo[tercio:2 * tercio], cuerpo[2 * tercio:]]
            c.request(metodo, ruta, body=iter([t for t in trozos if t]),
                      headers={"Content-Type": tipo, "Transfer-Encoding": "chunked"},
                      encode_chunked=True)
        elif cuerpo is None:
            c.request(metodo, ruta)
        else:
            c.request(metodo, ruta, body=cuerpo, headers={"Content-Type": tipo})
        try:
            r = c.getresponse()
        except http.client.RemoteDisconnected:
            return Respuesta(None, "", b"", cortada=True)
        tipo = r.getheader("Content-Type", "")
        try:
            return Respuesta(r.status, tipo, r.read(), cabeceras=r.msg)
        except (http.client.IncompleteRead, ConnectionResetError) as e:
            parte = e.partial if isinstance(e, http.client.IncompleteRead) else b""
            return Respuesta(r.status, tipo, parte, cortada=True, cabeceras=r.msg)
    finally:
        c.close()
