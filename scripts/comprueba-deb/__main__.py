"""The packages checked the way Debian's archive checks a package, on Debian
12 (bookworm) and 13 (trixie). scripts/deb --check runs this:

    scripts/deb --check [--out DIR]

After the build and lintian (scripts/deb into DIR), for each suite, the two
at once: a buildd chroot made with mmdebstrap (once: DIR/chroots keeps it);
the source package built there as a plain user with nothing but its
Build-Depends; lintian --pedantic there; a second build at another path,
time, time zone, locale and umask, by another user, which must give the
same .debs (diffoscope shows what differs); the autopkgtest tests
(debian/tests) against those packages in a schroot testbed; and piuparts:
install and purge, install-remove-install, with Recommends, and an upgrade
from the previous build (DIR/anterior: the one the last passing check kept,
else the packages of the parent commit).

Prints a table of the steps. Exits 0 when every step passed, 1 when one
failed (its log's end is printed after the table), 77 when none failed but
some could not run here, each with its reason."""

import argparse
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import chroots

FUENTES = Path(__file__).resolve().parents[2]
PIUPARTS_GUIONES = Path(__file__).resolve().parent / "piuparts"
SUITES = ("bookworm", "trixie")
PAQUETES = ("formularios-cgi", "formularios-cgi-volcado")
LIMITE = 30 * 60  # seconds any one command may take
OMITIDA = 77      # the exit status CTest reads as skipped

# The piuparts runs: what each is called, its options, what its log must
# show for it to have done what it is named for, and what that says.
PIUPARTS = (
    ("install, purge", ["--no-upgrade-test"],
     ["PASS: Installation and purging test."], "nothing left after the purge"),
    ("install, remove, install, purge", ["--no-upgrade-test", "--install-remove-install"],
     ["Reinstalling after remove", "PASS: Installation and purging test."],
     "installed again over the configuration files left"),
    ("with Recommends", ["--no-upgrade-test", "--install-recommends"],
     ["Apache: formularios-cgi.conf enabled", "PASS: Installation and purging test."],
     "Apache came along, the configuration enabled, and nothing left after the purge"),
    ("upgrade from the previous build", ["--no-install-purge-test"],
     ["PASS: Installation, upgrade and purging tests."], "upgraded, then nothing left after the purge"),
)
MEJORA = PIUPARTS[-1][0]

# The two builds of the reproducibility check differ in all of this. The
# second runs 398 days ahead (faketime), with the files' own times left as
# they are (NO_FAKE_STAT): shifted, every file would look newer than the
# changelog's date, which dpkg-deb clamps to, where the first build keeps
# the older times of the source package.
CONSTRUCCIONES = (
    {"usuario": "constructor", "ruta": "/build/uno/fuente", "umask": "0022",
     "entorno": "TZ=UTC LC_ALL=C DEB_BUILD_OPTIONS=parallel=%d" % os.cpu_count(), "reloj": ""},
    {"usuario": "otra-constructora", "ruta": "/build/otra/ruta/mucho/mas/larga/fuente", "umask": "0002",
     "entorno": "TZ=XYZ-14 LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS=parallel=1 NO_FAKE_STAT=1",
     "reloj": "faketime +398days"},
)


class Omitido(Exception):
    """The step cannot run here; the message says why."""


class Fallido(Exception):
    """The step ran and did not pass; the message says how."""


@dataclass
class Resultado:
    estado: str  # passed, failed, skipped, or not run (a step it needs failed)
    segundos: float
    nota: str
    registro: Path = None
    causa: str = None  # why a skipped step, or the first step it needed, was skipped


def nombres():
    """Every step, in the order of the table."""
    yield "build and lintian (host)"
    yield "previous build"
    for s in SUITES:
        yield from ("chroot " + s, "clean-room build " + s, "lintian --pedantic " + s,
                    "reproducible " + s, "autopkgtest " + s)
        yield from ("piuparts %s: %s" % (s, p[0]) for p in PIUPARTS)


