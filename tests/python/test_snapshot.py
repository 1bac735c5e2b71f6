"""Snapshots: every value kind read, saved, loaded and restored exactly; a
restore is all or nothing; it writes again what changed since, by any route.
Saved folders are untrusted input, and a save killed at any moment leaves the
old snapshot or the new one."""
import datetime as dt
import hashlib
import json
import math
import os
import pickle
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

import pyarrow as pa
import pytest
from velto_runtime import testing

import veltopy
import veltopy.snapshot as snapshots
from veltopy import Snapshot
from veltopy.snapshot import _checksum

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b", "c"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "set", "name": "Sub", "subset_of": "I", "index": "h", "elements": ["b"]},
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "set", "name": "Work", "subset_of": "Days", "index": "w", "elements": ["2024-01-02", "2024-01-03"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["b", "y", 2.0]]},
    {"kind": "parameter", "name": "n", "domain": ["i"], "storage": "integer", "default": 4},
    {"kind": "parameter", "name": "flag", "domain": ["i"], "storage": "binary"},
    {"kind": "string_parameter", "name": "s", "domain": ["i"], "default": "none"},
    {"kind": "element_parameter", "name": "e", "domain": ["i"], "range": "J"},
    {"kind": "element_parameter", "name": "due", "domain": ["i"], "range": "Days"},
    {"kind": "parameter", "name": "c", "domain": ["t"], "data": [["2024-01-02", 1.5]]},
    {"kind": "parameter", "name": "hp", "domain": ["h"]},
    {"kind": "variable", "name": "v", "domain": ["i", "j"]},
    {"kind": "parameter", "name": "x", "data": 2.5},
    {"kind": "parameter", "name": "count", "storage": "integer"},
    {"kind": "string_parameter", "name": "note"},
    {"kind": "parameter", "name": "unused", "domain": ["i"]},
    {"kind": "procedure", "name": "ClearV", "action": {"empty": ["v", "p"]}},
]
LIBRARY = [{"name": "Util", "prefix": "ut", "nodes": [{"kind": "parameter", "name": "lp", "data": 2.0}]}]
SETS = ["I", "J", "Sub", "Days", "Work"]
VALUES = ["p", "n", "flag", "s", "e", "due", "c", "hp", "v", "x", "count", "note", "unused", "ut::lp"]


@pytest.fixture
def path(write_model):
    return write_model(MODEL, LIBRARY, name="every")


def fill(model):
    """Data of every kind, beyond what the file holds: a new element, NaN and
    infinities, texts beyond ASCII, elements and moments as values."""
    model["I"].add(["d"])
    model.assign({
        "p": {("a", "x"): math.nan, ("b", "y"): -0.0, ("d", "x"): math.inf, ("c", "y"): 1e-300},
        "n": {"a": -7, "d": 2 ** 31 - 1}, "flag": {"c": 1}, "s": {"a": "Zürich ✓", "b": ""},
        "e": {"a": "y", "d": "x"}, "due": {"b": dt.datetime(2024, 1, 4)},
        "hp": {"b": 3.0}, "v": {("d", "y"): -1.25}, "count": {(): 12}, "note": {(): "noted\ttoo"},
    })


def change_everything(model):
    model["I"].assign(["c", "a", "e"])       # b and d leave (with their values), e joins
    model["Sub"].assign(["a", "c"])
    model["Work"].assign([dt.datetime(2024, 1, 5)])
    model.assign({"p": {("a", "y"): 9.0}, "n": {"e": 1}, "s": {"c": "other"}, "e": {"e": "x"},
                  "due": {"a": dt.datetime(2024, 1, 1)}, "c": {"2024-01-05": 7.0}, "v": {},
                  "x": {(): math.nan}, "count": {(): 0}, "note": {(): "changed"}, "unused": {"a": 1.0},
                  "ut::lp": {(): -2.0}})


