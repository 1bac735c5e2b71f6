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
import numbers
import os
import threading
import weakref
from collections import OrderedDict
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass
from functools import cached_property
from pathlib import Path
from typing import TYPE_CHECKING, Any, ClassVar, NamedTuple, TypeVar, cast

import pyarrow as pa

from . import _tables
from ._core import VeltoAPI

if TYPE_CHECKING:
    import pandas
    import polars

    from .snapshot import Snapshot

__all__ = ["open", "Model", "Identifier", "Set", "Parameter", "Variable", "Procedure", "Argument"]

# Node types (MeType) and attribute ids of the runtime.
_SET, _SECTION, _INDEX, _PROCEDURE = 1, 2, 4, 100
_PARAMETERS, _ELEMENT_PARAMETER, _VARIABLE = (10, 11, 12), 11, 20
_TEXT, _SUBSET_OF, _INDEX_NAMES, _DEFAULT, _ARGUMENTS, _RANGE = 1, 10, 11, 22, 40, 60
_SUBSET = 2  # identifier type of a subset
_STORAGE = {1: "double", 2: "integer", 3: "binary", 4: "text"}
_ARGUMENT_TYPE = {1: "double", 2: "integer", 4: "string"}
_ARGUMENT_MODE = {0x00: "none", 0x10: "input", 0x20: "output", 0x30: "inout"}
_INT32 = range(-(2 ** 31), 2 ** 31)
_CACHED_IDENTIFIERS = 8

#: The model open in this process, if any (the runtime allows one project).
_open_model: weakref.ref[Model] | None = None

Element = str | dt.datetime
Key = Any


class _UnknownName(KeyError):
    """A KeyError whose text reads as written (KeyError quotes its argument)."""

    def __str__(self) -> str:
        return str(self.args[0])


def _not_found(what: str, name: object, candidates: Iterable[str]) -> _UnknownName:
    close = difflib.get_close_matches(str(name), list(candidates), n=3)
    hint = f"; did you mean {' or '.join(map(repr, close))}?" if close else ""
    return _UnknownName(f"{what} {name!r}{hint}")


def _element_name(name: str) -> str:
    """A name as the runtime stores it: control characters become blanks, then
    blanks and U+FEFF are trimmed."""
    return "".join(" " if ord(c) < 0x20 else c for c in name).strip(" \ufeff")


def _moment(value: object) -> dt.datetime | None:
    """A moment as the runtime keeps it (naive, UTC wall-clock), or None."""
    if hasattr(value, "dtype") and str(getattr(value, "dtype", "")).startswith("datetime64"):
        value = value.astype("datetime64[us]").item()  # type: ignore[attr-defined]  # numpy datetime64
    if isinstance(value, dt.datetime):
        if value.tzinfo is not None:
            value = value.astimezone(dt.timezone.utc).replace(tzinfo=None)
        return value.to_pydatetime() if hasattr(value, "to_pydatetime") else value
    if isinstance(value, dt.date):
        return dt.datetime.combine(value, dt.time())
    return None


def _python(value: object) -> object:
    """Numpy scalars and moments as the Python objects the core takes."""
    moment = _moment(value) if not isinstance(value, (str, numbers.Number)) else None
    if moment is not None:
        return moment
    if hasattr(value, "item") and not isinstance(value, (str, bytes)):
        return value.item()
    return value


