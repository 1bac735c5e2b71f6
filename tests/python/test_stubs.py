"""The stub of the compiled core is generated from it: a changed signature shows
up here until the stub is made again (`make stubs`)."""
import subprocess
import sys
from pathlib import Path

STUB = Path(__file__).resolve().parents[2] / "python" / "veltopy" / "_core.pyi"


def test_the_core_stub_is_current(tmp_path):
    done = subprocess.run([sys.executable, "-m", "pybind11_stubgen", "veltopy._core", "-o", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    generated = (tmp_path / "veltopy" / "_core.pyi").read_text()
    assert generated == STUB.read_text(), "the core changed: run `make stubs` and commit python/veltopy/_core.pyi"
