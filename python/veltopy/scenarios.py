"""Scenario runs: one model, many variants of its input data, on worker processes.

::

    results = veltopy.scenarios.run(
        "transport.json",
        {"base": {}, "high-demand": {"Demand": demand_high}, "dear-freight": {"FreightRate": 120.0}},
        procedure="RecordPlan", arguments={"total": 900.0},
        outputs=["Shipment", "PlannedTotal"],
        workers=2)                      # backend="processes" (the default) or "ray"
    results["high-demand"]["Shipment"]  # a pyarrow.Table

Before any worker starts, the model is opened in this process for a moment
(or the model this process holds open is used, when it is the same file) to
refuse outputs, a procedure or arguments it does not have, with the errors
the model objects give.

The runtime holds one model per process, so each worker is a process of its
own: a spawned process of this machine (``backend="processes"``) or a Ray
actor (``backend="ray"``, one process each, on the Ray instance this process
is connected to; when there is none, a local one is started for the run and
shut down when it ends). A worker opens the model once, takes a
:class:`~veltopy.Snapshot` of its data, and then for each scenario given to
it:

1. applies the scenario: a dictionary from identifier names to data is
   written with one :meth:`Model.assign <veltopy.Model.assign>` (the value of
   a scalar identifier may be given as it is: ``{"FreightRate": 120.0}``); a
   callable is called with the :class:`~veltopy.Model`;
2. runs ``procedure`` (if given) with ``arguments`` (by name);
3. reads each of ``outputs`` with ``to_arrow()``;
4. restores the snapshot (only identifiers changed since are written again),
   so that nothing the scenario did, or half did before it failed, is left
   over for the next one.

So every scenario starts from the model as its file defines it, and its
results are those of a process that opened the model for it alone, whatever
the backend, the number of workers and the order in which scenarios finish.
(The runtime gives element names numbers for the life of an open model, and a
set's elements follow those numbers: a worker whose scenario created element
names opens the model afresh before its next scenario.)

:func:`iterate` gives a :class:`ScenarioResult` per scenario as each finishes;
:func:`run` collects them into ``{scenario: {output: pyarrow.Table}}`` in the
order the scenarios were given. A scenario that fails is reported by name with
its cause as a :class:`ScenarioError`; every other scenario runs as usual, and
:func:`run` then raises :class:`ScenariosFailed`, which holds the failures and
the results of the others. A scenario fails when its input is refused, its
callable or the procedure raises, or:

- it cannot be pickled: it is reported before any worker starts;
- it takes longer than ``timeout`` seconds (from when it is sent to its worker
  until its result is back): its worker is ended and replaced;
- its worker process ends (``os._exit``, a signal) or its Ray actor dies
  while it runs;
- it leaves its worker's model unusable (the base data cannot be restored
  after it).

A worker that ended or broke is replaced by a fresh one, on which the
scenarios after it run: none of them is blamed for what an earlier one did.

What crosses to a worker is pickled: scenario data (tables, data frames,
dictionaries) and callables. On the process backend a callable must pickle by
reference (a function defined at the top level of an importable module, or a
``functools.partial`` of one); Ray also pickles lambdas and closures. The
spawned processes import the main module again, so a script that runs
scenarios does so under ``if __name__ == "__main__":``. With Ray, the model
file must be found at the same path on every node.
"""
from __future__ import annotations

import datetime as dt
import importlib.util
import numbers
import os
import pickle
import signal
import sys
import time
import traceback
import warnings
from collections import deque
from collections.abc import Callable, Iterable, Iterator, Mapping
from dataclasses import dataclass, field, replace
from typing import TYPE_CHECKING, Any, Literal, Protocol, cast

import pyarrow as pa

from ._core import int_vector
from .model import Model, _still_open
from .model import open as open_model

if TYPE_CHECKING:
    from multiprocessing.connection import Connection
    from multiprocessing.context import SpawnProcess

    from .snapshot import Snapshot

__all__ = ["run", "iterate", "ScenarioResult", "ScenarioError", "ScenariosFailed", "WorkerError", "Scenario", "Outputs",
           "Backend"]

