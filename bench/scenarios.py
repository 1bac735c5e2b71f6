"""Scenario-run benchmark: 40 scenarios of a generated transport model (40
plants, 1,960 markets: 2,000 elements, 78,400 routes), each solving its
transport problem with SciPy's HiGHS solver in a scenario callable, measured
side by side in one run.

    L   a plain loop in this process, the baseline: for each scenario, the
        model restored from a snapshot taken at open, the scenario's demand
        written, the problem solved and the plan written back, the outputs read
    P1  veltopy.scenarios.run on the process backend with 1 worker
    P2  the same with 2 workers: speed-up against P1 (at least 1.7 on two
        cores) and against L
    O   the pool's own work per scenario (restore, replace, read) as a share
        of the scenario's (solve and write the plan), from the loop L
    R2  the Ray backend with 2 workers (a local Ray started before timing)
        against P2

Times include starting the workers (each opens the model once); each is the
best of two rounds, run in turn, so that a moment of load from elsewhere on
the machine does not decide a ratio. Run ``python bench/scenarios.py``;
``make bench`` runs it after the others.
"""
from __future__ import annotations

import functools
import json
import sys
import tempfile
import time
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
from scipy.optimize import linprog

import veltopy
from veltopy import scenarios

PLANTS, MARKETS, SCENARIOS = 40, 1960, 40
ROUNDS = 2
OUTPUTS = ["Shipment", "PlannedTotal"]


def write_model(folder: Path) -> Path:
    rng = np.random.default_rng(7)
    plants = [f"p{i}" for i in range(PLANTS)]
    markets = [f"m{i}" for i in range(MARKETS)]
    demand = rng.uniform(5, 15, MARKETS).round(2)
    supply = np.full(PLANTS, demand.sum() * 1.2 / PLANTS).round(2)
    cost = rng.uniform(0.1, 1.0, (PLANTS, MARKETS)).round(3)
    nodes = [
        {"kind": "set", "name": "Plants", "index": "p", "elements": plants},
        {"kind": "set", "name": "Markets", "index": "m", "elements": markets},
        {"kind": "parameter", "name": "Supply", "domain": ["p"], "data": [[p, float(s)] for p, s in zip(plants, supply)]},
        {"kind": "parameter", "name": "Demand", "domain": ["m"], "data": [[m, float(d)] for m, d in zip(markets, demand)]},
        {"kind": "parameter", "name": "UnitCost", "domain": ["p", "m"],
         "data": [[p, m, float(cost[i, j])] for i, p in enumerate(plants) for j, m in enumerate(markets)]},
        {"kind": "variable", "name": "Shipment", "domain": ["p", "m"]},
        {"kind": "parameter", "name": "PlannedTotal"},
        {"kind": "procedure", "name": "RecordPlan", "arguments": [{"name": "total", "type": "double"}],
         "action": {"record": ["PlannedTotal"], "result": 0}},
    ]
    path = folder / "transport_2000.json"
    path.write_text(json.dumps({"name": "Transport2000", "nodes": nodes}))
    return path


def demand_at(model: veltopy.Model, level: float) -> pa.Table:
    """The scenario's input: the model's demand scaled by ``level``."""
    demand = model["Demand"].to_arrow()
    return demand.set_column(1, "Demand", pc.multiply(demand.column(1), level))


def solve(model: veltopy.Model) -> None:
    """The scenario's own work: the cheapest plan for the demand the model holds."""
    supply = model["Supply"].to_arrow()
    demand = model["Demand"].to_arrow()
    cost = model["UnitCost"].to_arrow()
    plants = {p: i for i, p in enumerate(supply.column(0).to_pylist())}
    markets = {m: i for i, m in enumerate(demand.column(0).to_pylist())}
    rows_p = np.array([plants[p] for p in cost.column(0).to_pylist()])
    rows_m = np.array([markets[m] for m in cost.column(1).to_pylist()])
    routes = np.arange(cost.num_rows)
    from scipy.sparse import csr_matrix

    at_plant = csr_matrix((np.ones(len(routes)), (rows_p, routes)), shape=(len(plants), len(routes)))
    at_market = csr_matrix((np.ones(len(routes)), (rows_m, routes)), shape=(len(markets), len(routes)))
    result = linprog(c=cost.column(2).to_numpy(), A_ub=at_plant, b_ub=supply.column(1).to_numpy(), A_eq=at_market,
                     b_eq=demand.column(1).to_numpy(), bounds=(0, None), method="highs")
    if not result.success:
        raise RuntimeError(result.message)
    model["Shipment"].assign(pa.table({"p": cost.column(0), "m": cost.column(1), "Shipment": result.x.round(6)}))
    model["RecordPlan"](total=float(result.x.sum()))