def cells(table):
    """A table's schema and cells, NaN made comparable."""
    return table.schema, {name: ["NaN" if isinstance(v, float) and math.isnan(v) else v
                                 for v in column.to_pylist()] for name, column in zip(table.column_names,
                                                                                       table.columns)}


def assert_same(got, expected):
    assert list(got) == list(expected)
    for name in expected:
        assert cells(got[name]) == cells(expected[name]), name


@pytest.mark.parametrize("route", ["memory", "pickle", "arrow", "parquet"])
def test_round_trip_of_every_value_kind(path, tmp_path, route):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        assert list(base) == SETS + VALUES and base.model_name == "every"
        assert base["unused"].num_rows == 0 and base["x"].num_rows == 1
        assert cells(base["p"])[1]["p"][:2] == ["NaN", 1e-300]
        if route in ("memory", "pickle"):
            change_everything(model)
            model.restore(base if route == "memory" else pickle.loads(pickle.dumps(base)))
            assert_same(model.snapshot(), base)
            return
        base.save(tmp_path / "saved", format=route)
    loaded = Snapshot.load(tmp_path / "saved")
    assert_same(loaded, base)
    assert loaded.model_name == "every"
    with veltopy.open(path) as fresh:  # as its file defines it
        fresh.restore(loaded)
        assert_same(fresh.snapshot(), base)


@pytest.mark.parametrize("change", [
    lambda m: m["p"].__setitem__(("a", "x"), 5.0),
    lambda m: m["ClearV"](),
    lambda m: m["I"].add(["z"]),
    lambda m: m["I"].assign(["a", "c"]),  # b leaves I and Sub, and p's, hp's and due's values at b
    lambda m: m["Work"].clear(),
    lambda m: m["ut::lp"].assign({(): 0.0}),
], ids=["item", "procedure", "new element", "element leaves", "subset of a calendar", "library"])
def test_restore_writes_again_whatever_changed_since(path, change):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        change(model)
        model.restore(base)
        assert_same(model.snapshot(), base)
        testing.reset()
        model.restore(base)  # nothing changed since: nothing is written
        assert testing.call_count("VeltoValueAssignMultiW") == testing.call_count("VeltoSetAddElementMulti") == 0


def bad_integer(base):
    return Snapshot({**base, "n": pa.table({"i": ["a"], "n": pa.array([2 ** 40], pa.int64())})})


@pytest.mark.parametrize("refuse, snapshot_of, error", [
    # The runtime refuses the second set's change (Sub), after I lost d and b.
    (lambda: testing.fail_next("VeltoSetDeleteElementMulti", 164, "refused", skip=1), lambda b: b,
     veltopy.VeltoError),
    # ... or the values, after every set changed.
    (lambda: testing.fail_next("VeltoValueAssignMultiW", 164, "refused"), lambda b: b, veltopy.VeltoError),
    # A value the core refuses (before it writes any value).
    (lambda: None, bad_integer, ValueError),
    # An identifier the model does not have.
    (lambda: None, lambda b: Snapshot({"I": b["I"], "nope": b["p"]}), KeyError),
], ids=["set refused", "values refused", "bad value", "unknown identifier"])
def test_a_refused_restore_changes_nothing(path, refuse, snapshot_of, error):
    with veltopy.open(path) as model:
        base = model.snapshot()
        fill(model)
        model["Sub"].add(["c"])
        before = model.snapshot()
        refuse()
        with pytest.raises(error) as raised:
            model.restore(snapshot_of(base))
        testing.reset()
        assert_same(model.snapshot(), before)
        if error is not KeyError:  # refused once sets had changed
            assert any(note.startswith("what the restore changed is as it was before it: I, Sub, ")
                       for note in raised.value.__notes__), raised.value.__notes__
        model.restore(base)  # and a restore afterwards goes through
        assert_same(model.snapshot(), base)


