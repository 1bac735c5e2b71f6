"""A restore beside other threads: one refused or interrupted puts back only
what it changed (other threads' writes survive), and the data versions it
records are those its own write left, so that no later restore passes over a
change another thread made."""
import threading

import pyarrow as pa
import pytest
from velto_runtime import testing

import veltopy
from veltopy import Snapshot

MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a", "b"]},
    {"kind": "set", "name": "Sub", "subset_of": "I", "index": "h", "elements": ["b"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x", "y"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 1.0], ["b", "y", 2.0]]},
    {"kind": "parameter", "name": "over_i", "domain": ["i"], "data": [["b", 3.0]]},
    {"kind": "parameter", "name": "over_sub", "domain": ["h"], "data": [["b", 4.0]]},
    {"kind": "element_parameter", "name": "pick", "domain": ["j"], "range": "I", "data": [["x", "b"]]},
    {"kind": "parameter", "name": "r", "domain": ["j"]},
    {"kind": "parameter", "name": "t"},
]
TOUCHED = ["I", "Sub", "p", "over_i", "over_sub", "pick"]


@pytest.fixture
def model(write_model):
    with veltopy.open(write_model(MODEL)) as opened:
        yield opened


def data(model, names):
    return {name: model[name].to_arrow() for name in names}


class Writer:
    """Writes r in a thread of its own, one value after another, until
    stopped: the last it wrote must be what r holds."""

    def __init__(self, model):
        self.model, self.n, self.stop = model, 0, threading.Event()
        self.thread = threading.Thread(target=self.run)

    def run(self):
        while not self.stop.is_set():
            self.n += 1
            self.model["r"]["x"] = float(self.n)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(timeout=60)
        assert not self.thread.is_alive()


def in_another_thread(call):
    other = threading.Thread(target=call)
    other.start()
    other.join(timeout=60)
    assert not other.is_alive()


@pytest.mark.parametrize("refuse", ["element its set lacks", "values refused", "set change refused"])
def test_a_refused_restore_puts_back_only_what_it_changed(model, monkeypatch, refuse):
    # The snapshot's set loses b (and with it values of p, over_i, over_sub and
    # pick, and b leaves Sub), then its values are refused.
    changed = {"I": pa.table({"I": ["a", "c"]}),
               "p": pa.table({"i": ["z" if refuse == "element its set lacks" else "a"], "j": ["x"], "p": [5.0]})}
    before = data(model, TOUCHED)
    rounds = 0
    write = model._write

    def write_meanwhile(data, *args, **kwargs):
        """Another thread writes t just as the restore begins to write."""
        if "I" in data and "p" in data:
            in_another_thread(lambda: model["t"].__setitem__((), float(rounds)))
        return write(data, *args, **kwargs)

    monkeypatch.setattr(model, "_write", write_meanwhile)
    with Writer(model) as writer:
        while rounds < 30 or writer.n < 30:
            rounds += 1
            if refuse == "values refused":
                testing.fail_next("VeltoValueAssignMultiW", 164, "refused")
            elif refuse == "set change refused":
                testing.fail_next("VeltoSetDeleteElementMulti", 164, "refused")
            with pytest.raises((veltopy.VeltoError, veltopy.UnknownElementError, ValueError)) as raised:
                model.restore(Snapshot(changed, model.name))
            testing.reset()
            assert model["t"][()] == float(rounds), "a write of another thread during the restore stays"
            assert data(model, TOUCHED) == before, "what the restore changed is put back"
            assert raised.value.__notes__[-1] == ("what the restore changed is as it was before it: "
                                                  + ", ".join(TOUCHED))
    assert model["r"].to_dict() == {"x": float(writer.n)}, "the other thread's writes survive"
    assert data(model, TOUCHED) == before


def test_a_write_right_after_a_restore_is_never_passed_over(model, monkeypatch):
    base = model.snapshot(["p", "r"])
    write = model._write
    n = 0

    def write_then_another(data, *args, **kwargs):
        """Another thread writes p just after the restore's write."""
        written = write(data, *args, **kwargs)
        in_another_thread(lambda: model["p"].__setitem__(("a", "x"), 100.0 + n))
        return written

    for n in range(3):
        model["p"]["a", "x"] = 50.0
        monkeypatch.setattr(model, "_write", write_then_another)
        model.restore(base)
        assert model["p"]["a", "x"] == 100.0 + n
        monkeypatch.setattr(model, "_write", write)
        model.restore(base)  # p changed after the last restore: written again
        assert model["p"].to_dict() == {("a", "x"): 1.0, ("b", "y"): 2.0}, n
