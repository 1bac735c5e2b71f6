"""The embedded Velto runtime shipped with veltopy.

The runtime libraries live in their own folder, ``LIB_DIR``, rather than next to
the ``veltopy`` module, so that they are found by bare name only when a program
asks for them: pass ``LIB_DIR`` as the runtime directory, or load the runtime
into the process first (see :func:`velto_runtime.testing.open_project`).

``EXAMPLES_DIR`` holds the example models (``EXAMPLES_DIR / "models"``).
"""
from pathlib import Path

_HERE = Path(__file__).resolve().parent

#: Folder holding ``libvelto3.so`` and ``libMsgHub.so``.
LIB_DIR = _HERE / "lib"
#: Folder holding the examples that travel with the runtime (``models/*.json``).
EXAMPLES_DIR = _HERE / "examples"

__all__ = ["LIB_DIR", "EXAMPLES_DIR"]
