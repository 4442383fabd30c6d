"""The settings the tests give podman: deploy/containers.conf as shipped,
every one of its keys kept in its table, with the tests' store's own keys
in the tables they belong to, and no table twice (podman refuses such a
file)."""

import tomllib

import pytest

import contenedores

PROPIAS = {
    "engine": {"lock_type": "file", "tmp_dir": "/tmp/efimero/tmp"},
    "network": {"network_config_dir": "/almacen/redes"},
}

# Shipped texts: the file itself, and the shapes it could take: a table of
# the store's missing, or after another.
ENVIADOS = [
    contenedores.AJUSTES.read_text(),
    '[engine]\nruntime = "runc"\n',
    '# comment\n[network]\ndefault_subnet = "10.89.0.0/24"\n\n[engine]\nruntime = "runc"\n',
]


@pytest.mark.parametrize("enviado", ENVIADOS)
def test_ajustes(enviado):
    propio = tomllib.loads(enviado)
    hecho = tomllib.loads(contenedores.configuracion(enviado, "/almacen", "/tmp/efimero"))
    tablas = set(propio) | set(PROPIAS)
    assert set(hecho) == tablas
    for tabla in tablas:
        assert hecho[tabla] == {**propio.get(tabla, {}), **PROPIAS.get(tabla, {})}
