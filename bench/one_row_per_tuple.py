"""The cost of one row per tuple: a write through the core call
(add_values_dataframe_arrow, no options: the later row wins) against the same
write through the model object (Parameter.assign, which passes the option
"unique"), and through the model object with duplicates="last" (no check).
CPU time, the best of N runs taking turns, into an identifier holding as many
values. Over two text indices and two dictionary-encoded ones (every pair of
1,000 x 1,000 names once, in random order), and over three indices whose
tuples are sparse (ROWS distinct tuples of 1,000 x 1,000 x 1,000).

    python bench/one_row_per_tuple.py [ROWS [N]]   (defaults 1,000,000 and 7;
    above a million rows only the three-index write runs)
"""
from __future__ import annotations

import gc
import json
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np
import pyarrow as pa

import veltopy

NAMES = 1000
MODEL = {"name": "Bench", "nodes": [
    {"kind": "set", "name": "A", "index": "a"},
    {"kind": "set", "name": "B", "index": "b"},
    {"kind": "set", "name": "C", "index": "c"},
    {"kind": "parameter", "name": "p2", "domain": ["a", "b"]},
    {"kind": "parameter", "name": "p3", "domain": ["a", "b", "c"]},
]}


def names(prefix: str) -> pa.Array:
    return pa.array([f"{prefix}{k:04d}" for k in range(NAMES)])


def pairs(dictionary: bool) -> pa.Table:
    rng = np.random.default_rng(2)
    order = rng.permutation(NAMES * NAMES).astype(np.int32)

    def column(codes: np.ndarray, prefix: str) -> pa.Array:
        if dictionary:
            return pa.DictionaryArray.from_arrays(pa.array(codes), names(prefix))
        return names(prefix).take(pa.array(codes))

    return pa.table({"a": column(order // NAMES, "A"), "b": column(order % NAMES, "B"),
                     "p2": pa.array(rng.random(NAMES * NAMES) + 1.0)})


def sparse_triples(rows: int) -> pa.Table:
    rng = np.random.default_rng(3)
    codes = rng.choice(NAMES ** 3, rows, replace=False)
    return pa.table({"a": names("A").take(pa.array(codes // NAMES ** 2)),
                     "b": names("B").take(pa.array(codes // NAMES % NAMES)),
                     "c": names("C").take(pa.array(codes % NAMES)), "p3": pa.array(rng.random(rows) + 1.0)})


def cpu_time(fn: Callable[[], object]) -> float:
    gc.collect()
    start = time.process_time()
    fn()
    return time.process_time() - start


def main() -> None:
    rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    with tempfile.TemporaryDirectory() as workdir:
        path = Path(workdir) / "bench.json"
        path.write_text(json.dumps(MODEL))
        with veltopy.open(path) as model:
            api = model.api
            cases = [] if rows > 1_000_000 else [("2 text indices", "p2", pairs(False)),
                                                 ("2 dictionary indices", "p2", pairs(True))]
            cases.append(("3 sparse indices", "p3", sparse_triples(rows)))
            for label, name, table in cases:
                calls = [lambda: api.add_values_dataframe_arrow(name, table, {}),
                         lambda: model[name].assign(table),
                         lambda: model[name].assign(table, duplicates="last")]
                calls[0]()  # the identifier holds as many values from the first timed write on
                best = [min(cpu_time(call) for _ in range(1)) for call in calls]
                for _ in range(runs - 1):
                    best = [min(b, cpu_time(call)) for b, call in zip(best, calls)]
                core, checked, unchecked = (1e3 * b for b in best)
                print(f"{label:22s} core {core:6.0f} ms   model object {checked:6.0f} ms "
                      f"({100 * (checked / core - 1):+.0f}%)   duplicates='last' {unchecked:6.0f} ms", flush=True)


if __name__ == "__main__":
    main()
