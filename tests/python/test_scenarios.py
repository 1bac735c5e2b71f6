"""Scenario runs: results equal those of a fresh model per scenario, whatever
the backend and the number of workers; failures are named, the rest delivered,
and nothing of a failed scenario reaches the next one on its worker."""
import json
import multiprocessing
import os
import re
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
    "not picklable": lambda model: None,
    "last": {},
}
CAUSES = {
    "worker dies": r"worker process ended \(exit code 3\)",
    "unknown identifier": "UnknownIdentifierError: .*has no identifier 'Demnd'; did you mean 'Demand'",
    "refused value": "TypeError: identifier Demand holds numbers; got str 'lots'",
    "half applied": "RuntimeError: stopped half-way",
    "refused write": r"VeltoError: .*refused by the runtime \(error 164\); the identifiers keep their previous values",
    "procedure error": "VeltoError: Error code: 31, message: infeasible",
    "not picklable": "could not be sent to a worker: .*lambda",
}


def test_failures_are_named_and_the_rest_delivered(with_failing_procedure):
    with pytest.raises(scenarios.ScenariosFailed, match="7 of 9 scenarios failed") as raised:
        run(FAILING, model_path=with_failing_procedure, workers=1)  # one worker: every scenario follows the one before
    failures, results = raised.value.failures, raised.value.results
    assert list(failures) == list(CAUSES) and list(results) == ["first", "last"]
    for name, cause in CAUSES.items():
        assert failures[name].scenario == name
        assert re.search(cause, failures[name].cause), failures[name].cause
    assert "Traceback" in failures["half applied"].details
    # Nothing of the failed scenarios reached the last one.
    assert results["last"] == results["first"] == sequential(with_failing_procedure, {"base": {}})["base"]


@pytest.mark.parametrize("options, error, text", [
    ({"outputs": ["Shipmnt"]}, scenarios.WorkerError, "did you mean 'Shipment'"),
    ({"procedure": "ClearShipments", "outputs": ["RecordPlan"]}, scenarios.WorkerError, "is a procedure"),
    ({"model_path": "missing.json"}, scenarios.WorkerError, "missing.json"),
    ({"workers": 0}, ValueError, "at least 1"),
    ({"backend": "threads"}, ValueError, "'processes' or 'ray'"),
    ({"scenarios": {"x": 3}}, TypeError, "scenario 'x' is a dictionary"),
])
def test_runs_refused_as_a_whole(options, error, text):
    chosen = options.pop("scenarios", {"base": {}})
    arguments = {"model_path": TRANSPORT, "procedure": None, "outputs": ["Shipment"], **options}
    with pytest.raises(error, match=text):
        scenarios.run(arguments.pop("model_path"), chosen, **arguments)
    assert multiprocessing.active_children() == []


# --- Ray ---------------------------------------------------------------------------

@pytest.fixture(scope="module")
def local_ray():
    ray = pytest.importorskip("ray", reason="Ray is not installed (pip install 'veltopy[ray]')")
    os.environ.setdefault("RAY_USAGE_STATS_ENABLED", "0")
    ray.init(num_cpus=2, include_dashboard=False, _node_ip_address="127.0.0.1", log_to_driver=False,
             runtime_env={"env_vars": {"PYTHONPATH": str(Path(__file__).parent)}})
    yield ray
    ray.shutdown()


def test_ray_actors_give_the_same_results(local_ray, expected):
    chosen = {**SCENARIOS, "worker dies": dies}
    with pytest.raises(scenarios.ScenariosFailed) as raised:
        run(chosen, backend="ray", workers=2)
    assert list(raised.value.failures) == ["worker dies"] and "worker ended" in raised.value.failures[
        "worker dies"].cause
    assert raised.value.results == expected