@dataclass
class _Elements:
    """A set's elements as the core reads them: one Arrow column of names, or
    for a calendar (or a subset of one) of the slots' starts. What Python
    objects a use needs are made when it first needs them, so that a large
    calendar costs one read, not a Python object per slot."""

    set_name: str
    column: pa.Array
    #: Reads the slot names of a calendar's elements (in the column's order).
    slot_names: Callable[[], list[str]]
    #: The start of the calendar's slot that holds a moment; None outside it.
    slot_of: Callable[[dt.datetime], dt.datetime | None]
    #: Whether the set is the calendar itself: each slot of it is an element.
    every_slot: bool

    @property
    def calendar(self) -> bool:
        return bool(pa.types.is_timestamp(self.column.type))

    def __len__(self) -> int:
        return len(self.column)

    @cached_property
    def names(self) -> list[str]:
        return self.slot_names() if self.calendar else cast(list[str], self.column.to_pylist())

    @cached_property
    def moments(self) -> list[dt.datetime] | None:
        return cast(list[dt.datetime], self.column.to_pylist()) if self.calendar else None

    @cached_property
    def _lookup(self) -> dict[str, Element]:
        return dict(zip(self.names, self.moments)) if self.moments is not None else {n: n for n in self.names}

    @cached_property
    def _moment_set(self) -> frozenset[dt.datetime]:
        return frozenset(self.moments or ())

    @cached_property
    def name_of_moment(self) -> dict[dt.datetime, str]:
        """A calendar's slot names by the slots' starts."""
        return dict(zip(self.moments or (), self.names))

    def key(self, element: object) -> Element | None:
        """The element as the core's dictionaries key it (its name; a datetime for
        calendars), or None when it is not an element of the set. A moment
        inside a slot gives the slot's start, as a write there stores it."""
        if isinstance(element, str):
            return self._lookup.get(_element_name(str(element)))
        if not self.calendar:
            return None
        moment = _moment(element)
        if moment is None:
            return None
        slot = self.slot_of(moment)
        return slot if slot is not None and (self.every_slot or slot in self._moment_set) else None

    def __iter__(self) -> Iterator[Element]:
        return iter(self.moments if self.moments is not None else self.names)


def _still_open() -> Model | None:
    """The model this module opened and has not closed, if it is still alive."""
    model = _open_model() if _open_model is not None else None
    return model if model is not None and not model.closed else None


def open(path: str | os.PathLike[str], runtime: str | os.PathLike[str] | None = None) -> Model:
    """Open the model file at ``path`` and catalogue it.

    ``runtime`` is the folder of the runtime library; by default the runtime
    embedded in veltopy (``velto_runtime.LIB_DIR``). One model can be open per
    process: close it (or use it as a context manager) before opening another.
    """
    return Model(path, runtime)