def scenario(level: float, model: veltopy.Model) -> None:
    model["Demand"].assign(demand_at(model, level))
    solve(model)


def levels() -> list[float]:
    return [0.7 + 0.01 * i for i in range(SCENARIOS)]


def loop(path: Path) -> tuple[float, dict[str, dict[str, pa.Table]], float, float]:
    """L and O: the plain loop's time and results, and the time of the pool's
    own steps and of the scenarios' work within it."""
    start = time.perf_counter()
    pool_part = work = 0.0
    results = {}
    with veltopy.open(path) as model:
        base = model.snapshot()
        for level in levels():
            t0 = time.perf_counter()
            model.restore(base)
            model["Demand"].assign(demand_at(model, level))
            t1 = time.perf_counter()
            solve(model)
            t2 = time.perf_counter()
            results[f"{level:.2f}"] = {name: model[name].to_arrow() for name in OUTPUTS}
            t3 = time.perf_counter()
            pool_part += (t1 - t0) + (t3 - t2)
            work += t2 - t1
    return time.perf_counter() - start, results, pool_part, work


def pool(path: Path, workers: int, backend: scenarios.Backend) -> tuple[float, dict[str, dict[str, pa.Table]]]:
    sweep = {f"{level:.2f}": functools.partial(scenario, level) for level in levels()}
    start = time.perf_counter()
    results = scenarios.run(path, sweep, outputs=OUTPUTS, workers=workers, backend=backend)
    return time.perf_counter() - start, results


def main() -> int:
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        path = write_model(Path(folder))
        t_loop = t_p1 = t_p2 = float("inf")
        for _ in range(ROUNDS):
            took, expected, pool_part, work = loop(path)
            t_loop = min(t_loop, took)
            took, r_p1 = pool(path, 1, "processes")
            t_p1 = min(t_p1, took)
            took, r_p2 = pool(path, 2, "processes")
            t_p2 = min(t_p2, took)
        print(f"{SCENARIOS} scenarios, {PLANTS} plants x {MARKETS} markets ({PLANTS * MARKETS} routes), HiGHS per "
              f"scenario; best of {ROUNDS} rounds")
        print(f"L   plain loop in this process         {t_loop:7.2f} s")
        print(f"P1  processes, 1 worker                {t_p1:7.2f} s")
        speed_up = t_p1 / t_p2
        print(f"P2  processes, 2 workers               {t_p2:7.2f} s   {speed_up:.2f}x P1 (>= 1.7), "
              f"{t_loop / t_p2:.2f}x L")
        print(f"O   restore + replace + read per scenario {1000 * pool_part / SCENARIOS:6.1f} ms, "
              f"{100 * pool_part / work:.1f}% of the scenario's work ({1000 * work / SCENARIOS:.1f} ms)")
        failed |= speed_up < 1.7
        if not (r_p1 == r_p2 == expected):
            print("the results differ from the loop's")
            failed = True
        ray: Any
        try:
            import ray
        except ImportError:
            print("R2  Ray is not installed: skipped")
        else:
            ray.init(num_cpus=2, include_dashboard=False, log_to_driver=False)
            try:
                t_r2, r_r2 = float("inf"), dict[str, dict[str, pa.Table]]()
                for _ in range(ROUNDS):
                    took, r_r2 = pool(path, 2, "ray")
                    t_r2 = min(t_r2, took)
            finally:
                ray.shutdown()
            print(f"R2  Ray actors, 2 workers              {t_r2:7.2f} s   {t_r2 / t_p2:.2f}x the time of P2")
            if r_r2 != expected:
                print("the Ray results differ from the loop's")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