class Corredor:
    """Runs the commands of one step, everything they print going into the
    step's log."""

    def __init__(self, comprobacion, registro):
        self.comprobacion = comprobacion
        self.registro = registro

    def ejecuta(self, orden, salida=False, destino=None, limite=LIMITE, **opciones):
        """Runs orden; returns its exit status and, when salida, what it
        printed on standard output, which otherwise goes into the log (or
        into the file destino)."""
        orden = [str(a) for a in orden]
        self.registro.write("$ %s\n" % " ".join(orden))
        self.registro.flush()
        proceso = subprocess.Popen(orden, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if salida else destino or self.registro,
                                   stderr=self.registro, start_new_session=True, **opciones)
        with self.comprobacion.cerrojo:
            self.comprobacion.procesos.add(proceso)
        try:
            texto, _ = proceso.communicate(timeout=limite)
        except subprocess.TimeoutExpired:
            os.killpg(proceso.pid, signal.SIGKILL)
            proceso.wait()
            raise Fallido("%s took more than %d s" % (orden[0], limite))
        finally:
            with self.comprobacion.cerrojo:
                self.comprobacion.procesos.discard(proceso)
        return proceso.returncode, texto.decode(errors="replace") if salida else None

    def __call__(self, orden, salida=False, **opciones):
        """Runs orden, which must succeed."""
        estado, texto = self.ejecuta(orden, salida, **opciones)
        if estado != 0:
            self.registro.write(texto or "")
            raise Fallido("%s exited with %d" % (" ".join(str(a) for a in orden[:2]), estado))
        return texto


