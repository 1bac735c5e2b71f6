"""Threads, interpreter shutdown and Ctrl-C: what a stream's source may do while
its write is in progress, how a source's exception and Ctrl-C stop a transfer,
and a program that ends while daemon threads are inside veltopy calls."""
import datetime as dt
import faulthandler
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import traceback
import types

import numpy as np
import pyarrow as pa
import pytest
from velto_runtime import testing

from veltopy.model import open as open_model

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 1.0]]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"], "data": [["b", "x", 2.0]]},
    {"kind": "parameter", "name": "total"},
    {"kind": "procedure", "name": "Note", "arguments": [{"name": "t", "type": "double"}],
     "action": {"record": ["total"]}},
]
BEFORE = {("a", "x"): 1.0}
SCHEMA = pa.schema([("i", pa.string()), ("j", pa.string()), ("p", pa.float64())])


@pytest.fixture
def model(write_model):
    opened = open_model(write_model(MODEL))
    yield opened
    opened.close()


def rows(*names):
    return pa.record_batch([pa.array(names), pa.array(["x"] * len(names)), pa.array([10.0] * len(names))],
                           schema=SCHEMA)


def stream(batches):
    return pa.RecordBatchReader.from_batches(SCHEMA, batches)


def write(model, update, data):
    (model["p"].update if update else model["p"].assign)(data)


def outcome(call):
    """What a call gives, or the text of the RuntimeError it raises."""
    try:
        return call()
    except RuntimeError as error:
        return str(error)


WRITES = pytest.mark.parametrize("update", [False, True], ids=["replace", "merge"])


# ---- calls made while a stream write is in progress ----------------------------------------

@WRITES
def test_a_source_calls_the_model_while_its_write_is_in_progress(model, update):
    seen = {}

    def source():
        yield rows("c")
        seen["read p"] = outcome(lambda: model["p"].to_dict())
        seen["write p"] = outcome(lambda: model["p"].update({("a", "x"): 5.0}))
        seen["procedure"] = outcome(lambda: model["Note"](t=1.0))
        seen["read q"] = model["q"].to_dict()
        model["q"]["d", "x"] = 3.0
        yield rows("d")

    write(model, update, stream(source()))
    if update:  # a merge's reads see the batches written so far
        assert seen["read p"] == BEFORE | {("c", "x"): 10.0}
    else:
        assert seen["read p"].startswith("cannot read p now: a write in progress is replacing its values in this "
                                         "thread (this call comes from inside it")
    assert seen["write p"].startswith("cannot write p now: a write in progress is ")
    assert seen["procedure"].startswith("cannot run a procedure now: a transfer in progress in this thread holds p")
    assert seen["read q"] == {("b", "x"): 2.0}
    assert model["p"].to_dict() == (BEFORE if update else {}) | {("c", "x"): 10.0, ("d", "x"): 10.0}
    assert model["q"].to_dict() == {("b", "x"): 2.0, ("d", "x"): 3.0}, "calls on other identifiers go through"


@WRITES
def test_a_source_waiting_for_a_thread_that_calls_the_model_finishes(model, update):
    """The other thread waits for p while the source waits for that thread: it
    gives up after the busy timeout, and the write then finishes."""
    model.busy_timeout = 0.2
    seen = {}

    def calls():
        seen["read q"] = model.api.get_values("q")
        model.api.add_values("q", {("a", "x"): 4.0}, {"update": True})
        seen["read p"] = outcome(lambda: model.api.get_values("p"))
        seen["write p"] = outcome(lambda: model.api.add_values("p", {("b", "x"): 7.0}, {"update": True}))

    def source():
        yield rows("c")
        other = threading.Thread(target=calls)
        other.start()
        other.join()
        yield rows("d")

    write(model, update, stream(source()))
    me = threading.get_ident()
    assert seen["read q"] == {("b", "x"): 2.0}
    if update:
        assert seen["read p"] == BEFORE | {("c", "x"): 10.0}
    else:
        assert seen["read p"] == (f"cannot read p: a write in progress is replacing its values in another thread "
                                  f"(threading.get_ident() {me}); it did not end within the model's busy_timeout "
                                  f"(waited 0.2 s)")
    doing = "merging values into it" if update else "replacing its values"
    assert seen["write p"].startswith(f"cannot write p: a write in progress is {doing} in another thread "
                                      f"(threading.get_ident() {me}); it did not end within")
    assert model["p"].to_dict() == (BEFORE if update else {}) | {("c", "x"): 10.0, ("d", "x"): 10.0}
    assert model["q"].to_dict() == {("a", "x"): 4.0, ("b", "x"): 2.0}


