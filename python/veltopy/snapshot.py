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

A snapshot carries the name of the model it was taken from, and a restore into
a model of another name is refused unless asked for with
``model.restore(snapshot, other_model=True)``; a snapshot made from tables
without ``model_name`` restores into any model. Before anything is written,
each table is validated in full (once per snapshot), and one that holds an
element of a set, or a tuple of a parameter or variable, twice is refused.

:meth:`Snapshot.save` writes a new folder ``.NAME.v<id>`` beside the path,
fsyncs its files and itself, and then puts at the path a symbolic link to it
with one atomic rename: at every moment the path holds the old snapshot or
the new one, and a save that fails or is killed leaves the old one. Each save
removes what earlier saves of that path left. :meth:`Snapshot.load` takes a
folder as untrusted input: it follows no link but that one, reads only regular
files (never blocking on a FIFO or a device), checks each file's SHA-256 and
the manifest's checksum, validates every table in full and checks its columns
before anything uses it.
"""
from __future__ import annotations

import contextlib
import fcntl
import hashlib
import json
import os
import re
import shutil
import stat
import time
import uuid
import weakref
from collections.abc import Iterable, Iterator, Mapping
from pathlib import Path
from typing import TYPE_CHECKING, Any, Literal

import pyarrow as pa
import pyarrow.compute as pc

from . import _core

if TYPE_CHECKING:
    from .model import Model

__all__ = ["Snapshot"]

_MANIFEST = "manifest.json"
_FORMAT = "veltopy-snapshot"
_VERSION = 2
_READS = (1, 2)  # version 1: no checksums, no columns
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
        # The kinds its identifiers had when restore last found its tables valid,
        # with no key twice.
        self._unique_as: dict[str, str] = {}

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
        name and, per identifier in order, its name, file, columns and the file's
        SHA-256) and one file per identifier, an Arrow IPC file
        (``format="arrow"``) or a Parquet file.

        The files are written and fsynced in a new folder ``.NAME.v<id>`` beside
        ``path``; ``path`` then becomes a symbolic link to it, put in place by one
        atomic rename, so the path holds the old snapshot or the new one at every
        moment, and a save that fails or is killed changes nothing there. A
        folder that an earlier release saved at ``path`` is exchanged for the
        link in one step where the system has an exchange (Linux); elsewhere it
        is moved aside just before the link takes its place (a moment with
        nothing at ``path``, that first time only). Each save removes
        what earlier saves of ``path`` left (their ``.NAME.v<id>`` and
        ``.NAME.l<id>`` entries), and nothing else. An existing ``path`` is
        replaced only when it is such a link, an empty folder or a folder holding
        a saved snapshot and nothing else; anything else there raises
        ``FileExistsError``."""
        if format not in _SUFFIX:
            raise ValueError(f"format is 'arrow' or 'parquet', got {format!r}")
        target = _absolute(path)
        target.parent.mkdir(parents=True, exist_ok=True)
        parent = os.open(target.parent, _DIRECTORY)
        try:
            present = _check_replaceable(parent, target)
            version, folder = _new_folder(parent, target)
            link = f".{target.name}.l{uuid.uuid4().hex}"
            try:
                entries = []
                for position, (name, table) in enumerate(self._tables.items(), 1):
                    file = f"{position:04d}-{_file_stem(name)}{_SUFFIX[format]}"
                    entries.append({"name": name, "file": file,
                                    "sha256": _write_file(folder, file, _table_bytes(table, format)),
                                    "columns": [[field.name, str(field.type)] for field in table.schema]})
                manifest: dict[str, Any] = {"format": _FORMAT, "version": _VERSION, "model": self._model_name,
                                            "identifiers": entries}
                manifest["checksum"] = _checksum(manifest)
                _write_file(folder, _MANIFEST, json.dumps(manifest, indent=1, ensure_ascii=False).encode())
                os.fsync(folder)
                os.symlink(version, link, dir_fd=parent)
                os.fsync(parent)
                _switch(parent, link, target, present)
                os.fsync(parent)
            except BaseException:
                if not _made_by_save(parent, target.name, target, version):  # not in place: leave nothing
                    for leftover in (link, version):
                        _remove(parent, leftover)
                raise
            finally:
                os.close(folder)
            _clean(parent, target.name)
        finally:
            os.close(parent)

    @classmethod
    def load(cls, path: str | os.PathLike[str]) -> Snapshot:
        """Read a snapshot that :meth:`save` wrote to the folder ``path``.

        A snapshot's folder is untrusted input. ``load`` follows no symbolic
        link but the one :meth:`save` makes (``path`` itself, naming the sibling
        folder ``.NAME.v<id>``); it reads only regular files, and opens nothing
        that could block (a FIFO, a device). Every file must have the SHA-256
        the manifest gives it (a manifest of an earlier release gives none), and
        every table is validated in full and must have the columns the manifest
        gives its identifier, whose name its last column bears. Anything else
        raises ``ValueError`` naming the file, the identifier and what is wrong
        (``FileNotFoundError`` when there is no snapshot at ``path``)."""
        target = _absolute(path)
        with _opened(target) as folder:
            entries, model_name = _read_manifest(folder, target)
            return cls({entry.name: _read_table(folder, target, entry) for entry in entries}, model_name)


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