class Comprobacion:
    def __init__(self, salida):
        self.salida = salida
        self.registros = salida / "registros"
        self.anterior = salida / "anterior"
        self.resultados = {}
        self.procesos = set()
        self.cerrojo = threading.Lock()
        # One schroot session at a time. Every schroot command reads the
        # files of all sessions, and warns of one that ended meanwhile;
        # autopkgtest takes that warning, on its testbed's clean-up, for a
        # failure ("Failed to stat file" of the other suite's session).
        self.una_sesion = threading.Lock()
        self.interrumpida = False
        self.entradas = {}

    # --- Running the steps ------------------------------------------------

    def paso(self, nombre, funcion, requiere=()):
        """Runs funcion(correr) as the step nombre, unless a step it needs
        did not pass; returns whether it passed."""
        antes = {r: self.resultados[r].estado for r in requiere}
        fallidos = [r for r, e in antes.items() if e not in ("passed", "skipped")]
        omitidos = [r for r, e in antes.items() if e == "skipped"]
        if self.interrumpida:
            self.anota(nombre, Resultado("not run", 0, "interrupted"))
            return False
        if fallidos:
            self.anota(nombre, Resultado("not run", 0, "needs %s" % ", ".join(fallidos)))
            return False
        if omitidos:
            # What cannot run because something else cannot is skipped too,
            # for the same reason.
            causa = self.resultados[omitidos[0]].causa
            self.anota(nombre, Resultado("skipped", 0, "%s was skipped: %s" % (omitidos[0], causa),
                                         causa=causa))
            return False
        registro = self.registros / (re.sub(r"[^a-z0-9]+", "-", nombre.lower()).strip("-") + ".log")
        inicio = time.monotonic()
        with open(registro, "w") as r:
            try:
                estado, nota = "passed", funcion(Corredor(self, r)) or ""
            except Omitido as e:
                estado, nota = "skipped", str(e)
            except Fallido as e:
                estado, nota = "failed", str(e)
            except Exception as e:  # a fault of the check itself still fails the step
                estado, nota = "failed", "%s: %s" % (type(e).__name__, e)
                traceback.print_exc(file=r)
        if self.interrumpida and estado != "passed":
            estado, nota = "not run", "interrupted"
        self.anota(nombre, Resultado(estado, time.monotonic() - inicio, nota, registro,
                                     causa=nota if estado == "skipped" else None))
        return estado == "passed"

    def anota(self, nombre, resultado):
        with self.cerrojo:
            self.resultados[nombre] = resultado
            print("%s  %-7s  %s (%.0f s)%s" % (time.strftime("%H:%M:%S"), resultado.estado, nombre,
                                              resultado.segundos, ": " + resultado.nota if resultado.nota else ""),
                  flush=True)

    def interrumpe(self, senal, marco):
        """SIGTERM, SIGINT or SIGHUP: every command running is stopped, and no
        step starts any more."""
        self.interrumpida = True
        with self.cerrojo:
            for p in self.procesos:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass

    def corre(self):
        self.limpia_temporales()
        self.paso("build and lintian (host)", self.construye)
        self.paso("previous build", self.construye_anterior, requiere=["build and lintian (host)"])
        try:
            with ThreadPoolExecutor(len(SUITES) * (2 + len(PIUPARTS))) as hilos:
                for suite in [hilos.submit(self.suite, s, hilos) for s in SUITES]:
                    suite.result()
        finally:
            para_todo()
            for entrada in self.entradas.values():
                entrada.retira()
            self.limpia_temporales()

    def limpia_temporales(self):
        """What a piuparts that was stopped leaves in its temporary directory:
        its chroot, with what it mounted there (in this check's own mount
        namespace)."""
        tmp = self.salida / "tmp"
        if not tmp.exists():
            return
        montajes = [linea.split()[4] for linea in Path("/proc/self/mountinfo").read_text().splitlines()]
        for m in sorted((m for m in montajes if m.startswith("%s/" % tmp)), key=len, reverse=True):
            subprocess.run(["umount", "--lazy", m])
        for d in tmp.iterdir():
            subprocess.run(["rm", "-rf", "--one-file-system", str(d)])

    def suite(self, s, hilos):
        chroot = "chroot " + s
        construccion = "clean-room build " + s
        if self.paso(chroot, lambda c: self.prepara_chroot(s, c), requiere=["build and lintian (host)"]):
            self.construcciones_limpias(s)
        else:
            for paso in (construccion, "lintian --pedantic " + s, "reproducible " + s):
                self.paso(paso, None, requiere=[chroot])
        pruebas = [hilos.submit(self.paso, "autopkgtest " + s, lambda c: self.autopkgtest(s, c),
                                requiere=[construccion])]
        for nombre, opciones, esperado, nota in PIUPARTS:
            mejora = nombre == MEJORA
            pruebas.append(hilos.submit(
                self.paso, "piuparts %s: %s" % (s, nombre),
                lambda c, o=opciones, e=esperado, n=nota, m=mejora: self.piuparts(s, o, e, n, m, c),
                requiere=[construccion] + (["previous build"] if mejora else [])))
        for p in pruebas:
            p.result()

    # --- The steps ----------------------------------------------------------

    def construye(self, correr):
        correr([FUENTES / "scripts" / "deb", "--out", self.salida])
        return "%d packages and the source package, lintian clean" % len(list(self.salida.glob("*.deb")))

    def construye_anterior(self, correr):
        """The packages the upgrade test starts from, in an apt repository."""
        origen = self.anterior / "origen.txt"
        if origen.exists() and list(self.anterior.glob("*.deb")):
            return "kept: " + origen.read_text().strip()
        padre = subprocess.run(["git", "-C", FUENTES, "rev-parse", "--short", "--verify", "-q", "HEAD~1"],
                               capture_output=True, text=True).stdout.strip()
        if not padre:
            raise Omitido("none kept in %s, and no parent commit to build one from" % self.anterior)
        fuente = self.anterior / "fuente" / "formularios-cgi"
        shutil.rmtree(self.anterior, ignore_errors=True)
        fuente.mkdir(parents=True)
        archivo = self.anterior / "fuente" / "padre.tar"
        correr(["git", "-C", FUENTES, "archive", "-o", archivo, padre])
        correr(["tar", "-C", fuente, "-xf", archivo])
        correr(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=fuente)
        nota = "built from the parent commit %s" % padre
        self.guarda_repositorio(fuente.parent, nota, correr)
        shutil.rmtree(self.anterior / "fuente")
        return nota

    def guarda_repositorio(self, origen, nota, correr):
        """The two packages in origen made the apt repository self.anterior,
        with a note of where they came from."""
        self.anterior.mkdir(exist_ok=True)
        for p in PAQUETES:
            for deb in origen.glob("%s_*.deb" % p):
                shutil.copy2(deb, self.anterior)
        indice = correr(["dpkg-scanpackages", ".", "/dev/null"], salida=True, cwd=self.anterior)
        (self.anterior / "Packages").write_text(indice)
        (self.anterior / "origen.txt").write_text(nota + "\n")

    def prepara_chroot(self, s, correr):
        solo_root()
        herramienta("mmdebstrap")
        herramienta("schroot")
        tarball = self.salida / "chroots" / (s + ".tar.gz")
        tarball.parent.mkdir(exist_ok=True)
        if tarball.exists():
            nota = "reused, made %s" % time.strftime("%Y-%m-%d", time.localtime(tarball.stat().st_mtime))
        else:
            chroots.crea_tarball(s, tarball, correr)
            nota = "made"
        entrada = chroots.Entrada(s, tarball, self.salida / "chroots" / ("schroot-" + s))
        self.entradas[s] = entrada
        entrada.escribe()
        return nota

    def construcciones_limpias(self, s):
        """The clean-room build, lintian and the reproducibility check, in one
        session of the suite's chroot."""
        pasos = ("clean-room build " + s, "lintian --pedantic " + s, "reproducible " + s)
        destino = self.salida / s
        shutil.rmtree(destino, ignore_errors=True)
        destino.mkdir()
        with open(self.registros / ("sesion-%s.log" % s), "w") as registro, self.una_sesion:
            try:
                with chroots.Sesion(self.entradas[s], Corredor(self, registro)) as sesion:
                    (sesion.raiz / "build").mkdir()
                    for f in self.fuente():
                        shutil.copy2(f, sesion.raiz / "build")
                    if self.paso(pasos[0], lambda c: self.construye_en(sesion, s, c)):
                        self.paso(pasos[1], lambda c: self.lintian_en(sesion, s, c))
                        self.paso(pasos[2], lambda c: self.reproduce_en(sesion, s, c))
            except Fallido as e:
                # The session could not be begun or ended.
                for n in pasos:
                    if n not in self.resultados:
                        self.anota(n, Resultado("failed", 0, "schroot: %s" % e, Path(registro.name)))
        for n in pasos[1:]:
            if n not in self.resultados:
                self.paso(n, None, requiere=[pasos[0]])

    def fuente(self):
        """The source package scripts/deb made."""
        return [f for f in self.salida.iterdir() if f.suffix == ".dsc" or ".tar." in f.name]

    def construye_en(self, sesion, s, correr):
        sesion.guion(correr, PREPARA_CONSTRUCCION, " ".join(c["usuario"] for c in CONSTRUCCIONES))
        self.construye_una(sesion, CONSTRUCCIONES[0], "", correr)
        for f in self.directorio_de(sesion, CONSTRUCCIONES[0]).iterdir():
            if f.is_file():
                shutil.copy2(f, self.salida / s)
        return "as the plain user %s: %d packages" % (CONSTRUCCIONES[0]["usuario"],
                                                       len(list((self.salida / s).glob("*.deb"))))

    @staticmethod
    def construye_una(sesion, c, opcion, correr):
        sesion.guion(correr, CONSTRUYE, c["usuario"], c["ruta"], c["umask"], c["entorno"], c["reloj"], opcion)

    @staticmethod
    def directorio_de(sesion, c):
        """Where the build c left its packages, seen from the host."""
        return (sesion.raiz / c["ruta"].lstrip("/")).parent

    def lintian_en(self, sesion, s, correr):
        sesion.guion(correr, LINTIAN, CONSTRUCCIONES[0]["usuario"], CONSTRUCCIONES[0]["ruta"])
        informe = self.salida / s / "lintian.txt"
        shutil.copy2(sesion.raiz / "build" / "lintian.txt", informe)
        lineas = informe.read_text().splitlines()
        correr.registro.write("\n".join(lineas) + "\n")
        malas = [linea for linea in lineas if re.match(r"[EW]: ", linea)]
        if malas:
            raise Fallido("%d errors or warnings, the first: %s" % (len(malas), malas[0]))
        cuenta = [sum(1 for linea in lineas if linea.startswith(c + ": ")) for c in "IPXO"]
        return "no error or warning; info %d, pedantic %d, experimental %d, overridden %d" % tuple(cuenta)

    def reproduce_en(self, sesion, s, correr):
        self.construye_una(sesion, CONSTRUCCIONES[1], "-b", correr)
        debs = [{p.name: p for p in self.directorio_de(sesion, c).glob("*.deb")} for c in CONSTRUCCIONES]
        if set(debs[0]) != set(debs[1]):
            raise Fallido("the builds made different packages: %s and %s" % (sorted(debs[0]), sorted(debs[1])))
        distintos = [n for n in sorted(debs[0]) if debs[0][n].read_bytes() != debs[1][n].read_bytes()]
        if distintos:
            informe = self.salida / s / "diffoscope.txt"
            with open(informe, "w") as texto:
                for n in distintos:
                    correr.ejecuta(["diffoscope", "--text", "-", debs[0][n], debs[1][n]], destino=texto)
            raise Fallido("%s differ; diffoscope's report: %s" % (", ".join(distintos), informe))
        return "%d packages bit for bit the same" % len(debs[0])

    def autopkgtest(self, s, correr):
        herramienta("autopkgtest")
        salida = self.salida / s / "autopkgtest"
        shutil.rmtree(salida, ignore_errors=True)
        resumen = self.salida / s / "autopkgtest-summary"
        resumen.unlink(missing_ok=True)
        with self.una_sesion:
            estado, _ = correr.ejecuta(
                ["autopkgtest", "-U", "--timeout-test=1200", "--output-dir", salida, "--summary-file", resumen,
                 *self.paquetes(s), next(self.salida.glob("*.dsc")), "--", "schroot",
                 self.entradas[s].nombre])
        lineas = resumen.read_text().splitlines() if resumen.exists() else []
        nota = ", ".join(" ".join(linea.split()[:2]) for linea in lineas if linea.strip())
        if estado == 2:
            raise Omitido("a test could not run in this testbed: %s" % nota)
        if estado != 0:
            raise Fallido("autopkgtest exited with %d: %s" % (estado, nota))
        # A skip inside a test would pass unseen: the testbed has all they need.
        saltadas = [p.name for p in salida.glob("*-stdout") if re.search(r" \d+ skipped", p.read_text())]
        if saltadas:
            raise Fallido("pytest skipped tests in the testbed: %s" % ", ".join(saltadas))
        return nota

    def paquetes(self, s):
        """The two packages the clean-room build of suite s made."""
        return sorted(f for p in PAQUETES for f in (self.salida / s).glob("%s_*.deb" % p))

    def piuparts(self, s, opciones, esperado, nota, mejora, correr):
        herramienta("piuparts")
        tmp = self.salida / "tmp"
        tmp.mkdir(exist_ok=True)
        principal, *resto = chroots.fuentes(s)
        orden = ["piuparts", "-b", self.salida / "chroots" / (s + ".tar.gz"), "-d", s,
                 "-m", principal.split()[1], "--tmpdir", tmp, "--scriptsdir", PIUPARTS_GUIONES]
        for linea in resto:
            orden += ["--extra-repo", linea]
        if mejora:
            # A copy per suite: piuparts takes a process that has a file of
            # its chroot open for one of its own, and the other suite's run
            # reads the same repository at the same time.
            repositorio = self.salida / s / "anterior"
            shutil.rmtree(repositorio, ignore_errors=True)
            shutil.copytree(self.anterior, repositorio)
            orden += ["--extra-repo", "deb [trusted=yes] file://%s ./" % repositorio,
                      "--bindmount", repositorio]
        if s != "bookworm":
            # piuparts 1.1.7 on trixie finds debconf's own cache directory
            # left after the purge, which nothing of these packages touches.
            orden += ["--ignore", "/var/cache/debconf/tmp.ci/"]
        orden += opciones + self.paquetes(s)
        correr(orden)
        texto = Path(correr.registro.name).read_text(errors="replace")
        faltan = [e for e in esperado + ["PASS: All tests."] if e not in texto]
        if faltan:
            raise Fallido("the log lacks %s" % "; ".join(repr(f) for f in faltan))
        return nota

    # --- Afterwards -------------------------------------------------------------

    def guarda_como_anterior(self):
        """A check that passed keeps its packages for the next one's upgrade
        test."""
        shutil.rmtree(self.anterior, ignore_errors=True)
        with open(self.registros / "anterior.log", "w") as r:
            self.guarda_repositorio(self.salida, "the packages of the check passed on %s"
                                    % time.strftime("%Y-%m-%d %H:%M"), Corredor(self, r))

    def tabla(self):
        filas = [(n, *self._columnas(self.resultados[n])) for n in nombres()]
        anchos = [max(len(f[i]) for f in filas + [("step", "result", "time")]) for i in range(3)]
        print("\n== scripts/deb --check (%s) ==" % time.strftime("%Y-%m-%d %H:%M"))
        print("%-*s  %-*s  %*s  %s" % (anchos[0], "step", anchos[1], "result", anchos[2], "time", "note"))
        for fila in filas:
            print("%-*s  %-*s  %*s  %s" % (anchos[0], fila[0], anchos[1], fila[1], anchos[2], fila[2], fila[3]))
        for n in nombres():
            r = self.resultados[n]
            if r.estado == "failed" and r.registro:
                lineas = Path(r.registro).read_text(errors="replace").splitlines()
                print("\n== %s: the errors in %s, and its end ==" % (n, r.registro))
                print("\n".join([linea for linea in lineas if re.search(r"ERROR|FAIL", linea)][:20]
                                + ["..."] + lineas[-30:]))

    @staticmethod
    def _columnas(r):
        return r.estado, "%.0f s" % r.segundos, r.nota

    def omisiones(self):
        """One "skipped:" line per reason some steps were skipped, as the
        test reports read them."""
        causas = {}
        for r in self.resultados.values():
            if r.estado == "skipped":
                causas[r.causa] = causas.get(r.causa, 0) + 1
        for causa, n in causas.items():
            print("skipped: %s (%d steps of the package check)" % (causa, n))

    def estado_de_salida(self):
        estados = {r.estado for r in self.resultados.values()}
        if estados - {"passed", "skipped"}:
            return 1
        return OMITIDA if "skipped" in estados else 0


