"""What the tests of the installed packages share. They enable server
configurations, start servers, reinstall, remove and purge the packages:
they change the system they run on, so they run only where autopkgtest has
installed the packages in a testbed it throws away afterwards
(debian/tests/control; scripts/deb --check runs them), as root."""

import os

import pytest

import procesos

FUERA_DEL_BANCO = ("these tests change the system they run on: autopkgtest runs them as root "
                   "in a testbed it throws away (scripts/deb --check)")


def pytest_configure(config):
    procesos.sigterm_como_interrupcion()


def en_banco():
    return os.geteuid() == 0 and "AUTOPKGTEST_TMP" in os.environ


def pytest_collection_modifyitems(config, items):
    if not en_banco():
        for item in items:
            item.add_marker(pytest.mark.skip(reason=FUERA_DEL_BANCO))