class Model:
    """An open model: a mapping from identifier names (sets, parameters,
    variables and procedures, in model order) to identifier objects.

    ``name`` is the model's own name as the runtime reports it (for a model file
    without one, the file's stem). Closing the model (:meth:`close`, leaving a
    ``with`` block, or garbage collection) closes the runtime's project; any use
    afterwards raises ``RuntimeError``.
    """

    def __init__(self, path: str | os.PathLike[str], runtime: str | os.PathLike[str] | None = None) -> None:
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
        :class:`Variable` or :class:`Procedure`); KeyError (naming close matches)
        when the model has none. Typed code that wants one kind uses
        :meth:`parameter`, :meth:`set`, :meth:`variable` or :meth:`procedure`."""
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
            what = {_INDEX: "an index", _SECTION: "a section"}.get(info.me_type, "a node")
            if info.me_type == _INDEX and (over := api.get_attribute(info.me_handle, _RANGE)):
                what += f" of {over}"
            raise _UnknownName(f"{name!r} is {what}, not a set, parameter, variable or procedure")
        return cls(self, name, info)

    def _of_kind(self, name: str, kind: type[_Kind]) -> _Kind:
        found = self._identifier(name)
        if not isinstance(found, kind):
            raise TypeError(f"{name!r} is a {type(found).__name__.lower()}, not a {kind.__name__.lower()}")
        return found

    def parameter(self, name: str) -> Parameter:
        """The parameter named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Parameter)

    def variable(self, name: str) -> Variable:
        """The variable named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Variable)

    def set(self, name: str) -> Set:
        """The set named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Set)

    def procedure(self, name: str) -> Procedure:
        """The procedure named ``name``; TypeError when it is another kind."""
        return self._of_kind(name, Procedure)

    def get(self, name: str, default: Identifier | None = None) -> Identifier | None:
        """The identifier named ``name``, or ``default``."""
        try:
            return self._identifier(name)
        except KeyError:
            return default

    def catalogue(self) -> pa.Table:
        """One row per identifier: name, kind (set, parameter, variable,
        procedure), domain (index names), dimension and count (elements of a set,
        stored values of a parameter or variable; null for a procedure)."""
        rows = [self[name] for name in self._names()]
        return pa.table({
            "name": pa.array([i.name for i in rows], pa.string()),
            "kind": pa.array([i.kind for i in rows], pa.string()),
            "domain": pa.array([list(i.domain) for i in rows], pa.list_(pa.string())),
            "dimension": pa.array([i.dimension for i in rows], pa.int32()),
            "count": pa.array([None if isinstance(i, Procedure) else len(i) for i in rows],
                              pa.int64()),
        })

    def __repr__(self) -> str:
        if self.closed:
            return f"<Model {self._name!r} (closed)>"
        return f"<Model {self._name!r} ({self._path.name}): {len(self._names())} identifiers>"

    def _repr_html_(self) -> str:
        if self.closed:
            return f"<p>Model <b>{_html(self._name)}</b> (closed)</p>"
        return f"<p>Model <b>{_html(self._name)}</b> ({_html(self._path.name)})</p>" + \
            _tables.html_table(self.catalogue(), max_rows=200)

    # --- several identifiers at once --------------------------------------------
    def _value_identifiers(self, names: str | Sequence[str]) -> list[_Values]:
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
        domain = identifiers[0].domain
        # The core merges the identifiers' value streams, which arrive in tuple order, into rows.
        table: pa.Table = self.api.get_values_dataframe_arrow_multi([i.name for i in identifiers],
                                                                    categorical=categorical)
        return self._categorical(table, domain) if categorical else table

    def to_pandas(self, names: str | Sequence[str], categorical: bool = False) -> pandas.DataFrame:
        """:meth:`to_arrow` as a pandas DataFrame (index columns kept as columns;
        as categoricals in element order when ``categorical``)."""
        return self.to_arrow(names, categorical).to_pandas()

    def to_polars(self, names: str | Sequence[str]) -> polars.DataFrame:
        """:meth:`to_arrow` as a polars DataFrame."""
        import polars

        return polars.from_arrow(self.to_arrow(names))  # type: ignore[return-value]

    def assign(self, data: Any, *, checking: bool = False) -> None:
        """Replace the values of every identifier with a column in ``data``, at
        once (should the runtime refuse some of it, every identifier keeps its
        values).

        ``data`` is a table (pyarrow, pandas, polars, DuckDB, Arrow stream) whose
        columns are indices of the identifiers' shared domain and identifiers, or
        a named pandas Series, or a dictionary from identifier names to what
        their own ``assign`` takes. A dictionary's inputs are all converted and
        checked first; then its sets take their elements, and its parameters
        and variables are written as one (all keep their previous values when
        the runtime refuses any). ``checking`` refuses element names the sets do
        not have."""
        self._write(data, update=False, checking=checking)

    def update(self, data: Any, *, checking: bool = False) -> None:
        """Merge values into the identifiers with a column in ``data`` (see
        :meth:`assign` for what ``data`` may be); values not in ``data`` stay."""
        self._write(data, update=True, checking=checking)

    def _write(self, data: Any, update: bool, checking: bool) -> None:
        api = self.api
        if isinstance(data, Mapping):
            targets = [(self[name], values) for name, values in data.items()]
            for identifier, _ in targets:
                if not isinstance(identifier, (_Values, Set)):
                    raise TypeError(f"{identifier.name} is a {identifier.kind} and holds no values")
            # Every input is converted first; then the sets change, and then the
            # parameters and variables are written as one (all or nothing).
            elements = [(i, i._names_of(values)) for i, values in targets if isinstance(i, Set)]
            values = [(i.name, i._core_data(v)) for i, v in targets if isinstance(i, _Values)]
            for identifier, names in elements:
                (identifier.add if update else identifier.assign)(names)
            if values:
                api.add_values_several(values, {"update": update, "checking": checking})
            return
        if _tables.is_series(data):
            if data.name is None:
                raise ValueError("name the Series after the identifier it holds")
            identifier = self[str(data.name)]
            table: _tables.ArrowData = _tables.series_table(data, str(data.name), identifier.domain)
        else:
            table = _tables.as_arrow(data)
        for column in _tables.column_names(table):
            if column not in self._types:
                raise _not_found(f"model {self._name!r} has no identifier or index for column", column, self._types)
        api.multi_add_values_dataframe_arrow(table, {"update": update, "checking": checking})

    # --- snapshots ----------------------------------------------------------------
    def snapshot(self, names: str | Iterable[str] | None = None) -> Snapshot:
        """The data of the identifiers ``names`` as a :class:`~veltopy.Snapshot`
        (Arrow tables); by default every set (calendars and subsets too), then
        every parameter and variable. See :mod:`veltopy.snapshot`."""
        from . import snapshot

        return snapshot.take(self, names)

    def restore(self, snapshot: Snapshot) -> None:
        """Put a snapshot's data back: its sets, then its parameters and
        variables, all or nothing (should anything be refused, the model's data
        is as it was). See :mod:`veltopy.snapshot`."""
        from . import snapshot as snapshots

        snapshots.restore(self, snapshot)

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

    def _elements(self, set_name: str) -> _Elements:
        def load() -> _Elements:
            column = self.api.get_values_dataframe_arrow(set_name, []).column(0).combine_chunks()
            root = set_name  # the calendar itself, of which a subset's slots are elements
            while pa.types.is_timestamp(column.type) and (above := self.set(root).subset_of) is not None:
                root = above
            return _Elements(set_name, column, lambda: cast(list[str], self.api.get_set_values(set_name)),
                             lambda moment: cast(dt.datetime | None, self.api.calendar_slot(root, moment)),
                             root == set_name)

        return self._cached("elements", set_name, load)

    def _range(self, index: str) -> str:
        """The set an index runs over."""
        if index not in self._ranges:
            self._ranges[index] = self.api.get_attribute(self.api.get_identifier_info(index).me_handle, _RANGE)
        return self._ranges[index]

    def _elements_of_index(self, index: str) -> _Elements:
        return self._elements(self._range(index))

    def _categorical(self, table: pa.Table, columns: Sequence[str]) -> pa.Table:
        return _tables.encode(table, {c: self._elements_of_index(c).column for c in columns})


