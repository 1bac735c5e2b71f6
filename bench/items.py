"""Single values through the model objects against the core, in one run.

On a two-dimension parameter: p[a, b] against the core's get_value by element
numbers, p[a, b] = v against add_value (merge), and a loop step
`p[k] = p[k] + 0.5; p[k]` on a 1,000,000-value identifier against the same step
on a 100-value one. Figures are the best of five rounds, in microseconds per
call, and their ratios."""
from __future__ import annotations

import json
import sys
import tempfile
import timeit
from pathlib import Path

import pyarrow as pa

import veltopy


def best(call, number: int) -> float:
    return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e6


def model_file(folder: Path, side: int) -> Path:
    nodes = [{"kind": "set", "name": "I", "index": "i"}, {"kind": "set", "name": "J", "index": "j"},
             {"kind": "parameter", "name": "p", "domain": ["i", "j"]}]
    path = folder / f"items{side}.json"
    path.write_text(json.dumps({"name": "items", "nodes": nodes}))
    return path


def step_and_calls(folder: Path, side: int) -> dict[str, float]:
    with veltopy.open(model_file(folder, side)) as model:
        names = [f"e{k}" for k in range(side)]
        model["p"].assign(pa.table({"i": [a for a in names for _ in names], "j": names * side,
                                    "p": [1.0] * (side * side)}))
        p, api = model.parameter("p"), model.api
        a, b = names[side // 2], names[side // 3]
        numbers = veltopy.int_vector([side // 2 + 1, side // 3 + 1])
        merge = {"update": True}
        assert p[a, b] == api.get_value("p", numbers)

        def step() -> None:
            p[a, b] = p[a, b] + 0.5
            p[a, b]

        return {"p[a, b]": best(lambda: p[a, b], 20_000),
                "get_value": best(lambda: api.get_value("p", numbers), 20_000),
                "p[a, b] = v": best(lambda: p.__setitem__((a, b), 2.0), 20_000),
                "add_value": best(lambda: api.add_value("p", numbers, 2.0, merge), 20_000),
                "step": best(step, 5_000)}


def main() -> int:
    with tempfile.TemporaryDirectory() as folder:
        small = step_and_calls(Path(folder), 10)
        large = step_and_calls(Path(folder), 1000)
    print(f"{'figure':<38}{'µs':>10}")
    for name, value in small.items():
        print(f"{name + ' (100 values)':<38}{value:>10.2f}")
    print(f"{'step (1,000,000 values)':<38}{large['step']:>10.2f}")
    print(f"ratio p[a, b] / get_value           {small['p[a, b]'] / small['get_value']:>10.2f}  (target <= 2)")
    print(f"ratio p[a, b] = v / add_value       {small['p[a, b] = v'] / small['add_value']:>10.2f}  (target <= 3)")
    print(f"ratio step 1,000,000 / 100 values   {large['step'] / small['step']:>10.2f}  (target <= 2)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
