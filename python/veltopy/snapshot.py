"""Snapshots of a model's data.

:meth:`Model.snapshot <veltopy.Model.snapshot>` reads identifiers into a
:class:`Snapshot`, a read-only mapping from identifier names to the Arrow
tables their ``to_arrow()`` gives (one column of elements for a set, the index
columns and the value column for a parameter or variable). By default it
holds every set (calendars and subsets too), then every parameter and
variable, in model order::

    base = model.snapshot()
    model["Demand"]["Chicago"] = 420.0
    model.restore(base)                       # Demand as it was, and everything else
    base.save("base-case")                    # a folder: manifest.json and one file per identifier
    model.restore(veltopy.Snapshot.load("base-case"))

:meth:`Model.restore <veltopy.Model.restore>` writes a snapshot back: sets
first (root sets before their subsets), then every parameter and variable in
one write, so that the model holds exactly the snapshot's data for those
identifiers. A restore is all or nothing: should anything be refused, what it
changed is as it was before the call (the error's note names it): the sets it
changed, with their subsets, and every parameter and variable indexed over them
or taking their elements as values. Nothing else is touched, so writes other
threads make meanwhile to other identifiers stay. The data versions a restore
records are read by its own write before it lets the identifiers go: a change
another thread makes afterwards is always written again by the next restore.
Values are written with ``checking``: a restore never adds an element to a
set the snapshot does not hold, and refuses values at elements the model
does not have.

A set's elements come back in the order of the runtime's element numbers,
which the runtime gives names for the life of an open model: in the process
that took the snapshot, that is the order it had. A snapshot saved and loaded
into a model opened elsewhere keeps every name and value; elements that model
had to create anew follow those it already knew.

A snapshot holds data, not the model: it is written and read with pyarrow
(Arrow IPC files, or Parquet), and pickles as its tables.
"""
from __future__ import annotations

import json
import os
import re
import shutil
import tempfile
import uuid
import weakref
from collections.abc import Iterable, Iterator, Mapping
from pathlib import Path
from typing import TYPE_CHECKING, Any, Literal

import pyarrow as pa

if TYPE_CHECKING:
    from .model import Model

__all__ = ["Snapshot"]

_MANIFEST = "manifest.json"
_FORMAT = "veltopy-snapshot"
_VERSION = 1
_SUFFIX = {"arrow": ".arrow", "parquet": ".parquet"}
_DATA_KINDS = ("set", "parameter", "variable")


class Snapshot(Mapping[str, pa.Table]):
    """The data of some identifiers of a model: a read-only mapping from
    identifier names to Arrow tables, in the order taken.

    ``Snapshot(tables, model_name="")`` makes one from tables shaped as the
    identifiers' ``to_arrow()`` gives them; :meth:`Model.snapshot
    <veltopy.Model.snapshot>` reads one from a model and :meth:`load` from a
    folder that :meth:`save` wrote.
    """

    def __init__(self, tables: Mapping[str, pa.Table], model_name: str = "") -> None:
        for name, table in tables.items():
            if not isinstance(name, str):
                raise TypeError(f"identifier names are strings, got {type(name).__name__}")
            if not isinstance(table, pa.Table):
                raise TypeError(f"the data of {name} is a pyarrow.Table, got {type(table).__name__}")
        self._tables = dict(tables)
        self._model_name = model_name
        # Names this snapshot, copies included, in the records of the data
        # versions a model had when it last held the snapshot's data.
        self._token = uuid.uuid4().hex

    @property
    def model_name(self) -> str:
        """The name of the model the snapshot was taken from ("" when not known)."""
        return self._model_name

    def __getitem__(self, name: str) -> pa.Table:
        return self._tables[name]

    def __iter__(self) -> Iterator[str]:
        return iter(self._tables)

    def __len__(self) -> int:
        return len(self._tables)

    def __repr__(self) -> str:
        of = f" of {self._model_name!r}" if self._model_name else ""
        rows = sum(t.num_rows for t in self._tables.values())
        return f"<Snapshot{of}: {len(self)} identifiers, {rows} rows>"

    # --- files ---------------------------------------------------------------
    def save(self, path: str | os.PathLike[str], *, format: Literal["arrow", "parquet"] = "arrow") -> None:
        """Write the snapshot to the folder ``path``: ``manifest.json`` (the model's
        name and, per identifier in order, its name and file) and one file per
        identifier, an Arrow IPC file (``format="arrow"``) or a Parquet file.

        The folder is written whole beside ``path`` and then put in its place, so
        a failed save leaves nothing half written. An existing folder is replaced
        only when it is empty or holds a saved snapshot and nothing else;
        anything else there raises ``FileExistsError``."""
        if format not in _SUFFIX:
            raise ValueError(f"format is 'arrow' or 'parquet', got {format!r}")
        target = Path(os.fspath(path))
        _check_replaceable(target)
        target.parent.mkdir(parents=True, exist_ok=True)
        folder = Path(tempfile.mkdtemp(prefix=f".{target.name}.", dir=target.parent))
        try:
            entries = []
            for position, (name, table) in enumerate(self._tables.items(), 1):
                file = f"{position:04d}-{_file_stem(name)}{_SUFFIX[format]}"
                _write_table(table, folder / file, format)
                entries.append({"name": name, "file": file})
            manifest = {"format": _FORMAT, "version": _VERSION, "model": self._model_name, "identifiers": entries}
            (folder / _MANIFEST).write_text(json.dumps(manifest, indent=1, ensure_ascii=False), encoding="utf-8")
            _put_in_place(folder, target)
        except BaseException:
            shutil.rmtree(folder, ignore_errors=True)
            raise

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Snapshot:
        """Read a snapshot that :meth:`save` wrote to the folder ``path``."""
        folder = Path(os.fspath(path))
        entries, model_name = _read_manifest(folder)
        return cls({name: _read_table(folder / file) for name, file in entries}, model_name)


