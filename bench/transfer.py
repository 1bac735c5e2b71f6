"""Transfer benchmark: veltopy's bulk paths against DuckDB and plain Python, on
generated data, measured side by side in one run on the embedded runtime.

    W   add_values_dataframe_arrow, 1,000,000 rows (two text index columns, one
        float64 value)           vs DuckDB CREATE TABLE t AS SELECT * FROM tbl
                                 (DuckDB's best of one and two threads, here and below)
    A   the atomic replace's extra cost: W into an identifier holding 1,000,000
        values (which the replace copies, to restore them should the runtime
        refuse part of the write) against W into an empty one
    R   get_values_dataframe_arrow of the same parameter
                                 vs DuckDB SELECT * FROM t to an Arrow table
    W3/R3  the same with three index columns at 100,000, 1,000,000 and 10,000,000
        rows: the cost per row must stay flat
    D   add_values + get_values of 100,000 entries
                                 vs building the same dictionary in Python
    N   one add_value call per row (100,000 rows), the naive peer of W
    M   peak memory of the W3 transfer at 10,000,000 rows beyond the table and the
        runtime's store (sampled by a second process)
    P   resident memory left behind by one 2-row transfer of 40 value columns, and
        its growth over 10,000 small round trips (write and read) after the first 1,000

Every index column has 1,000 distinct names. Prints one table with the ratios and
whether each target is met; exits non-zero when one is not.
"""
from __future__ import annotations

import os

# numpy (used only to generate data) must not keep BLAS threads spinning on the
# cores the measurements run on.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import gc
import json
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import duckdb
import numpy as np
import pyarrow as pa
import velto_runtime

import veltopy