def restore(model: Model, snapshot: Snapshot, *, other_model: bool = False) -> None:
    """Put the snapshot's data back (see :meth:`Model.restore <veltopy.Model.restore>`).

    A snapshot that names a model other than ``model`` is refused
    (``ValueError`` naming both) unless ``other_model=True``; one that names no
    model (made from tables without ``model_name``) restores into any."""
    if not isinstance(snapshot, Snapshot):
        raise TypeError(f"restore takes a veltopy.Snapshot, got {type(snapshot).__name__}")
    if snapshot.model_name and snapshot.model_name != model.name and not other_model:
        raise ValueError(f"the snapshot is of model {snapshot.model_name!r}, not {model.name!r}: "
                         "restore(snapshot, other_model=True) restores it into another model on purpose")
    kinds = {}
    for name in snapshot:
        identifier = model[name]  # KeyError naming close matches
        if identifier.kind not in _DATA_KINDS:
            raise TypeError(f"{name} is a {identifier.kind} and holds no data")
        kinds[name] = identifier.kind
    if getattr(snapshot, "_unique_as", None) != kinds:
        for name, kind in kinds.items():
            _check_unique(name, kind, snapshot[name])
        snapshot._unique_as = kinds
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
        # restore() checked the snapshot's tables once (one row per tuple among them).
        written = model._write({name: snapshot[name] for name in [*sets, *values]}, update=False, checking=True,
                               extra_columns="raise", duplicates="last", versions=True) or {}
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

_DIRECTORY = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC
#: How a file of a snapshot's folder is opened: never through a link, never
#: waiting (a FIFO opens at once, and is then refused as no regular file).
_READ = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
_WRITE = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
#: How often load looks again at a path that a save is changing meanwhile.
_ATTEMPTS = 200


class _Entry:
    """One identifier of a manifest: its name and file, and the columns and
    SHA-256 the manifest gives that file (None in earlier releases' manifests)."""

    __slots__ = ("name", "file", "sha256", "columns")

    def __init__(self, name: str, file: str, sha256: str | None, columns: list[tuple[str, str]] | None) -> None:
        self.name, self.file, self.sha256, self.columns = name, file, sha256, columns


def _absolute(path: str | os.PathLike[str]) -> Path:
    target = Path(os.path.abspath(os.fspath(path)))
    if target.name in ("", ".", ".."):
        raise ValueError(f"{os.fspath(path)!r} names no folder")
    return target


def _saved_as(name: str, kinds: str = "v") -> re.Pattern[str]:
    """The names save gives, beside the path ``name``, to its folders
    (``.NAME.v<id>``, kind "v") and to the links it renames into place
    (``.NAME.l<id>``, kind "l")."""
    return re.compile(rf"\.{re.escape(name)}\.[{kinds}][0-9a-f]{{32}}")