# The shell scripts run in a session of the chroot, as root.

# $1: the users who build. Everything both builds need is installed before
# the first, so that they run with the same packages.
PREPARA_CONSTRUCCION = r"""
export DEBIAN_FRONTEND=noninteractive
apt-get -q update
apt-get -q -y dist-upgrade
for u in $1; do useradd --create-home "$u"; done
cd /build && dpkg-source -x *.dsc /build/fuente
cd /build/fuente && apt-get -q -y build-dep ./
apt-get -q -y install --no-install-recommends faketime lintian
"""

# $1 user, $2 source path, $3 umask, $4 environment, $5 clock command, $6
# dpkg-buildpackage's extra option: the source package unpacked at $2 and
# built there by $1.
CONSTRUYE = r"""
d=$(dirname "$2")
install -d -o "$1" -g "$1" "$d"
install -o "$1" -g "$1" -m 0644 /build/*.dsc /build/*.tar.* "$d"
cd "$d"
setpriv --reuid "$1" --regid "$1" --init-groups env -i HOME="/home/$1" PATH=/usr/bin:/bin $4 \
    sh -euc 'umask "$1"; dpkg-source -x *.dsc "$2"; cd "$2"; $3 dpkg-buildpackage -us -uc $4' \
    sh "$3" "$2" "$5" "$6"
"""

