# The package from this checkout, over the module that UTILGIF_LIBRARY names, and the pictures that
# `utilgif demo` draws (UTILGIF_PROGRAM), with the C++ exports' outputs beside them.
import os
import pathlib
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "python"))


@pytest.fixture(scope="session")
def demo(tmp_path_factory):
    program = os.environ.get("UTILGIF_PROGRAM")
    if not program:
        pytest.skip("UTILGIF_PROGRAM is not set")
    folder = tmp_path_factory.mktemp("demo")
    subprocess.run([program, "demo", str(folder)], check=True, stdout=subprocess.DEVNULL)
    return folder