# --- taking and restoring --------------------------------------------------------

#: Per open model, for the snapshots (by token) it last took or restored: the
#: data version each of their identifiers had then. A restore rewrites only
#: the identifiers whose version has moved since.
_held: weakref.WeakKeyDictionary[Model, dict[str, dict[str, int]]] = weakref.WeakKeyDictionary()
_HELD_SNAPSHOTS = 8


def _record(model: Model, snapshot: Snapshot, versions: dict[str, int]) -> None:
    records = _held.setdefault(model, {})
    records.pop(snapshot._token, None)
    records[snapshot._token] = versions
    while len(records) > _HELD_SNAPSHOTS:
        del records[next(iter(records))]


def _data_identifiers(model: Model) -> list[str]:
    """Every set, then every parameter and variable, in model order."""
    kinds = {name: model[name].kind for name in model}
    return [n for n, k in kinds.items() if k == "set"] + [n for n, k in kinds.items() if k in _DATA_KINDS[1:]]


def _identifiers(model: Model, names: str | Iterable[str] | None) -> list[str]:
    if names is None:
        return _data_identifiers(model)
    chosen = list(dict.fromkeys([names] if isinstance(names, str) else names))
    for name in chosen:
        identifier = model[name]  # KeyError naming close matches
        if identifier.kind not in _DATA_KINDS:
            raise TypeError(f"{name} is a {identifier.kind} and holds no data")
    return chosen


def _versions(model: Model, names: Iterable[str]) -> dict[str, int]:
    api = model.api
    return {name: api.data_version(name) for name in names}


def take(model: Model, names: str | Iterable[str] | None = None) -> Snapshot:
    """The data of the identifiers ``names`` (see :meth:`Model.snapshot
    <veltopy.Model.snapshot>`)."""
    chosen = _identifiers(model, names)
    versions = _versions(model, chosen)  # before the reads: a change meanwhile is written again
    snapshot = Snapshot({name: model[name].to_arrow() for name in chosen}, model.name)
    _record(model, snapshot, versions)
    return snapshot


def _depth(model: Model, name: str) -> int:
    """How many sets lie above a set (0 for a root set)."""
    depth = 0
    while (name := model.set(name).subset_of or "") != "":
        depth += 1
    return depth


def _same_elements(current: pa.Table, wanted: pa.Table) -> bool:
    """Whether a set's table holds the elements of the snapshot's, in order."""
    if current.num_rows != wanted.num_rows or wanted.num_columns != 1:
        return False
    column = current.column(0)
    try:
        return bool(column.equals(wanted.column(0).cast(column.type)))
    except (pa.ArrowInvalid, pa.ArrowNotImplementedError):
        return False


def restore(model: Model, snapshot: Snapshot) -> None:
    """Put the snapshot's data back (see :meth:`Model.restore <veltopy.Model.restore>`)."""
    if not isinstance(snapshot, Snapshot):
        raise TypeError(f"restore takes a veltopy.Snapshot, got {type(snapshot).__name__}")
    for name in snapshot:
        identifier = model[name]  # KeyError naming close matches
        if identifier.kind not in _DATA_KINDS:
            raise TypeError(f"{name} is a {identifier.kind} and holds no data")
    _put_back(model, snapshot, undo=True)


def _put_back(model: Model, snapshot: Snapshot, undo: bool) -> None:
    kinds = {name: model[name].kind for name in snapshot}
    held = _held.get(model, {}).get(snapshot._token, {})
    versions = _versions(model, snapshot)
    moved = {name for name, version in versions.items() if held.get(name) != version}
    # A set whose elements are those of the snapshot is left as it is (a
    # calendar always is): only sets that differ change, roots first.
    sets = sorted((n for n in snapshot if kinds[n] == "set" and n in moved
                   and not _same_elements(model[n].to_arrow(), snapshot[n])), key=lambda n: _depth(model, n))
    # Elements leaving a set take values of any identifier with them: once a
    # set changes, every value the snapshot holds is written again, and should
    # anything then be refused, what the set changes touched is put back.
    values = [n for n in snapshot if kinds[n] != "set" and (sets or n in moved)]
    if not sets and not values:
        return
    before = take(model, _touched(model, sets)) if sets and undo else None
    try:
        written = model._write({name: snapshot[name] for name in [*sets, *values]}, update=False, checking=True,
                               versions=True) or {}
    except BaseException as error:
        _held.get(model, {}).pop(snapshot._token, None)
        if before is None:
            raise
        try:
            _put_back(model, before, undo=False)
        except BaseException as failed:
            error.add_note(f"putting back what the restore changed failed too: {failed}")
            raise error
        error.add_note("what the restore changed is as it was before it: " + ", ".join(before))
        raise
    # The versions of the parameters and variables as the write left them (read
    # under its hold: a write of another thread after it moves them again); a
    # set written keeps the version it had before (its elements are compared
    # again next time) and so does anything not written.
    _record(model, snapshot, versions | written)