@pytest.mark.parametrize("name, table, text", [
    ("I", pa.table({"I": ["a", "b", "a"]}), "the snapshot's I holds 'a' twice"),
    ("Work", pa.table({"Work": pa.array([dt.datetime(2024, 1, 2)] * 2, pa.timestamp("ms"))}),
     "the snapshot's Work holds 2024-01-02 00:00:00 twice"),
    ("p", pa.table({"i": ["a", "b", "a"], "j": ["x", "x", "x"], "p": [1.0, 2.0, 3.0]}),
     r"the snapshot's p holds two values at \('a', 'x'\)"),
    ("x", pa.table({"x": [1.0, 2.0]}), "the snapshot's x has no index and holds 2 values"),
    ("I", pa.table({"I": pa.Array.from_buffers(pa.string(), 3, [None, pa.py_buffer(struct.pack("<4i", 0, 2, 1, 3)),
                                                                 pa.py_buffer(b"abc")])}),
     "the snapshot's table of I is not valid Arrow data: .*non-monotonic offset"),
], ids=["element", "moment", "tuple", "scalar", "lying offsets"])
def test_a_snapshot_whose_table_is_invalid_or_holds_a_key_twice_is_refused(path, name, table, text):
    with veltopy.open(path) as model:
        fill(model)
        before = model.snapshot()
        with pytest.raises(ValueError, match=text):
            model.restore(Snapshot({**before, name: table}))
        assert_same(model.snapshot(), before)


def test_chosen_identifiers(path):
    with veltopy.open(path) as model:
        part = model.snapshot(["p", "I", "p"])
        assert list(part) == ["p", "I"]
        assert list(model.snapshot("x")) == ["x"]
        with pytest.raises(KeyError, match="did you mean 'p'"):
            model.snapshot(["pp"])
        with pytest.raises(TypeError, match="ClearV is a procedure"):
            model.snapshot(["ClearV"])
        fill(model)
        model.restore(part)  # I loses d (and its values), p is as it was; the rest stays
        assert list(model["I"]) == ["a", "b", "c"] and model["p"].to_dict() == {("b", "y"): 2.0}
        assert model["n"].to_dict() == {"a": -7}
        # Values only: a restore adds no element to a set it does not hold.
        values = model.snapshot(["s"])
        model["I"].assign(["b", "c"])
        with pytest.raises(veltopy.UnknownElementError, match="'a' not found"):
            model.restore(values)
        assert list(model["I"]) == ["b", "c"]


def saved_at(target):
    """The folder that the path of a saved snapshot leads to."""
    return target.parent / os.readlink(target)


def beside(target):
    """The path and what saves left beside it."""
    return sorted(f.name for f in target.parent.iterdir()
                  if f.name == target.name or f.name.startswith(f".{target.name}."))


def as_earlier_release(target):
    """Makes of a saved snapshot the plain folder an earlier release wrote at
    its path (a manifest of version 1: no checksums, no columns)."""
    folder = saved_at(target)
    target.unlink()
    folder.rename(target)
    manifest = json.loads((target / "manifest.json").read_text())
    (target / "manifest.json").write_text(json.dumps({
        "format": manifest["format"], "version": 1, "model": manifest["model"],
        "identifiers": [{"name": e["name"], "file": e["file"]} for e in manifest["identifiers"]]}))


