"""A scenario sweep: the transport model at several levels of demand, each
solved with SciPy's HiGHS solver in a scenario callable, on two worker
processes (or Ray actors: ``python examples/scenarios.py ray``); then the
freight cost of each plan, from the outputs every scenario gave back."""
from __future__ import annotations

import functools
import sys

import numpy as np
import pandas as pd
import velto_runtime
from scipy.optimize import linprog

import veltopy
from veltopy import scenarios

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"
LEVELS = [0.8, 0.9, 1.0, 1.05, 1.1]  # supply is 950 cases, demand 900


def plan_at(level: float, model: veltopy.Model) -> None:
    """A scenario: demand at ``level`` times the model's, the cheapest plan for it
    written to Shipment and recorded. Runs in a worker, on the model it holds."""
    supply = model["Supply"].to_pandas().set_index("p")["Supply"]
    demand = model["Demand"].to_pandas().set_index("m")["Demand"] * level
    cost = model["UnitCost"].to_pandas()
    at_plant = np.array([[p == plant for p in cost["p"]] for plant in supply.index], dtype=float)
    at_market = np.array([[m == market for m in cost["m"]] for market in demand.index], dtype=float)
    result = linprog(c=cost["UnitCost"].to_numpy(), A_ub=at_plant, b_ub=supply.to_numpy(), A_eq=at_market,
                     b_eq=demand.to_numpy(), bounds=(0, None), method="highs")
    if not result.success:
        raise RuntimeError(f"no plan meets {level:.0%} of demand: {result.message}")
    model["Demand"].assign(demand.rename("Demand").rename_axis("m"))
    model["Shipment"].assign(cost[["p", "m"]].assign(Shipment=result.x.round(6)))
    model["RecordPlan"](total=float(result.x.sum()), scenario=f"demand at {level:.0%}")


def main(backend: scenarios.Backend) -> None:
    sweep = {f"demand {level:.0%}": functools.partial(plan_at, level) for level in LEVELS}
    try:
        results = scenarios.run(MODEL, sweep, outputs=["Shipment", "UnitCost", "PlannedTotal"], workers=2,
                                backend=backend)
    except scenarios.ScenariosFailed as failed:
        for name, error in failed.failures.items():
            print(f"{name}: {error.cause}")
        results = failed.results
    for name, outputs in results.items():
        plan = outputs["Shipment"].to_pandas().merge(outputs["UnitCost"].to_pandas(), on=["p", "m"])
        total = outputs["PlannedTotal"].column(0)[0].as_py()
        print(f"{name}: {total:.1f} cases shipped, freight cost {float((plan.Shipment * plan.UnitCost).sum()):.3f}")


if __name__ == "__main__":  # the worker processes import this module again
    main("ray" if sys.argv[1:] == ["ray"] else "processes")