#: A scenario: identifier names and their data (what ``Model.assign`` takes
#: for each), or a callable given the open model.
type Scenario = Mapping[str, Any] | Callable[[Model], object]
#: A scenario's outputs by identifier name.
type Outputs = dict[str, pa.Table]
Backend = Literal["processes", "ray"]


class ScenarioError(Exception):
    """A scenario that failed: ``scenario`` is its name, ``cause`` what went wrong
    (the exception's type and text, or how its worker ended), ``details`` the
    worker's traceback where there was one."""

    def __init__(self, scenario: str, cause: str, details: str = "") -> None:
        super().__init__(scenario, cause, details)
        self.scenario = scenario
        self.cause = cause
        self.details = details

    def __str__(self) -> str:
        return f"scenario {self.scenario!r} failed: {self.cause}"


class ScenariosFailed(Exception):
    """Raised by :func:`run` when scenarios failed, once every scenario has run:
    ``failures`` maps the names of those that failed to their
    :class:`ScenarioError`, ``results`` holds the outputs of all the others, as
    :func:`run` would have returned them."""

    def __init__(self, failures: dict[str, ScenarioError], results: dict[str, Outputs]) -> None:
        shown = "; ".join(f"{name!r}: {error.cause}" for name, error in list(failures.items())[:3])
        more = f"; and {len(failures) - 3} more" if len(failures) > 3 else ""
        super().__init__(f"{len(failures)} of {len(failures) + len(results)} scenarios failed: {shown}{more}")
        self.failures = failures
        self.results = results


class WorkerError(RuntimeError):
    """A worker could not start: the model did not open there, or (when this
    process holds another model open, so that the names are checked by the
    workers) it has no procedure, output or argument of a name given. Raised by
    :func:`run` and :func:`iterate`, which stop every worker."""


@dataclass(frozen=True)
class ScenarioResult:
    """One scenario's outcome: its ``name`` and either its ``outputs`` (by
    identifier name) or its ``error``."""

    name: str
    outputs: Outputs = field(default_factory=dict)
    error: ScenarioError | None = None

    @property
    def ok(self) -> bool:
        """Whether the scenario ran through."""
        return self.error is None

    def unwrap(self) -> Outputs:
        """The outputs; raises the :class:`ScenarioError` of a failed scenario."""
        if self.error is not None:
            raise self.error
        return self.outputs


def run(model_path: str | os.PathLike[str], scenarios: Mapping[str, Scenario], procedure: str | None = None,
        arguments: Mapping[str, Any] | None = None, outputs: Iterable[str] = (), workers: int = 2,
        backend: Backend = "processes", runtime: str | os.PathLike[str] | None = None,
        progress: bool | None = None, timeout: float | None = None) -> dict[str, Outputs]:
    """Run every scenario on the model file ``model_path`` and give their outputs:
    ``{scenario: {output: pyarrow.Table}}``, in the order of ``scenarios``.

    ``procedure`` (a procedure's name) runs in each scenario after its inputs
    are written, with ``arguments`` by name. ``outputs`` names the sets,
    parameters and variables read afterwards. ``workers`` processes run at once
    (at most one per scenario); ``backend`` is ``"processes"`` (spawned
    processes of this machine) or ``"ray"`` (Ray actors). ``runtime`` is the
    runtime folder, as for :func:`veltopy.open`. ``progress`` shows a tqdm
    progress bar: True asks for one (tqdm must be installed), None shows one
    when tqdm is installed and standard error is a terminal. ``timeout`` is the
    time a scenario may take, in seconds (None: no limit); a scenario past it
    fails, and its worker is ended and replaced.

    Before any worker starts, the model is opened in this process to refuse
    an unknown procedure, output or argument (the errors the model objects
    give: :class:`~veltopy.UnknownIdentifierError`, a KeyError, for an unknown
    name; TypeError for an argument that does not bind); a model that does not
    open raises as :func:`veltopy.open` does.

    Raises :class:`ScenariosFailed` when scenarios failed (after every scenario
    has run), :class:`WorkerError` when a worker cannot start."""
    results: dict[str, Outputs] = {}
    failures: dict[str, ScenarioError] = {}
    for result in iterate(model_path, scenarios, procedure, arguments, outputs, workers, backend, runtime, progress,
                          timeout):
        if result.error is None:
            results[result.name] = result.outputs
        else:
            failures[result.name] = result.error
    in_order = {name: results[name] for name in scenarios if name in results}
    if failures:
        raise ScenariosFailed({name: failures[name] for name in scenarios if name in failures}, in_order)
    return in_order