def _touched(model: Model, sets: list[str]) -> list[str]:
    """What changing ``sets`` may change: those sets and every subset below
    them, then every parameter and variable indexed over one of them, or whose
    values are elements of one of them."""
    all_sets = [n for n in model if model[n].kind == "set"]
    family = set(sets)
    grown = True
    while grown:
        below = {n for n in all_sets if n not in family and model.set(n).subset_of in family}
        grown = bool(below)
        family |= below
    indices = {index for name in family for index in model.set(name).index}
    touched = [n for n in all_sets if n in family]
    for name in model:
        identifier = model[name]
        if identifier.kind not in _DATA_KINDS[1:]:
            continue
        if set(identifier.domain) & indices or getattr(identifier, "range", None) in family:
            touched.append(name)
    return touched


# --- files -------------------------------------------------------------------------

def _file_stem(name: str) -> str:
    """A file name's stem for an identifier: its letters, digits, '-', '_' and '.'
    (others become '_'), cut to 60 characters (files are also numbered)."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)[:60]


def _write_table(table: pa.Table, path: Path, format: str) -> None:
    if format == "parquet":
        import pyarrow.parquet as pq

        pq.write_table(table, path)
        return
    with pa.OSFile(str(path), "wb") as sink, pa.ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table)


def _read_table(path: Path) -> pa.Table:
    if path.suffix == _SUFFIX["parquet"]:
        import pyarrow.parquet as pq

        return pq.read_table(path)
    with pa.OSFile(str(path), "rb") as source:
        return pa.ipc.open_file(source).read_all()


def _read_manifest(folder: Path) -> tuple[list[tuple[str, str]], str]:
    """The (name, file) entries and the model's name of a saved snapshot;
    ValueError for a manifest that is not one this module wrote."""
    manifest_path = folder / _MANIFEST
    try:
        manifest: Any = json.loads(manifest_path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        raise FileNotFoundError(f"{folder} holds no saved snapshot (no {_MANIFEST})") from None
    except ValueError as error:
        raise ValueError(f"{manifest_path} is not valid JSON: {error}") from None

    def bad(why: str) -> ValueError:
        return ValueError(f"{manifest_path} is not a snapshot manifest: {why}")

    if not isinstance(manifest, dict) or manifest.get("format") != _FORMAT:
        raise bad(f"its format is not {_FORMAT!r}")
    if manifest.get("version") != _VERSION:
        raise bad(f"version {manifest.get('version')!r}; this veltopy reads version {_VERSION}")
    entries = manifest.get("identifiers")
    if not isinstance(entries, list):
        raise bad("no list of identifiers")
    found: list[tuple[str, str]] = []
    for entry in entries:
        name, file = (entry.get("name"), entry.get("file")) if isinstance(entry, dict) else (None, None)
        if not isinstance(name, str) or not isinstance(file, str):
            raise bad(f"an entry without a name and a file: {entry!r}")
        if Path(file).name != file or Path(file).suffix not in _SUFFIX.values():
            raise bad(f"{name}'s file {file!r} is not an .arrow or .parquet file of the folder")
        found.append((name, file))
    if len({name for name, _ in found}) != len(found):
        raise bad("an identifier is listed twice")
    model_name = manifest.get("model", "")
    return found, model_name if isinstance(model_name, str) else ""


def _check_replaceable(target: Path) -> None:
    """FileExistsError unless ``target`` is missing, an empty folder, or a saved
    snapshot's folder holding nothing else."""
    if not target.exists() and not target.is_symlink():
        return
    if target.is_dir() and not target.is_symlink():
        present = {p.name for p in target.iterdir()}
        if not present:
            return
        try:
            entries, _ = _read_manifest(target)
        except (OSError, ValueError):
            pass
        else:
            if present <= {_MANIFEST, *(file for _, file in entries)}:
                return
    raise FileExistsError(f"{target} exists and is not a saved snapshot's folder: "
                          "save to a new folder (or an empty one)")


def _put_in_place(folder: Path, target: Path) -> None:
    """Moves the folder written to ``target``, replacing what is there (which
    _check_replaceable allowed)."""
    if not target.exists():
        folder.rename(target)
        return
    old = target.with_name(f".{target.name}.old-{uuid.uuid4().hex}")
    target.rename(old)
    try:
        folder.rename(target)
    except BaseException:
        old.rename(target)
        raise
    shutil.rmtree(old, ignore_errors=True)
