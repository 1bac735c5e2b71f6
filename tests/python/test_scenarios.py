"""Scenario runs: results equal those of a fresh model per scenario, whatever
the backend and the number of workers; failures are named, the rest delivered,
and nothing of a failed scenario reaches the next one on its worker. A scenario
that runs too long, cannot be pickled or breaks its worker is the one reported,
and no run waits forever; names the model lacks are refused before any worker
starts."""
import faulthandler
import functools
import json
import multiprocessing
import multiprocessing.context
import os
import re
import signal
import threading
import time
from pathlib import Path

import pandas as pd
import pyarrow as pa
import pytest
import velto_runtime
from velto_runtime import testing

import veltopy
from veltopy import scenarios

TRANSPORT = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"
OUTPUTS = ["Shipment", "PlannedTotal", "Demand", "Markets", "ScenarioName"]
ARGUMENTS = {"total": 900.0, "scenario": "sweep"}


def plan_shipments(model):
    """A scenario as a callable: ship each market's demand from the cheaper plant."""
    cost = model["UnitCost"].to_dict()
    plan = {}
    for market, demand in model["Demand"].to_dict().items():
        plant = min(model["Plants"], key=lambda p: cost.get((p, market), 0.0))
        plan[(plant, market)] = demand
    model["Shipment"].assign(plan)


def half_applied(model):
    model["Demand"]["Chicago"] = 999.0
    model["Markets"].assign(["Topeka", "Chicago"])  # New-York leaves, with Demand's and UnitCost's values there
    model["ScenarioName"].assign({(): "half"})
    raise RuntimeError("stopped half-way")


def refused_by_the_runtime(model):
    testing.fail_next("VeltoValueAssignMultiW", 164, "refused by the runtime")  # in the worker's process
    model.assign({"Demand": {"Chicago": 1.0}, "Supply": {"Seattle": 1.0}})


def runs_failing_procedure(model):
    model["Fails"]()


def dies(model):
    os._exit(3)


def killed(model):
    os.kill(os.getpid(), signal.SIGKILL)


def never_returns(model):
    time.sleep(3600)


def closes_its_model(model):
    model.close()  # its worker's runtime holds no model afterwards


def leaves_a_failure_behind(model):
    model["Demand"]["Chicago"] = 1.0
    testing.fail_next("VeltoValueAssignMultiW", 164, "left behind", count=1000)  # meets what comes after it


def takes(model, value):
    pass


def sleeps(seconds, model):
    time.sleep(seconds)


def refuse_to_load():
    raise ValueError("cannot be loaded here")


class LoadsNowhere:
    """Pickles here, and fails to load in a worker."""

    def __reduce__(self):
        return refuse_to_load, ()


def local_function():
    def scenario(model):
        pass

    return scenario


TIMEOUT = 3  # seconds; every scenario of these models takes a small part of it