def iterate(model_path: str | os.PathLike[str], scenarios: Mapping[str, Scenario], procedure: str | None = None,
            arguments: Mapping[str, Any] | None = None, outputs: Iterable[str] = (), workers: int = 2,
            backend: Backend = "processes", runtime: str | os.PathLike[str] | None = None,
            progress: bool | None = None, timeout: float | None = None) -> Iterator[ScenarioResult]:
    """The scenarios' results as they finish, one :class:`ScenarioResult` each
    (arguments as for :func:`run`; what they name is checked against the model
    when this is called). The workers start when the first result is asked
    for, and stop when the last has been given or the iterator is closed. A
    failed scenario is a result with an ``error``; a worker that cannot start
    raises :class:`WorkerError`."""
    if not isinstance(model_path, (str, os.PathLike)):
        raise TypeError(f"model_path is the path of a model file, got {type(model_path).__name__}")
    if not isinstance(scenarios, Mapping):
        raise TypeError(f"scenarios is a dictionary from names to scenarios, got {type(scenarios).__name__}")
    for name, scenario in scenarios.items():
        if not isinstance(name, str):
            raise TypeError(f"scenario names are strings, got {type(name).__name__} {name!r}")
        if not isinstance(scenario, Mapping) and not callable(scenario):
            raise TypeError(f"scenario {name!r} is a dictionary from identifier names to data, or a callable "
                            f"taking the model; got {type(scenario).__name__}")
    if procedure is not None and not isinstance(procedure, str):
        raise TypeError(f"procedure is a procedure's name, got {type(procedure).__name__}")
    if arguments is not None and not isinstance(arguments, Mapping):
        raise TypeError(f"arguments is a dictionary from argument names to values, got {type(arguments).__name__}")
    names = [outputs] if isinstance(outputs, str) else list(outputs)
    if not all(isinstance(name, str) for name in names):
        raise TypeError("outputs are identifier names")
    if isinstance(workers, bool) or not isinstance(workers, int) or workers < 1:
        raise ValueError(f"workers is a number of processes, at least 1; got {workers!r}")
    if backend not in ("processes", "ray"):
        raise ValueError(f"backend is 'processes' or 'ray', got {backend!r}")
    if timeout is not None and (isinstance(timeout, bool) or not isinstance(timeout, numbers.Real)
                                or not 0 < float(timeout) < float("inf")):
        raise ValueError(f"timeout is a number of seconds greater than 0, or None; got {timeout!r}")
    if backend == "ray" and importlib.util.find_spec("ray") is None:
        raise ImportError("backend='ray' needs Ray: pip install 'veltopy[ray]'")
    setup = _checked(_Setup(os.path.abspath(os.fspath(model_path)), None if runtime is None else os.fspath(runtime),
                            procedure, dict(arguments or {}), tuple(names)))
    return _schedule(setup, list(scenarios.items()), workers, backend, progress,
                     None if timeout is None else float(timeout))


# --- what every worker is started with ---------------------------------------------

@dataclass(frozen=True)
class _Setup:
    """What every worker is started with."""

    model: str
    runtime: str | None
    procedure: str | None
    arguments: dict[str, Any]
    outputs: tuple[str, ...]