def test_a_dictionary_value_converting_itself_may_wait_for_a_thread_that_reads_the_model(model):
    class Amount:
        """A number whose conversion waits for another thread that reads the model."""

        def __float__(self):
            seen = []
            reader = threading.Thread(target=lambda: seen.append(model.api.get_values("q")))
            reader.start()
            reader.join(timeout=10)
            assert seen == [{("b", "x"): 2.0}], "the reader got through"
            return 6.0

    model.api.add_values("p", {("b", "x"): Amount()}, {"update": True})
    assert model["p"].to_dict() == BEFORE | {("b", "x"): 6.0}


# ---- calls of other threads wait for a write in progress ----------------------------------------

def held_write(model, update, name="p"):
    """A stream write of `name` in a thread of its own, paused after its first
    batch until released: (release, thread)."""
    started, release = threading.Event(), threading.Event()
    schema = pa.schema([("i", pa.string()), ("j", pa.string()), (name, pa.float64())])

    def source():
        yield rows("c").rename_columns(schema.names)
        started.set()
        release.wait(timeout=60)
        yield rows("d").rename_columns(schema.names)

    identifier = model[name]
    data = pa.RecordBatchReader.from_batches(schema, source())
    thread = threading.Thread(target=identifier.update if update else identifier.assign, args=(data,))
    thread.start()
    assert started.wait(timeout=60)
    return release, thread


WRITTEN = {("c", "x"): 10.0, ("d", "x"): 10.0}
CALLS = {
    "read p": lambda m: m["p"].to_dict(),
    "item of p": lambda m: m["p"]["c", "x"],
    "write p": lambda m: m["p"].update({("b", "x"): 7.0}),
    "write q and p": lambda m: m.update({"q": {("a", "x"): 5.0}, "p": {("b", "x"): 7.0}}),
    "procedure": lambda m: m["Note"](t=1.0),
    "close": lambda m: m.close(),
}


@pytest.mark.parametrize("update, call, waits", [
    (False, "read p", True), (False, "item of p", True), (False, "write p", True), (False, "write q and p", True),
    (False, "procedure", True), (False, "close", True), (True, "read p", False), (True, "item of p", False),
    (True, "write p", True), (True, "write q and p", True), (True, "procedure", True), (True, "close", True),
])
def test_a_call_of_another_thread_waits_for_the_write_in_progress(model, update, call, waits):
    release, writer = held_write(model, update)
    got = []
    caller = threading.Thread(target=lambda: got.append(outcome(lambda: CALLS[call](model))))
    caller.start()
    caller.join(timeout=0.5)
    assert caller.is_alive() == waits
    release.set()
    writer.join(timeout=60)
    caller.join(timeout=60)
    assert not writer.is_alive() and not caller.is_alive()
    final = (BEFORE if update else {}) | WRITTEN
    if call == "close":
        assert model.closed and got == [None]
        return
    if call == "read p":
        assert got == [final if waits else BEFORE | {("c", "x"): 10.0}]
    elif call == "item of p":
        assert got == [10.0]
    else:
        assert not isinstance(got[0], str), got
    assert model["p"].to_dict() == final | ({("b", "x"): 7.0} if call.startswith("write") else {})