_Kind = TypeVar("_Kind", bound="Identifier")


def _kind_class(me_type: int) -> type[Identifier] | None:
    if me_type == _SET:
        return Set
    if me_type in _PARAMETERS:
        return Parameter
    if me_type == _VARIABLE:
        return Variable
    if me_type == _PROCEDURE:
        return Procedure
    return None


def _html(text: str) -> str:
    import html

    return html.escape(text)


class Identifier:
    """An identifier of an open model (the base of :class:`Set`,
    :class:`Parameter`, :class:`Variable` and :class:`Procedure`)."""

    #: "set", "parameter", "variable" or "procedure".
    kind: ClassVar[str] = ""

    def __init__(self, model: Model, name: str, info: Any) -> None:
        self._model = model
        self._name = name
        self._info = info

    @property
    def name(self) -> str:
        """The identifier's name in the model."""
        return self._name

    @property
    def model(self) -> Model:
        """The model the identifier belongs to."""
        return self._model

    @property
    def _api(self) -> VeltoAPI:
        return self._model.api

    def _attribute(self, attribute: int) -> str:
        return self._api.get_attribute(self._info.me_handle, attribute)

    @cached_property
    def text(self) -> str:
        """The identifier's description in the model."""
        return self._attribute(_TEXT)

    @property
    def domain(self) -> tuple[str, ...]:
        """The names of the indices the identifier's values run over."""
        return ()

    @property
    def dimension(self) -> int:
        """The number of indices of the domain (1 for a set: its elements)."""
        return len(self.domain)

    def _summary(self) -> str:
        return ""

    def __repr__(self) -> str:
        head = f"{type(self).__name__} {self._name}"
        if self._model.closed:
            return f"<{head} (model closed)>"
        return f"<{head}{self._summary()}>"

    def _html_body(self) -> str:
        return ""

    def _repr_html_(self) -> str:
        if self._model.closed:
            return f"<p>{_html(repr(self))}</p>"
        return f"<p><b>{_html(type(self).__name__)} {_html(self._name)}</b>{_html(self._summary())}</p>" + \
            self._html_body()


