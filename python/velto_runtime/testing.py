"""Test controls of the embedded runtime, reached through ctypes.

The runtime counts the calls of every entry point and can be told to fail the
next calls of one entry point with a given code and message, which lets tests
provoke failures that a healthy runtime never produces. On request it also adds
up the time spent inside its entry points, so that a benchmark can tell the
runtime's share of an operation from the rest.

All functions load the runtime into the process (once, with ``RTLD_GLOBAL``), so
that a module that later searches for ``libvelto3.so`` by bare name attaches to
this same instance.
"""
from __future__ import annotations

import ctypes
import os
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

from . import LIB_DIR

_ERROR_BUF_SIZE = 4096
_lib: ctypes.CDLL | None = None


def runtime() -> ctypes.CDLL:
    """The runtime library, loaded into the process on first use."""
    global _lib
    if _lib is None:
        lib = ctypes.CDLL(str(LIB_DIR / "libvelto3.so"), mode=os.RTLD_NOW | os.RTLD_GLOBAL)
        lib.VeltoTestFailNext.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_wchar_p]
        lib.VeltoTestFailNext.restype = ctypes.c_int
        lib.VeltoTestCallCount.argtypes = [ctypes.c_char_p]
        lib.VeltoTestCallCount.restype = ctypes.c_longlong
        lib.VeltoTestReset.argtypes = []
        lib.VeltoTestReset.restype = None
        lib.VeltoTestTiming.argtypes = [ctypes.c_int]
        lib.VeltoTestTiming.restype = ctypes.c_int
        lib.VeltoTestEntryNanoseconds.argtypes = [ctypes.c_char_p]
        lib.VeltoTestEntryNanoseconds.restype = ctypes.c_longlong
        lib.VeltoTestCurrentProject.argtypes = []
        lib.VeltoTestCurrentProject.restype = ctypes.c_int
        lib.VeltoTestOpenHandles.argtypes = []
        lib.VeltoTestOpenHandles.restype = ctypes.c_int
        lib.VeltoTestEntryName.argtypes = [ctypes.c_int]
        lib.VeltoTestEntryName.restype = ctypes.c_char_p
        lib.VeltoProjectOpenW.argtypes = [ctypes.c_wchar_p, ctypes.POINTER(ctypes.c_int)]
        lib.VeltoProjectClose.argtypes = [ctypes.c_int, ctypes.c_int]
        lib.VeltoAPILastErrorW.argtypes = [ctypes.POINTER(ctypes.c_int), ctypes.c_wchar_p]
        _lib = lib
    return _lib


def last_error() -> tuple[int, str]:
    """The (code, message) the runtime recorded for this thread's last failed call."""
    code = ctypes.c_int(0)
    buf = ctypes.create_unicode_buffer(_ERROR_BUF_SIZE)
    runtime().VeltoAPILastErrorW(ctypes.byref(code), buf)
    return code.value, buf.value


def fail_next(entry: str, code: int, message: str = "", skip: int = 0, count: int = 1) -> None:
    """After ``skip`` more normal calls of ``entry`` (an exported name such as
    ``"VeltoValueAssignMultiW"``), make the next ``count`` calls fail without
    effect, recording ``(code, message)``."""
    if runtime().VeltoTestFailNext(entry.encode(), skip, count, code, message) != 1:
        raise ValueError(f"the runtime has no entry point named {entry!r}")


def call_count(entry: str) -> int:
    """How often ``entry`` has been called since the last :func:`reset`."""
    return int(runtime().VeltoTestCallCount(entry.encode()))


def open_handles() -> int:
    """The identifier and procedure handles open in the current project."""
    return int(runtime().VeltoTestOpenHandles())


def entry_points() -> list[str]:
    """The exported names of every entry point, in the runtime's order."""
    names: list[str] = []
    while (name := runtime().VeltoTestEntryName(len(names))) is not None:
        names.append(name.decode())
    return names


def calls() -> dict[str, int]:
    """The entry points called since the last :func:`reset`, with their counts."""
    return {entry: count for entry in entry_points() if (count := call_count(entry)) > 0}


def reset() -> None:
    """Set every call counter and entry time to zero and clear pending failures."""
    runtime().VeltoTestReset()


def timing(on: bool) -> bool:
    """Switch the timing of entry calls on or off (it is off when the runtime is
    loaded); returns the previous setting. While on, every call pays two clock
    reads, which matters only for operations made of many small calls."""
    return bool(runtime().VeltoTestTiming(1 if on else 0))


def runtime_seconds(entry: str | None = None) -> float:
    """The time spent inside ``entry`` (every entry point when None) while timing
    was on, since the last :func:`reset`. A call made from inside another one (a
    data-change listener calling back) counts as part of the outer call only."""
    ns = runtime().VeltoTestEntryNanoseconds(entry.encode() if entry else None)
    if ns < 0:
        raise ValueError(f"the runtime has no entry point named {entry!r}")
    return float(ns) * 1e-9


@dataclass
class RuntimeTime:
    """The time the runtime spent inside its entry points during a
    :func:`runtime_time` block; set when the block ends."""

    seconds: float = 0.0


@contextmanager
def runtime_time(entry: str | None = None) -> Iterator[RuntimeTime]:
    """Time the runtime's entry points (or only ``entry``) during the block::

        with runtime_time() as spent:
            model.parameter("p").assign(table)
        print(spent.seconds)

    Timing is switched on for the block and back to what it was afterwards; a
    :func:`reset` inside the block spoils the figure."""
    was = timing(True)
    spent = RuntimeTime()
    start = runtime_seconds(entry)
    try:
        yield spent
    finally:
        spent.seconds = runtime_seconds(entry) - start
        timing(was)


def open_project(model_path: str | os.PathLike[str]) -> int:
    """Load the runtime and open the model at ``model_path`` the way a host program
    that leads the runtime does; returns the project handle. A module constructed
    afterwards with an empty runtime directory attaches to this project."""
    handle = ctypes.c_int(0)
    if runtime().VeltoProjectOpenW(str(Path(model_path)), ctypes.byref(handle)) != 1:
        code, message = last_error()
        raise RuntimeError(f"cannot open {model_path}: error code {code}: {message}")
    return handle.value


def close_project(handle: int) -> None:
    """Close a project opened by :func:`open_project`."""
    if runtime().VeltoProjectClose(handle, 0) != 1:
        code, message = last_error()
        raise RuntimeError(f"cannot close project {handle}: error code {code}: {message}")


def current_project() -> int:
    """The handle of the project open in the runtime, 0 when none is."""
    return int(runtime().VeltoTestCurrentProject())
