"""A model as a Python object.

:func:`open` opens a model file on a runtime and returns a :class:`Model`: a
read-only mapping from identifier names to :class:`Set`, :class:`Parameter`,
:class:`Variable` and :class:`Procedure` objects, which read and write their
values by element name and move whole identifiers to and from pyarrow, pandas,
polars and DuckDB::

    with veltopy.open("transport.json") as model:
        supply = model["Supply"]
        supply["Seattle"] = 400.0
        frame = supply.to_pandas()
        model["RecordPlan"](total=950.0, scenario="base")

Tables have one column per index of the domain, named after the index, holding
element names (datetimes for calendars), and one column per identifier.
``to_pandas`` keeps the index columns as columns (under a default RangeIndex),
so that a frame read can be written back unchanged and joined, grouped or
filtered like any other.

The runtime holds one project per process: a second model can be opened only
after the first is closed (:meth:`Model.close`, the end of its ``with`` block,
or its garbage collection).
"""
from __future__ import annotations

import datetime as dt
import difflib
import gc
import os
import threading
import weakref
from collections import OrderedDict
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any, TypeVar, cast

import pyarrow as pa

from . import _tables
from ._core import VeltoAPI
from ._elements import Element, Elements
from .errors import UNKNOWN_IDENTIFIER, UnknownIdentifierError
from .identifiers import INDEX, PROCEDURE, RANGE, SECTION, SET, VARIABLE, NUMERIC_PARAMETER, ELEMENT_PARAMETER, \
    STRING_PARAMETER, Identifier, escape
from .procedures import Argument, Procedure, ProcedureRun
from .sets import Set
from .values import ElementParameter, Key, Parameter, StringParameter, Variable, WriteData, _Values, parameter_class

if TYPE_CHECKING:
    import pandas
    import polars

    from .snapshot import Snapshot

__all__ = ["open", "Model", "Identifier", "Set", "Parameter", "StringParameter", "ElementParameter", "Variable",
           "Procedure", "Argument", "ProcedureRun", "Element", "Key"]

_CACHED_IDENTIFIERS = 8
#: The node types whose values a table's columns write.
_VALUE_TYPES = (NUMERIC_PARAMETER, ELEMENT_PARAMETER, STRING_PARAMETER, VARIABLE)

#: What :meth:`Model.assign` and :meth:`Model.update` take: a table (as a
#: parameter's ``assign`` takes it, with a column per identifier), or a
#: dictionary from identifier names to what their own ``assign`` takes.
type ModelWriteData = _tables.TableData | Mapping[str, Any]

#: The model open in this process, if any (the runtime allows one project).
_open_model: weakref.ref[Model] | None = None

#: Any identifier object ``model[name]`` gives.
type AnyIdentifier = Set | Parameter[Any] | Variable | Procedure


def _not_found(what: str, name: object, candidates: Iterable[str]) -> UnknownIdentifierError:
    close = difflib.get_close_matches(str(name), list(candidates), n=3)
    hint = f"; did you mean {' or '.join(map(repr, close))}?" if close else ""
    return UnknownIdentifierError(f"{what} {name!r}{hint}", UNKNOWN_IDENTIFIER)


def _still_open() -> Model | None:
    """The model this module opened and has not closed, if it is still alive."""
    model = _open_model() if _open_model is not None else None
    return model if model is not None and not model.closed else None


def open(path: str | os.PathLike[str], runtime: str | os.PathLike[str] | None = None, *,
         busy_timeout: float = 30.0) -> Model:
    """Open the model file at ``path`` and catalogue it.

    ``runtime`` is the folder of the runtime library; by default the runtime
    embedded in veltopy (``velto_runtime.LIB_DIR``). One model can be open per
    process: close it (or use it as a context manager) before opening another.
    ``busy_timeout`` (seconds) is how long a call waits for identifiers a
    transfer of another thread holds before it raises ``RuntimeError``
    (:attr:`Model.busy_timeout`).
    """
    return Model(path, runtime, busy_timeout=busy_timeout)