def test_saving_never_overwrites_other_files(path, tmp_path):
    with veltopy.open(path) as model:
        snapshot = model.snapshot(["I", "p"])
    other = tmp_path / "other"
    other.mkdir()
    (other / "keep.txt").write_text("mine")
    with pytest.raises(FileExistsError, match="not a saved snapshot"):
        snapshot.save(other)
    assert [f.name for f in other.iterdir()] == ["keep.txt"]
    target = tmp_path / "deep" / "saved"
    Snapshot({"p": snapshot["p"]}).save(target, format="parquet")
    first = os.readlink(target)
    snapshot.save(target)  # a saved snapshot is replaced whole
    assert sorted(f.name for f in target.iterdir()) == ["0001-I.arrow", "0002-p.arrow", "manifest.json"]
    assert os.readlink(target) != first and beside(target) == [os.readlink(target), "saved"]
    assert list(Snapshot.load(target)) == ["I", "p"]
    (tmp_path / "mine").symlink_to(saved_at(target))  # a link that save did not make
    with pytest.raises(FileExistsError, match="not a saved snapshot"):
        snapshot.save(tmp_path / "mine")
    with pytest.raises(ValueError, match="format is 'arrow' or 'parquet'"):
        snapshot.save(tmp_path / "x", format="csv")  # type: ignore[arg-type]


@pytest.mark.parametrize("exchange", [True, False], ids=["exchanged", "moved aside"])
def test_a_folder_an_earlier_release_saved_is_loaded_and_replaced(path, tmp_path, monkeypatch, exchange):
    with veltopy.open(path) as model:
        fill(model)
        old, new = model.snapshot(["I", "p"]), model.snapshot(["n", "s"])
    target = tmp_path / "saved"
    old.save(target)
    as_earlier_release(target)
    assert_same(Snapshot.load(target), old)
    if not exchange:  # a system without an exchange of two entries
        monkeypatch.setattr(snapshots, "_exchange", lambda *args: False)
    new.save(target)
    assert target.is_symlink() and beside(target) == [os.readlink(target), "saved"]
    assert_same(Snapshot.load(target), new)


def test_a_snapshot_of_another_model_is_restored_only_on_purpose(path, write_model):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
    with veltopy.open(write_model(MODEL, LIBRARY, name="other")) as other:
        before = other.snapshot()
        with pytest.raises(ValueError, match="the snapshot is of model 'every', not 'other'.*other_model=True"):
            other.restore(base)
        assert_same(other.snapshot(), before)
        other.restore(base, other_model=True)
        assert_same(other.snapshot(), base)
        other.restore(Snapshot(dict(before)))  # one that names no model
        assert_same(other.snapshot(), before)


# --- hostile folders ------------------------------------------------------------------

def forge(folder, change=lambda manifest: None):
    """Changes the manifest as a hostile writer would, with checksums that match."""
    manifest = json.loads((folder / "manifest.json").read_text())
    change(manifest)
    for entry in manifest["identifiers"]:
        if (folder / entry["file"]).is_file():
            entry["sha256"] = hashlib.sha256((folder / entry["file"]).read_bytes()).hexdigest()
    manifest["checksum"] = _checksum(manifest)
    (folder / "manifest.json").write_text(json.dumps(manifest))


def file_of(folder, name):
    manifest = json.loads((folder / "manifest.json").read_text())
    return folder / next(e["file"] for e in manifest["identifiers"] if e["name"] == name)


def write_arrow(table, file):
    with pa.OSFile(str(file), "wb") as sink, pa.ipc.new_file(sink, table.schema) as writer:
        writer.write_table(table)


def linked_out(folder, tmp_path):
    write_arrow(pa.table({"i": ["a"], "n": pa.array([99], pa.int32())}), tmp_path / "elsewhere.arrow")
    file_of(folder, "n").unlink()
    file_of(folder, "n").symlink_to(tmp_path / "elsewhere.arrow")
    forge(folder)


def manifest_linked_out(folder, tmp_path):
    (folder / "manifest.json").rename(tmp_path / "manifest.json")
    (folder / "manifest.json").symlink_to(tmp_path / "manifest.json")


def parquet_folder(folder, tmp_path):
    import pyarrow.parquet as pq

    (folder / "0007-n.parquet").mkdir()
    pq.write_table(pa.table({"i": ["a"], "n": pa.array([99], pa.int32())}), folder / "0007-n.parquet" / "part.parquet")
    forge(folder, lambda manifest: manifest["identifiers"][6].update(file="0007-n.parquet"))


