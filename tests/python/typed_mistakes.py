"""Mistakes a user's typed program might make, each on its own line: the type
check (mypy --strict with unused ignores reported, in `make test`) fails unless
the package's annotations catch every one, since an ignore that catches nothing
is itself an error. Not a test of behaviour, never run."""
from __future__ import annotations

import pathlib

import veltopy


def mistakes(path: pathlib.Path) -> None:
    with veltopy.open(path) as model:
        cost = model.parameter("UnitCost")
        label: str = cost["Seattle", "Chicago"]  # type: ignore[assignment]
        cost["Seattle", "Chicago"] = "cheap"  # type: ignore[assignment]
        model.assign(42)  # type: ignore[arg-type]
        cost.assign(cost.to_arrow(), duplicates="first")  # type: ignore[arg-type]
        model.update(cost.to_arrow(), extra_columns="drop")  # type: ignore[arg-type]
        result: str = model.procedure("RecordPlan")(total=1.0)  # type: ignore[assignment]
        name: str = model.string_parameter("ScenarioName").value
        name.append("x")  # type: ignore[attr-defined]
        model.set("Plants").add(1.5)  # type: ignore[arg-type]
        count: int = model.set("Plants")[0]  # type: ignore[assignment]
        print(label, count, result)