def test_a_call_that_waits_past_the_busy_timeout_raises_naming_the_write(model):
    model.busy_timeout = 0.1
    release, writer = held_write(model, False)
    try:
        for call, text in [(lambda: model["p"].to_dict(), "cannot read p: a write in progress is replacing its values"),
                           (lambda: model["p"].update({("a", "x"): 2.0}),
                            "cannot write p: a write in progress is replacing its values"),
                           (lambda: model["Note"](t=1.0), "cannot run a procedure: a transfer in progress")]:
            with pytest.raises(RuntimeError) as raised:
                call()
            assert str(raised.value).startswith(f"{text} in another thread (threading.get_ident() {writer.ident})"), \
                raised.value
            assert "did not end within the model's busy_timeout (waited 0.1 s)" in str(raised.value)
    finally:
        release.set()
        writer.join(timeout=60)
    assert model["p"].to_dict() == WRITTEN, "the write went on"


def test_ctrl_c_stops_a_call_waiting_for_a_write(model):
    model.busy_timeout = 5
    release, writer = held_write(model, False)
    signalling = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    seen = []
    try:
        try:
            signalling.start()
            try:
                model["p"].to_dict()
            except KeyboardInterrupt:
                seen.append(("stopped the wait", writer.is_alive()))
            except RuntimeError as error:  # the wait ran to its timeout
                seen.append(str(error))
            signalling.join()
            time.sleep(0.05)
        except KeyboardInterrupt:
            seen.append("raised after the call")
    finally:
        release.set()
        writer.join(timeout=60)
    assert seen == [("stopped the wait", True)]
    assert model["p"].to_dict() == WRITTEN


def test_a_thread_holding_identifiers_of_its_own_is_refused_at_once(model):
    """A source (holding q) calls for p, which a write in another thread holds:
    it is refused at once, never waits (that write may be waiting for it)."""
    release, writer = held_write(model, False)
    seen = {}
    try:
        def source():
            yield rows("c").rename_columns(["i", "j", "q"])
            started = time.monotonic()
            seen["write p"] = outcome(lambda: model["p"].update({("a", "x"): 2.0}))
            seen["seconds"] = time.monotonic() - started

        model["q"].update(pa.RecordBatchReader.from_batches(
            pa.schema([("i", pa.string()), ("j", pa.string()), ("q", pa.float64())]), source()))
    finally:
        release.set()
        writer.join(timeout=60)
    assert seen["write p"] == (f"cannot write p now: a write in progress is replacing its values in another thread "
                               f"(threading.get_ident() {writer.ident}); this thread holds identifiers of a "
                               f"transfer of its own, so it cannot wait for it; it is free again once that "
                               f"transfer has ended")
    assert seen["seconds"] < 5


@WRITES
def test_the_catalogue_never_waits_for_a_write(model, update):
    release, writer = held_write(model, update)
    try:
        started = time.monotonic()
        counts = dict(zip(*model.catalogue().select(["name", "count"]).to_pydict().values()))
        assert time.monotonic() - started < 5
    finally:
        release.set()
        writer.join(timeout=60)
    assert counts == {"I": 3, "J": 1, "p": 2 if update else None, "q": 1, "total": 0, "Note": None}
    assert model.catalogue().column("count").to_pylist()[2] == (3 if update else 2)


def test_busy_timeout_is_a_number_of_seconds(write_model):
    with open_model(write_model(MODEL), busy_timeout=2.5) as opened:
        assert opened.busy_timeout == 2.5 and opened.api.busy_timeout == 2.5
        opened.busy_timeout = 0
        assert opened.busy_timeout == 0.0
        for bad in (-1.0, float("nan"), float("inf")):
            with pytest.raises(ValueError, match="busy_timeout"):
                opened.busy_timeout = bad
    with open_model(write_model(MODEL)) as opened:
        assert opened.busy_timeout == 30.0


# ---- a source that fails ----------------------------------------------------------------------

class SourceFailure(Exception):
    pass


