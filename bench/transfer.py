"""Transfer benchmark: veltopy's bulk paths against DuckDB and plain Python, on
generated data, measured side by side in one run on the embedded runtime.

Every transfer runs with the runtime's entry timing on (velto_runtime.testing),
and the table shows, beside its time, the runtime's share of it and the bridge's
cost per row: the time outside the runtime (the core and pyarrow, and for a
stream the rest after the time its source takes when drained alone). Loops of
single-value calls (N's add_value per row, V) are timed with entry timing off,
and run once more with it on for the runtime's share: two clock reads per entry
call would swell their time.

    W   add_values_dataframe_arrow, 1,000,000 rows (two text index columns, one
        float64 value) into an identifier holding 1,000,000 values
                                 vs DuckDB CREATE TABLE t AS SELECT * FROM tbl
                                 (DuckDB's best of one and two threads, here and below)
        and the bridge's share of it per row
    A   the atomic replace's extra cost: W against the same write into an empty
        identifier (the replace copies the values held, to restore them should
        the runtime refuse part of the write)
    R   get_values_dataframe_arrow of the same parameter
                                 vs DuckDB SELECT * FROM t to an Arrow table
        and the bridge's share of it per row
    Wd  W with dictionary-encoded index columns: an Arrow table of dictionary
        columns, a pandas DataFrame of categoricals and a polars DataFrame of
        Categoricals (both passed as they are: they export the Arrow stream
        interface), against W
    Rd  R with dictionary-encoded index columns, through the package
        (model.parameter(name).to_arrow(categorical=True)) against R
    W3/R3  the same as W and R with three index columns at 100,000, 1,000,000
        and 10,000,000 rows: the cost per row must stay flat
    M   peak memory of the W3 transfer at 10,000,000 rows beyond the table and the
        runtime's store (sampled by a second process)
    T   the progress of another Python thread (counting in a loop for a fixed
        time) during the 10,000,000-row W3 write and R3 read, against the
        same thread while the process is idle
    S   streamed writes of 10,000,000 rows over three indices, from a
        pyarrow.RecordBatchReader generating 65,536-row batches on demand, from
        a DuckDB query's Arrow reader and from a polars LazyFrame scanning a
        Parquet file; and each one's peak memory beyond the runtime's store
    E   1,000,000 rows naming 1,000,000 names the set lacks (a one-index
        parameter, its set emptied before each write) against the same rows
        once the set holds the names; and the runtime calls made per new name
    D   add_values + get_values of 100,000 entries
                                 vs building the same dictionary in Python
    N   add_values_dataframe_arrow against one add_value call per row, 100,000 rows
    V   single values through the model objects: p[a, b] = v and p[a, b] on a
        Parameter held, and model.parameter(name)[a, b] = v (no target)
    P   resident memory left behind by one 2-row transfer of 40 value columns, and
        its growth over 10,000 small round trips (write and read) after the first 1,000
        (read after handing freed memory back to the system, as for M and S)

Every index column has 1,000 distinct names. Prints one table with the ratios and
whether each target is met (a figure whose call fails shows its error and is
missed); exits non-zero when one is not met.
"""
from __future__ import annotations

import os

# numpy (used only to generate data) must not keep BLAS threads spinning on the
# cores the measurements run on.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
# polars' allocator keeps freed pages resident (by default they never decay):
# have it return them at once, so that a memory figure shows what a transfer
# needs instead of hiding it in what an earlier run of the same source left.
os.environ.setdefault("_RJEM_MALLOC_CONF", "dirty_decay_ms:0,muzzy_decay_ms:0")

import contextlib
import ctypes
import gc
import itertools
import json
import subprocess
import sys
import tempfile
import threading
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import duckdb
import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
from velto_runtime import testing

import veltopy

