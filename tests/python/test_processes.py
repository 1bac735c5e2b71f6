"""Models across processes: a model pickles as the reference that opens it;
one opened before fork() refuses every use in the child, also when another
thread was inside a call at the moment of the fork."""
import multiprocessing
import os
import pickle
import select
import signal
import threading
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np
import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy

TRANSPORT = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def supply_seen(model):
    """Runs in a spawned process, on the model unpickled there."""
    with model:
        return os.getpid(), model.name, model["Supply"].to_dict()


def test_a_model_pickles_as_its_reference(tmp_path, monkeypatch):
    monkeypatch.chdir(TRANSPORT.parent)
    with veltopy.open(TRANSPORT.name) as model:  # a relative path: pickled as the absolute one
        model["Supply"]["Seattle"] = 1.0      # data stays in this process
        assert len(pickle.dumps(model)) < 500
        monkeypatch.chdir(tmp_path)
        with ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("spawn")) as pool:
            pid, name, supply = pool.submit(supply_seen, model).result()
        assert pid != os.getpid() and name == "Transport"
        assert supply == {"Seattle": 350.0, "San-Diego": 600.0}
        assert model["Supply"]["Seattle"] == 1.0
        with pytest.raises(RuntimeError, match="one model per process"):
            pickle.loads(pickle.dumps(model))  # here the model is open already


def in_child(model, write):
    """What a forked child sees of the parent's model, then of one it opens."""
    try:
        model["Supply"].to_dict()
    except RuntimeError as error:
        write(str(error))
    try:
        model.api.get_values("Demand")
    except RuntimeError as error:
        write(str(error))
    closing = ("VeltoProjectClose", "VeltoIdentifierHandleDelete", "VeltoProcedureHandleDelete")
    calls = [testing.call_count(entry) for entry in closing]
    model.close()  # touches nothing of the runtime's state
    write(f"close called the runtime {sum(testing.call_count(e) for e in closing) - sum(calls)} times")
    with veltopy.open(TRANSPORT) as again:
        again["Supply"]["Seattle"] = 2.0
        write(f"reopened {again['Supply']['Seattle']}")


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
def test_a_model_opened_before_fork_refuses_the_child():
    with veltopy.open(TRANSPORT) as model:
        model["Supply"]["Seattle"] = 1.0
        reading, writing = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: never returns into pytest
            code = 1
            try:
                with os.fdopen(writing, "w") as out:
                    in_child(model, lambda line: print(line, file=out, flush=True))
                code = 0
            finally:
                os._exit(code)
        os.close(writing)
        with os.fdopen(reading) as lines:
            seen = lines.read().splitlines()
        assert os.waitpid(pid, 0)[1] == 0
        refusal = f"this model was opened in process {os.getpid()}; after fork() open it again in this process"
        assert [line.startswith(refusal) for line in seen] == [True, True, False, False]
        assert seen[2:] == ["close called the runtime 0 times", "reopened 2.0"]
        # The parent's model is as it was.
        assert model["Supply"].to_dict() == {"Seattle": 1.0, "San-Diego": 600.0}


MODEL = [
    {"kind": "set", "name": "I", "index": "i", "elements": ["a"]},
    {"kind": "set", "name": "J", "index": "j", "elements": ["x"]},
    {"kind": "parameter", "name": "p", "domain": ["i", "j"], "data": [["a", "x", 1.0]]},
]
SCHEMA = pa.schema([("i", pa.string()), ("j", pa.string()), ("p", pa.float64())])


def busy_with(model, call, release):
    """A thread inside a long call to the model: a stream write whose source
    waits (identifiers held, runtime lock released), or a large transfer (the
    runtime lock held) caught while it runs."""
    if call == "stream":
        started = threading.Event()

        def source():
            yield pa.record_batch([pa.array(["b"]), pa.array(["x"]), pa.array([2.0])], schema=SCHEMA)
            started.set()
            release.wait(timeout=60)

        thread = threading.Thread(target=model["p"].assign, args=(pa.RecordBatchReader.from_batches(SCHEMA, source()),))
        thread.start()
        assert started.wait(timeout=60)
        return thread
    n = 1_000_000
    k = np.arange(n)
    large = pa.table({"i": pa.array([f"i{m}" for m in range(1000)]).take(pa.array(k % 1000)),
                      "j": pa.array([f"j{m}" for m in range(n // 1000)]).take(pa.array(k // 1000)),
                      "p": pa.array(k + 1.0)})
    before = testing.call_count("VeltoValueAssignMultiW")

    def transfers():
        while not release.is_set():
            model["p"].assign(large)

    thread = threading.Thread(target=transfers)
    thread.start()
    deadline = time.monotonic() + 60
    while testing.call_count("VeltoValueAssignMultiW") < before + 2 and time.monotonic() < deadline:
        time.sleep(0.001)
    return thread


@pytest.mark.filterwarnings("ignore:This process .* is multi-threaded:DeprecationWarning")
@pytest.mark.parametrize("call", ["stream", "transfer"])
def test_a_child_forked_while_another_thread_is_inside_a_call_never_hangs(write_model, call):
    path = write_model(MODEL)
    with veltopy.open(path) as model:
        release = threading.Event()
        busy = busy_with(model, call, release)
        reading, writing = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: never returns into pytest
            code = 1
            try:
                with os.fdopen(writing, "w") as out:
                    def write(line):
                        print(line, file=out, flush=True)
                    for use in (lambda: model["p"].to_dict(), lambda: model.api.get_values("p"),
                                lambda: model["p"].update({("a", "x"): 3.0})):
                        try:
                            use()
                        except RuntimeError as error:
                            write(str(error))
                    model.close()
                    write(f"closed {model.closed}")
                    with veltopy.open(path) as again:
                        again["p"]["a", "x"] = 4.0
                        write(f"reopened {again['p'].to_dict()}")
                code = 0
            finally:
                os._exit(code)
        os.close(writing)
        seen, deadline = b"", time.monotonic() + 60
        while time.monotonic() < deadline:  # the child's report, with a bound
            if select.select([reading], [], [], 0.1)[0]:
                chunk = os.read(reading, 65536)
                if not chunk:
                    break
                seen += chunk
        os.close(reading)
        finished, status = os.waitpid(pid, os.WNOHANG)
        while finished == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
            finished, status = os.waitpid(pid, os.WNOHANG)
        if finished == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        release.set()
        busy.join(timeout=120)
        assert finished == pid and status == 0, seen
        refusal = f"this model was opened in process {os.getpid()}; after fork() open it again in this process"
        lines = seen.decode().splitlines()
        assert [line.startswith(refusal) for line in lines] == [True, True, True, False, False], lines
        assert lines[3:] == ["closed True", "reopened {('a', 'x'): 4.0}"]
        assert not busy.is_alive()
        model["p"]["a", "x"] = 5.0  # the parent's model goes on
        assert model["p"]["a", "x"] == 5.0