class _Values(Identifier):
    """What parameters and variables share: values by element name, and whole
    identifiers to and from tables and dictionaries."""

    @cached_property
    def domain(self) -> tuple[str, ...]:
        return tuple(self._api.get_domain(self._name))

    @property
    def storage(self) -> str:
        """What the values are: "double", "integer", "binary" or "text", and
        "element" for element parameters (element names; datetimes when the range
        is a calendar)."""
        if self._info.me_type == _ELEMENT_PARAMETER:
            return "element"
        return _STORAGE.get(self._info.storage_type, "double")

    @cached_property
    def default(self) -> float | int | str:
        """The value of every tuple without a stored value ("" for element
        parameters: no element)."""
        storage = self.storage
        if storage == "element":
            return ""
        try:
            text = self._attribute(_DEFAULT)
        except RuntimeError:  # a runtime that does not report defaults
            text = ""
        if storage == "text":
            return text
        number = float(text) if text else 0.0
        return number if storage == "double" else int(number)

    def _check_domain(self) -> None:
        repeated = {ix for ix in self.domain if self.domain.count(ix) > 1}
        if repeated:
            raise ValueError(f"{self._name}({', '.join(self.domain)}) repeats index {sorted(repeated)[0]!r}: "
                             "its values cannot be named by index columns")

    def _values(self) -> dict[Any, Any]:
        self._check_domain()
        return self._model._cached("values", self._name, lambda: self._api.get_values(self._name))

    def _typed(self, value: Any) -> Any:
        return int(value) if self.storage in ("integer", "binary") and isinstance(value, float) else value

    def __len__(self) -> int:
        """The number of stored values (tuples holding other than the default)."""
        return len(self._values())

    def _key(self, key: Key) -> tuple[object, ...]:
        parts = key if isinstance(key, tuple) else (key,)
        if len(parts) != self.dimension:
            raise _UnknownName(f"{self._name} takes {self.dimension} element(s) "
                               f"({', '.join(self.domain) or 'a scalar: use [()]'}), got {key!r}")
        return parts

    def __getitem__(self, key: Key) -> Any:
        """The value at a tuple of element names (one name for one index, ``()``
        for a scalar); the default where nothing is stored. KeyError for a name
        that is not an element of its index's set."""
        parts = self._key(key)
        resolved: list[Element] = []
        for index, element in zip(self.domain, parts):
            elements = self._model._elements_of_index(index)
            found = elements.key(element)
            if found is None:
                raise _not_found(f"{self._name}: index {index} has no element", element,
                                 [str(e) for e in elements.names])
            resolved.append(found)
        values = self._values()
        stored = values.get(tuple(resolved) if len(resolved) != 1 else resolved[0])
        return self.default if stored is None else self._typed(stored)

    def __setitem__(self, key: Key, value: Any) -> None:
        """Merge one value in at a tuple of element names; names a set does not
        have are added to it."""
        parts = self._key(key)
        self._check_domain()
        self._api.add_values(self._name, {self._core_key(parts): _python(value)}, {"update": True})

    def _core_key(self, parts: Sequence[object]) -> Any:
        converted = tuple(_python(p) for p in parts)
        return converted[0] if len(converted) == 1 else converted

    def to_dict(self) -> dict[Any, Any]:
        """Every stored value, keyed by element name (a tuple of names for several
        indices, ``()`` for a scalar; datetimes for calendar elements)."""
        return dict(self._values())

    def to_arrow(self, categorical: bool = False) -> pa.Table:
        """The stored values as a table: the index columns, then the identifier's
        column, in element order. With ``categorical`` the index columns are
        dictionary-encoded over every element of their sets."""
        self._check_domain()
        table = self._api.get_values_dataframe_arrow(self._name, [], categorical=categorical)
        return self._model._categorical(table, self.domain) if categorical else table

    def to_pandas(self, categorical: bool = False) -> pandas.DataFrame:
        """:meth:`to_arrow` as a pandas DataFrame: index columns as columns (as
        categoricals in element order when ``categorical``), a RangeIndex."""
        return self.to_arrow(categorical).to_pandas()

    def to_polars(self) -> polars.DataFrame:
        """:meth:`to_arrow` as a polars DataFrame."""
        import polars

        return polars.from_arrow(self.to_arrow())  # type: ignore[return-value]

    def assign(self, data: Any, *, checking: bool = False) -> None:
        """Replace every value with those in ``data``, at once (a refused write
        keeps the previous values).

        ``data`` is a dictionary (keys as :meth:`to_dict` gives them), a table
        (pyarrow, pandas, polars DataFrame or LazyFrame, DuckDB relation, Arrow
        stream) with a column per index and a value column (named after the
        identifier, or the only other column), or a pandas Series (index levels
        name the index columns; unnamed levels are taken in domain order).
        Element names the sets do not have are added, unless ``checking``."""
        self._write(data, update=False, checking=checking)

    def update(self, data: Any, *, checking: bool = False) -> None:
        """Merge the values in ``data`` (as for :meth:`assign`); other values stay."""
        self._write(data, update=True, checking=checking)

    def _write(self, data: Any, update: bool, checking: bool) -> None:
        options = {"update": update, "checking": checking}
        converted = self._core_data(data)
        if isinstance(converted, dict):
            self._api.add_values(self._name, converted, options)
        else:
            self._api.add_values_dataframe_arrow(self._name, converted, options)

    def _core_data(self, data: Any) -> dict[Any, Any] | _tables.ArrowData:
        """``data`` as the core writes it: a dictionary keyed as the core keys
        it, or a table (or stream) of the index columns and this identifier's."""
        self._check_domain()
        if isinstance(data, Mapping):
            return {self._core_key(k if isinstance(k, tuple) else (k,)): _python(v) for k, v in data.items()}
        if _tables.is_series(data):
            table: _tables.ArrowData = _tables.series_table(data, self._name, self.domain)
        else:
            table = _tables.as_arrow(data)
        return self._select(table)

    def _select(self, table: _tables.ArrowData) -> _tables.ArrowData:
        columns = _tables.column_names(table)
        missing = [ix for ix in self.domain if ix not in columns]
        if missing:
            raise ValueError(f"{self._name} needs a column for index {missing[0]!r}; "
                             f"the table has {', '.join(columns) or 'no columns'} (a pandas frame keyed by "
                             "its row index: set_index the index columns, or pass them as columns)")
        source = self._name
        if source not in columns:
            others = [c for c in columns if c not in self.domain]
            if len(others) != 1:
                raise ValueError(f"the table has no column {self._name!r} and {len(others)} other value columns "
                                 f"({', '.join(others)}): name the one to write after the identifier")
            source = others[0]
        return _tables.project(table, [*self.domain, source], [*self.domain, self._name])

    def clear(self) -> None:
        """Remove every stored value."""
        self._api.identifier_empty(self._info.data_handle)

    def _summary(self) -> str:
        domain = f"({', '.join(self.domain)})" if self.domain else ""
        return f"{domain}: {self.storage}, {len(self)} values"

    def _html_body(self) -> str:
        return _tables.html_table(self.to_arrow())