def special(make):
    def change(folder, tmp_path):
        file_of(folder, "n").unlink()
        make(file_of(folder, "n"))
    return change


def device(file):
    try:
        os.mknod(file, 0o666 | stat.S_IFCHR, os.makedev(1, 5))  # as /dev/zero
    except PermissionError:
        pytest.skip("making a device needs privileges")


def path_linked_elsewhere(folder, tmp_path):
    target = tmp_path / "saved"
    target.unlink()
    target.symlink_to(folder)


def saved_folder_linked_out(folder, tmp_path):
    folder.rename(tmp_path / "elsewhere")
    folder.symlink_to(tmp_path / "elsewhere")


def path_is_fifo(folder, tmp_path):
    (tmp_path / "saved").unlink()
    os.mkfifo(tmp_path / "saved")


def lying_offsets(folder, tmp_path):
    # I's elements a, b, c, d: their end offsets 1 to 4 (int32), the last made 2**31 - 1.
    data = file_of(folder, "I").read_bytes()
    offsets = b"".join(i.to_bytes(4, "little") for i in range(5))
    assert data.count(offsets) == 1
    file_of(folder, "I").write_bytes(data.replace(offsets, offsets[:16] + (2 ** 31 - 1).to_bytes(4, "little")))
    forge(folder)


def swapped(manifest):
    first, second = manifest["identifiers"][0], manifest["identifiers"][1]  # I and J
    first["file"], second["file"] = second["file"], first["file"]
    first["columns"], second["columns"] = second["columns"], first["columns"]


def other_type(folder, tmp_path):
    write_arrow(pa.table({"i": ["a"], "n": pa.array([1.5])}), file_of(folder, "n"))
    forge(folder)


def changed_byte(folder, tmp_path):
    data = bytearray(file_of(folder, "s").read_bytes())
    data[-1] ^= 1
    file_of(folder, "s").write_bytes(data)


HOSTILE = {  # what is changed in a saved snapshot's folder; what load refuses
    "data file linked out": (linked_out, r"0007-n\.arrow, the data of n, is a symbolic link"),
    "manifest linked out": (manifest_linked_out, r"manifest\.json is a symbolic link"),
    "Parquet folder": (parquet_folder, r"0007-n\.parquet, the data of n, is a folder"),
    "FIFO": (special(os.mkfifo), r"0007-n\.arrow, the data of n, is a FIFO"),
    "/dev/zero linked": (special(lambda file: file.symlink_to("/dev/zero")), "the data of n, is a symbolic link"),
    "device": (special(device), "the data of n, is a character device"),
    "path linked elsewhere": (path_linked_elsewhere, "load follows only the link save makes"),
    "saved folder linked out": (saved_folder_linked_out, r"\.saved\.v[0-9a-f]{32} is not a folder that can be read"),
    "path is a FIFO": (path_is_fifo, "saved is a FIFO, not a snapshot's folder"),
    "changed byte": (changed_byte, r"0009-s\.arrow, the data of s, has changed since it was saved"),
    "lying string offsets": (lying_offsets, r"0001-I\.arrow, the data of I, is not a valid Arrow IPC file"),
    "files swapped": (lambda folder, tmp_path: forge(folder, swapped),
                      r"0002-J\.arrow, the data of I, has the columns 'J' .*not named I"),
    "column of another type": (other_type, r"the data of n, has the columns 'i' \(string\), 'n' \(double\); "
                                           r"the manifest gives 'i' \(string\), 'n' \(int32\)"),
}


