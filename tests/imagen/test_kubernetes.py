"""The Kubernetes manifest of deploy/: what it asks for, and the manifest
played by podman, which makes a volume of the claim and a pod of each of
the Deployment's replicas (it has no Services). The pods get a network of
their own with nothing but loopback, and each is asked through its own."""

import pytest

import contenedores
import paginas
import procesos
from cliente import pide

MANIFIESTO = procesos.FUENTES / "deploy" / "kubernetes-formularios.yaml"


def por_clase():
    # Imported here: scripts/imagen, which the tests run as root, installs
    # it, and without root the tests are skipped before they get here.
    import yaml
    return {d["kind"]: d for d in yaml.safe_load_all(MANIFIESTO.read_text())}


def test_manifiesto(imagen):
    documentos = por_clase()
    assert sorted(documentos) == ["Deployment", "PersistentVolumeClaim", "Service"]
    reclamo = documentos["PersistentVolumeClaim"]
    assert reclamo["spec"]["accessModes"] == ["ReadWriteMany"]

    despliegue = documentos["Deployment"]["spec"]
    assert despliegue["replicas"] == 2
    pod = despliegue["template"]["spec"]
    assert len(pod["containers"]) == 1
    contenedor = pod["containers"][0]
    # The image scripts/imagen builds of this version, loaded by hand.
    assert (contenedor["image"], contenedor["imagePullPolicy"]) == (imagen.nombre, "Never")
    volumenes = {v["name"]: v["persistentVolumeClaim"]["claimName"] for v in pod["volumes"]}
    montajes = {m["mountPath"]: volumenes[m["name"]] for m in contenedor["volumeMounts"]}
    assert montajes == {contenedores.DATOS: reclamo["metadata"]["name"]}

    servicio = documentos["Service"]["spec"]
    assert servicio["selector"] == despliegue["template"]["metadata"]["labels"]
    assert [p["targetPort"] for p in servicio["ports"]] == [contenedores.PUERTO]


@pytest.fixture
def desplegado(podman):
    """The manifest played; afterwards its pods and the claim's volume go."""
    volumen = por_clase()["PersistentVolumeClaim"]["metadata"]["name"]
    try:
        podman.orden("kube", "play", "--network", "none", MANIFIESTO)
        yield volumen
    finally:
        podman.orden("kube", "down", MANIFIESTO, comprueba=False)
        podman.orden("volume", "rm", "--force", volumen)


def test_kube_play(podman, imagen, desplegado):
    replicas = [c for c in podman.json("ps", "--format", "json")
                if c["Image"] == imagen.nombre and c["Pod"]]
    assert len({c["Pod"] for c in replicas}) == 2, replicas
    ruta = podman.volumen(desplegado)
    for i, c in enumerate(replicas):
        assert procesos.en_red_de(c["Pid"], procesos.espera_respuesta, contenedores.PUERTO), c
        cuerpo = b"texto=replica-%d" % i
        r = procesos.en_red_de(c["Pid"], pide, contenedores.PUERTO, "/cgi-bin/guarda-crudo",
                                   "POST", cuerpo)
        assert (r.estado, r.cuerpo) == (200, paginas.GUARDA_CRUDO.pagina(paginas.GUARDA_CRUDO.exito))
        # Each replica replaces the one record on the one volume.
        assert (ruta / paginas.GUARDA_CRUDO.archivo).read_bytes() == paginas.archivo_crudo(cuerpo)