@pytest.fixture(autouse=True)
def bounded():
    """A run that waits forever ends the test session with every thread's traceback."""
    faulthandler.dump_traceback_later(240, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture
def no_worker_starts(monkeypatch):
    def start(process):
        raise AssertionError(f"a worker started: {process.name}")

    monkeypatch.setattr(multiprocessing.context.SpawnProcess, "start", start)


SCENARIOS = {
    "base": {},
    "high-demand": {"Demand": pd.DataFrame({"m": ["New-York", "Chicago", "Topeka"], "Demand": [400.0, 350, 300]})},
    "dear-freight": {"FreightRate": 120.0},
    # New markets, created in one order and then in the other: each result is
    # that of a fresh model, whichever worker ran the other one before.
    "west": {"Demand": {"Denver": 10.0, "Boston": 20.0}},
    "east": {"Demand": pa.table({"m": ["Boston", "Denver"], "Demand": [5.0, 6.0]})},
    "planned": plan_shipments,
}


def sequential(path, chosen):
    """The outputs of each scenario on a model opened for it alone."""
    results = {}
    for name, scenario in chosen.items():
        with veltopy.open(path) as model:
            if callable(scenario):
                scenario(model)
            else:
                model.assign({k: {(): v} if k == "FreightRate" else v for k, v in scenario.items()})
            model["RecordPlan"](**ARGUMENTS)
            results[name] = {output: model[output].to_arrow() for output in OUTPUTS}
    return results


def run(chosen, **options):
    return scenarios.run(options.pop("model_path", TRANSPORT), chosen, procedure="RecordPlan", arguments=ARGUMENTS,
                         outputs=OUTPUTS, **options)


@pytest.fixture(scope="module")
def expected():
    return sequential(TRANSPORT, SCENARIOS)


@pytest.mark.parametrize("workers", [1, 2])
def test_results_equal_those_of_a_fresh_model_per_scenario(expected, workers, capsys):
    pytest.importorskip("tqdm")
    results = run(SCENARIOS, workers=workers, progress=True)
    assert list(results) == list(SCENARIOS) and results == expected
    assert list(results["west"]["Markets"].column(0).to_pylist()[-2:]) == ["Denver", "Boston"]
    assert f"{len(SCENARIOS)}/{len(SCENARIOS)}" in capsys.readouterr().err  # the progress bar
    assert multiprocessing.active_children() == []


def test_results_stream_as_they_finish(expected):
    streamed = scenarios.iterate(TRANSPORT, SCENARIOS, procedure="RecordPlan", arguments=ARGUMENTS,
                                 outputs=OUTPUTS, workers=2)
    first = next(streamed)
    assert first.ok and first.unwrap() == expected[first.name]
    streamed.close()  # the workers stop with it
    assert multiprocessing.active_children() == []


@pytest.fixture(scope="module")
def with_failing_procedure(tmp_path_factory):
    model = json.loads(TRANSPORT.read_text())
    model["nodes"].append({"kind": "procedure", "name": "Fails", "action": {"fail": {"code": 31,
                                                                                     "message": "infeasible"}}})
    path = tmp_path_factory.mktemp("models") / "transport.json"
    path.write_text(json.dumps(model))
    return path


FAILING = {
    "first": {},
    "worker dies": dies,  # the worker is replaced: the scenarios after it share the new one
    "unknown identifier": {"Demnd": {"Chicago": 1.0}},
    "refused value": {"Demand": {"Chicago": "lots"}},
    "half applied": half_applied,
    "refused write": refused_by_the_runtime,
    "procedure error": runs_failing_procedure,
    "never returns": never_returns,
    "after the timeout": {"FreightRate": 120.0},
    "killed": killed,
    "closes its model": closes_its_model,
    "after the closed model": {"FreightRate": 120.0},
    "leaves a failure behind": leaves_a_failure_behind,
    "after the failure left": {"FreightRate": 120.0},
    # What cannot cross to a worker, wherever it sits.
    "lambda": lambda model: None,
    "local function": local_function(),
    "partial of a lock": functools.partial(takes, value=threading.Lock()),
    "lock as data": {"Demand": threading.Lock()},
    "lambda in a frame": {"Demand": pd.DataFrame({"m": ["Chicago"], "Demand": [lambda: 1.0]})},
    "loads nowhere": {"Demand": LoadsNowhere()},
    "last": {},
}
UNPICKLABLE = ["lambda", "local function", "partial of a lock", "lock as data", "lambda in a frame"]
CAUSES = {
    "worker dies": r"worker process ended \(exit code 3\)",
    "unknown identifier": "UnknownIdentifierError: .*has no identifier 'Demnd'; did you mean 'Demand'",
    "refused value": "TypeError: identifier Demand holds numbers; got str 'lots'",
    "half applied": "RuntimeError: stopped half-way",
    "refused write": r"VeltoError: .*refused by the runtime \(error 164\); the identifiers keep their previous values",
    "procedure error": "VeltoError: Error code: 31, message: infeasible",
    "never returns": rf"^it timed out after {TIMEOUT} s \(its worker was ended\)$",
    "killed": "worker process was ended by signal SIGKILL",
    "closes its model": r"^RuntimeError: the model is closed; and it left its worker's model unusable \(bringing "
                        "back the base data after it: RuntimeError: the model is closed\\)$",
    "leaves a failure behind": r"^it left its worker's model unusable .*left behind",
    "lambda": "could not be sent to a worker: .*lambda",
    "local function": "could not be sent to a worker: .*local",
    "partial of a lock": "could not be sent to a worker: TypeError: cannot pickle '_thread.lock'",
    "lock as data": "could not be sent to a worker: TypeError: cannot pickle '_thread.lock'",
    "lambda in a frame": "could not be sent to a worker: .*lambda",
    "loads nowhere": "the worker could not read the scenario: ValueError: cannot be loaded here",
}


def test_failures_are_named_and_the_rest_delivered(with_failing_procedure):
    # One worker: every scenario follows the one before on it, or on the worker
    # that replaced it.
    with pytest.raises(scenarios.ScenariosFailed, match=f"{len(CAUSES)} of {len(FAILING)} scenarios failed") as raised:
        run(FAILING, model_path=with_failing_procedure, workers=1, timeout=TIMEOUT)
    failures, results = raised.value.failures, raised.value.results
    assert list(failures) == list(CAUSES)
    assert list(results) == ["first", "after the timeout", "after the closed model", "after the failure left", "last"]
    for name, cause in CAUSES.items():
        assert failures[name].scenario == name
        assert re.search(cause, failures[name].cause), failures[name].cause
    assert "Traceback" in failures["half applied"].details
    # Nothing of the failed scenarios reached the others, nor blamed them.
    assert results["last"] == results["first"] == sequential(with_failing_procedure, {"base": {}})["base"]
    dear = sequential(with_failing_procedure, {"dear": {"FreightRate": 120.0}})["dear"]
    assert results["after the timeout"] == results["after the closed model"] == results["after the failure left"] \
        == dear
    assert multiprocessing.active_children() == []


def test_results_a_caller_has_not_taken_yet_do_not_time_out():
    streamed = scenarios.iterate(TRANSPORT, {"short": functools.partial(sleeps, 0.5),
                                             "longer": functools.partial(sleeps, 1.5)},
                                 outputs=["Demand"], workers=2, timeout=TIMEOUT)
    first = next(streamed)
    time.sleep(TIMEOUT + 1)  # the other scenario ends in its time, and its result waits
    assert [(result.name, result.error) for result in [first, *streamed]] == [("short", None), ("longer", None)]


def test_what_cannot_cross_fails_before_any_worker_starts(no_worker_starts):
    streamed = scenarios.iterate(TRANSPORT, {name: FAILING[name] for name in UNPICKLABLE}, outputs=["Demand"])
    assert [(result.name, result.ok) for result in streamed] == [(name, False) for name in UNPICKLABLE]


@pytest.mark.parametrize("options, error, text", [
    ({"outputs": ["Shipmnt"]}, veltopy.UnknownIdentifierError, "did you mean 'Shipment'"),
    ({"procedure": "ClearShipments", "outputs": ["RecordPlan"]}, TypeError, "'RecordPlan' is a procedure"),
    ({"procedure": "RecordPln"}, veltopy.UnknownIdentifierError, "'RecordPln'; did you mean 'RecordPlan'"),
    ({"procedure": "Supply"}, TypeError, "'Supply' is a parameter, not a procedure"),
    ({"procedure": "RecordPlan", "arguments": {"totl": 900.0}}, TypeError,
     "unexpected keyword argument 'totl'; did you mean 'total'"),
    ({"procedure": "RecordPlan", "arguments": {"total": threading.Lock()}}, TypeError,
     "argument 'total' takes a number, got lock"),
    ({"procedure": "RecordPlan", "arguments": {"scenario": "x"}}, TypeError, "missing required argument.*'total'"),
    ({"arguments": {"total": 900.0}}, TypeError, "arguments \\('total'\\) are given without a procedure"),
    ({"model_path": "missing.json"}, veltopy.VeltoError, "cannot read model file .*missing.json"),
    ({"workers": 0}, ValueError, "at least 1"),
    ({"timeout": 0}, ValueError, "timeout is a number of seconds greater than 0"),
    ({"timeout": "5"}, ValueError, "timeout is a number of seconds"),
    ({"backend": "threads"}, ValueError, "'processes' or 'ray'"),
    ({"scenarios": {"x": 3}}, TypeError, "scenario 'x' is a dictionary"),
])
def test_runs_refused_as_a_whole(options, error, text, no_worker_starts):
    chosen = options.pop("scenarios", {"base": {}})
    arguments = {"model_path": TRANSPORT, "procedure": None, "outputs": ["Shipment"], **options}
    with pytest.raises(error, match=text):
        scenarios.run(arguments.pop("model_path"), chosen, **arguments)


def test_names_checked_on_the_model_this_process_holds(with_failing_procedure):
    with veltopy.open(TRANSPORT) as model:  # the same file: checked on it, and it stays open
        with pytest.raises(veltopy.UnknownIdentifierError, match="'Shipmnt'"):
            scenarios.run(TRANSPORT, {"base": {}}, outputs=["Shipmnt"])
        assert run({"base": {}}, workers=1).keys() == {"base"} and not model.closed
    with veltopy.open(with_failing_procedure):  # another model: the runtime holds one, so the workers check
        with pytest.raises(scenarios.WorkerError, match="'Shipmnt'"):
            scenarios.run(TRANSPORT, {"base": {}}, outputs=["Shipmnt"])
    assert multiprocessing.active_children() == []


# --- Ray ---------------------------------------------------------------------------

def test_a_ray_the_run_started_is_shut_down(monkeypatch):
    ray = pytest.importorskip("ray", reason="Ray is not installed (pip install 'veltopy[ray]')")
    if ray.is_initialized():
        pytest.skip("this process is connected to a Ray already")
    monkeypatch.setenv("RAY_USAGE_STATS_ENABLED", "0")
    results = scenarios.run(TRANSPORT, {"base": {}}, outputs=["Demand"], workers=1, backend="ray")
    assert results["base"]["Demand"].num_rows == 3 and not ray.is_initialized()


@pytest.fixture(scope="module")
def local_ray():
    ray = pytest.importorskip("ray", reason="Ray is not installed (pip install 'veltopy[ray]')")
    os.environ.setdefault("RAY_USAGE_STATS_ENABLED", "0")
    ray.init(num_cpus=2, include_dashboard=False, _node_ip_address="127.0.0.1", log_to_driver=False,
             runtime_env={"env_vars": {"PYTHONPATH": str(Path(__file__).parent)}})
    yield ray
    ray.shutdown()


RAY_FAILING = {
    "worker dies": (dies, "worker ended"),
    "never returns": (never_returns, rf"^it timed out after {TIMEOUT} s \(its worker was ended\)$"),
    "closes its model": (closes_its_model, "the model is closed; and it left its worker's model unusable"),
    "lock as data": ({"Demand": threading.Lock()}, "could not be sent to a worker: .*lock"),
}


def test_ray_actors_give_the_same_results(local_ray, expected):
    chosen = {**{name: scenario for name, (scenario, _) in RAY_FAILING.items()}, **SCENARIOS}
    with pytest.raises(scenarios.ScenariosFailed) as raised:
        run(chosen, backend="ray", workers=2, timeout=TIMEOUT)
    failures = raised.value.failures
    assert list(failures) == list(RAY_FAILING)
    for name, (_, cause) in RAY_FAILING.items():
        assert re.search(cause, failures[name].cause), failures[name].cause
    assert raised.value.results == expected
    assert local_ray.is_initialized()  # a Ray the run did not start is left as it was