def load_in_time(target):
    """Snapshot.load, which must not block: should it, the test fails (once
    every FIFO beside has had a writer, to let it go)."""
    outcome = {}

    def load():
        try:
            outcome["loaded"] = Snapshot.load(target)
        except BaseException as error:
            outcome["error"] = error

    thread = threading.Thread(target=load, daemon=True)
    thread.start()
    thread.join(20)
    if thread.is_alive():
        for folder, _, files in os.walk(target.parent):
            for name in files:
                if stat.S_ISFIFO(os.lstat(os.path.join(folder, name)).st_mode):
                    os.close(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_NONBLOCK))
        thread.join()
        pytest.fail("Snapshot.load blocked")
    if "error" in outcome:
        raise outcome["error"]
    return outcome["loaded"]


@pytest.mark.parametrize("change, text", HOSTILE.values(), ids=HOSTILE)
def test_hostile_folders_are_refused(path, tmp_path, change, text):
    with veltopy.open(path) as model:
        fill(model)
        model.snapshot().save(tmp_path / "saved")
        change(saved_at(tmp_path / "saved"), tmp_path)
        with pytest.raises(ValueError, match=text):
            load_in_time(tmp_path / "saved")


def test_a_manifest_of_another_model_is_restored_only_on_purpose(path, tmp_path):
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        base.save(tmp_path / "saved")
        forge(saved_at(tmp_path / "saved"), lambda manifest: manifest.update(model="other"))
        loaded = Snapshot.load(tmp_path / "saved")
        change_everything(model)
        before = model.snapshot()
        with pytest.raises(ValueError, match="the snapshot is of model 'other', not 'every'"):
            model.restore(loaded)
        assert_same(model.snapshot(), before)
        model.restore(loaded, other_model=True)
        assert_same(model.snapshot(), base)


# --- changed bytes --------------------------------------------------------------------

def changed_bytes(path, tmp_path, format, forged, count, seed):
    """Changes one random byte of a saved snapshot, ``count`` times: the load
    refuses it, naming the file, or (a change JSON does not see) gives the
    data saved. ``forged``: data files only, with checksums that match them,
    as a hostile writer makes them; then the load or the restore refuses them,
    or the model holds exactly what was loaded. Nothing crashes, nothing reads
    past a buffer (the sanitizer pass runs this)."""
    rng = random.Random(seed)
    with veltopy.open(path) as model:
        fill(model)
        base = model.snapshot()
        base.save(tmp_path / "saved", format=format)
        original = saved_at(tmp_path / "saved")
        files = sorted(f.name for f in original.iterdir() if not forged or f.name != "manifest.json")
        work = tmp_path / "work"
        for case in range(count):
            shutil.rmtree(work, ignore_errors=True)
            shutil.copytree(original, work)
            file = work / rng.choice(files)
            data = bytearray(file.read_bytes())
            data[rng.randrange(len(data))] ^= rng.randrange(1, 256)
            file.write_bytes(data)
            if forged:
                forge(work)
            try:
                loaded = Snapshot.load(work)
            except ValueError as error:
                assert file.name in str(error), (case, str(error))
                continue
            if not forged:
                assert_same(loaded, base)
            try:
                model.restore(loaded)
            except (ValueError, TypeError, KeyError, RuntimeError, OverflowError):
                assert_same(model.snapshot(), base)  # refused: nothing changed
                continue
            assert data_of(model.snapshot(list(loaded))) == data_of(loaded)
            model.restore(base)


def data_of(snapshot):
    """What a snapshot says, whatever the order of its rows (a set's order is
    that of the runtime's element numbers): per identifier, its columns' names
    and types and its rows, every moment as the day holding it (the model's calendar slot, which
    is what a moment names)."""
    import pyarrow.compute as pc

    def rows(table):
        columns = [pc.floor_temporal(c, unit="day") if pa.types.is_timestamp(c.type) else c for c in table.columns]
        return sorted(map(repr, zip(*cells(pa.table(columns, names=table.column_names))[1].values())))

    return {name: ([(f.name, f.type) for f in table.schema], rows(table)) for name, table in snapshot.items()}


