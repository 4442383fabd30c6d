"""The home page in a real browser: headless Chromium, driven by Selenium,
types into each form as a person would and submits it; the result page's
text and the stored data file must hold what was typed.

The server is lighttpd configured by scripts/configura-lighttpd, as
scripts/serve runs it, serving a copy of demo/. A screenshot of each result
page is saved in the directory given by --screenshots.
"""

import base64
import os
import shutil
import tempfile
import urllib.parse
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from paginas import archivo_campo, archivo_dos_campos

ESPERA = 30  # seconds a page may take to load


def programa(nombre, variable):
    """A browser may live elsewhere than Debian puts it: the variable names
    it, otherwise it is found on PATH."""
    ruta = os.environ.get(variable) or shutil.which(nombre)
    assert ruta, "%s not found: install it or set %s" % (nombre, variable)
    return ruta


@pytest.fixture(scope="module")
def navegador(pytestconfig):
    perfil = tempfile.mkdtemp(prefix="e2e-chromium-")
    opciones = Options()
    opciones.binary_location = programa("chromium", "CHROMIUM")
    # Without the network flags Chromium keeps trying to reach Google's
    # services, which this loopback-only test has no use for.
    for argumento in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                      "--disable-background-networking", "--disable-component-update",
                      "--disable-sync", "--disable-dev-shm-usage", "--window-size=1000,900",
                      "--user-data-dir=" + perfil):
        opciones.add_argument(argumento)
    if os.geteuid() == 0:
        # Chromium refuses to start as root with its sandbox on.
        opciones.add_argument("--no-sandbox")
    capturas = Path(pytestconfig.getoption("screenshots"))
    capturas.mkdir(parents=True, exist_ok=True)
    servicio = Service(executable_path=programa("chromedriver", "CHROMEDRIVER"),
                       log_path=str(capturas / "chromedriver.log"))
    driver = webdriver.Chrome(service=servicio, options=opciones)
    driver.set_page_load_timeout(ESPERA)
    driver.capturas = capturas
    try:
        yield driver
    finally:
        driver.quit()
        shutil.rmtree(perfil, ignore_errors=True)


def captura(navegador, nombre):
    """Saves the whole page, not only the window, as nombre.png."""
    medidas = navegador.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
    imagen = navegador.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": medidas["width"], "height": medidas["height"],
                 "scale": 1}})["data"]
    (navegador.capturas / (nombre + ".png")).write_bytes(base64.b64decode(imagen))


def inicio(navegador, servidor):
    navegador.get("http://127.0.0.1:%d/" % servidor.puerto)
    assert navegador.title == "Formularios CGI"


def escribe(navegador, campo, texto):
    elemento = navegador.find_element(By.ID, campo)
    elemento.clear()
    elemento.send_keys(texto)
    return elemento


def envia(navegador, formulario, titulo, nombre):
    """Clicks the form's button as a person would, waits for the result
    page and saves its screenshot."""
    navegador.find_element(By.CSS_SELECTOR, "form#%s button" % formulario).click()
    WebDriverWait(navegador, ESPERA).until(lambda d: d.title == titulo)
    captura(navegador, nombre)


def parrafos(navegador):
    return [p.text for p in navegador.find_elements(By.TAG_NAME, "p")]


def test_guarda_campo(navegador, servidor, datos):
    texto = "Hola, año é & = + % fin"
    inicio(navegador, servidor)
    escribe(navegador, "dato", texto)
    envia(navegador, "guarda-campo", "Almacen de datos", "guarda-campo")
    assert navegador.find_element(By.TAG_NAME, "h1").text == "Almacen de datos"
    assert parrafos(navegador) == ["Datos almacenados."]

    contenido = datos.lee("datos3.txt")
    cuerpo = contenido.split(b"\n")[3]
    assert contenido == archivo_campo(cuerpo, texto.encode())
    assert urllib.parse.parse_qsl(cuerpo.decode()) == [("dato", texto)]


def test_guarda_dos_campos(navegador, servidor, datos):
    autor, frase = "José Núñez", "año & = + % 100%"
    inicio(navegador, servidor)
    escribe(navegador, "autor", autor)
    escribe(navegador, "frase", frase)
    envia(navegador, "guarda-dos-campos", "Almacen de datos", "guarda-dos-campos")
    assert parrafos(navegador) == ["Datos almacenados."]

    contenido = datos.lee("datos5.txt")
    cuerpo = contenido.split(b"\n")[3]
    assert contenido == archivo_dos_campos(cuerpo, autor.encode(), frase.encode())
    assert urllib.parse.parse_qsl(cuerpo.decode()) == [("autor", autor), ("frase", frase)]


def test_guarda_crudo(navegador, servidor, datos):
    texto = "crudo: año é & = + %"
    inicio(navegador, servidor)
    escribe(navegador, "texto", texto)
    envia(navegador, "guarda-crudo", "Ejercicio 2: Formulario CGI y Leng. C", "guarda-crudo")
    assert parrafos(navegador) == ["Datos escritos correctamente."]
    # Stored undecoded: decoding the file gives back the field as typed.
    cuerpo = datos.lee("datos_alumno.txt").decode()
    assert urllib.parse.parse_qsl(cuerpo) == [("texto", texto)]