class Parameter(_Values):
    """A parameter: numeric (storage double, integer or binary), element (values
    are elements of its ``range``) or string (storage text)."""

    kind = "parameter"

    @cached_property
    def range(self) -> str | None:
        """The set an element parameter's values come from; None for others."""
        return self._attribute(_RANGE) if self._info.me_type == _ELEMENT_PARAMETER else None


class Variable(_Values):
    """A variable: real values over its domain, read and written like a parameter's."""

    kind = "variable"


class Set(Identifier):
    """A set (or a calendar, whose elements are the datetimes its time slots
    start at): its elements in order, membership, and changes to them."""

    kind = "set"

    @property
    def dimension(self) -> int:
        return 1

    @cached_property
    def index(self) -> tuple[str, ...]:
        """The names of the indices that run over the set."""
        text = self._attribute(_INDEX_NAMES)
        return tuple(text.split(", ")) if text else ()

    @cached_property
    def subset_of(self) -> str | None:
        """The set this one is a subset of; None for a root set."""
        return self._attribute(_SUBSET_OF) or None if self._info.velto_type == _SUBSET else None

    @property
    def calendar(self) -> bool:
        """Whether the elements are time slots (a calendar or a subset of one)."""
        return self._elements().calendar

    def _elements(self) -> _Elements:
        return self._model._elements(self._name)

    def __iter__(self) -> Iterator[Element]:
        """The elements in order: names, or datetimes for a calendar."""
        return iter(list(self._elements()))

    def __len__(self) -> int:
        return len(self._elements())

    def __contains__(self, element: object) -> bool:
        """Whether ``element`` (a name; for a calendar also a datetime) is in the set."""
        return self._elements().key(element) is not None

    def _names_of(self, elements: Any) -> list[str]:
        names = []
        for element in _tables.element_list(elements):
            if isinstance(element, str):
                names.append(element)
                continue
            moment = _moment(element)
            if moment is None:
                raise TypeError(f"set elements are names, got {type(element).__name__} {element!r}")
            root = self._name
            while (above := self._model[root]).subset_of is not None:
                root = above.subset_of
            slots = self._model._elements(root)
            slot = slots.key(moment)
            if not isinstance(slot, dt.datetime):
                raise ValueError(f"no time slot of {root} holds {moment}")
            names.append(slots.name_of_moment[slot])
        return names

    def add(self, elements: Any) -> None:
        """Add elements (a name or several); those already in the set are left as
        they are, and so are the values over the set."""
        names = list(dict.fromkeys(_element_name(n) for n in self._names_of(elements)))
        if names:  # one call: elements another thread adds meanwhile stay
            self._api.add_set_values(self._name, names, update=True)

    def assign(self, elements: Any) -> None:
        """Make ``elements`` the set's elements: the others are removed, with the
        values stored at them; values over elements that stay are kept."""
        self._api.add_set_values(self._name, self._names_of(elements))

    def clear(self) -> None:
        """Remove every element (and every value stored at one)."""
        self._api.identifier_empty(self._info.data_handle)

    def to_arrow(self, categorical: bool = False) -> pa.Table:
        """The elements as a one-column table named after the set (timestamps for
        a calendar); dictionary-encoded when ``categorical``."""
        elements = self._elements()
        column = pa.DictionaryArray.from_arrays(pa.array(range(len(elements.column)), pa.int32()),
                                                elements.column) if categorical else elements.column
        return pa.table({self._name: column})

    def to_pandas(self, categorical: bool = False) -> pandas.DataFrame:
        """:meth:`to_arrow` as a pandas DataFrame."""
        return self.to_arrow(categorical).to_pandas()

    def to_polars(self) -> polars.DataFrame:
        """:meth:`to_arrow` as a polars DataFrame."""
        import polars

        return polars.from_arrow(self.to_arrow())  # type: ignore[return-value]

    def _summary(self) -> str:
        return f"{' (calendar)' if self.calendar else ''}: {len(self)} elements"

    def _html_body(self) -> str:
        return _tables.html_table(self.to_arrow())