@pytest.mark.parametrize("format", ["arrow", "parquet"])
@pytest.mark.parametrize("forged", [False, True], ids=["changed", "forged"])
def test_changed_bytes_are_refused_or_harmless(path, tmp_path, format, forged):
    changed_bytes(path, tmp_path, format, forged, count=25, seed=7)


@pytest.mark.slow
@pytest.mark.parametrize("format", ["arrow", "parquet"])
@pytest.mark.parametrize("forged", [False, True], ids=["changed", "forged"])
def test_changed_bytes_are_refused_or_harmless_at_length(path, tmp_path, format, forged):
    changed_bytes(path, tmp_path, format, forged, count=600, seed=11)


# --- killed saves ---------------------------------------------------------------------

SAVING = r"""
import os, pickle, signal, sys
import veltopy.snapshot as snapshots

saves, target, format, kill_at = pickle.loads(bytes.fromhex(sys.argv[1]))
steps = []

def step(name, function):
    def call(*args, **kwargs):
        steps.append(name)
        if len(steps) == kill_at:
            os.kill(os.getpid(), signal.SIGKILL)
        return function(*args, **kwargs)
    return call

if kill_at is not None:
    for name in ("mkdir", "open", "fsync", "symlink", "replace", "rename", "unlink", "rmdir"):
        setattr(os, name, step(name, getattr(os, name)))
    snapshots._exchange = step("exchange", snapshots._exchange)
    saves[-1].save(target, format=format)
    print(" ".join(steps))
else:
    print("saving", flush=True)
    while True:
        for snapshot in reversed(saves):
            snapshot.save(target, format=format)
"""


def run_saving(saves, target, format, kill_at):
    """A process that saves to ``target``: the last of ``saves``, killed before
    its step ``kill_at`` (a change to a folder, an open or an fsync; it prints
    its steps when it ends); with ``kill_at`` None, from the last to the first
    in turn, for ever."""
    argument = pickle.dumps((saves, str(target), format, kill_at)).hex()
    return subprocess.Popen([sys.executable, "-c", SAVING, argument], stdout=subprocess.PIPE, text=True)


@pytest.fixture
def two_snapshots(path):
    """An old snapshot and a new one (three identifiers: a save has fewer steps)."""
    with veltopy.open(path) as model:
        old = model.snapshot(["I", "p", "s"])
        fill(model)
        return old, model.snapshot(["I", "p", "s"])


def holds_one_of(target, path, snapshots_):
    """The snapshot at ``target`` is one of ``snapshots_`` (which), loads and restores."""
    loaded = Snapshot.load(target)
    with veltopy.open(path) as model:
        model.restore(loaded)
        for which, snapshot in enumerate(snapshots_):
            if cells(loaded["p"]) == cells(snapshot["p"]):
                assert_same(model.snapshot(list(snapshot)), snapshot)
                return which
    pytest.fail("the path holds neither snapshot")


def killed_at(path, tmp_path, two, start, step):
    """Saves the new snapshot over the old one in a process killed before
    ``step``; which one the path then holds. The next save removes what the
    killed one left."""
    target = tmp_path / f"killed-{step}" / start
    two[0].save(target)
    if start == "earlier":
        as_earlier_release(target)
    saving = run_saving(two, target, "arrow", step)
    saving.communicate()
    assert saving.returncode == -signal.SIGKILL
    which = holds_one_of(target, path, two)
    two[which].save(target)  # and the next save clears up
    assert beside(target) == [os.readlink(target), start]
    return which


def steps_of_a_save(two, tmp_path, start):
    target = tmp_path / "dry" / start
    two[0].save(target)
    if start == "earlier":
        as_earlier_release(target)
    saving = run_saving(two, target, "arrow", 0)
    out, _ = saving.communicate()
    assert saving.returncode == 0
    return out.split()