def test_calcula_producto(navegador, servidor):
    inicio(navegador, servidor)
    escribe(navegador, "m", "-12")
    escribe(navegador, "n", "34")
    envia(navegador, "calcula-producto", "Resultado de la multiplicacion", "calcula-producto")
    assert navegador.find_element(By.TAG_NAME, "h1").text == "Resultado de la multiplicacion:"
    assert navegador.find_element(By.TAG_NAME, "h3").text == "El producto de -12 y 34 es -408."


def consulta(navegador):
    return urllib.parse.urlsplit(navegador.current_url).query


def comprueba_puerto(navegador, servidor):
    # The accented heading renders as UTF-8 only if the page's own
    # declaration is honoured: the header names no character set.
    assert navegador.find_element(By.TAG_NAME, "h1").text == \
        "Página Web generada por CGI y programa en c"
    assert parrafos(navegador) == ["Puerto: %d" % servidor.puerto, "Datos GET: " + consulta(navegador)]
    # Nothing of the query became markup.
    assert navegador.find_elements(By.TAG_NAME, "b") == []


def test_puerto_y_get(navegador, servidor):
    texto = "año <b>negrita</b> & más"
    inicio(navegador, servidor)
    escribe(navegador, "palabra", texto)
    envia(navegador, "puerto-y-get", "CGI en c", "puerto-y-get")
    comprueba_puerto(navegador, servidor)
    # Shown undecoded, as the browser encoded it.
    assert urllib.parse.parse_qsl(consulta(navegador)) == [("palabra", texto)]

    inicio(navegador, servidor)
    navegador.find_element(By.ID, "puerto-y-get-enlace").click()
    WebDriverWait(navegador, ESPERA).until(lambda d: d.title == "CGI en c")
    captura(navegador, "puerto-y-get-enlace")
    comprueba_puerto(navegador, servidor)
    assert parrafos(navegador)[1] == "Datos GET: a=1&b=2"

    # A query typed into the address bar, markup and all.
    navegador.get("http://127.0.0.1:%d/cgi-bin/puerto-y-get?<b>negrita</b>" % servidor.puerto)
    captura(navegador, "puerto-y-get-marcado")
    comprueba_puerto(navegador, servidor)
    assert "negrita" in parrafos(navegador)[1]


def encabezados(navegador):
    return [h.text for h in navegador.find_elements(By.TAG_NAME, "h1")]


VOLCADO = ["Argumentos:", "Variables de entorno:", "Entrada estándar:"]


def test_volcado_peticion(navegador, servidor):
    inicio(navegador, servidor)
    navegador.find_element(By.ID, "volcado-peticion-enlace").click()
    WebDriverWait(navegador, ESPERA).until(
        lambda d: d.title == "Información de argumentos y entorno")
    captura(navegador, "volcado-peticion-get")
    assert encabezados(navegador) == VOLCADO
    variables = [p.split(": ", 1)[1] for p in parrafos(navegador)]
    assert "QUERY_STRING=a=1&b=2" in variables
    assert "REQUEST_METHOD=GET" in variables

    texto = "línea uno\nlínea <dos> & más"
    inicio(navegador, servidor)
    escribe(navegador, "cuerpo", texto)
    envia(navegador, "volcado-peticion", "Información de argumentos y entorno",
          "volcado-peticion-post")
    assert encabezados(navegador) == VOLCADO
    assert "REQUEST_METHOD=POST" in [p.split(": ", 1)[1] for p in parrafos(navegador)]
    # The body as the browser sent it, line ends of the text area as CR LF.
    cuerpo = navegador.find_element(By.TAG_NAME, "pre").text
    assert urllib.parse.parse_qsl(cuerpo) == [("cuerpo", texto.replace("\n", "\r\n"))]


def test_limites_de_los_campos(navegador, servidor, datos):
    """A person cannot send more than a program takes: maxlength stops the
    typing, and a field whose encoded form would be too long keeps its form
    from being sent."""
    inicio(navegador, servidor)
    captura(navegador, "inicio")
    campo = escribe(navegador, "dato", "x" * 100)
    assert campo.get_property("value") == "x" * 80

    valido = "return arguments[0].checkValidity()"
    # Each "ñ" is sent as six characters: 13 of them fit in 80, 14 do not.
    campo = escribe(navegador, "dato", "ñ" * 13)
    assert navegador.execute_script(valido, campo) is True
    campo = escribe(navegador, "dato", "ñ" * 14)
    assert navegador.execute_script(valido, campo) is False
    assert campo.get_property("validationMessage")

    # The browser checks the form when the button is clicked and, finding
    # the field invalid, fires "invalid" on it instead of sending the form.
    navegador.execute_script(
        "arguments[0].addEventListener('invalid', () => { window.rechazado = true; })", campo)
    navegador.find_element(By.CSS_SELECTOR, "form#guarda-campo button").click()
    WebDriverWait(navegador, ESPERA).until(lambda d: d.execute_script("return window.rechazado"))
    assert navegador.title == "Formularios CGI"
    assert datos.lee("datos3.txt") is None