def _kind(mode: int) -> str:
    for test, kind in ((stat.S_ISLNK, "a symbolic link"), (stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "no regular file"


def _file_stem(name: str) -> str:
    """A file name's stem for an identifier: its letters, digits, '-', '_' and '.'
    (others become '_'), cut to 60 characters (files are also numbered)."""
    return re.sub(r"[^A-Za-z0-9_.-]", "_", name)[:60]


def _checksum(manifest: Mapping[str, Any]) -> str:
    """The SHA-256 of a manifest's content (all but its checksum, keys sorted)."""
    content = {key: value for key, value in manifest.items() if key != "checksum"}
    text = json.dumps(content, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    return hashlib.sha256(text.encode()).hexdigest()


# --- writing --------------------------------------------------------------------------

def _table_bytes(table: pa.Table, format: str) -> pa.Buffer:
    sink = pa.BufferOutputStream()
    if format == "parquet":
        import pyarrow.parquet as pq

        pq.write_table(table, sink)
    else:
        with pa.ipc.new_file(sink, table.schema) as writer:
            writer.write_table(table)
    return sink.getvalue()


def _write_file(folder: int, name: str, data: bytes | pa.Buffer) -> str:
    """Writes a new file of the folder and fsyncs it; its SHA-256."""
    fd = os.open(name, _WRITE, 0o666, dir_fd=folder)
    try:
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
    finally:
        os.close(fd)
    return hashlib.sha256(data).hexdigest()


def _check_replaceable(parent: int, target: Path) -> os.stat_result | None:
    """What save may replace at ``target``: nothing (None), a link save made
    (None), or a folder that is empty or holds a saved snapshot and nothing else
    (its stat); FileExistsError for anything else."""
    try:
        found = os.stat(target.name, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(found.st_mode) and _made_by_save(parent, target.name, target):
        return None
    if stat.S_ISDIR(found.st_mode):
        folder = os.open(target.name, _DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
        try:
            present = set(os.listdir(folder))
            if not present:
                return found
            try:
                entries, _ = _read_manifest(folder, target)
            except (OSError, ValueError):
                pass
            else:
                if present <= {_MANIFEST, *(entry.file for entry in entries)}:
                    return found
        finally:
            os.close(folder)
    raise FileExistsError(f"{target} exists and is not a saved snapshot: save to a new folder (or an empty one)")


def _new_folder(parent: int, target: Path) -> tuple[str, int]:
    """A new folder ``.NAME.v<id>`` beside ``target``, opened and locked: the
    lock, held until the link to it is in place, makes other saves' clean-up
    pass it by (one that took it before it was locked makes save try again)."""
    for _ in range(_ATTEMPTS):
        version = f".{target.name}.v{uuid.uuid4().hex}"
        os.mkdir(version, dir_fd=parent)
        try:
            folder = os.open(version, _DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
        except FileNotFoundError:
            continue
        fcntl.flock(folder, fcntl.LOCK_EX)
        try:
            if _same(os.stat(version, dir_fd=parent, follow_symlinks=False), os.fstat(folder)):
                return version, folder
        except FileNotFoundError:
            pass
        os.close(folder)
    raise BlockingIOError(f"{target}: other saves kept removing this save's folder")


def _exchange(parent: int, first: str, second: str) -> bool:
    """Swaps two entries of a folder in one step (the core's
    ``_exchange_entries``); False where the system or its file system has no
    such exchange."""
    return _core._exchange_entries(parent, os.fsencode(first), os.fsencode(second))


def _switch(parent: int, link: str, target: Path, present: os.stat_result | None) -> None:
    """Puts the new link ``link`` at ``target``, in one atomic step where the
    system allows. An earlier release's folder there ends up at ``link``."""
    if present is None:
        os.replace(link, target.name, src_dir_fd=parent, dst_dir_fd=parent)
        return
    if _exchange(parent, link, target.name):
        moved = os.stat(link, dir_fd=parent, follow_symlinks=False)
        if not _same(moved, present) and not _made_by_save(parent, link, target):  # changed since it was checked
            _exchange(parent, link, target.name)
            raise FileExistsError(f"{target} changed while the snapshot was saved; nothing was replaced")
        return
    aside = f".{target.name}.v{uuid.uuid4().hex}"
    os.rename(target.name, aside, src_dir_fd=parent, dst_dir_fd=parent)
    try:
        os.replace(link, target.name, src_dir_fd=parent, dst_dir_fd=parent)
    except BaseException:
        os.rename(aside, target.name, src_dir_fd=parent, dst_dir_fd=parent)
        raise


def _made_by_save(parent: int, name: str, target: Path, leading_to: str | None = None) -> bool:
    """Whether the entry ``name`` is a link that a save of ``target`` made (to
    the folder ``leading_to``, when given)."""
    try:
        leads_to = os.readlink(name, dir_fd=parent)
    except OSError:
        return False
    return bool(_saved_as(target.name).fullmatch(leads_to)) and leading_to in (None, leads_to)


def _remove(parent: int, name: str) -> None:
    """Removes a folder or link that save made, if it is there."""
    try:
        if stat.S_ISDIR(os.stat(name, dir_fd=parent, follow_symlinks=False).st_mode):
            shutil.rmtree(name, dir_fd=parent)
        else:
            os.unlink(name, dir_fd=parent)
    except FileNotFoundError:
        pass


def _clean(parent: int, name: str) -> None:
    """Removes what saves of ``name`` left beside it (killed before their link
    was in place, or after it, before they removed the folder it replaced):
    every ``.NAME.v<id>`` and ``.NAME.l<id>`` but the folder ``name`` leads to
    and those a save or a load is using (locked)."""
    pattern = _saved_as(name, "vl")
    for entry in os.listdir(parent):
        if not pattern.fullmatch(entry):
            continue
        try:
            found = os.stat(entry, dir_fd=parent, follow_symlinks=False)
            if stat.S_ISLNK(found.st_mode):
                # A save's link before its rename: passed by while that save runs.
                if not _in_use(parent, os.readlink(entry, dir_fd=parent)):
                    os.unlink(entry, dir_fd=parent)
            elif stat.S_ISDIR(found.st_mode):
                folder = os.open(entry, _DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
                try:
                    fcntl.flock(folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    try:
                        current = os.stat(name, dir_fd=parent)
                    except FileNotFoundError:
                        continue
                    if not _same(current, found):
                        shutil.rmtree(entry, dir_fd=parent)
                except BlockingIOError:
                    pass
                finally:
                    os.close(folder)
        except OSError:  # gone (another save's clean-up was first), or not ours to remove: left
            pass


def _in_use(parent: int, name: str) -> bool:
    try:
        folder = os.open(name, _DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
    except OSError:
        return False
    try:
        fcntl.flock(folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(folder)


# --- reading --------------------------------------------------------------------------

@contextlib.contextmanager
def _opened(target: Path) -> Iterator[int]:
    """The folder of the snapshot at ``target``, opened and locked (shared,
    so that no save's clean-up removes it while it is read): ``target`` itself,
    or the sibling ``.NAME.v<id>`` that the link save made there names."""
    try:
        parent = os.open(target.parent, _DIRECTORY)
    except FileNotFoundError:
        raise FileNotFoundError(f"{target} holds no saved snapshot (no folder {target.parent})") from None
    try:
        for _ in range(_ATTEMPTS):
            name = _folder_name(parent, target)
            try:
                folder = os.open(name, _DIRECTORY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=parent)
            except FileNotFoundError:
                if _folder_name(parent, target) == name:
                    raise FileNotFoundError(f"{target} holds no saved snapshot: it leads to {name}, "
                                            "which is missing") from None
                continue  # a save replaced it meanwhile
            except OSError as error:
                raise ValueError(f"{target}: {name} is not a folder that can be read ({error.strerror})") from None
            try:
                if _lock_current(parent, target, name, folder):
                    yield folder
                    return
            finally:
                os.close(folder)
            time.sleep(0.01)
        raise BlockingIOError(f"{target}: saves kept replacing the snapshot while it was loaded")
    finally:
        os.close(parent)


def _lock_current(parent: int, target: Path, name: str, folder: int) -> bool:
    """Locks the folder ``name`` (shared) if it is still the one the path leads
    to once locked, so that no save's clean-up has taken it."""
    try:
        fcntl.flock(folder, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return _folder_name(parent, target) == name and _same(
            os.stat(name, dir_fd=parent, follow_symlinks=False), os.fstat(folder))
    except (BlockingIOError, FileNotFoundError):
        return False


def _same(first: os.stat_result, second: os.stat_result) -> bool:
    return (first.st_dev, first.st_ino) == (second.st_dev, second.st_ino)


def _folder_name(parent: int, target: Path) -> str:
    """The entry of the parent folder that holds the snapshot at ``target``:
    its own name, or the name of the folder that a link save made leads to."""
    try:
        found = os.stat(target.name, dir_fd=parent, follow_symlinks=False)
    except FileNotFoundError:
        raise FileNotFoundError(f"{target} holds no saved snapshot (no such folder)") from None
    if stat.S_ISDIR(found.st_mode):
        return target.name
    if stat.S_ISLNK(found.st_mode):
        leads_to = os.readlink(target.name, dir_fd=parent)
        if _saved_as(target.name).fullmatch(leads_to):
            return leads_to
        raise ValueError(f"{target} is a symbolic link to {leads_to!r}: load follows only the link save makes, "
                         f"to a folder .{target.name}.v<id> beside it")
    raise ValueError(f"{target} is {_kind(found.st_mode)}, not a snapshot's folder")


def _read_file(folder: int, file: str, shown: str) -> bytes:
    """The bytes of a regular file of the folder (``shown`` in errors):
    ValueError for anything else (a link, a FIFO, a device, a folder), which is
    never followed, and never opened but for a FIFO, which opens at once."""
    try:
        found = os.stat(file, dir_fd=folder, follow_symlinks=False)
    except FileNotFoundError:
        raise FileNotFoundError(f"{shown} is missing from the snapshot's folder") from None
    if not stat.S_ISREG(found.st_mode):
        raise ValueError(f"{shown} is {_kind(found.st_mode)}: a snapshot's folder holds only regular files, "
                         "and load follows no link in it")
    fd = os.open(file, _READ, dir_fd=folder)
    with open(fd, "rb", closefd=True) as source:
        opened = os.fstat(fd)
        if not stat.S_ISREG(opened.st_mode) or not _same(opened, found):
            raise ValueError(f"{shown} was replaced while the snapshot was loaded")
        return source.read()


def _read_table(folder: int, target: Path, entry: _Entry) -> pa.Table:
    """An identifier's table, checked against its manifest entry and validated
    in full before anything uses it."""
    shown = f"{target / entry.file}, the data of {entry.name},"
    data = _read_file(folder, entry.file, shown)

    def bad(why: str) -> ValueError:
        return ValueError(f"{shown} {why}")

    if entry.sha256 is not None and hashlib.sha256(data).hexdigest() != entry.sha256:
        raise bad("has changed since it was saved (its SHA-256 is not the one in the manifest)")
    parquet = entry.file.endswith(_SUFFIX["parquet"])
    try:
        if parquet:
            import pyarrow.parquet as pq

            table = pq.ParquetFile(pa.BufferReader(data)).read()
            table.validate(full=True)
        else:
            reader = pa.ipc.open_file(pa.BufferReader(data))
            batches = [reader.get_batch(i) for i in range(reader.num_record_batches)]
            for batch in batches:
                batch.validate(full=True)
            table = pa.Table.from_batches(batches, reader.schema)
        columns = [(field.name, str(field.type)) for field in table.schema]  # names in UTF-8 too
    except (pa.ArrowException, OSError, ValueError, MemoryError) as error:  # all about these bytes
        raise bad(f"is not a valid {'Parquet' if parquet else 'Arrow IPC'} file: {error}") from None
    if entry.columns is not None and columns != entry.columns:
        raise bad(f"has the columns {_shown(columns)}; the manifest gives {_shown(entry.columns)}")
    if not columns or columns[-1][0] != entry.name:
        raise bad(f"has the columns {_shown(columns)}: its last column is not named {entry.name}")
    return table


def _shown(columns: list[tuple[str, str]]) -> str:
    return ", ".join(f"{name!r} ({kind})" for name, kind in columns) or "none"


def _read_manifest(folder: int, target: Path) -> tuple[list[_Entry], str]:
    """The entries and the model's name of the saved snapshot in the folder;
    ValueError for a manifest that is not one this module wrote."""
    manifest_path = target / _MANIFEST
    try:
        data = _read_file(folder, _MANIFEST, str(manifest_path))
    except FileNotFoundError:
        raise FileNotFoundError(f"{target} holds no saved snapshot (no {_MANIFEST})") from None
    try:
        manifest: Any = json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError) as error:
        raise ValueError(f"{manifest_path} is not valid JSON: {error}") from None

    def bad(why: str) -> ValueError:
        return ValueError(f"{manifest_path} is not a snapshot manifest: {why}")

    if not isinstance(manifest, dict) or manifest.get("format") != _FORMAT:
        raise bad(f"its format is not {_FORMAT!r}")
    version = manifest.get("version")
    if version not in _READS:
        raise bad(f"version {version!r}; this veltopy reads versions {', '.join(map(str, _READS))}")
    if "checksum" in manifest or version >= 2:
        if manifest.get("checksum") != _checksum(manifest):
            raise bad("it has changed since it was saved (its checksum does not match its content)")
    entries = manifest.get("identifiers")
    if not isinstance(entries, list):
        raise bad("no list of identifiers")
    model_name = manifest.get("model", "")
    if not isinstance(model_name, str):
        raise bad(f"the model's name is not a text: {model_name!r}")
    found: list[_Entry] = []
    for item in entries:
        name, file = (item.get("name"), item.get("file")) if isinstance(item, dict) else (None, None)
        if not isinstance(name, str) or not isinstance(file, str):
            raise bad(f"an entry without a name and a file: {item!r}")
        if Path(file).name != file or file in (".", "..") or Path(file).suffix not in _SUFFIX.values():
            raise bad(f"{name}'s file {file!r} is not an .arrow or .parquet file of the folder")
        sha256, columns = item.get("sha256"), item.get("columns")
        if version >= 2:
            if not isinstance(sha256, str) or not isinstance(columns, list) or not all(
                    isinstance(c, list) and len(c) == 2 and all(isinstance(x, str) for x in c) for c in columns):
                raise bad(f"{name}'s entry has no SHA-256 and columns")
        found.append(_Entry(name, file, sha256 if version >= 2 else None,
                            [(c[0], c[1]) for c in columns] if version >= 2 else None))
    if len({entry.name for entry in found}) != len(found):
        raise bad("an identifier is listed twice")
    if len({entry.file for entry in found}) != len(found):
        raise bad("a file is listed twice")
    return found, model_name


# --- checks of a snapshot's tables ---------------------------------------------------

def _check_unique(name: str, kind: str, table: pa.Table) -> None:
    """ValueError should a snapshot's table not be valid Arrow data (checked in
    full), or hold an element of a set, or a tuple of a parameter or variable,
    twice (as no ``to_arrow()`` gives it)."""
    try:
        table.validate(full=True)
    except pa.ArrowException as error:
        raise ValueError(f"the snapshot's table of {name} is not valid Arrow data: {error}") from None
    if table.num_rows < 2 or table.num_columns == 0:
        return
    keys = table.column_names if kind == "set" else table.column_names[:-1]
    if not keys:
        raise ValueError(f"the snapshot's {name} has no index and holds {table.num_rows} values")
    counts = table.select(keys).group_by(keys, use_threads=False).aggregate([([], "count_all")])
    twice = counts.filter(pc.greater(counts["count_all"], 1))
    if twice.num_rows:
        first = [repr(key) if isinstance(key, str) else str(key)
                 for key in twice.select(keys).slice(0, 1).to_pylist()[0].values()]
        raise ValueError(f"the snapshot's {name} holds {first[0]} twice" if kind == "set"
                         else f"the snapshot's {name} holds two values at ({', '.join(first)})")