def test_a_save_killed_just_before_and_after_its_switch(path, tmp_path, two_snapshots):
    steps = steps_of_a_save(two_snapshots, tmp_path, "earlier")
    switch = steps.index("exchange") + 1
    assert killed_at(path, tmp_path, two_snapshots, "earlier", switch) == 0
    assert killed_at(path, tmp_path, two_snapshots, "earlier", switch + 1) == 1


def test_loads_beside_saves_give_one_snapshot_or_the_other(path, tmp_path, two_snapshots):
    target = tmp_path / "saved"
    two_snapshots[0].save(target)
    saving = run_saving(two_snapshots, target, "arrow", None)
    try:
        assert saving.stdout.readline() == "saving\n"
        for _ in range(30):
            holds_one_of(target, path, two_snapshots)
    finally:
        saving.kill()
        saving.communicate()


@pytest.mark.slow
@pytest.mark.parametrize("start", ["saved", "earlier"])
def test_a_save_killed_at_each_step(path, tmp_path, two_snapshots, start):
    steps = steps_of_a_save(two_snapshots, tmp_path, start)
    held = [killed_at(path, tmp_path, two_snapshots, start, step) for step in range(1, len(steps) + 1)]
    switch = steps.index("exchange" if start == "earlier" else "replace")
    assert held == [0] * (switch + 1) + [1] * (len(steps) - switch - 1)


@pytest.mark.slow
def test_a_save_killed_at_random_moments(path, tmp_path, two_snapshots):
    rng = random.Random(5)
    target = tmp_path / "saved"
    began = time.monotonic()
    two_snapshots[0].save(target)
    one_save = time.monotonic() - began
    seen = set()
    for _ in range(40):
        saving = run_saving(two_snapshots, target, rng.choice(["arrow", "parquet"]), None)
        assert saving.stdout.readline() == "saving\n"
        time.sleep(rng.uniform(0, 4 * one_save))  # in the first save (the new one) or a later one
        saving.send_signal(signal.SIGKILL)
        saving.communicate()
        seen.add(holds_one_of(target, path, two_snapshots))
    two_snapshots[0].save(target)
    assert beside(target) == [os.readlink(target), "saved"]
    assert seen == {0, 1}


@pytest.mark.parametrize("manifest, text", [
    (None, "holds no saved snapshot"),
    ("{", "is not valid JSON"),
    ({"format": "other", "version": 1, "identifiers": []}, "its format is not"),
    ({"format": "veltopy-snapshot", "version": 9, "identifiers": []}, "version 9"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [{"name": "p", "file": "../p.arrow"}]},
     "not an .arrow or .parquet file of the folder"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [{"name": "p"}]}, "without a name and a file"),
    ({"format": "veltopy-snapshot", "version": 2, "identifiers": []}, "its checksum does not match its content"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [], "checksum": "0" * 64}, "its checksum does not"),
    ({"format": "veltopy-snapshot", "version": 1, "identifiers": [{"name": "p", "file": "p.arrow"},
                                                                  {"name": "q", "file": "p.arrow"}]},
     "a file is listed twice"),
])
def test_loading_refuses_what_is_no_snapshot(tmp_path, manifest, text):
    if manifest is not None:
        (tmp_path / "manifest.json").write_text(manifest if isinstance(manifest, str) else json.dumps(manifest))
    with pytest.raises((ValueError, FileNotFoundError), match=text):
        Snapshot.load(tmp_path)


def test_the_core_swaps_two_folder_entries_in_one_step(tmp_path):
    (tmp_path / "a").write_text("first")
    (tmp_path / "b").mkdir()
    folder = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        assert veltopy._core._exchange_entries(folder, b"a", b"b")
        assert (tmp_path / "a").is_dir() and (tmp_path / "b").read_text() == "first"
        with pytest.raises(FileNotFoundError) as raised:
            veltopy._core._exchange_entries(folder, b"a", b"missing")
        assert raised.value.filename == b"missing" and (tmp_path / "a").is_dir()
    finally:
        os.close(folder)