@WRITES
@pytest.mark.parametrize("kind, args", [(ValueError, ("bad row", 3)), (KeyboardInterrupt, ()), (SystemExit, (2,)),
                                        (SourceFailure, ("lost the connection",))],
                         ids=["ValueError", "KeyboardInterrupt", "SystemExit", "own-class"])
def test_a_source_error_arrives_as_itself(model, update, kind, args):
    error = kind(*args)

    def source():
        yield rows("c")
        yield rows("d")
        raise error

    with pytest.raises(kind) as raised:
        write(model, update, stream(source()))
    assert raised.value is error and raised.value.args == args
    if update:
        assert model["p"].to_dict() == BEFORE | {("c", "x"): 10.0, ("d", "x"): 10.0}
        assert raised.value.__notes__ == ["2 rows were written before the failure (values: p 2)"]
    else:
        assert model["p"].to_dict() == BEFORE
        assert raised.value.__notes__ == ["p keeps its previous values"]


def test_a_merge_refused_on_a_later_batch_says_what_it_wrote(model):
    def source():
        yield rows("c", "d")
        yield rows("e" * 300)  # a name too long: refused before anything of its batch is written

    with pytest.raises(ValueError, match="255") as raised:
        model["p"].update(stream(source()))
    assert raised.value.__notes__ == ["2 rows were written before the failure (values: p 2)"]
    assert model["p"].to_dict() == BEFORE | {("c", "x"): 10.0, ("d", "x"): 10.0}


def test_a_source_behind_the_c_stream_interface_fails_with_its_text(model):
    def source():
        yield rows("c")
        raise ValueError("bad row")

    with pytest.raises(pa.ArrowInvalid, match="bad row"):
        model["p"].assign(pa.RecordBatchReader.from_stream(stream(source())))
    assert model["p"].to_dict() == BEFORE


def test_a_batch_that_does_not_have_the_streams_schema_is_refused(model):
    other = pa.record_batch([pa.array(["c"]), pa.array([1.0])], names=["i", "p"])
    reader = pa.RecordBatchReader.from_batches(SCHEMA, iter([rows("c"), other]))
    with pytest.raises((ValueError, pa.ArrowInvalid), match="schema"):
        model.api.add_values_dataframe_arrow("p", reader, {})
    assert model["p"].to_dict() == BEFORE


# ---- Ctrl-C -------------------------------------------------------------------------------------

LARGE = 2_000_000