NAMES = 1000
MODEL = {
    "name": "Bench",
    "nodes": [
        {"kind": "set", "name": "A", "index": "a"},
        {"kind": "set", "name": "B", "index": "b"},
        {"kind": "set", "name": "C", "index": "c"},
        {"kind": "parameter", "name": "p2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "p3", "domain": ["a", "b", "c"]},
        {"kind": "parameter", "name": "d2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "n2", "domain": ["a", "b"]},
        *({"kind": "parameter", "name": f"w{k}", "domain": ["a"]} for k in range(40)),
    ],
}


def names(prefix):
    return pa.array([f"{prefix}{k:04d}" for k in range(NAMES)])


def table(rows, columns, value, seed=1):
    """`rows` random tuples over `columns` index columns of 1,000 names each."""
    rng = np.random.default_rng(seed)
    data = {}
    for col in columns:
        data[col] = names(col.upper()).take(pa.array(rng.integers(0, NAMES, rows, dtype=np.int32)))
    data[value] = pa.array(rng.random(rows) + 1.0)
    return pa.table(data)


def all_pairs(value, seed=2):
    """Every (a, b) pair once, in random order: 1,000,000 rows."""
    rng = np.random.default_rng(seed)
    order = rng.permutation(NAMES * NAMES).astype(np.int32)
    return pa.table({
        "a": names("A").take(pa.array(order // NAMES)),
        "b": names("B").take(pa.array(order % NAMES)),
        value: pa.array(rng.random(NAMES * NAMES) + 1.0),
    })


def timed(fn, repeat=3):
    best = float("inf")
    result = None
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def duckdb_times(tbl):
    """DuckDB's write and read of `tbl`, each the best of one and two threads."""
    best_w = best_r = float("inf")
    for threads in (1, 2):
        con = duckdb.connect()
        con.execute(f"SET threads={threads}")
        con.register("tbl", tbl)

        def write():
            con.execute("DROP TABLE IF EXISTS t")
            con.execute("CREATE TABLE t AS SELECT * FROM tbl")

        w, _ = timed(write)
        r, _ = timed(lambda: con.execute("SELECT * FROM t").to_arrow_table())
        con.close()
        best_w, best_r = min(best_w, w), min(best_r, r)
    return best_w, best_r


class Api:
    def __init__(self, workdir):
        path = Path(workdir) / "bench.json"
        path.write_text(json.dumps(MODEL))
        self.api = veltopy.VeltoAPI(str(velto_runtime.LIB_DIR), str(path), None, False)
        self.api.walk_model(0)


def rss_sampler():
    """A second process sampling this one's resident memory every millisecond
    (the transfer holds the interpreter lock, so a thread could not)."""
    code = (
        "import os, sys, time\n"
        "pid, peak, page = int(sys.argv[1]), 0, os.sysconf('SC_PAGE_SIZE')\n"
        "while True:\n"
        "    try:\n"
        "        peak = max(peak, int(open(f'/proc/{pid}/statm').read().split()[1]) * page)\n"
        "    except OSError:\n"
        "        break\n"
        "    if os.path.exists(sys.argv[2]):\n"
        "        break\n"
        "    time.sleep(0.001)\n"
        "print(peak)\n"
    )
    stop = tempfile.mktemp()
    proc = subprocess.Popen([sys.executable, "-c", code, str(os.getpid()), stop], stdout=subprocess.PIPE, text=True)
    time.sleep(0.2)

    def finish():
        Path(stop).touch()
        peak = int(proc.communicate()[0])
        os.unlink(stop)
        return peak

    return finish


def current_rss():
    return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    results = []  # (figure, ours, peer, ratio, target, ok)

    def report(figure, ours, peer, ratio, target, ok):
        results.append((figure, ours, peer, ratio, target, ok))

    with tempfile.TemporaryDirectory() as workdir:
        bench = Api(workdir)
        api = bench.api

        # W and R: 1,000,000 rows over two indices.
        t2 = all_pairs("p2")
        w_ours, _ = timed(lambda: api.add_values_dataframe_arrow("p2", t2, {}))
        r_ours, out = timed(lambda: api.get_values_dataframe_arrow("p2", []))
        assert out.num_rows == t2.num_rows
        w_duck, r_duck = duckdb_times(t2)
        report("W  write 1M rows, 2 indices", f"{w_ours * 1e3:8.1f} ms", f"{w_duck * 1e3:8.1f} ms (DuckDB)",
               w_ours / w_duck, "<= 2.0", w_ours / w_duck <= 2.0)
        # A: the same replace into an empty identifier copies nothing.
        handle = api.get_identifier_info("p2").data_handle
        into_empty = float("inf")
        for _ in range(3):
            api.identifier_empty(handle)
            gc.collect()
            start = time.perf_counter()
            api.add_values_dataframe_arrow("p2", t2, {})
            into_empty = min(into_empty, time.perf_counter() - start)
        extra = (w_ours - into_empty) / w_ours
        report("A  atomic replace's extra cost", f"{(w_ours - into_empty) * 1e3:8.1f} ms",
               f"{into_empty * 1e3:8.1f} ms (into empty)", extra, "<= 0.2 of W", extra <= 0.2)
        report("R  read 1M rows, 2 indices", f"{r_ours * 1e3:8.1f} ms", f"{r_duck * 1e3:8.1f} ms (DuckDB)",
               r_ours / r_duck, "<= 2.0", r_ours / r_duck <= 2.0)

        # W3 and R3: per-row cost at three sizes.
        per_row = {}
        for rows in (100_000, 1_000_000, 10_000_000):
            t3 = table(rows, ["a", "b", "c"], "p3", seed=rows)
            # One write and the first read after it at every size, so that each
            # size pays for the same work (the runtime orders new values on the
            # first read after a change).
            w3, _ = timed(lambda: api.add_values_dataframe_arrow("p3", t3, {}), 1)
            r3, out = timed(lambda: api.get_values_dataframe_arrow("p3", []), 1)
            stored = out.num_rows
            del out
            w3_duck, r3_duck = duckdb_times(t3) if rows == 1_000_000 else (None, None)
            per_row[rows] = (w3 / rows, r3 / stored)
            peer = f"{w3_duck * 1e3:8.1f} ms (DuckDB)" if w3_duck else ""
            report(f"W3 write {rows:>10,} rows", f"{w3 / rows * 1e9:8.1f} ns/row", peer,
                   w3 / w3_duck if w3_duck else float("nan"), "", True)
            report(f"R3 read  {stored:>10,} rows", f"{r3 / stored * 1e9:8.1f} ns/row",
                   f"{r3_duck * 1e3:8.1f} ms (DuckDB)" if r3_duck else "", r3 / r3_duck if r3_duck else float("nan"),
                   "", True)
            if rows == 10_000_000:
                # M: the transfer's own peak memory, the table already built and the
                # store already holding the identifier's values.
                gc.collect()
                before = current_rss()
                finish = rss_sampler()
                api.add_values_dataframe_arrow("p3", t3, {"update": True})
                peak = finish()
                after = current_rss()
                extra = max(0, peak - max(before, after))
                report("M  transfer memory, 10M rows", f"{extra / 2**20:8.1f} MiB", "", float("nan"), "<= 64 MiB",
                       extra <= 64 * 2**20)
            del t3
            gc.collect()
        for kind, k in (("W3", 0), ("R3", 1)):
            growth = per_row[10_000_000][k] / per_row[1_000_000][k]
            report(f"{kind} per-row cost 10M / 1M", "", "", growth, "<= 1.3", growth <= 1.3)

        # P: what a transfer leaves behind, and whether round trips keep memory flat.
        gc.collect()
        before = current_rss()
        wide = pa.table({"a": ["A0000", "A0001"], **{f"w{k}": [1.0, 2.0] for k in range(40)}})
        api.multi_add_values_dataframe_arrow(wide, {})
        gc.collect()
        left = current_rss() - before
        report("P  left by a 40-column transfer", f"{left / 2**20:8.1f} MiB", "", float("nan"), "<= 16 MiB",
               left <= 16 * 2**20)

        def round_trip():
            api.add_values("w0", {"A0000": 1.0, "A0001": 2.0}, {})
            api.get_values_dataframe_arrow("w0", [])
            api.get_values("w0")

        for _ in range(1000):
            round_trip()
        gc.collect()
        settled = current_rss()
        for _ in range(9000):
            round_trip()
        gc.collect()
        growth = current_rss() - settled
        report("P  growth over 10,000 round trips", f"{growth / 2**20:8.1f} MiB", "", float("nan"), "<= 2 MiB",
               growth <= 2 * 2**20)

        # D: dictionaries of 100,000 entries against building one in Python.
        td = table(100_000, ["a", "b"], "d2", seed=7)
        i, j, v = (td.column(n).to_pylist() for n in ("a", "b", "d2"))
        data = dict(zip(zip(i, j), v))
        d_py, _ = timed(lambda: dict(zip(zip(td.column("a").to_pylist(), td.column("b").to_pylist()),
                                         td.column("d2").to_pylist())))
        d_add, _ = timed(lambda: api.add_values("d2", data, {}))
        d_get, got = timed(lambda: api.get_values("d2"))
        assert got == data
        report("D  add_values 100k entries", f"{d_add * 1e3:8.1f} ms", f"{d_py * 1e3:8.1f} ms (Python dict)",
               d_add / d_py, "<= 3.0", d_add / d_py <= 3.0)
        report("D  get_values 100k entries", f"{d_get * 1e3:8.1f} ms", f"{d_py * 1e3:8.1f} ms (Python dict)",
               d_get / d_py, "<= 3.0", d_get / d_py <= 3.0)

        # N: one add_value call per row, against the bulk path on the same rows.
        a_no = {name: k + 1 for k, name in enumerate(api.get_set_values("A"))}
        b_no = {name: k + 1 for k, name in enumerate(api.get_set_values("B"))}
        tn = td.rename_columns(["a", "b", "n2"])
        tuples = [veltopy.int_vector([a_no[x], b_no[y]]) for x, y in zip(i, j)]
        update = {"update": True}

        def naive():
            api.identifier_empty(api.get_identifier_info("n2").data_handle)
            for tup, value in zip(tuples, v):
                api.add_value("n2", tup, value, update)

        n_naive, _ = timed(naive, 1)
        n_bulk, _ = timed(lambda: api.add_values_dataframe_arrow("n2", tn, {}))
        report("N  add_value per row, 100k rows", f"{n_naive / len(v) * 1e9:8.1f} ns/row",
               f"{n_bulk / len(v) * 1e9:8.1f} ns/row (bulk)", n_naive / n_bulk, ">= 50", n_naive / n_bulk >= 50)
        del api, bench

    width = max(len(r[0]) for r in results)
    print(f"{'figure':<{width}}  {'veltopy':>16}  {'peer':<28}  {'ratio':>7}  target")
    for figure, ours, peer, ratio, target, ok in results:
        shown = "" if ratio != ratio else f"{ratio:7.2f}"
        verdict = "" if not target else ("met" if ok else "MISSED")
        print(f"{figure:<{width}}  {ours:>16}  {peer:<28}  {shown:>7}  {target} {verdict}")
    return 0 if all(ok for *_, ok in results) else 1


if __name__ == "__main__":
    sys.exit(main())
