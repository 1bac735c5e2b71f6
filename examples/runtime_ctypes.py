"""Opens the transport model on the embedded runtime through its C entry points
with ctypes, without veltopy, and prints what it holds: what the runtime offers
underneath veltopy.
"""
from __future__ import annotations

import ctypes
from collections.abc import Iterator
from typing import Any

import velto_runtime
from velto_runtime import testing

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


class Text(ctypes.Structure):
    """A text buffer the runtime writes into: capacity in, length + 1 out."""
    _fields_ = [("Length", ctypes.c_int), ("buf", ctypes.c_wchar_p)]


class Value(ctypes.Union):
    _fields_ = [("Double", ctypes.c_double), ("Int", ctypes.c_int), ("String", Text)]


rt = testing.runtime()
INT = ctypes.c_int


def call(entry: str, *args: Any) -> None:
    if getattr(rt, entry)(*args) != 1:
        code, message = testing.last_error()
        raise RuntimeError(f"{entry}: error code {code}: {message}")


def text_of(entry: str, *args: Any) -> str:
    buf = ctypes.create_unicode_buffer(256)
    out = Text(len(buf), ctypes.cast(buf, ctypes.c_wchar_p))
    call(entry, *args, ctypes.byref(out))
    if out.Length > len(buf):  # longer than the buffer: ask again with room for all of it
        buf = ctypes.create_unicode_buffer(out.Length)
        out = Text(len(buf), ctypes.cast(buf, ctypes.c_wchar_p))
        call(entry, *args, ctypes.byref(out))
    return str(buf.value)


def out_int(entry: str, *args: Any) -> int:
    result = INT(0)
    call(entry, *args, ctypes.byref(result))
    return int(result.value)


def children(node: int) -> Iterator[int]:
    child = out_int("VeltoMeFirst", node)
    while child:
        yield child
        child = out_int("VeltoMeNext", child)


def print_tree(node: int, depth: int = 0) -> None:
    kind = text_of("VeltoMeTypeNameW", out_int("VeltoMeType", node))
    print(f"{'  ' * depth}{text_of('VeltoMeNameW', node)} ({kind})")
    for child in children(node):
        print_tree(child, depth + 1)


def print_values(name: str) -> None:
    handle = out_int("VeltoIdentifierHandleCreateW", name, None, None, 0)
    full, sliced = INT(0), INT(0)
    call("VeltoAttributeDimension", handle, ctypes.byref(full), ctypes.byref(sliced))
    dim = full.value
    domain = (INT * max(dim, 1))()
    if dim:
        call("VeltoAttributeDeclarationDomain", handle, domain)
    storage = out_int("VeltoAttributeStorage", handle)
    tuple_ = (INT * max(dim, 1))()
    buf = ctypes.create_unicode_buffer(1024)
    value = Value()
    rows = []
    while True:
        value.String = Text(len(buf), ctypes.cast(buf, ctypes.c_wchar_p))
        if rt.VeltoValueNextW(handle, tuple_, ctypes.byref(value)) != 1:
            break
        key = tuple(text_of("VeltoSetElementToNameW", domain[i], tuple_[i]) for i in range(dim))
        shown = value.Double if storage == 1 else buf.value if storage == 4 else value.Int
        rows.append(f"{', '.join(key) or '()'} = {shown}")
    print(f"{name}[{dim}]: " + ("; ".join(rows) if rows else "(no values)"))
    for h in list(domain)[:dim]:
        call("VeltoIdentifierHandleDelete", h)
    call("VeltoIdentifierHandleDelete", handle)


def main() -> None:
    project = testing.open_project(MODEL)
    print(f"Opened {MODEL.name} (project {project})\n")
    for pos in range(out_int("VeltoMeRootCount")):
        print_tree(out_int("VeltoMeOpenRoot", pos))
    print()
    for name in ("Plants", "Markets", "Supply", "Demand", "UnitCost", "FreightRate", "ScenarioName"):
        print_values(name)
    testing.close_project(project)


if __name__ == "__main__":
    main()