@pytest.fixture(scope="module")
def large():
    """Two million rows over 2000 x 1000 elements."""
    k = np.arange(LARGE)
    i = pa.array([f"i{n}" for n in range(2000)]).take(pa.array(k % 2000))
    j = pa.array([f"j{n}" for n in range(LARGE // 2000)]).take(pa.array(k // 2000))
    return pa.table({"i": i, "j": j, "p": pa.array(k + 1.0)})


def interrupt_after(entry, calls):
    """A thread that sends SIGINT to this process once the runtime's entry point
    has been called `calls` more times (the transfer is then under way)."""
    target = testing.call_count(entry) + calls

    def watch():
        deadline = time.monotonic() + 120
        while testing.call_count(entry) < target and time.monotonic() < deadline:
            time.sleep(0.001)
        os.kill(os.getpid(), signal.SIGINT)

    thread = threading.Thread(target=watch)
    thread.start()
    return thread


def finish(thread):
    """Joins the signalling thread; a KeyboardInterrupt that arrives here is
    the one the transfer left for Python (it went through)."""
    try:
        thread.join()
        time.sleep(0.05)
    except KeyboardInterrupt:
        thread.join()
        return True
    return False


@pytest.mark.parametrize("transfer, entry", [
    ("replace", "VeltoValueAssignMultiW"),
    ("merge", "VeltoValueAssignMultiW"),
    ("replace a stream", "VeltoValueAssignMultiW"),
    ("read", "VeltoValueNextMultiW"),
    ("read a dictionary", "VeltoValueNextMultiW"),
])
def test_ctrl_c_stops_a_large_transfer(model, large, transfer, entry):
    if transfer.startswith("read"):
        model["p"].assign(large)
    before = model["p"].to_arrow()
    calls = {
        "replace": lambda: model["p"].assign(large),
        "merge": lambda: model["p"].update(large),
        "replace a stream": lambda: model["p"].assign(
            pa.RecordBatchReader.from_batches(large.schema, large.to_batches(max_chunksize=500_000))),
        "read": lambda: model["p"].to_arrow(),
        "read a dictionary": lambda: model.api.get_values("p"),
    }
    signalling = interrupt_after(entry, 2)
    with pytest.raises(KeyboardInterrupt) as raised:
        calls[transfer]()
    assert not finish(signalling)
    if transfer == "merge":
        [note] = raised.value.__notes__
        written = int(note.split()[0])
        assert 0 < written < LARGE
        assert note == f"{written} rows were written before the failure (values: p {written})"
        assert len(model["p"]) == written + 1  # ("a", "x") stays
    else:
        assert model["p"].to_arrow().equals(before)
        if transfer.startswith("replace"):
            assert raised.value.__notes__ == ["p keeps its previous values"]


def test_ctrl_c_after_a_write_went_through_is_raised_after_it_returns(model, large):
    """SIGINT sent while the last batch is written: the write goes through and
    the KeyboardInterrupt comes once assign() has returned, or, seen by the
    write before its last batch, it stops the write; never both."""
    model["p"].assign(BEFORE)
    first = testing.call_count("VeltoValueAssignMultiW")
    model["p"].assign(large)
    last = testing.call_count("VeltoValueAssignMultiW") - first  # the write's batches
    for _ in range(3):
        model["p"].assign(BEFORE)
        signalling = interrupt_after("VeltoValueAssignMultiW", last)
        stopped_in, interrupted_after = None, False
        try:
            try:
                model["p"].assign(large)
            except KeyboardInterrupt as interrupt:
                stopped_in = traceback.extract_tb(interrupt.__traceback__)[-1].name
            signalling.join()
            time.sleep(0.05)
        except KeyboardInterrupt:
            interrupted_after = True
            signalling.join()
        if stopped_in is not None:
            assert stopped_in == "_write" and not interrupted_after
            assert model["p"].to_dict() == BEFORE
        else:
            assert interrupted_after
            assert len(model["p"]) == LARGE


# ---- a program that ends while daemon threads are inside veltopy calls ------------------------

PROGRAM = """
    import pathlib, sys, threading, time
    import pyarrow as pa
    import veltopy

    folder = pathlib.Path(sys.argv[1])
    model = veltopy.open(sys.argv[2])
    names = [f"e{k}" for k in range(2000)]
    table = pa.table({"i": names, "j": ["x"] * 2000, "p": [float(k) for k in range(2000)]})

    def forever(call):
        def run():
            while True:
                call()
        threading.Thread(target=run, daemon=True).start()

    forever(lambda: model["p"].assign(table))
    forever(lambda: model["p"].update(table))
    forever(lambda: model["p"].to_arrow())
    forever(lambda: model.api.get_values("p"))
    forever(lambda: model["q"].__setitem__(("a", "x"), 1.0))
    forever(lambda: model["q"]["b", "x"])
    time.sleep(0.2)
    left_open = open(folder / "left-open.txt", "w")
    left_open.write("kept " * 20000)
"""


def test_a_program_ends_cleanly_while_daemon_threads_are_inside_veltopy_calls(write_model, tmp_path):
    path = write_model(MODEL)
    script = tmp_path / "program.py"
    script.write_text(textwrap.dedent(PROGRAM))
    for batch in range(5):  # 20 runs, 4 at a time
        runs = []
        for n in range(4):
            folder = tmp_path / f"run{batch}-{n}"
            folder.mkdir()
            process = subprocess.Popen([sys.executable, str(script), str(folder), str(path)],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            runs.append((folder, process))
        for folder, process in runs:
            out, err = process.communicate(timeout=120)
            assert process.returncode == 0, err
            assert (folder / "left-open.txt").read_text() == "kept " * 20000


# ---- a library imported for the first time in another thread ---------------------------------

def test_writes_do_not_rely_on_libraries_that_are_still_being_imported(write_model):
    # While another thread imports pandas or polars for the first time,
    # sys.modules holds them half initialised, without their classes yet. In a
    # fresh process (neither imported), stand-ins of that state:
    code = textwrap.dedent(f"""
        import sys, types
        import pyarrow as pa
        import veltopy
        model = veltopy.open({str(write_model(MODEL))!r})
        p, q = pa.table({{"i": ["b"], "j": ["x"], "p": [3.0]}}), pa.table({{"i": ["a"], "j": ["x"], "q": [4.0]}})
        p2, names = pa.table({{"i": ["a"], "j": ["x"], "p": [5.0]}}), pa.array(["c"])
        sys.modules["pandas"] = types.ModuleType("pandas")
        sys.modules["polars"] = types.ModuleType("polars")
        model["p"].update(p)
        model.update(q)
        model["I"].add(names)
        model.api.add_values_dataframe_arrow("p", p2, {{"update": True}})
        print(model["p"].to_dict(), model["q"].to_dict(), list(model["I"]))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.stdout.strip() == ("{('a', 'x'): 5.0, ('b', 'x'): 3.0} {('a', 'x'): 4.0, ('b', 'x'): 2.0} "
                                   "['a', 'b', 'c']"), done.stderr


# ---- no code of the caller's runs under the runtime lock -------------------------------------

CALENDAR_MODEL = MODEL + [
    {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-05", "unit": "day", "index": "t"},
    {"kind": "parameter", "name": "d", "domain": ["t"]},
]


class Callbacks:
    """Every callback a user object brings waits (with a bound) for a call of
    another thread to the model, and notes whether that call went through."""

    def __init__(self, model):
        self.model, self.called, self.blocked, self.others = model, [], [], []

    def meet(self, kind):
        got = []
        other = threading.Thread(target=lambda: got.append(self.model.api.get_values("q")))
        other.start()
        other.join(timeout=5)
        self.called.append(kind)
        if not got:
            self.blocked.append(kind)  # it goes on once the call has let the runtime lock go
        self.others.append(other)


def user_objects(calls):
    class Repr:
        def __repr__(self):
            calls.meet("__repr__")
            return "Repr()"

    class Str(str):
        def __str__(self):
            calls.meet("__str__")
            return str.__str__(self)

        def __repr__(self):
            calls.meet("__repr__")
            return str.__repr__(self)

    class Truth:
        """A number (so an option may be one) with a truth value of its own."""

        def __bool__(self):
            calls.meet("__bool__")
            return True

        def __float__(self):
            return 1.0

    class Index:
        def __index__(self):
            calls.meet("__index__")
            return 1

    class Real:
        def __float__(self):
            calls.meet("__float__")
            return 6.0

    class Int(int):
        def __float__(self):
            calls.meet("__float__")
            return 6.0

        def __index__(self):
            calls.meet("__index__")
            return 1

    class Key(str):
        def __eq__(self, other):
            calls.meet("__eq__")
            return str.__eq__(self, other)

        def __hash__(self):
            calls.meet("__hash__")
            return str.__hash__(self)

    class Zone(dt.tzinfo):
        def utcoffset(self, moment):
            calls.meet("utcoffset")
            return dt.timedelta(hours=1)

        def dst(self, moment):
            return dt.timedelta(0)

    return Repr, Str, Truth, Index, Real, Int, Key, Zone


CALLBACK_CASES = {
    "__repr__ of a key": lambda m, o: m["p"][o.Repr(), "x"],
    "__repr__ of a value": lambda m, o: m["p"].__setitem__(("a", "x"), o.Repr()),
    "__repr__ of a dictionary value": lambda m, o: m.api.add_values("p", {("a", "x"): o.Repr()}, {}),
    "__repr__ of an option": lambda m, o: m.api.add_values("p", {("a", "x"): 1.0}, {"update": o.Repr()}),
    "__repr__ of a text": lambda m, o: m["q"].__setitem__(("a", "x"), o.Str("text")),
    "__str__ of a key": lambda m, o: m["p"][o.Str("zz"), "x"],
    "__str__ of a procedure argument": lambda m, o: m.api.run_procedure("Note", t=o.Str("1")),
    "__bool__ of an option": lambda m, o: m.api.add_values("p", {("a", "x"): 1.0}, {"update": o.Truth()}),
    "__bool__ of several": lambda m, o: m.api.add_values_several([("p", {("a", "x"): 1.0})], {"update": o.Truth()}),
    "__index__ of a value": lambda m, o: m["p"].__setitem__(("a", "x"), o.Index()),
    "__index__ of an element number": lambda m, o: m.api.get_value("p", [o.Index(), o.Index()]),
    "__float__ of a value": lambda m, o: m["p"].__setitem__(("a", "x"), o.Real()),
    "__float__ of a dictionary value": lambda m, o: m["p"].update({("a", "x"): o.Real()}),
    "__float__ of a procedure argument": lambda m, o: m.api.run_procedure("Note", t=o.Int(1)),
    "__eq__ and __hash__ of a key": lambda m, o: m["p"][o.Key("a"), "x"],
    "__eq__ and __hash__ of a dictionary key": lambda m, o: m["p"].update({(o.Key("a"), "x"): 2.0}),
    "utcoffset of a key": lambda m, o: m["d"][dt.datetime(2024, 1, 2, 12, tzinfo=o.Zone())],
    "utcoffset of a value written": lambda m, o: m["d"].update({dt.datetime(2024, 1, 2, 12, tzinfo=o.Zone()): 1.0}),
    "utcoffset of a moment": lambda m, o: m.api.calendar_slot("Days", dt.datetime(2024, 1, 2, tzinfo=o.Zone())),
}


@pytest.mark.parametrize("case", CALLBACK_CASES)
def test_a_callback_of_a_user_object_never_holds_off_another_threads_call(write_model, case):
    with open_model(write_model(CALENDAR_MODEL)) as opened:
        calls = Callbacks(opened)
        objects = types.SimpleNamespace(**{c.__name__: c for c in user_objects(calls)})
        try:
            CALLBACK_CASES[case](opened, objects)
        except (TypeError, ValueError, KeyError, RuntimeError):
            pass  # refused or not: no callback may have held the other call off
        for other in calls.others:
            other.join(timeout=60)
        assert calls.blocked == [], f"{calls.blocked} ran under the runtime lock"


# ---- many threads at once ---------------------------------------------------------------------

STRESS_MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 0.0]]},
    {"kind": "parameter", "name": "q", "domain": ["i", "j"], "data": [["a", "x", 0.0]]},
    {"kind": "parameter", "name": "r", "domain": ["j"], "data": [["x", 0.0]]},
    {"kind": "parameter", "name": "s", "domain": ["j"], "data": [["x", 0.0]]},
    {"kind": "parameter", "name": "total"},
    {"kind": "procedure", "name": "Note", "arguments": [{"name": "t", "type": "double"}],
     "action": {"record": ["total"]}},
]
NAMES = [f"e{k}" for k in range(40)]


def generation_stream(name, n):
    """A stream of two batches over 40 elements, every value n."""
    schema = pa.schema([("i", pa.string()), ("j", pa.string()), (name, pa.float64())])
    half = len(NAMES) // 2

    def batches():
        for chunk in (NAMES[:half], NAMES[half:]):
            yield pa.record_batch([pa.array(chunk), pa.array(["x"] * len(chunk)), pa.array([float(n)] * len(chunk))],
                                  schema=schema)
    return pa.RecordBatchReader.from_batches(schema, batches())


def opened_items(table):
    """A table of p as the dictionary to_dict() gives."""
    columns = table.to_pydict()
    return dict(zip(zip(columns["i"], columns["j"]), columns["p"]))


def stress(model, seconds):
    """Eight threads for `seconds`: two stream writers (p replaced, q merged),
    the others reading them, writing r and s, running procedures, reading
    the catalogue, taking snapshots and restoring one. Every value read must
    be one a writer wrote whole. (calls, refused, mismatches, stuck threads)"""
    stop = threading.Event()
    counts = {"calls": 0, "refused": 0}
    mismatches = []
    count_lock = threading.Lock()
    base = model.snapshot(["r", "s"])
    replaced = {("a", "x"): 0.0}

    def whole_replace(values, where):
        if values != replaced and not (len(set(values.values())) == 1 and set(values) == {(e, "x") for e in NAMES}):
            mismatches.append((where, values))

    def whole_merge(values, where):
        if not all(float(v).is_integer() and v >= 0 for v in values.values()):
            mismatches.append((where, values))

    def write_p():
        n = 0
        while True:
            n += 1
            yield lambda: model["p"].assign(generation_stream("p", n))

    def merge_q():
        n = 0
        while True:
            n += 1
            yield lambda: model["q"].update(generation_stream("q", n))

    def read():
        while True:
            yield lambda: whole_replace(model["p"].to_dict(), "p read")
            yield lambda: whole_merge(model["q"].to_dict(), "q read")
            yield lambda: whole_replace(opened_items(model["p"].to_arrow()), "p table read")

    def write_others():
        n = 0
        while True:
            n += 1
            yield lambda: model.assign({"r": {"x": float(n)}, "s": {"x": float(n)}})
            yield lambda: model["r"].__setitem__("x", float(n))

    def procedures():
        while True:
            yield lambda: model["Note"](t=1.0)

    def catalogue():
        while True:
            yield lambda: model.catalogue()

    def snapshots():
        while True:
            def take():
                whole_replace(opened_items(model.snapshot()["p"]), "p snapshot")
            yield take

    def restores():
        while True:
            yield lambda: model.restore(base)

    def run(calls):
        for call in calls():
            if stop.is_set():
                return
            try:
                call()
                refused = 0
            except RuntimeError as error:
                if not str(error).startswith("cannot "):
                    raise
                refused = 1
            with count_lock:
                counts["calls"] += 1
                counts["refused"] += refused
                counts[calls.__name__] = counts.get(calls.__name__, 0) + 1

    workers = [threading.Thread(target=run, args=(calls,), daemon=True)
               for calls in (write_p, merge_q, read, write_others, procedures, catalogue, snapshots, restores)]
    faulthandler.dump_traceback_later(seconds + 120)
    try:
        for worker in workers:
            worker.start()
        time.sleep(seconds)
        stop.set()
        for worker in workers:
            worker.join(timeout=120)
    finally:
        faulthandler.cancel_dump_traceback_later()
    print("\ncalls per thread:", {k: v for k, v in counts.items() if k not in ("calls", "refused")})
    assert all(counts.get(calls.__name__, 0) > 0 for calls in (write_p, merge_q, procedures, restores)), counts
    return counts["calls"], counts["refused"], mismatches, [w for w in workers if w.is_alive()]


@pytest.mark.parametrize("seconds", [pytest.param(3, id="short"), pytest.param(60, id="long", marks=pytest.mark.slow)])
def test_eight_threads_with_two_stream_writers(write_model, seconds):
    with open_model(write_model(STRESS_MODEL)) as opened:
        calls, refused, mismatches, stuck = stress(opened, seconds)
        print(f"\n{calls} calls in {seconds} s, {refused} refused ({refused / max(calls, 1):.2%}), "
              f"{len(mismatches)} mismatches")
        assert stuck == [], "no thread is stuck"
        assert mismatches == []
        assert calls > 100 and refused <= calls // 100
