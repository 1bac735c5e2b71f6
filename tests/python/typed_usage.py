"""A program written against veltopy's types, as a user would: the type check
(mypy --strict, in `make test`) proves that the package's annotations and the
core's stub let such code check cleanly. Not a test of behaviour."""
from __future__ import annotations

import pathlib

import pyarrow as pa
import velto_runtime

import veltopy


def freight(model_path: pathlib.Path) -> float:
    with veltopy.open(model_path) as model:
        cost = model.parameter("UnitCost")
        first: float = cost["Seattle", "Chicago"]
        cost["Seattle", "Chicago"] = first + 0.5
        by_market: dict[veltopy.model.Key, float] = cost["Seattle", :]
        table: pa.Table = cost.to_arrow()
        values: dict[veltopy.model.Key, float] = cost.to_dict()
        label: str = model.string_parameter("ScenarioName").value
        model.assign({"Demand": {"Chicago": 310.0}})
        demand = model.parameter("Demand")
        demand.update([("Chicago", 300.0)], New_York=320.0)
        demand.assign(demand.to_arrow(), extra_columns="ignore", duplicates="last")
        floor: float = demand.setdefault("Topeka", 0.0)
        same: bool = demand == demand.to_dict()
        model.update(model.to_pandas(["Demand"]), duplicates="raise")
        markets = model["Markets"]
        names: list[object] = list(markets)
        status: int = model.procedure("RecordPlan")(total=1.0)
        return float(len(values) + len(names) + table.num_rows + status + len(label) + len(by_market)) + floor + same


def core(model_path: pathlib.Path) -> float:
    api = veltopy.VeltoAPI(velto_runtime.LIB_DIR, model_path, None, False)
    api.walk_model(0)
    value = api.get_value("Supply", veltopy.int_vector([1]))
    try:
        api.add_values("Demand", {"Boston": 80.0}, {"update": True})
    except veltopy.VeltoError as error:
        print(error.code, error.message)
    return float(value) if not isinstance(value, str) else 0.0


def sweep(model_path: pathlib.Path) -> dict[str, pa.Table]:
    with veltopy.open(model_path) as model:
        base: veltopy.Snapshot = model.snapshot(["Demand", "Markets"])
        model.restore(base)
        base.save(model_path.parent / "base")
        loaded = veltopy.Snapshot.load(model_path.parent / "base")
        tables: list[pa.Table] = list(loaded.values())
    try:
        results = veltopy.scenarios.run(model_path, {"base": {}, "more": {"Demand": tables[0]}},
                                        outputs=["Shipment"], workers=2, backend="processes")
    except veltopy.scenarios.ScenariosFailed as failed:
        causes: list[str] = [error.cause for error in failed.failures.values()]
        print(causes)
        results = failed.results
    for result in veltopy.scenarios.iterate(model_path, {"base": {}}, outputs=["Shipment"]):
        outputs: dict[str, pa.Table] = result.unwrap() if result.ok else {}
        print(result.name, outputs)
    return results["base"]
