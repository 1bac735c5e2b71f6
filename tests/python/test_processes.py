"""Models across processes: a model pickles as the reference that opens it;
one opened before fork() refuses every use in the child."""
import multiprocessing
import os
import pickle
from concurrent.futures import ProcessPoolExecutor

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
