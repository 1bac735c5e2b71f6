"""The model's node tree, read from the runtime's node entry points.

The compiled core catalogues every node on ``walk_model`` but hands out entries
only by name; the names themselves, in model order, are read here through the
runtime that the core has already loaded into the process. Only read-only node
queries are used (``MeRootCount``, ``MeOpenRoot``, ``MeFirst``, ``MeNext``,
``MeType``, ``MeNameW``, ``MeRelativeNameW``), the same ones the core's walk makes.
"""
from __future__ import annotations

import ctypes
import os
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path

_RUNTIME_FILE = "libvelto3.so"
_PROCEDURE = 100
_NODE_TYPE_NOT_AVAILABLE = 202


class _Text(ctypes.Structure):
    """A text buffer the runtime writes into: capacity in, full length + 1 out."""

    _fields_ = [("Length", ctypes.c_int), ("buf", ctypes.c_wchar_p)]


@dataclass(frozen=True)
class Node:
    """One node of the model tree: its name relative to the model root, its node
    type (1 set, 2 section, 4 index, 10/11/12 parameters, 20 variable, 100
    procedure; 0 when the runtime does not say) and its node handle."""

    name: str
    me_type: int
    handle: int


@dataclass(frozen=True)
class Tree:
    """The model's name (the name of root 0) and every node below the roots, in
    model order (depth first; a procedure's own nodes are left out)."""

    model_name: str
    nodes: tuple[Node, ...]


class _NodeError(Exception):
    """A node query the runtime refused, with its error code."""

    def __init__(self, entry: str, code: int) -> None:
        super().__init__(f"{entry} failed")
        self.code = code


class _Runtime:
    """The node entry points of a runtime already loaded into the process."""

    def __init__(self, lib: ctypes.CDLL) -> None:
        self._lib = lib
        for entry in ("VeltoMeRootCount",):
            getattr(lib, entry).argtypes = [ctypes.POINTER(ctypes.c_int)]
        for entry in ("VeltoMeOpenRoot", "VeltoMeFirst", "VeltoMeNext", "VeltoMeType"):
            getattr(lib, entry).argtypes = [ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        lib.VeltoMeNameW.argtypes = [ctypes.c_int, ctypes.POINTER(_Text)]
        lib.VeltoMeRelativeNameW.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.POINTER(_Text)]
        lib.VeltoAPILastErrorW.argtypes = [ctypes.POINTER(ctypes.c_int), ctypes.c_wchar_p]

    def _check(self, entry: str, status: int) -> None:
        if status != 1:
            code = ctypes.c_int(0)
            self._lib.VeltoAPILastErrorW(ctypes.byref(code), None)
            raise _NodeError(entry, code.value)

    def integer(self, entry: str, *args: int) -> int:
        out = ctypes.c_int(0)
        self._check(entry, getattr(self._lib, entry)(*args, ctypes.byref(out)))
        return out.value

    def text(self, entry: str, *args: int) -> str:
        size = 256
        while True:
            buf = ctypes.create_unicode_buffer(size)
            out = _Text(size, ctypes.cast(buf, ctypes.c_wchar_p))
            self._check(entry, getattr(self._lib, entry)(*args, ctypes.byref(out)))
            if out.Length <= size:
                return buf.value
            size = out.Length

    def children(self, node: int) -> Iterator[int]:
        child = self.integer("VeltoMeFirst", node)
        while child:
            yield child
            child = self.integer("VeltoMeNext", child)


def _attach(runtime_dir: str) -> _Runtime | None:
    """The runtime the core loaded from ``runtime_dir`` (or, for an empty folder,
    the one already running the process); None when it is not loaded or lacks
    the node entry points. Nothing new is loaded."""
    mode = os.RTLD_NOW | os.RTLD_GLOBAL | os.RTLD_NOLOAD
    candidates = [str(Path(runtime_dir) / _RUNTIME_FILE)] if runtime_dir else []
    for candidate in candidates + [_RUNTIME_FILE]:
        try:
            return _Runtime(ctypes.CDLL(candidate, mode=mode))
        except (OSError, AttributeError):
            continue
    return None


def read_tree(runtime_dir: str) -> Tree | None:
    """The node tree of the open project, or None when the runtime cannot be
    reached or refuses a node query (the caller then works by name only)."""
    runtime = _attach(runtime_dir)
    if runtime is None:
        return None
    try:
        roots = [runtime.integer("VeltoMeOpenRoot", pos) for pos in range(runtime.integer("VeltoMeRootCount"))]
        if not roots:
            return None
        nodes: list[Node] = []
        for root in roots:
            pending = list(reversed(list(runtime.children(root))))
            while pending:
                node = pending.pop()
                try:
                    me_type = runtime.integer("VeltoMeType", node)
                except _NodeError as error:
                    if error.code != _NODE_TYPE_NOT_AVAILABLE:
                        raise
                    me_type = 0
                nodes.append(Node(runtime.text("VeltoMeRelativeNameW", node, 0), me_type, node))
                if me_type != _PROCEDURE:
                    pending.extend(reversed(list(runtime.children(node))))
        return Tree(runtime.text("VeltoMeNameW", roots[0]), tuple(nodes))
    except _NodeError:
        return None
