"""Test controls of the embedded runtime, reached through ctypes.

The runtime counts the calls of every entry point and can be told to fail the
next calls of one entry point with a given code and message, which lets tests
provoke failures that a healthy runtime never produces.

All functions load the runtime into the process (once, with ``RTLD_GLOBAL``), so
that a module that later searches for ``libvelto3.so`` by bare name attaches to
this same instance.
"""
from __future__ import annotations

import ctypes
import os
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
    """Set every call counter to zero and clear pending failures."""
    runtime().VeltoTestReset()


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
