"""A modeller's job end to end on the embedded runtime: read supply, demand and
unit cost from the transport model as data frames, solve the transport problem
with SciPy's HiGHS solver, write the optimal shipments back, record the plan
with the model's procedure, and check that every supply and demand constraint
holds."""
from __future__ import annotations

import numpy as np
import pandas as pd
import velto_runtime
from scipy.optimize import linprog

import veltopy

MODEL = velto_runtime.EXAMPLES_DIR / "models" / "transport.json"


def solve(supply: pd.Series, demand: pd.Series, cost: pd.DataFrame) -> pd.DataFrame:
    """The cheapest shipments (p, m, Shipment) meeting every demand within every supply."""
    routes = cost[["p", "m"]]
    plants, markets = list(supply.index), list(demand.index)
    at_plant = np.array([[p == plant for p in routes["p"]] for plant in plants], dtype=float)
    at_market = np.array([[m == market for m in routes["m"]] for market in markets], dtype=float)
    result = linprog(c=cost["UnitCost"].to_numpy(), A_ub=at_plant, b_ub=supply.to_numpy(),
                     A_eq=at_market, b_eq=demand.to_numpy(), bounds=(0, None), method="highs")
    if not result.success:
        raise RuntimeError(f"the transport problem has no solution: {result.message}")
    return routes.assign(Shipment=result.x.round(6))


def main() -> None:
    with veltopy.open(MODEL) as model:
        print(f"Opened model {model.name}: {', '.join(model)}")

        # Whole identifiers as data frames: index columns named after the domain's indices.
        supply = model["Supply"].to_pandas().set_index("p")["Supply"]
        demand = model["Demand"].to_pandas().set_index("m")["Demand"]
        cost = model["UnitCost"].to_pandas()
        print(f"Supply:\n{supply.to_string()}\nDemand:\n{demand.to_string()}")

        plan = solve(supply, demand, cost)
        model["Shipment"].assign(plan)  # replaces every shipment, atomically

        # Read back what the model now holds and check it against the constraints.
        shipped = model["Shipment"].to_pandas()
        sent = shipped.groupby("p")["Shipment"].sum().reindex(supply.index, fill_value=0.0)
        received = shipped.groupby("m")["Shipment"].sum().reindex(demand.index, fill_value=0.0)
        assert (sent <= supply + 1e-6).all(), "a plant ships more than it supplies"
        assert np.allclose(received, demand), "a market does not receive its demand"
        freight = float((shipped.merge(cost, on=["p", "m"]).eval("Shipment * UnitCost")).sum())

        status = model["RecordPlan"](total=float(shipped["Shipment"].sum()), scenario="least freight cost")
        print(f"Plan (cases):\n{shipped.pivot(index='p', columns='m', values='Shipment').fillna(0).to_string()}")
        print(f"Every plant ships within its supply and every market receives its demand; "
              f"freight cost {freight:.3f}")
        print(f"RecordPlan returned {status}; PlannedTotal = {model['PlannedTotal'][()]}, "
              f"ScenarioName = {model['ScenarioName'][()]!r}")


if __name__ == "__main__":
    main()