class Model:
    """An open model: a mapping from identifier names (sets, parameters,
    variables and procedures, in model order) to identifier objects.

    ``name`` is the model's own name as the runtime reports it (for a model file
    without one, the file's stem). Closing the model (:meth:`close`, leaving a
    ``with`` block, or garbage collection) closes the runtime's project; any use
    afterwards raises ``RuntimeError``.
    """

    def __init__(self, path: str | os.PathLike[str], runtime: str | os.PathLike[str] | None = None, *,
                 busy_timeout: float = 30.0) -> None:
        global _open_model
        self._api: VeltoAPI | None = None
        self._path = Path(os.fspath(path))
        # What __reduce__ opens the model again with, in another process.
        self._opened_with = (os.path.abspath(self._path), None if runtime is None else os.fspath(runtime))
        self._name = self._path.stem
        if _still_open() is not None:
            gc.collect()  # an open model may be garbage waiting for the collector
        if runtime is None:
            import velto_runtime

            runtime = velto_runtime.LIB_DIR
        runtime_dir = os.fspath(runtime)
        try:
            api = VeltoAPI(runtime_dir, str(self._path), self, False)
        except RuntimeError as error:
            if (previous := _still_open()) is not None:
                raise RuntimeError(f"the model {previous.name!r} is still open, and the runtime holds one model "
                                   f"per process: close it first ({error})") from error
            raise
        try:
            api.busy_timeout = busy_timeout
            api.walk_model(0)
            self._name = api.get_model_name() or self._name
            # Node names in model order, with their node types.
            self._types: dict[str, int] = dict(api.get_model_nodes())
        except BaseException:
            del api
            gc.collect()
            raise
        self._api = api
        self._ranges: dict[str, str] = {}
        self._cache: OrderedDict[tuple[str, str], tuple[int, Any]] = OrderedDict()
        self._cache_lock = threading.Lock()
        _open_model = weakref.ref(self)

    # --- life cycle -----------------------------------------------------------
    @property
    def name(self) -> str:
        """The model's name."""
        return self._name

    @property
    def path(self) -> Path:
        """The model file."""
        return self._path

    @property
    def closed(self) -> bool:
        """Whether the model has been closed."""
        return self._api is None

    def close(self) -> None:
        """Close the runtime's project now, also when other objects still hold
        the core object (:attr:`api`): every later call through it raises. A
        transfer running in another thread finishes first. A project the runtime
        cannot close raises :class:`~veltopy.VeltoError` (the model is closed
        all the same). A second call does nothing."""
        api = self._api
        if api is None:
            return
        try:
            api.close()
        finally:
            if api.closed:  # also when the runtime could not close the project
                self._api = None
                self._cache.clear()

    @property
    def busy_timeout(self) -> float:
        """Seconds (30 by default) a call waits for identifiers that a transfer
        of another thread holds (a replace being read, anything being written,
        any transfer while a procedure would run) before it raises
        ``RuntimeError`` naming that transfer. A call from a thread that holds
        identifiers itself (inside a stream's source) never waits: it is
        refused at once."""
        return self.api.busy_timeout

    @busy_timeout.setter
    def busy_timeout(self, seconds: float) -> None:
        self.api.busy_timeout = seconds

    def __enter__(self) -> Model:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __reduce__(self) -> tuple[Callable[..., Model], tuple[str, str | None]]:
        """A model pickles as what opens it: its file (as an absolute path) and
        runtime folder, never its data; unpickling opens the model (in another
        process: one model is open per process)."""
        return open, self._opened_with

    @property
    def api(self) -> VeltoAPI:
        """The core object underneath (``veltopy.VeltoAPI``), for calls the model
        objects do not offer."""
        if self._api is None:
            raise RuntimeError("the model is closed")
        return self._api

    # --- the catalogue ----------------------------------------------------------
    def _names(self) -> list[str]:
        self.api
        return [name for name, me_type in self._types.items() if _kind_class(me_type) is not None]

    def __iter__(self) -> Iterator[str]:
        """The names of the model's sets, parameters, variables and procedures, in model order."""
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __contains__(self, name: object) -> bool:
        if not isinstance(name, str):
            return False
        try:
            self[name]
        except KeyError:
            return False
        return True

    def __getitem__(self, name: str) -> Any:
        """The identifier named ``name`` (a :class:`Set`, :class:`Parameter`,
        :class:`Variable` or :class:`Procedure`); :class:`~veltopy.UnknownIdentifierError`
        (a KeyError, naming close matches) when the model has none. Typed code that
        wants one kind uses :meth:`parameter`, :meth:`string_parameter`,
        :meth:`element_parameter`, :meth:`set`, :meth:`variable` or :meth:`procedure`."""
        return self._identifier(name)

    def _identifier(self, name: str) -> Identifier:
        api = self.api
        if not isinstance(name, str):
            raise TypeError(f"identifier names are strings, got {type(name).__name__}")
        if name not in self._types:
            raise _not_found(f"model {self._name!r} has no identifier", name, self._names())
        try:
            info = api.get_identifier_info(name)
        except RuntimeError as error:
            if str(error).startswith("Identifier not found"):
                raise _not_found(f"model {self._name!r} has no identifier", name, self._types) from None
            raise
        cls = _kind_class(info.me_type)
        if cls is None:
            what = {INDEX: "an index", SECTION: "a section"}.get(info.me_type, "a node")
            if info.me_type == INDEX and (over := api.get_attribute(info.me_handle, RANGE)):
                what += f" of {over}"
            raise UnknownIdentifierError(f"{name!r} is {what}, not a set, parameter, variable or procedure",
                                         UNKNOWN_IDENTIFIER)
        return cls(self, name, info)

    def _of_kind(self, name: str, kind: type[_Kind], exact: bool = False) -> _Kind:
        found = self._identifier(name)
        if not isinstance(found, kind) or (exact and type(found) is not kind):
            what = "".join(f" {c.lower()}" if c.isupper() else c for c in type(found).__name__).strip()
            wanted = "".join(f" {c.lower()}" if c.isupper() else c for c in kind.__name__).strip()
            raise TypeError(f"{name!r} is a {what}, not a {'numeric ' if exact else ''}{wanted}")
        return found

    def parameter(self, name: str) -> Parameter[float]:
        """The numeric parameter named ``name`` (its values are ``float``, ``int``
        for integer and binary storage); TypeError when it is another kind (see
        :meth:`string_parameter` and :meth:`element_parameter`)."""
        return self._of_kind(name, Parameter, exact=True)

    def string_parameter(self, name: str) -> StringParameter:
        """The string parameter named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, StringParameter)

    def element_parameter(self, name: str) -> ElementParameter:
        """The element parameter named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, ElementParameter)

    def variable(self, name: str) -> Variable:
        """The variable named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Variable)

    def set(self, name: str) -> Set:
        """The set named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Set)

    def procedure(self, name: str) -> Procedure:
        """The procedure named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Procedure)

    def get(self, name: str, default: Any = None) -> Any:
        """The identifier named ``name``, or ``default``."""
        try:
            return self[name]
        except KeyError:
            return default

    def catalogue(self) -> pa.Table:
        """One row per identifier: name, kind (set, parameter, variable,
        procedure), domain (index names), dimension and count (elements of a set,
        stored values of a parameter or variable; null for a procedure, and for
        an identifier whose values a replace of another thread is rewriting at
        that moment: the catalogue never waits for a write)."""
        rows = [self[name] for name in self._names()]
        # Read at once, never waiting for a write of another thread: null for an
        # identifier a replace in progress is rewriting.
        counted = [i.name for i in rows if not isinstance(i, Procedure)]
        counts = dict(zip(counted, self.api.value_counts(counted)))
        return pa.table({
            "name": pa.array([i.name for i in rows], pa.string()),
            "kind": pa.array([i.kind for i in rows], pa.string()),
            "domain": pa.array([list(i.domain) for i in rows], pa.list_(pa.string())),
            "dimension": pa.array([i.dimension for i in rows], pa.int32()),
            "count": pa.array([counts.get(i.name) for i in rows], pa.int64()),
        })

    def __repr__(self) -> str:
        if self.closed:
            return f"<Model {self._name!r} (closed)>"
        return f"<Model {self._name!r} ({self._path.name}): {len(self._names())} identifiers>"

    def _repr_html_(self) -> str:
        if self.closed:
            return f"<p>Model <b>{escape(self._name)}</b> (closed)</p>"
        return f"<p>Model <b>{escape(self._name)}</b> ({escape(self._path.name)})</p>" + \
            _tables.html_table(self.catalogue(), max_rows=200)

    # --- several identifiers at once --------------------------------------------
    def _value_identifiers(self, names: str | Sequence[str]) -> list[_Values[Any]]:
        identifiers = [self[n] for n in ([names] if isinstance(names, str) else names)]
        if not identifiers:
            raise ValueError("name at least one identifier")
        for i in identifiers:
            if not isinstance(i, _Values):
                raise TypeError(f"{i.name} is a {i.kind}: only parameters and variables are read together")
        domains = {i.domain for i in identifiers}
        if len(domains) > 1:
            raise ValueError("the identifiers have different domains: " +
                             "; ".join(f"{i.name}({', '.join(i.domain)})" for i in identifiers))
        return identifiers

    def to_arrow(self, names: str | Sequence[str], categorical: bool = False) -> pa.Table:
        """Several parameters and variables over one domain as one table: the
        index columns, then one column per identifier. Rows are the tuples where
        any of them has a value, in the element order of the index sets; an
        identifier without a value at a row has a null there."""
        identifiers = self._value_identifiers(names)
        # The core merges the identifiers' value streams, which arrive in tuple order, into rows.
        return self.api.get_values_dataframe_arrow_multi([i.name for i in identifiers], categorical=categorical)

    def to_pandas(self, names: str | Sequence[str], categorical: bool = False) -> pandas.DataFrame:
        """:meth:`to_arrow` as a pandas DataFrame (index columns kept as columns;
        as categoricals in element order when ``categorical``). A value column
        with gaps (rows where its identifier has no value) comes in pandas'
        Arrow-backed type (``double[pyarrow]``, ``int32[pyarrow]``, ...), whose
        ``<NA>`` is a gap and stays apart from a stored NaN: the frame written
        back with :meth:`assign` changes nothing."""
        return _tables.pandas_frame(self.to_arrow(names, categorical))

    def to_polars(self, names: str | Sequence[str]) -> polars.DataFrame:
        """:meth:`to_arrow` as a polars DataFrame."""
        import polars

        return polars.from_arrow(self.to_arrow(names))  # type: ignore[return-value]

    def assign(self, data: ModelWriteData, *, checking: bool = False, extra_columns: _tables.ExtraColumns = "raise",
               duplicates: _tables.Duplicates = "raise") -> None:
        """Replace the values of every identifier with a column in ``data``, at
        once (should the runtime refuse some of it, every identifier keeps its
        values).

        ``data`` is a table (pyarrow, pandas, polars, DuckDB, Arrow stream) whose
        columns are indices of the identifiers' shared domain and identifiers, a
        named pandas Series, a named xarray DataArray or an xarray Dataset (NaN
        marks a gap there), or a dictionary from identifier names to what
        their own ``assign`` takes. A dictionary's inputs are all converted and
        checked first; then its sets take their elements, and its parameters
        and variables are written as one (all keep their previous values when
        the runtime refuses any). ``checking`` refuses element names the sets do
        not have.

        A table's index columns hold names (a column of numbers is a
        ``TypeError``); a column named twice, columns that name nothing the
        write uses (unless ``extra_columns="ignore"``, which leaves them out)
        and two rows for one tuple (unless ``duplicates="last"``, which keeps
        the later row's values) are refused with a ``ValueError`` before
        anything changes."""
        self._write(data, False, checking, extra_columns, duplicates)

    def update(self, data: ModelWriteData, *, checking: bool = False, extra_columns: _tables.ExtraColumns = "raise",
               duplicates: _tables.Duplicates = "raise") -> None:
        """Merge values into the identifiers with a column in ``data`` (see
        :meth:`assign` for what ``data`` may be, and the options); values not in
        ``data`` stay."""
        self._write(data, True, checking, extra_columns, duplicates)

    def _write(self, data: ModelWriteData, update: bool, checking: bool, extra_columns: _tables.ExtraColumns,
               duplicates: _tables.Duplicates, versions: bool = False) -> dict[str, int] | None:
        """Writes ``data``; with ``versions`` (a dictionary of identifiers) the
        data version of each parameter and variable written, read before the
        write lets them go."""
        api = self.api
        _tables.check_options(extra_columns, duplicates)
        options = {"update": update, "checking": checking, "unique": duplicates == "raise"}
        if isinstance(data, Mapping):  # an xarray Dataset too: its arrays by name, each over its own domain
            targets = [(self[str(name)], values) for name, values in data.items()]
            for identifier, _ in targets:
                if not isinstance(identifier, (_Values, Set)):
                    raise TypeError(f"{identifier.name} is a {identifier.kind} and holds no values")
            # Every input is converted first; then the sets change, and then the
            # parameters and variables are written as one (all or nothing).
            elements = [(i, i._names_of(values)) for i, values in targets if isinstance(i, Set)]
            values = [(i.name, i._core_data(v, extra_columns, duplicates)) for i, v in targets
                      if isinstance(i, _Values)]
            for identifier, names in elements:
                (identifier.add if update else identifier.assign)(names)
            if values:
                try:
                    return cast(dict[str, int] | None, api.add_values_several(values, options, versions=versions))
                except ValueError as error:
                    _tables.hint_duplicates(error)
                    raise
            return {} if versions else None
        domain: tuple[str, ...] = ()
        if _tables.is_series(data) and (series_name := cast(Any, data).name) is not None:
            domain = self[str(series_name)].domain
        table = self._checked(_tables.as_arrow(data, None, domain), extra_columns)
        try:
            api.multi_add_values_dataframe_arrow(table, options)
        except ValueError as error:
            _tables.hint_duplicates(error)
            raise
        return None

    def _checked(self, table: _tables.ArrowData, extra_columns: _tables.ExtraColumns) -> _tables.ArrowData:
        """A table of several identifiers, checked as :meth:`assign` says: what
        each column names and the index columns' types (the core refuses two
        rows for one tuple)."""
        columns = _tables.column_names(table)
        _tables.refuse_repeated_columns(columns, f"model {self._name!r}")
        unknown = [c for c in columns if c not in self._types]
        written = [c for c in columns if self._types.get(c) in _VALUE_TYPES]
        domains = {self._identifier(c).domain for c in written}
        domain = next(iter(domains)) if len(domains) == 1 else None
        if domain is not None and (any(self._types.get(c) == SET for c in columns)
                                   or any(ix not in columns for ix in domain)):
            domain = None  # no index column, or a set's column beside others: the core says why not
        unused = unknown if domain is None else [c for c in columns if c not in domain and c not in written]
        if unused and extra_columns == "ignore":
            kept = [c for c in columns if c not in unused]
            table = _tables.project(table, kept, kept)
        elif unknown:
            error = _not_found(f"model {self._name!r} has no identifier or index for column", unknown[0],
                               self._types)
            raise type(error)(f"{error} (extra_columns='ignore' leaves such columns out)", error.code,
                              error.message)
        elif unused:
            raise ValueError(f"the table's column(s) {', '.join(map(repr, unused))} are not written ("
                             f"{', '.join(written)} run over {', '.join(domain or ()) or 'no index'}): leave them "
                             "out, or pass extra_columns='ignore'")
        if domain is None:
            return table
        _tables.refuse_numbers_as_names(table.schema, domain, ", ".join(written))
        return table

    # --- snapshots ----------------------------------------------------------------
    def snapshot(self, names: str | Iterable[str] | None = None) -> Snapshot:
        """The data of the identifiers ``names`` as a :class:`~veltopy.Snapshot`
        (Arrow tables); by default every set (calendars and subsets too), then
        every parameter and variable. See :mod:`veltopy.snapshot`."""
        from . import snapshot

        return snapshot.take(self, names)

    def restore(self, snapshot: Snapshot, *, other_model: bool = False) -> None:
        """Put a snapshot's data back: its sets, then its parameters and
        variables, all or nothing (should anything be refused, what it changed
        is as it was, and nothing else is touched). A snapshot of another model
        is refused (``ValueError``) unless ``other_model=True``. See
        :mod:`veltopy.snapshot`."""
        from . import snapshot as snapshots

        snapshots.restore(self, snapshot, other_model=other_model)

    # --- shared by the identifier objects ---------------------------------------
    def _cached[T](self, kind: str, name: str, load: Callable[[], T]) -> T:
        """What ``load`` reads about identifier ``name``, read again only after its
        data changed (the runtime's data version), for a few identifiers."""
        version = self.api.data_version(name)  # before the load: a change meanwhile reads again
        key = (kind, name)
        with self._cache_lock:  # the cache's own order, shared by threads; no call is made under it
            hit = self._cache.get(key)
            if hit is not None and hit[0] == version:
                self._cache.move_to_end(key)
                return cast(T, hit[1])
        value = load()
        with self._cache_lock:
            self._cache[key] = (version, value)
            while len(self._cache) > _CACHED_IDENTIFIERS:
                self._cache.popitem(last=False)
        return value

    def _elements(self, set_name: str) -> Elements:
        def load() -> Elements:
            column = self.api.get_values_dataframe_arrow(set_name, []).column(0).combine_chunks()
            root = set_name  # the calendar itself, of which a subset's slots are elements
            while pa.types.is_timestamp(column.type) and (above := self.set(root).subset_of) is not None:
                root = above
            return Elements(set_name, column, lambda: cast(list[str], self.api.get_set_values(set_name)),
                             lambda moment: cast(dt.datetime | None, self.api.calendar_slot(root, moment)),
                             root == set_name)

        return self._cached("elements", set_name, load)

    def _range(self, index: str) -> str:
        """The set an index runs over."""
        if index not in self._ranges:
            self._ranges[index] = self.api.get_attribute(self.api.get_identifier_info(index).me_handle, RANGE)
        return self._ranges[index]




_Kind = TypeVar("_Kind", bound=Identifier)


def _kind_class(me_type: int) -> type[Identifier] | None:
    if me_type == SET:
        return Set
    if me_type in (NUMERIC_PARAMETER, ELEMENT_PARAMETER, STRING_PARAMETER):
        return parameter_class(me_type)
    if me_type == VARIABLE:
        return Variable
    if me_type == PROCEDURE:
        return Procedure
    return None