def _check(model: Model, setup: _Setup) -> dict[str, Any]:
    """Refuses outputs and a procedure ``model`` does not have, and arguments
    the procedure does not take (the model objects' errors); gives the
    arguments as the procedure converts them (numbers and texts)."""
    for name in setup.outputs:
        if model[name].kind == "procedure":  # UnknownIdentifierError naming close matches
            raise TypeError(f"output {name!r} is a procedure, which holds no data")
    if setup.procedure is None:
        if setup.arguments:
            raise TypeError(f"arguments ({', '.join(map(repr, setup.arguments))}) are given without a procedure")
        return {}
    procedure = model.procedure(setup.procedure)
    slots = procedure._slots((), setup.arguments)
    return {a.name: value for a, value in zip(procedure.arguments, slots) if a.name is not None and value is not None}


def _checked(setup: _Setup) -> _Setup:
    """``setup`` checked against the model, in this process: on the model
    this process has open when it is the same file, else on the model opened
    here for a moment. When this process holds another model (the runtime
    holds one per process), the workers check it as they start."""
    current = _still_open()
    if current is not None:
        if current.__reduce__()[1] != (setup.model, setup.runtime):
            return setup
        return replace(setup, arguments=_check(current, setup))
    with open_model(setup.model, setup.runtime) as model:
        return replace(setup, arguments=_check(model, setup))


# --- the worker ------------------------------------------------------------------

def _cause(error: BaseException) -> str:
    """The exception's type (its first public class) and text, with its notes."""
    kind = next(cls.__name__ for cls in type(error).__mro__ if not cls.__name__.startswith("_"))
    notes = getattr(error, "__notes__", None) or []
    return " ".join([f"{kind}: {error}", *(f"({note})" for note in notes)])


def _failed(name: str, error: BaseException, context: str = "") -> ScenarioResult:
    details = "".join(traceback.format_exception(error))
    return ScenarioResult(name, error=ScenarioError(name, context + _cause(error), details))


def _plain_value(data: object) -> bool:
    """Whether ``data`` is one value (not a table, dictionary or series)."""
    return isinstance(data, (str, numbers.Number, dt.date)) or getattr(data, "ndim", None) == 0


class _Worker:
    """Runs scenarios on one open model, in a worker process or Ray actor."""

    def __init__(self, setup: _Setup) -> None:
        self._setup = setup
        self._open(check=True)

    def _open(self, check: bool = False) -> None:
        model = open_model(self._setup.model, self._setup.runtime)
        try:
            if check:  # done in the parent already, unless it held another model
                _check(model, self._setup)
            base: Snapshot = model.snapshot()
            roots = [name for name in model if model[name].kind == "set"
                     and model.set(name).subset_of is None and not model.set(name).calendar]
            unnamed = {root: _first_unnamed(model, root, len(model.set(root)) + 1) for root in roots}
        except BaseException:
            model.close()
            raise
        self._model, self._base, self._unnamed = model, base, unnamed

    def run(self, name: str, scenario: Scenario) -> tuple[ScenarioResult, bool]:
        """The scenario's result, and whether the worker is broken and must be
        replaced: after the scenario it brings its model back to the base data,
        and a scenario after which it cannot is the one that fails."""
        try:
            result = ScenarioResult(name, self._apply(scenario))
        except Exception as error:
            result = _failed(name, error)
        try:
            self._model.restore(self._base)  # only identifiers changed since are written again
            # Element names numbered since the base would number a later
            # scenario's new elements differently from a fresh model.
            if any(_first_unnamed(self._model, root, n) != n for root, n in self._unnamed.items()):
                self._model.close()
                self._open()
        except Exception as error:
            broke = f"it left its worker's model unusable (bringing back the base data after it: {_cause(error)})"
            details = "".join(traceback.format_exception(error))
            if result.error is not None:
                broke = f"{result.error.cause}; and {broke}"
                details = f"{result.error.details}\n{details}"
            return ScenarioResult(name, error=ScenarioError(name, broke, details)), True
        return result, False

    def _apply(self, scenario: Scenario) -> Outputs:
        model = self._model
        if callable(scenario):
            scenario(model)
        elif scenario:
            inputs = {}
            for name, data in scenario.items():
                identifier = model[name]
                scalar = identifier.kind != "set" and identifier.dimension == 0
                inputs[name] = {(): data} if scalar and _plain_value(data) else data
            model.assign(inputs)
        if self._setup.procedure is not None:
            model.procedure(self._setup.procedure).run(**self._setup.arguments)
        return {name: model[name].to_arrow() for name in self._setup.outputs}