@dataclass(frozen=True)
class Argument:
    """A procedure argument: its name (None when the runtime does not report
    names), type ("double", "integer", "string"), mode ("input", "output",
    "inout", "none") and whether it may be left out."""

    name: str | None
    type: str
    mode: str
    optional: bool

    def __str__(self) -> str:
        extra = "".join(f" {w}" for w in ((self.mode,) if self.mode != "input" else ()) +
                        (("optional",) if self.optional else ()))
        return f"{self.name or '?'}: {self.type}{extra}"


class ProcedureRun(NamedTuple):
    """What a run of a procedure gave: its result, and the value every output
    and inout argument received, by argument name (by position, from 0, when
    the runtime reports no names)."""

    result: int
    outputs: dict[str | int, Any]


class Procedure(Identifier):
    """A procedure of the model: call it with its arguments (by name, or by
    position in declared order) to run it; the call returns its result, and
    :meth:`run` also what its output and inout arguments received.

    Output arguments take no value. An optional argument that is left out is
    not passed at all: the procedure neither records nor changes it. Without
    argument names from the runtime, values are passed in the order given."""

    kind = "procedure"

    @cached_property
    def arguments(self) -> tuple[Argument, ...]:
        """The declared arguments, in order."""
        codes = list(self._info.procedure_args_types)
        try:
            text = self._attribute(_ARGUMENTS)
            names: list[str | None] = [entry.split(": ", 1)[0] for entry in text.split(", ")] if text else []
        except RuntimeError:
            names = []
        if len(names) != len(codes):
            names = [None] * len(codes)
        return tuple(Argument(name, _ARGUMENT_TYPE.get(code & 0x0F, "double"), _ARGUMENT_MODE[code & 0x30],
                              bool(code & 0x80)) for name, code in zip(names, codes))

    def _summary(self) -> str:
        return f"({', '.join(map(str, self.arguments))})"

    def __len__(self) -> int:
        return len(self.arguments)

    def __call__(self, *args: Any, **kwargs: Any) -> int:
        """Run the procedure; returns its result."""
        return self.run(*args, **kwargs).result

    def run(self, *args: Any, **kwargs: Any) -> ProcedureRun:
        """Run the procedure; its result and what its output and inout arguments received."""
        api = self._api
        arguments = self.arguments
        slots: list[Any]
        if any(a.name is None for a in arguments):  # names unknown: values by position only
            if kwargs:
                raise TypeError(f"{self._name}(): the runtime reports no argument names, so values cannot be "
                                f"bound by name ({', '.join(map(repr, kwargs))}): pass them by position")
            in_order = list(args)
            if len(in_order) > len(arguments):
                raise TypeError(f"{self._name}() takes {len(arguments)} argument(s) ({len(in_order)} given)")
            slots = [self._convert(a, v) for a, v in zip(arguments, in_order)]
        else:
            given = self._bind(arguments, args, kwargs)
            missing = [a.name for a in arguments if a.name not in given and a.mode != "output" and not a.optional]
            if missing:
                raise TypeError(f"{self._name}() missing required argument(s): {', '.join(map(repr, missing))}")
            slots = [self._convert(a, given[a.name]) if a.name in given else None for a in arguments]
        result, values = api.run_procedure_arguments(self._name, slots)
        outputs: dict[str | int, Any] = {
            (a.name if a.name is not None else k): v
            for k, (a, v) in enumerate(zip(arguments, values)) if a.mode in ("output", "inout")}
        return ProcedureRun(int(result), outputs)

    def _bind(self, arguments: Sequence[Argument], args: Sequence[Any], kwargs: Mapping[str, Any]) -> dict[str, Any]:
        inputs = [a for a in arguments if a.mode != "output"]
        if len(args) > len(inputs):
            raise TypeError(f"{self._name}() takes {len(inputs)} argument(s) ({len(args)} given)")
        given = {a.name: v for a, v in zip(inputs, args)}
        by_name = {a.name: a for a in arguments}
        for name, value in kwargs.items():
            if name not in by_name:
                close = difflib.get_close_matches(name, [str(a.name) for a in inputs], n=1)
                hint = f"; did you mean {close[0]!r}?" if close else ""
                raise TypeError(f"{self._name}() got an unexpected keyword argument {name!r}{hint}")
            if by_name[name].mode == "output":
                raise TypeError(f"{self._name}(): {name!r} is an output argument and takes no value")
            if name in given:
                raise TypeError(f"{self._name}() got multiple values for argument {name!r}")
            given[name] = value
        return given  # type: ignore[return-value]

    def _convert(self, argument: Argument, value: Any) -> float | int | str:
        wanted = {"double": "a number", "integer": "an integer", "string": "a string"}[argument.type]
        if argument.type == "double" and isinstance(value, numbers.Real):
            return float(value)
        if argument.type == "integer" and isinstance(value, numbers.Integral):
            if int(value) not in _INT32:
                raise OverflowError(f"{self._name}(): argument {argument.name!r} = {int(value)} does not fit "
                                    "32 bits")
            return int(value)
        if argument.type == "string" and isinstance(value, str):
            return str(value)
        raise TypeError(f"{self._name}(): argument {argument.name!r} takes {wanted}, "
                        f"got {type(value).__name__} {value!r}")