NAMES = 1000
BATCH = 65_536
STREAMED = 10_000_000
MIB = 2**20
MODEL = {
    "name": "Bench",
    "nodes": [
        {"kind": "set", "name": "A", "index": "a"},
        {"kind": "set", "name": "B", "index": "b"},
        {"kind": "set", "name": "C", "index": "c"},
        {"kind": "set", "name": "E", "index": "e"},
        {"kind": "parameter", "name": "p2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "p3", "domain": ["a", "b", "c"]},
        {"kind": "parameter", "name": "d2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "n2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "s2", "domain": ["a", "b"]},
        {"kind": "parameter", "name": "q1", "domain": ["e"]},
        *({"kind": "parameter", "name": f"w{k}", "domain": ["a"]} for k in range(40)),
    ],
}


# --- data ----------------------------------------------------------------------
def names(prefix: str) -> pa.Array:
    return pa.array([f"{prefix}{k:04d}" for k in range(NAMES)])


def table(rows: int, columns: list[str], value: str, seed: int = 1) -> pa.Table:
    """`rows` random tuples over `columns` index columns of 1,000 names each."""
    rng = np.random.default_rng(seed)
    data = {}
    for col in columns:
        data[col] = names(col.upper()).take(pa.array(rng.integers(0, NAMES, rows, dtype=np.int32)))
    data[value] = pa.array(rng.random(rows) + 1.0)
    return pa.table(data)


def all_pairs(value: str, dictionary: bool = False, seed: int = 2) -> pa.Table:
    """Every (a, b) pair once, in random order: 1,000,000 rows; with `dictionary`
    the index columns are dictionary-encoded over the 1,000 names."""
    rng = np.random.default_rng(seed)
    order = rng.permutation(NAMES * NAMES).astype(np.int32)

    def column(codes: np.ndarray, prefix: str) -> pa.Array:
        if dictionary:
            return pa.DictionaryArray.from_arrays(pa.array(codes), names(prefix))
        return names(prefix).take(pa.array(codes))

    return pa.table({"a": column(order // NAMES, "A"), "b": column(order % NAMES, "B"),
                     value: pa.array(rng.random(NAMES * NAMES) + 1.0)})


def generated_stream(rows: int, seed: int = 3) -> pa.RecordBatchReader:
    """`rows` random tuples for p3 as a stream of BATCH-row batches, each made
    only when the reader asks for it."""
    index = {col: names(col.upper()) for col in "abc"}
    schema = pa.schema([("a", pa.string()), ("b", pa.string()), ("c", pa.string()), ("p3", pa.float64())])

    def batches() -> Iterator[pa.RecordBatch]:
        rng = np.random.default_rng(seed)
        for start in range(0, rows, BATCH):
            n = min(BATCH, rows - start)
            yield pa.record_batch([*(index[col].take(pa.array(rng.integers(0, NAMES, n, dtype=np.int32)))
                                     for col in "abc"), pa.array(rng.random(n) + 1.0)], schema=schema)

    return pa.RecordBatchReader.from_batches(schema, batches())


# Rows like those as a DuckDB query: pseudo-random tuples from the row number's
# hash, the names joined from a table of them.
DUCKDB_QUERY = f"""
    WITH names AS (SELECT k, printf('A%04d', k) AS a, printf('B%04d', k) AS b, printf('C%04d', k) AS c
                   FROM range({NAMES}) AS t(k)),
         draws AS (SELECT i, hash(i) AS h FROM range({STREAMED}) AS r(i))
    SELECT na.a, nb.b, nc.c, (i % 997 * 0.5 + 1.0)::DOUBLE AS p3
    FROM draws JOIN names AS na ON na.k = h % {NAMES}
               JOIN names AS nb ON nb.k = h // {NAMES} % {NAMES}
               JOIN names AS nc ON nc.k = h // {NAMES ** 2} % {NAMES}"""


def duckdb_stream() -> pa.RecordBatchReader:
    """The query's result as it is produced, BATCH rows at a time."""
    return duckdb.connect().sql(DUCKDB_QUERY).to_arrow_reader(BATCH)


def polars_stream(parquet: Path) -> pa.RecordBatchReader:
    """A LazyFrame scanning a Parquet file, streamed out. polars 2 streams a
    LazyFrame with collect_batches (DataFrames of about chunk_size rows from its
    streaming engine), which is what feeds a reader the core pulls from;
    sink_batches calls back instead, and collect() holds the whole result."""
    frames = pl.scan_parquet(parquet).collect_batches(chunk_size=BATCH)
    batches = (batch for frame in frames for batch in frame.to_arrow().to_batches())
    first = next(batches)
    return pa.RecordBatchReader.from_batches(first.schema, itertools.chain([first], batches))


def drain(reader: pa.RecordBatchReader) -> int:
    return sum(batch.num_rows for batch in reader)


# --- measurements ----------------------------------------------------------------
@dataclass
class Run:
    """One timed call: its wall time, the runtime's share of it (timed by the
    runtime's entry timing) and what the call returned."""

    seconds: float
    runtime: float
    result: Any = None


def measure(fn: Callable[[], Any], repeat: int = 3, setup: Callable[[], Any] | None = None) -> Run:
    """The fastest of `repeat` calls of `fn` with entry timing on, each after
    `setup` (not timed), with the last call's result. A call's result is let go
    before the next call, as a loop that uses each result would: the next one
    may take its memory instead of pages the system must first hand out (on
    this machine kind a page's first touch costs up to tens of microseconds,
    enough to double a read of 1,000,000 rows; DuckDB is measured alike)."""
    best: Run | None = None
    result: Any = None
    for _ in range(repeat):
        result = None
        if setup is not None:
            setup()
        gc.collect()
        with testing.runtime_time() as spent:
            start = time.perf_counter()
            result = fn()
            elapsed = time.perf_counter() - start
        if best is None or elapsed < best.seconds:
            best = Run(elapsed, spent.seconds)
    assert best is not None
    best.result = result
    return best


def measure_alternately(*calls: tuple[Callable[[], Any], Callable[[], Any] | None], repeat: int = 5) -> list[Run]:
    """The fastest of `repeat` runs of each (fn, setup), the calls taking turns,
    so that a change in the machine's load weighs on each alike."""
    best: list[Run | None] = [None] * len(calls)
    for _ in range(repeat):
        for k, (fn, setup) in enumerate(calls):
            run = measure(fn, 1, setup)
            if (found := best[k]) is None or run.seconds < found.seconds:
                best[k] = run
    return [run for run in best if run is not None]


def measure_untimed(fn: Callable[[], Any], setup: Callable[[], Any] | None = None) -> Run:
    """For operations made of many small entry calls, which two clock reads per
    call would swell: the wall time of one call of `fn` with entry timing off,
    and the runtime's share from a second call with it on (each after `setup`)."""
    seconds = runtime = 0.0
    for timing in (False, True):
        if setup is not None:
            setup()
        gc.collect()
        if timing:
            with testing.runtime_time() as spent:
                fn()
            runtime = spent.seconds
        else:
            start = time.perf_counter()
            fn()
            seconds = time.perf_counter() - start
    return Run(seconds, runtime)


def duckdb_times(tbl: pa.Table) -> tuple[float, float]:
    """DuckDB's write and read of `tbl`, each the best of one and two threads."""
    best_w = best_r = float("inf")
    for threads in (1, 2):
        con = duckdb.connect()
        con.execute(f"SET threads={threads}")
        con.register("tbl", tbl)

        def write() -> None:
            con.execute("DROP TABLE IF EXISTS t")
            con.execute("CREATE TABLE t AS SELECT * FROM tbl")

        w = measure(write).seconds
        r = measure(lambda: con.sql("SELECT * FROM t").to_arrow_table()).seconds
        con.close()
        best_w, best_r = min(best_w, w), min(best_r, r)
    return best_w, best_r


def rss_sampler() -> Callable[[], int]:
    """A second process sampling this one's resident memory every millisecond
    (a transfer may hold the interpreter lock, so a thread could not); the
    function returned stops it and gives the peak."""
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

    def finish() -> int:
        Path(stop).touch()
        peak = int(proc.communicate()[0])
        os.unlink(stop)
        return peak

    return finish


def current_rss() -> int:
    return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def release_free_memory() -> None:
    """Hand memory freed earlier back to the system (Arrow's pool and the C
    heap keep it otherwise), so that a peak is not hidden by reusing it."""
    gc.collect()
    pa.default_memory_pool().release_unused()
    ctypes.CDLL("libc.so.6").malloc_trim(0)


def peak_beyond(fn: Callable[[], Any]) -> int:
    """The peak resident memory during `fn` beyond what the process holds before
    and after it (so memory `fn` keeps, such as values stored, is not counted,
    while memory it freed is, though the allocators would keep it)."""
    release_free_memory()
    before = current_rss()
    finish = rss_sampler()
    fn()
    peak = finish()
    release_free_memory()
    return max(0, peak - max(before, current_rss()))


def thread_progress(fn: Callable[[], Any], window: float) -> float:
    """How far another thread counts during the first `window` seconds of `fn`,
    against how far it counts in `window` seconds while this thread sleeps. The
    window is fixed in wall time before `fn` starts, so a thread kept waiting
    for the interpreter lock until `fn` returns counts nothing."""

    def count(during: Callable[[], Any]) -> int:
        go = threading.Event()
        deadline = [0.0]
        counted = [0]

        def counter() -> None:
            go.wait()
            n = 0
            while time.perf_counter() < deadline[0]:
                n += 1
            counted[0] = n

        thread = threading.Thread(target=counter)
        thread.start()
        time.sleep(0.05)
        deadline[0] = time.perf_counter() + window
        go.set()
        during()
        ended = time.perf_counter()
        thread.join()
        if ended < deadline[0]:
            raise AssertionError(f"the call took less than the {window:.2f} s window")
        return counted[0]

    idle = count(lambda: time.sleep(window))
    return count(fn) / idle


# --- the table --------------------------------------------------------------------
@dataclass
class Figure:
    name: str
    ours: str = ""
    runtime: str = ""
    bridge: str = ""
    peer: str = ""
    ratio: float | None = None
    target: str = ""
    ok: bool | None = None  # None: no target
    error: str = ""


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:8.1f} ms"


class Report:
    def __init__(self) -> None:
        self.figures: list[Figure] = []

    @contextlib.contextmanager
    def figure(self, name: str, target: str = "") -> Iterator[None]:
        """Runs the measurements of one or more figures: should one raise, a
        failed figure `name` shows the error, and the benchmark goes on."""
        try:
            yield
        except Exception as error:  # a call that fails is a result too
            text = str(error).strip().splitlines()[0] if str(error).strip() else ""
            self.figures.append(Figure(name, "failed", target=target or "runs", ok=False,
                                       error=f"{type(error).__name__}: {text}"[:160]))

    def add(self, name: str, ours: str, *, peer: str = "", ratio: float | None = None, target: str = "",
            ok: bool | None = None, run: Run | None = None, rows: int = 0, source: float = 0.0) -> None:
        """One figure; with `run` and `rows`, the runtime's share of the run and
        the bridge's nanoseconds per row (the rest, less `source` seconds)."""
        runtime = bridge = ""
        if run is not None and run.seconds > 0:
            runtime = f"{run.runtime / run.seconds:4.0%}"
            if rows:
                bridge = f"{(run.seconds - run.runtime - source) / rows * 1e9:6.1f}"
        self.figures.append(Figure(name, ours, runtime, bridge, peer, ratio, target, ok))

    def transfer(self, name: str, run: Run, rows: int, peer: tuple[str, float] | None = None,
                 limit: float | None = None, source: Run | None = None) -> None:
        """A transfer of `rows` rows, with its ratio to a peer's (name, seconds)
        within `limit`; the time of a stream's `source` alone is not the bridge's."""
        ratio = run.seconds / peer[1] if peer else None
        shown = f"{ms(peer[1])} ({peer[0]})" if peer else f"{ms(source.seconds)} source alone" if source else ""
        self.add(name, ms(run.seconds), peer=shown, ratio=ratio, target=f"<= {limit:g}" if limit is not None else "",
                 ok=None if limit is None or ratio is None else ratio <= limit, run=run, rows=rows,
                 source=source.seconds if source else 0.0)

    def bridge(self, name: str, run: Run, rows: int, limit_ns: float) -> None:
        """The bridge's share of a transfer per row, within `limit_ns`."""
        per_row = (run.seconds - run.runtime) / rows * 1e9
        self.add(name, f"{per_row:8.1f} ns/row", target=f"<= {limit_ns:g} ns/row", ok=per_row <= limit_ns)

    def memory(self, name: str, extra: int, limit_mib: float) -> None:
        self.add(name, f"{extra / MIB:8.1f} MiB", target=f"<= {limit_mib:g} MiB", ok=extra <= limit_mib * MIB)

    def ratio(self, name: str, value: float, target: str, ok: bool, ours: str = "", peer: str = "") -> None:
        self.add(name, ours, peer=peer, ratio=value, target=target, ok=ok)

    def print(self) -> None:
        width = max(len(f.name) for f in self.figures)
        print(f"{'figure':<{width}}  {'veltopy':>16}  {'runtime':>7}  {'bridge':>9}  {'peer':<30}  "
              f"{'ratio':>7}  target")
        print(f"{'':<{width}}  {'':>16}  {'share':>7}  {'ns/row':>9}")
        for f in self.figures:
            ratio = "" if f.ratio is None else f"{f.ratio:7.3g}"
            verdict = "" if f.ok is None else ("met" if f.ok else "MISSED")
            error = f"  {f.error}" if f.error else ""
            print(f"{f.name:<{width}}  {f.ours:>16}  {f.runtime:>7}  {f.bridge:>9}  {f.peer:<30}  {ratio:>7}  "
                  f"{f.target} {verdict}{error}".rstrip())

    @property
    def all_met(self) -> bool:
        return all(f.ok is not False for f in self.figures)


# --- the figures ------------------------------------------------------------------
def main() -> int:
    report = Report()
    with tempfile.TemporaryDirectory() as workdir:
        path = Path(workdir) / "bench.json"
        path.write_text(json.dumps(MODEL))
        with veltopy.open(path) as model:
            api = model.api
            figures(report, model, api, Path(workdir))
    report.print()
    return 0 if report.all_met else 1


def figures(report: Report, model: veltopy.Model, api: veltopy.VeltoAPI, workdir: Path) -> None:
    def empty(name: str) -> Callable[[], None]:
        return lambda: api.identifier_empty(api.get_identifier_info(name).data_handle)

    # W, A, R: 1,000,000 rows over two indices.
    t2 = all_pairs("p2")
    rows2 = t2.num_rows
    w = r = None
    with report.figure("W  write 1M rows, text indices", "<= 1.2"):
        def write() -> None:
            api.add_values_dataframe_arrow("p2", t2, {})

        write()  # W replaces what the identifier holds; A writes into it emptied
        w, into_empty = measure_alternately((write, None), (write, empty("p2")))
        r = measure(lambda: api.get_values_dataframe_arrow("p2", []))
        assert r.result.num_rows == rows2
        w_duck, r_duck = duckdb_times(t2)
        report.transfer("W  write 1M rows, text indices", w, rows2, ("DuckDB", w_duck), 1.2)
        report.bridge("W  bridge share", w, rows2, 40)
        extra = (w.seconds - into_empty.seconds) / w.seconds
        report.ratio("A  atomic replace's extra cost", extra, "<= 0.1 of W", extra <= 0.1,
                     ours=ms(w.seconds - into_empty.seconds), peer=f"{ms(into_empty.seconds)} (into empty)")
        report.transfer("R  read 1M rows to Arrow", r, rows2, ("DuckDB", r_duck), 0.8)
        report.bridge("R  bridge share", r, rows2, 15)

    # Wd, Rd: the same with dictionary-encoded index columns.
    t2d = all_pairs("p2", dictionary=True)
    sources = {"Arrow dictionary": t2d, "pandas categorical": t2d.to_pandas(), "polars Categorical": pl.from_arrow(t2d)}
    assert all(isinstance(t, pd.CategoricalDtype) for t in sources["pandas categorical"].dtypes.iloc[:2])
    assert all(t == pl.Categorical for t in sources["polars Categorical"].dtypes[:2])
    for label, data in sources.items():
        name = f"Wd write 1M rows, {label}"
        with report.figure(name, "<= 0.5 of W"):
            assert w is not None and r is not None, "W did not run"
            wd = measure(lambda: api.add_values_dataframe_arrow("p2", data, {}))
            if not api.get_values_dataframe_arrow("p2", []).equals(r.result):
                raise AssertionError("the values read back differ from those W wrote")
            report.transfer(name, wd, rows2, ("W", w.seconds), 0.5)
    with report.figure("Rd read 1M rows, dictionary indices", "<= 0.6 of R"):
        assert r is not None, "R did not run"
        rd = measure(lambda: model.parameter("p2").to_arrow(categorical=True))
        if not all(pa.types.is_dictionary(rd.result.schema.field(c).type) for c in ("a", "b")):
            raise AssertionError(f"index columns not dictionary-encoded: {rd.result.schema}")
        report.transfer("Rd read 1M rows, dictionary indices", rd, rows2, ("R", r.seconds), 0.6)
    del t2d, sources

    # W3 and R3: per-row cost at three sizes; M and T on the largest.
    per_row: dict[int, tuple[float, float]] = {}
    for rows in (100_000, 1_000_000, 10_000_000):
        with report.figure(f"W3 write {rows:>10,} rows"):
            t3 = table(rows, ["a", "b", "c"], "p3", seed=rows)
            # One write and the first read after it at every size, so that each
            # size pays for the same work (the runtime orders new values on the
            # first read after a change).
            w3 = measure(lambda: api.add_values_dataframe_arrow("p3", t3, {}), 1)
            r3 = measure(lambda: api.get_values_dataframe_arrow("p3", []), 1)
            stored = r3.result.num_rows
            r3.result = None
            duck = duckdb_times(t3) if rows == 1_000_000 else None
            per_row[rows] = (w3.seconds / rows, r3.seconds / stored)
            report.transfer(f"W3 write {rows:>10,} rows", w3, rows, ("DuckDB", duck[0]) if duck else None)
            report.transfer(f"R3 read  {stored:>10,} rows", r3, stored, ("DuckDB", duck[1]) if duck else None)
            if rows == 10_000_000:
                # M: the transfer's own peak memory, the table already built and the
                # store already holding the identifier's values.
                extra = peak_beyond(lambda: api.add_values_dataframe_arrow("p3", t3, {"update": True}))
                report.memory("M  transfer memory, 10M rows", extra, 64)
                for kind, transfer, seconds in (
                        ("write", lambda: api.add_values_dataframe_arrow("p3", t3, {"update": True}), w3.seconds),
                        ("read", lambda: api.get_values_dataframe_arrow("p3", []), r3.seconds)):
                    with report.figure(f"T  other thread during 10M {kind}", ">= 0.5"):
                        kept = thread_progress(transfer, min(1.0, seconds / 2))
                        report.ratio(f"T  other thread during 10M {kind}", kept, ">= 0.5", kept >= 0.5,
                                     peer="its progress when idle")
            del t3
            gc.collect()
    with report.figure("W3 per-row cost 10M / 1M", "<= 1.2"):
        for kind, k in (("W3", 0), ("R3", 1)):
            growth = per_row[10_000_000][k] / per_row[1_000_000][k]
            report.ratio(f"{kind} per-row cost 10M / 1M", growth, "<= 1.2", growth <= 1.2)

    # S: streamed writes of 10,000,000 rows, each source's time drained alone
    # taken out of the bridge's share; then the memory of a second, merging write
    # of the same stream (the store holding those values already).
    parquet = workdir / "stream.parquet"
    duckdb.sql(f"COPY ({DUCKDB_QUERY}) TO '{parquet}' (FORMAT parquet)")
    streams: dict[str, Callable[[], pa.RecordBatchReader]] = {
        "RecordBatchReader": lambda: generated_stream(STREAMED),
        "DuckDB query": duckdb_stream,
        "polars LazyFrame": lambda: polars_stream(parquet),
    }
    for label, stream in streams.items():
        name = f"S  stream 10M rows, {label}"
        with report.figure(name):
            source = measure(lambda: drain(stream()), 1)
            assert source.result == STREAMED, source.result
            s = measure(lambda: api.add_values_dataframe_arrow("p3", stream(), {}), 1, setup=empty("p3"))
            report.transfer(name, s, STREAMED, source=source)
        with report.figure(f"S  stream memory, {label}", "<= 64 MiB"):
            extra = peak_beyond(lambda: api.add_values_dataframe_arrow("p3", stream(), {"update": True}))
            report.memory(f"S  stream memory, {label}", extra, 64)
    empty("p3")()
    gc.collect()

    # P: what a transfer leaves behind, and whether round trips keep memory flat
    # (read with freed memory handed back, whatever earlier figures freed).
    with report.figure("P  left by a 40-column transfer", "<= 16 MiB"):
        release_free_memory()
        before = current_rss()
        wide = pa.table({"a": ["A0000", "A0001"], **{f"w{k}": [1.0, 2.0] for k in range(40)}})
        api.multi_add_values_dataframe_arrow(wide, {})
        release_free_memory()
        report.memory("P  left by a 40-column transfer", current_rss() - before, 16)

        def round_trip() -> None:
            api.add_values("w0", {"A0000": 1.0, "A0001": 2.0}, {})
            api.get_values_dataframe_arrow("w0", [])
            api.get_values("w0")

        for _ in range(1000):
            round_trip()
        release_free_memory()
        settled = current_rss()
        for _ in range(9000):
            round_trip()
        release_free_memory()
        report.memory("P  growth over 10,000 round trips", current_rss() - settled, 2)

    # E: rows that bring new element names, against the same rows over names
    # the set holds.
    with report.figure("E  1M new names vs existing names", "<= 2"):
        rng = np.random.default_rng(5)
        fresh = pa.table({"e": pa.array([f"E{k:07d}" for k in rng.permutation(1_000_000)]),
                          "q1": pa.array(rng.random(1_000_000) + 1.0)})

        def forget_names() -> None:
            empty("q1")()
            empty("E")()

        new_names = measure(lambda: api.add_values_dataframe_arrow("q1", fresh, {}), setup=forget_names)
        known = measure(lambda: api.add_values_dataframe_arrow("q1", fresh, {}))
        ratio = new_names.seconds / known.seconds
        report.transfer("E  1M rows of new names", new_names, fresh.num_rows)
        report.add("E  1M new names vs existing names", ms(known.seconds), peer="existing names", ratio=ratio,
                   target="<= 2", ok=ratio <= 2, run=known, rows=fresh.num_rows)
        forget_names()
        testing.reset()
        api.add_values_dataframe_arrow("q1", fresh, {})
        calls = sum(testing.calls().values())
        report.add("E  runtime calls per new name", f"{calls / fresh.num_rows:8.3f}")
        forget_names()
        del fresh

    # D: dictionaries of 100,000 entries against building one in Python.
    td = table(100_000, ["a", "b"], "d2", seed=7)
    i, j, v = (td.column(n).to_pylist() for n in ("a", "b", "d2"))
    with report.figure("D  add_values 100k entries", "<= 3.0"):
        data = dict(zip(zip(i, j), v))
        d_py = measure(lambda: dict(zip(zip(td.column("a").to_pylist(), td.column("b").to_pylist()),
                                        td.column("d2").to_pylist())))
        d_add = measure(lambda: api.add_values("d2", data, {}))
        d_get = measure(lambda: api.get_values("d2"))
        assert d_get.result == data
        report.transfer("D  add_values 100k entries", d_add, len(data), ("Python dict", d_py.seconds), 3.0)
        report.transfer("D  get_values 100k entries", d_get, len(data), ("Python dict", d_py.seconds), 3.0)

    # N: the bulk path against one add_value call per row, on the same rows.
    with report.figure("N  bulk write vs add_value per row", ">= 20"):
        a_no = {name: k + 1 for k, name in enumerate(api.get_set_values("A"))}
        b_no = {name: k + 1 for k, name in enumerate(api.get_set_values("B"))}
        tn = td.rename_columns(["a", "b", "n2"])
        tuples = [veltopy.int_vector([a_no[x], b_no[y]]) for x, y in zip(i, j)]
        update = {"update": True}

        def naive() -> None:
            for tup, value in zip(tuples, v):
                api.add_value("n2", tup, value, update)

        n_naive = measure_untimed(naive, setup=empty("n2"))
        n_bulk = measure(lambda: api.add_values_dataframe_arrow("n2", tn, {}))
        speedup = n_naive.seconds / n_bulk.seconds
        report.add("N  add_value per row, 100k rows", f"{n_naive.seconds / len(v) * 1e9:8.1f} ns/row",
                   run=n_naive, rows=len(v))
        report.add("N  bulk write vs add_value per row", f"{n_bulk.seconds / len(v) * 1e9:8.1f} ns/row",
                   peer="add_value per row", ratio=speedup, target=">= 20", ok=speedup >= 20, run=n_bulk,
                   rows=len(v))

    # V: single values through the model objects, per call (no target).
    calls = 10_000
    keys = [(f"A{k % NAMES:04d}", f"B{k // NAMES:04d}") for k in range(calls)]  # distinct
    p = model.parameter("s2")

    def assign() -> None:
        for k, key in enumerate(keys):
            p[key] = float(k)

    def read() -> None:
        for key in keys:
            p[key]

    def look_up_and_assign() -> None:
        for k, key in enumerate(keys):
            model.parameter("s2")[key] = float(k)

    for label, loop in (("p[a, b] = v", assign), ("p[a, b]", read),
                        ("model.parameter(n)[a, b] = v", look_up_and_assign)):
        with report.figure(f"V  {label}"):
            run = measure_untimed(loop)
            one = Run(run.seconds / calls, run.runtime / calls)
            report.add(f"V  {label}", f"{one.seconds * 1e9:8.0f} ns/call", peer="bridge per call", run=one, rows=1)


if __name__ == "__main__":
    sys.exit(main())
