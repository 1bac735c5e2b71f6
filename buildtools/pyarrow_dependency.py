"""The built wheel's pyarrow dependency: the major release of the pyarrow it is
compiled against.

The module links the Arrow C++ libraries bundled with pyarrow, whose binary
interface holds within one major release, so a wheel built against pyarrow M.x
runs with any pyarrow M.x and with no other major. scikit-build-core calls this
provider (pyproject.toml, ``[[tool.dynamic-metadata]]``) in the build
environment, whose pyarrow is the one CMake compiles against (cmake/PyArrow.cmake),
and adds ``pyarrow>=M,<M+1`` to the dependencies. The majors a build may use are
those ``[build-system] requires`` allows: the supported range has that one home.
"""
from __future__ import annotations

import tomllib
from collections.abc import Mapping
from importlib.metadata import PackageNotFoundError, version
from pathlib import Path
from typing import Any

from packaging.requirements import Requirement
from packaging.version import Version

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def supported_range() -> Requirement:
    """The pyarrow requirement of ``[build-system] requires``."""
    requires = tomllib.loads(PYPROJECT.read_text(encoding="utf-8"))["build-system"]["requires"]
    found = [r for r in map(Requirement, requires) if r.name == "pyarrow"]
    if len(found) != 1:
        raise RuntimeError(f"{PYPROJECT}: [build-system] requires must name pyarrow once, not {len(found)} times")
    return found[0]


def pyarrow_dependency() -> str:
    """``pyarrow>=M,<M+1`` for the pyarrow of this environment, which must lie in
    the supported range."""
    try:
        built_with = Version(version("pyarrow"))
    except PackageNotFoundError:
        raise RuntimeError("veltopy is compiled against pyarrow's Arrow C++, and the build environment has no "
                           "pyarrow") from None
    allowed = supported_range()
    if not allowed.specifier.contains(built_with, prereleases=True):
        raise RuntimeError(f"veltopy builds against pyarrow {allowed.specifier}; the build environment holds "
                           f"pyarrow {built_with}")
    return f"pyarrow>={built_with.major},<{built_with.major + 1}"


def dynamic_metadata(settings: Mapping[str, Any], project: Mapping[str, Any]) -> dict[str, Any]:
    if settings:
        raise RuntimeError(f"the pyarrow dependency provider takes no settings, got {sorted(settings)}")
    return {"dependencies": [pyarrow_dependency()]}


def dynamic_wheel(settings: Mapping[str, Any]) -> dict[str, bool]:
    """A wheel built from the sdist in another environment may name another major."""
    return {"dependencies": True}