# $1 user, $2 source path: lintian over the first build, source and binaries.
LINTIAN = r"""
cd "$(dirname "$2")"
setpriv --reuid "$1" --regid "$1" --init-groups env -i HOME="/home/$1" PATH=/usr/bin:/bin \
    lintian --pedantic --info --show-overrides --fail-on none ./*.changes > /build/lintian.txt
"""


def solo_root():
    if os.geteuid() != 0:
        raise Omitido("needs root (mmdebstrap, schroot, autopkgtest, piuparts)")


def herramienta(nombre):
    if shutil.which(nombre) is None:
        raise Omitido("%s is not installed (scripts/paquetes-deb lists it)" % nombre)


def aparte():
    """Runs the rest of the check in namespaces of its own: a mount namespace,
    so that every mount of the chroots, schroot and piuparts goes when the
    check ends, however it ends; and a PID namespace whose first process is
    the check, so that at its end it can stop whatever its commands left
    running, and the kernel stops the rest when it exits. Returns in that
    process; this one waits for it, hands it the signals it gets and exits
    with its status."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x00020000) != 0:  # CLONE_NEWNS
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNS)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    # The next process made is the first of the new namespace, which lives
    # as long as that one does.
    if libc.unshare(0x20000000) != 0:  # CLONE_NEWPID
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWPID)")
    hijo = os.fork()
    if hijo == 0:
        # The processes of this namespace only, as ps and lsof see them.
        subprocess.run(["mount", "-t", "proc", "proc", "/proc"], check=True)
        return
    for senal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(senal, lambda s, _: os.kill(hijo, s))
    _, estado = os.waitpid(hijo, 0)
    sys.exit(os.waitstatus_to_exitcode(estado))


def para_todo():
    """Stops every other process of the check's PID namespace (a command
    stopped halfway may leave one, piuparts' tar say) and waits for them,
    before what they could still write to is cleaned up. Outside that
    namespace, where kill(-1) would reach every process, it does nothing."""
    if os.getpid() != 1:
        return
    try:
        os.kill(-1, signal.SIGKILL)
    except ProcessLookupError:
        return  # none left
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def main():
    argumentos = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    argumentos.add_argument("--out", required=True, help="where scripts/deb puts the packages")
    salida = Path(argumentos.parse_args().out).resolve()
    if os.geteuid() == 0:
        aparte()
    salida.mkdir(parents=True, exist_ok=True)
    comprobacion = Comprobacion(salida)
    comprobacion.registros.mkdir(exist_ok=True)
    for senal in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(senal, comprobacion.interrumpe)
    inicio = time.monotonic()
    comprobacion.corre()
    comprobacion.tabla()
    comprobacion.omisiones()
    estado = comprobacion.estado_de_salida()
    if estado == 0:
        comprobacion.guarda_como_anterior()
        print("\nThese packages are kept in %s for the next check's upgrade test." % comprobacion.anterior)
    print("\n%s in %.0f s" % ({0: "passed", 1: "FAILED", OMITIDA: "passed, with steps skipped"}[estado],
                              time.monotonic() - inicio))
    sys.exit(estado)


if __name__ == "__main__":
    main()