def _first_unnamed(model: Model, root: str, number: int) -> int:
    """The first element number from ``number`` on that names no element of the
    root set ``root`` (the core refuses a number that names none)."""
    while True:
        try:
            model.api.get_value(root, int_vector([number]))
        except ValueError:
            return number
        number += 1


class _Discard:
    """A file that keeps nothing: pickling into it tells whether an object pickles."""

    def write(self, data: bytes) -> int:
        return len(data)


# --- the process backend ------------------------------------------------------------

def _serve(connection: Connection, setup: _Setup) -> None:
    """A worker process: opens the model, then runs the scenarios it receives
    until its parent closes the connection."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the parent's: it stops the workers
    try:
        try:
            worker = _Worker(setup)
        except Exception as error:
            connection.send(("setup", _cause(error)))
            return
        connection.send(("ready",))
        while True:
            name, payload = connection.recv()
            try:
                scenario = pickle.loads(payload)
            except Exception as error:
                result, broken = _failed(name, error, "the worker could not read the scenario: "), False
            else:
                result, broken = worker.run(name, scenario)
            try:
                message = pickle.dumps(("done", result, broken))
            except Exception as error:
                message = pickle.dumps(("done", _failed(name, error, "its result could not be sent back: "), broken))
            connection.send_bytes(message)
            if broken:
                return
    except (EOFError, BrokenPipeError):
        return  # the parent closed the connection: no more scenarios


# An event from a worker: ("ready",), ("setup", cause), ("done", result, broken)
# or ("died", cause).
type _Event = tuple[Any, ...]


class _Pool(Protocol):
    def check(self, scenario: Scenario) -> None: ...
    def start(self, slot: int) -> None: ...
    def send(self, slot: int, name: str, scenario: Scenario) -> None: ...
    def events(self, timeout: float | None) -> list[tuple[int, _Event]]: ...
    def stop(self, slot: int, at_once: bool = False) -> None: ...
    def close(self) -> None: ...


class _Processes:
    """Workers as spawned processes, each with a pipe to this one."""

    def __init__(self, setup: _Setup) -> None:
        import multiprocessing

        self._setup = setup
        self._context = multiprocessing.get_context("spawn")
        self._workers: dict[int, tuple[SpawnProcess, Connection]] = {}

    def check(self, scenario: Scenario) -> None:
        pickle.Pickler(_Discard()).dump(scenario)

    def start(self, slot: int) -> None:
        here, there = self._context.Pipe()
        process = self._context.Process(target=_serve, args=(there, self._setup), daemon=True,
                                        name=f"veltopy-scenarios-{slot}")
        process.start()
        there.close()  # the worker's end: its end of file tells that the worker ended
        self._workers[slot] = (process, here)

    def send(self, slot: int, name: str, scenario: Scenario) -> None:
        payload = pickle.dumps(scenario)  # here, so that what cannot be pickled fails this scenario alone
        self._workers[slot][1].send((name, payload))

    def events(self, timeout: float | None) -> list[tuple[int, _Event]]:
        from multiprocessing.connection import wait

        slots = {connection: slot for slot, (_, connection) in self._workers.items()}
        found: list[tuple[int, _Event]] = []
        for ready in wait(list(slots), timeout):
            connection = cast("Connection", ready)
            slot = slots[connection]
            try:
                message = connection.recv_bytes()
            except (EOFError, OSError):
                found.append((slot, ("died", self._ended(slot))))
                continue
            try:
                found.append((slot, pickle.loads(message)))
            except Exception as error:
                found.append((slot, ("unreadable", f"its result could not be read here: {_cause(error)}")))
        return found

    def _ended(self, slot: int) -> str:
        process, connection = self._workers.pop(slot)
        connection.close()
        process.join(10)
        code = process.exitcode
        if code is not None and code < 0:
            return f"its worker process was ended by signal {signal.Signals(-code).name}"
        return f"its worker process ended (exit code {code})"

    def stop(self, slot: int, at_once: bool = False) -> None:
        process, connection = self._workers.pop(slot)
        connection.close()
        if at_once:
            process.kill()
            process.join()
        else:
            _end([process])

    def close(self) -> None:
        for _, connection in self._workers.values():
            connection.close()
        _end([process for process, _ in self._workers.values()])
        self._workers.clear()


def _end(processes: list[SpawnProcess]) -> None:
    """Gives workers whose connection was closed a moment to end (an idle one
    ends at once), then ends those still starting or running a scenario."""
    deadline = time.monotonic() + 2
    for process in processes:
        process.join(max(0.0, deadline - time.monotonic()))
    for process in processes:
        if process.is_alive():
            process.terminate()
            process.join(5)
        if process.is_alive():
            process.kill()
            process.join()


# --- the Ray backend ------------------------------------------------------------------

class _RayWorker:
    """A worker as a Ray actor (one process each). A failed start is told by
    ready(), so that it is not taken for a worker that died."""

    def __init__(self, setup: _Setup) -> None:
        self._worker: _Worker | None = None
        self._failure: str | None = None
        try:
            self._worker = _Worker(setup)
        except Exception as error:
            self._failure = _cause(error)

    def ready(self) -> str | None:
        return self._failure

    def run(self, name: str, scenario: Scenario) -> tuple[ScenarioResult, bool]:
        assert self._worker is not None
        return self._worker.run(name, scenario)


class _Ray:
    """Workers as Ray actors, one CPU each; results come back through Ray's
    object store. Ray is started here (and shut down by :meth:`close`) when
    this process is not connected to it already."""

    def __init__(self, setup: _Setup) -> None:
        import ray

        self._started = not ray.is_initialized()
        if self._started:
            ray.init()
        self._ray: Any = ray
        self._setup = setup
        self._actor_class: Any = ray.remote(num_cpus=1, max_restarts=0, max_task_retries=0)(_RayWorker)
        self._workers: dict[int, Any] = {}
        self._waiting: dict[Any, tuple[int, bool]] = {}  # reference -> (slot, whether a scenario's)

    def check(self, scenario: Scenario) -> None:
        cloudpickle: Any = importlib.import_module("ray.cloudpickle")  # what Ray pickles a call's arguments with
        cloudpickle.CloudPickler(_Discard(), protocol=pickle.HIGHEST_PROTOCOL).dump(scenario)

    def start(self, slot: int) -> None:
        actor = self._actor_class.remote(self._setup)
        self._workers[slot] = actor
        self._waiting[actor.ready.remote()] = (slot, False)

    def send(self, slot: int, name: str, scenario: Scenario) -> None:
        self._waiting[self._workers[slot].run.remote(name, scenario)] = (slot, True)

    def events(self, timeout: float | None) -> list[tuple[int, _Event]]:
        done, rest = self._ray.wait(list(self._waiting), num_returns=1, timeout=timeout)
        if done and rest:  # every call that has finished
            done += self._ray.wait(rest, num_returns=len(rest), timeout=0)[0]
        found: list[tuple[int, _Event]] = []
        for reference in done:
            slot, scenario = self._waiting.pop(reference)
            try:
                value = self._ray.get(reference)
            except self._ray.exceptions.RayError as error:  # the actor died, or the call failed in Ray
                self.stop(slot)
                found.append((slot, ("died", f"its worker ended: {error}")))
            else:
                found.append((slot, ("done", *value) if scenario else ("setup", value) if value else ("ready",)))
        return found

    def stop(self, slot: int, at_once: bool = False) -> None:
        actor = self._workers.pop(slot, None)
        if actor is not None:
            self._ray.kill(actor, no_restart=True)
        for reference, (waiting, _) in list(self._waiting.items()):
            if waiting == slot:  # what the ended actor was doing is no event of its replacement
                del self._waiting[reference]

    def close(self) -> None:
        try:
            for slot in list(self._workers):
                self.stop(slot)
            self._waiting.clear()
        finally:
            if self._started:
                self._ray.shutdown()


# --- scheduling -----------------------------------------------------------------------

class _Bar(Protocol):
    def update(self, n: float = 1) -> object: ...
    def close(self) -> None: ...


class _NoBar:
    def update(self, n: float = 1) -> None:
        pass

    def close(self) -> None:
        pass


def _progress_bar(progress: bool | None, total: int) -> _Bar:
    if progress is False:
        return _NoBar()
    try:
        from tqdm.auto import tqdm
    except ImportError:
        if progress:
            warnings.warn("progress=True needs tqdm (pip install 'veltopy[progress]'): running without a progress "
                          "bar", RuntimeWarning, stacklevel=4)
        return _NoBar()
    if progress is None and not (sys.stderr is not None and sys.stderr.isatty()):
        return _NoBar()
    bar: _Bar = tqdm(total=total, unit="scenario", desc="scenarios")
    return bar


def _schedule(setup: _Setup, scenarios: list[tuple[str, Scenario]], workers: int, backend: Backend,
              progress: bool | None, timeout: float | None) -> Iterator[ScenarioResult]:
    if not scenarios:
        return
    pool: _Pool = _Ray(setup) if backend == "ray" else _Processes(setup)
    bar: _Bar = _NoBar()
    running: dict[int, str] = {}  # slot -> the scenario its worker runs
    deadlines: dict[int, float] = {}  # slot -> when its scenario times out
    idle: list[int] = []
    try:
        bar = _progress_bar(progress, len(scenarios))
        # What cannot cross to a worker fails at once, before any worker starts.
        pending: deque[tuple[str, Scenario]] = deque()
        for name, scenario in scenarios:
            try:
                pool.check(scenario)
            except Exception as error:
                bar.update()
                yield _failed(name, error, "it could not be sent to a worker: ")
            else:
                pending.append((name, scenario))
        for slot in range(min(workers, len(pending))):
            pool.start(slot)
        while pending or running:
            while idle and pending:
                slot = idle.pop()
                name, scenario = pending.popleft()
                try:
                    pool.send(slot, name, scenario)
                except Exception as error:
                    idle.append(slot)
                    bar.update()
                    yield _failed(name, error, "it could not be sent to a worker: ")
                    continue
                running[slot] = name
                if timeout is not None:
                    deadlines[slot] = time.monotonic() + timeout
            # A scenario times out when its deadline passed before a look for
            # events that did not find its result (results that came while
            # the caller held the last one are found first).
            looked = time.monotonic()
            wait = None if not deadlines else max(0.0, min(deadlines.values()) - looked)
            for slot, event in pool.events(wait):
                deadlines.pop(slot, None)
                if event[0] == "ready":
                    idle.append(slot)
                elif event[0] == "setup":
                    raise WorkerError(f"a worker could not open the model {setup.model}: {event[1]}")
                elif event[0] == "died" and slot not in running:
                    raise WorkerError(f"a worker ended while opening the model {setup.model}: {event[1]}")
                else:
                    name = running.pop(slot)
                    if event[0] == "done":
                        result, lost = event[1], event[2]
                    else:  # "died", or "unreadable" (the worker goes on)
                        result, lost = ScenarioResult(name, error=ScenarioError(name, event[1])), event[0] == "died"
                    if not lost:
                        idle.append(slot)
                    else:  # a worker that died or broke is replaced while scenarios wait
                        if event[0] != "died":
                            pool.stop(slot)
                        if pending:
                            pool.start(slot)
                    bar.update()
                    yield result
            for slot in [slot for slot, deadline in deadlines.items() if deadline <= looked]:
                del deadlines[slot]
                name = running.pop(slot)
                pool.stop(slot, at_once=True)
                if pending:
                    pool.start(slot)
                bar.update()
                yield ScenarioResult(name, error=ScenarioError(
                    name, f"it timed out after {timeout:g} s (its worker was ended)"))
    finally:
        pool.close()
        bar.close()
