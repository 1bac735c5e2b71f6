"""Parameters and variables: mutable mappings from element tuples to values, read
and written one value at a time through the core's item calls, and whole
identifiers to and from tables and dictionaries."""
from __future__ import annotations

import datetime as dt
import difflib
from collections.abc import Iterable, ItemsView, Iterator, Mapping, MutableMapping, ValuesView
from functools import cached_property
from typing import TYPE_CHECKING, Any, cast, overload

import pyarrow as pa
import pyarrow.compute as pc

from . import _tables
from .errors import UNKNOWN_ELEMENT, UnknownElementError
from .identifiers import DEFAULT, ELEMENT_PARAMETER, RANGE, STRING_PARAMETER, Identifier, TableConvertible, \
    xarray_of

if TYPE_CHECKING:
    import pandas
    import xarray

    from .model import Model

__all__ = ["Parameter", "StringParameter", "ElementParameter", "Variable", "Element", "Key", "WriteData"]

Element = str | dt.datetime
#: One element (one index), a tuple of them (several; ``()`` for a scalar).
Key = Element | tuple[Element, ...]
_STORAGE = {1: "double", 2: "integer", 3: "binary", 4: "text"}
_MISSING: Any = object()
#: Sets up to this size are searched for names close to one they lack.
_HINTED_SET_SIZE = 100_000
#: What the core's item calls raise for a key at which no value can be stored:
#: one of another type than its index takes (TypeError), or a text no element
#: can have (ValueError: bytes that are not UTF-8, a lone surrogate).
_NO_SUCH_KEY = (TypeError, ValueError)
_NOTHING: tuple[()] = ()
#: The options of ``assign`` and ``update``.
_WRITE_OPTIONS = ("checking", "extra_columns", "duplicates")

#: What ``assign`` and ``update`` take: a table (pyarrow, pandas, polars, DuckDB,
#: any object exporting ``__arrow_c_stream__``), a polars LazyFrame, a named
#: pandas Series or a polars struct Series, an xarray DataArray or Dataset, or a
#: dictionary keyed as ``to_dict`` (or its ``(key, value)`` pairs).
WriteData = _tables.TableData | Mapping[Any, Any] | Iterable[tuple[Any, Any]]


class _ItemsView[V](ItemsView[Key, V]):
    def __iter__(self) -> Iterator[tuple[Key, V]]:
        return iter(self._mapping.to_dict().items())  # type: ignore[attr-defined]  # one read, not one per key


class _ValuesView[V](ValuesView[V]):
    def __iter__(self) -> Iterator[V]:
        return iter(self._mapping.to_dict().values())  # type: ignore[attr-defined]


class _Values[V](Identifier, TableConvertible, MutableMapping[Key, V]):
    """What parameters and variables share: a mutable mapping over the tuples
    that hold a stored value (keys are element names, tuples of them for several
    indices, ``()`` for a scalar; datetimes for calendar elements), in element
    order.

    ``p[key]`` is the value at any tuple of elements: the identifier's
    :attr:`default` where nothing is stored (as the model sees it), so that
    ``p[k] = p[k] + x`` works everywhere; ``key in p``, ``len(p)``, iteration,
    ``get`` and ``pop`` see the stored values only. A name that is no element of
    its index's set raises :class:`~veltopy.UnknownElementError` (a KeyError).
    ``p["Seattle", :]`` (``:`` at some positions) gives the values with the
    other positions fixed as a dictionary keyed by the free positions.
    Assigning a value merges it in (names its sets lack are added); assigning
    the default, ``del p[key]`` or ``pop`` remove it. A key of another type
    than the indices take (or a text no element can have) is not ``in`` the
    mapping, and ``get`` gives the default for it; ``p == other`` compares the
    stored values with any mapping's, as a ``dict`` does (so, like a ``dict``,
    the object is not hashable)."""

    __hash__ = None  # type: ignore[assignment]  # equal values compare equal, as dictionaries do

    def __init__(self, model: Model, name: str, info: Any) -> None:
        super().__init__(model, name, info)
        # The core's item calls, bound once (a closed model's core refuses them).
        self._get_item = model.api.get_item
        self._set_item = model.api.set_item

    def __eq__(self, other: object) -> bool:
        """Whether ``other`` is a mapping holding the same stored values."""
        if not isinstance(other, Mapping):
            return NotImplemented
        return self is other or self.to_dict() == dict(other.items())

    @cached_property
    def domain(self) -> tuple[str, ...]:
        return tuple(self._api.get_domain(self._name))

    @property
    def storage(self) -> str:
        """What the values are: "double", "integer", "binary" or "text", and
        "element" for element parameters (element names; datetimes when the range
        is a calendar)."""
        if self._info.me_type == ELEMENT_PARAMETER:
            return "element"
        return _STORAGE.get(self._info.storage_type, "double")

    @cached_property
    def default(self) -> V:
        """The value of every tuple without a stored value ("" for element
        parameters: no element)."""
        storage = self.storage
        if storage == "element":
            return ""  # type: ignore[return-value]
        text = self._attribute(DEFAULT)
        if storage == "text":
            return text  # type: ignore[return-value]
        number = float(text) if text else 0.0
        return (number if storage == "double" else int(number))  # type: ignore[return-value]

    # --- single values, through the core ------------------------------------------
    @overload
    def __getitem__(self, key: tuple[slice, Element] | tuple[Element, slice] | tuple[slice, slice]) -> dict[Key, V]:
        ...

    @overload
    def __getitem__(self, key: Key) -> V:
        ...

    def __getitem__(self, key: Any) -> V | dict[Key, V]:
        """The value at ``key`` (the default where none is stored); with ``:`` at
        some positions, the values there as a dictionary."""
        try:
            return self._get_item(self._name, key)  # type: ignore[no-any-return]
        except UnknownElementError as error:
            raise self._with_hint(error, key) from None
        except TypeError:  # the core takes no slices
            if isinstance(key, tuple) and any(isinstance(part, slice) for part in key):
                return self._slice(key)
            raise
        except RuntimeError:
            self._model.api  # raises for a closed model
            raise

    def _with_hint(self, error: UnknownElementError, key: Any) -> UnknownElementError:
        """``error`` with the names closest to the first name its set lacks."""
        parts = key if isinstance(key, tuple) else (key,)
        for index, part in zip(self.domain, parts):
            if not isinstance(part, str):
                continue
            names = self._model._elements(self._model._range(index))
            if len(names) > _HINTED_SET_SIZE or names.key(part) is not None:
                continue
            close = difflib.get_close_matches(part, names.names, n=3)
            if close:
                return UnknownElementError(f"{error}; did you mean {' or '.join(map(repr, close))}?", error.code,
                                           error.message)
        return error

    def __setitem__(self, key: Key, value: V) -> None:
        """Merge one value in at ``key``; names the sets lack are added to them."""
        try:
            self._set_item(self._name, key, value)
        except RuntimeError:
            self._model.api  # raises for a closed model
            raise

    def __delitem__(self, key: Key) -> None:
        """Remove the value stored at ``key``; KeyError when none is."""
        self._api.pop_item(self._name, key)

    def __contains__(self, key: object) -> bool:
        """Whether a value is stored at ``key`` (False for a key of another type
        than the indices take, and for a text no element can have)."""
        try:
            return bool(self._api.has_item(self._name, key))
        except _NO_SUCH_KEY:
            return False

    def __len__(self) -> int:
        """The number of stored values (tuples holding other than the default)."""
        return int(self._api.value_count(self._name))

    def __iter__(self) -> Iterator[Key]:
        """The tuples holding a stored value, in element order."""
        return iter(self.to_dict())

    @overload
    def get(self, key: Key, /) -> V | None:
        ...

    @overload
    def get[D](self, key: Key, /, default: V | D) -> V | D:
        ...

    def get(self, key: Key, /, default: Any = None) -> Any:
        """The value stored at ``key``, or ``default`` where none is (also for
        elements the sets lack)."""
        try:
            return self._api.get_item(self._name, key) if self._api.has_item(self._name, key) else default
        except (KeyError, *_NO_SUCH_KEY):
            return default

    def pop(self, key: Key, /, default: Any = _MISSING) -> Any:
        """Remove the value stored at ``key`` and return it; ``default`` (or
        KeyError) where none is."""
        try:
            return self._api.pop_item(self._name, key)
        except (KeyError, *_NO_SUCH_KEY):
            if default is _MISSING:
                raise
            return default

    def setdefault(self, key: Key, default: Any = None, /) -> Any:
        """The value stored at ``key``; where none is, ``default`` is stored
        there (as ``p[key] = default`` stores it) and returned."""
        if key in self:
            return self[key]
        self[key] = default
        return default

    def items(self) -> ItemsView[Key, V]:
        return _ItemsView(self)

    def values(self) -> ValuesView[V]:
        return _ValuesView(self)

    @property
    def value(self) -> V:
        """A scalar's value (the default where none is stored)."""
        if self.domain:
            raise TypeError(f"{self._name}({', '.join(self.domain)}) is not a scalar: index it by element")
        return self[()]

    @value.setter
    def value(self, value: V) -> None:
        if self.domain:
            raise TypeError(f"{self._name}({', '.join(self.domain)}) is not a scalar: index it by element")
        self[()] = value

    def _slice(self, key: tuple[Any, ...]) -> dict[Key, V]:
        if len(key) != self.dimension:
            raise KeyError(f"{self._name} takes {self.dimension} element(s) ({', '.join(self.domain)}), got {key!r}")
        table = self.to_arrow()
        free = []
        for position, (index, part) in enumerate(zip(self.domain, key)):
            if isinstance(part, slice):
                if part != slice(None):
                    raise TypeError(f"{self._name}: only ':' takes every element of an index, got {part!r}")
                free.append(position)
                continue
            elements = self._model.set(self._model._range(index))
            if part not in elements:
                raise UnknownElementError(f"{self._name}: {part!r} is no element of {elements.name} (index {index})",
                                          UNKNOWN_ELEMENT)
            column = table.column(index)
            table = table.filter(pc.equal(column, pa.scalar(elements._elements().key(part), column.type)))
        keys = [table.column(self.domain[p]).to_pylist() for p in free]
        values = table.column(self._name).to_pylist()
        return dict(zip(keys[0] if len(keys) == 1 else zip(*keys), values))

    # --- whole identifiers ----------------------------------------------------------
    def to_dict(self) -> dict[Key, V]:
        """Every stored value, keyed by element name (a tuple of names for several
        indices, ``()`` for a scalar; datetimes for calendar elements)."""
        if not self.domain:  # a scalar: its one value if one is stored, as len and in see it
            return {(): self._get_item(self._name, ())} if self._api.has_item(self._name, ()) else {}
        table = self.to_arrow()
        values = table.column(self._name).to_pylist()
        keys = [table.column(ix).to_pylist() for ix in self.domain]
        return dict(zip(keys[0] if len(keys) == 1 else zip(*keys), values))

    def to_arrow(self, categorical: bool = False) -> pa.Table:
        """The stored values as a table: the index columns, then the identifier's
        column, in element order. With ``categorical`` the index columns are
        dictionary-encoded over every element of their sets, in set order."""
        return self._api.get_values_dataframe_arrow(self._name, [], categorical=categorical)

    def to_series(self) -> pandas.Series:
        """The stored values as a pandas Series named after the identifier, with
        an index (a MultiIndex for several indices) named after the domain."""
        frame = self.to_pandas()
        if not self.domain:
            return frame[self._name]
        return frame.set_index(list(self.domain))[self._name]

    def to_xarray(self, dense: bool = False) -> xarray.DataArray:
        """The stored values as an xarray DataArray (xarray is an optional
        dependency, ``veltopy[xarray]``). By default one dimension over the stored
        tuples, with a coordinate per index (a MultiIndex for several); with
        ``dense``, one dimension per index over every element of its set, NaN
        where nothing is stored."""
        table = self.to_arrow()
        elements = [list(self._model.set(self._model._range(ix))) for ix in self.domain] if dense else []
        return xarray_of(table, self.domain, self._name, dense, elements)

    def assign(self, data: WriteData, *, checking: bool = False, extra_columns: _tables.ExtraColumns = "raise",
               duplicates: _tables.Duplicates = "raise") -> None:
        """Replace every value with those in ``data``, at once (a refused write
        keeps the previous values).

        ``data`` is a dictionary (keys as :meth:`to_dict` gives them) or its
        ``(key, value)`` pairs, a table (pyarrow, pandas, polars DataFrame or
        LazyFrame, DuckDB relation, Arrow stream) with a column per index and a
        value column (named after the identifier, or the only other column), a
        pandas Series whose index levels are named after the indices, a polars
        struct Series with those fields, or an xarray DataArray (or Dataset)
        whose dimensions are named after the indices (NaN marks a gap there).
        Element names the sets do not have are added, unless ``checking``.

        A table says what it means: index columns hold names (a column of
        numbers is a ``TypeError``), and a column named twice, columns the write
        does not use (unless ``extra_columns="ignore"``) and two rows for one
        tuple (unless ``duplicates="last"``, which keeps the later row's value)
        are refused with a ``ValueError``."""
        self._write(data, False, checking, extra_columns, duplicates)

    def update(self, data: WriteData = _NOTHING, /, *, checking: bool = False,  # type: ignore[override]
               extra_columns: _tables.ExtraColumns = "raise", duplicates: _tables.Duplicates = "raise",
               **values: V) -> None:
        """Merge the values in ``data`` (as for :meth:`assign`); other values
        stay. As for a ``dict``, ``data`` may be a mapping or ``(key, value)``
        pairs, and keywords give values at element names (after ``data``;
        ``checking``, ``extra_columns`` and ``duplicates`` are this call's
        options, so an element of one of those names goes in ``data``)."""
        if values:
            self._keyword_keys(values)
        if data is not _NOTHING or not values:
            self._write(data, True, checking, extra_columns, duplicates)
        if values:
            self._write(values, True, checking, extra_columns, duplicates)

    def _keyword_keys(self, values: dict[str, Any]) -> None:
        """Keywords name elements of a one-index identifier; one that looks like
        a misspelt option is refused rather than written (its element goes in
        ``data``)."""
        if self.dimension != 1:
            raise TypeError(f"{self._name}.update() got keyword argument(s) {', '.join(map(repr, values))}: "
                            f"keywords name elements, and {self._name} has {self.dimension} indices")
        for key in values:
            close = difflib.get_close_matches(key, _WRITE_OPTIONS, n=1)
            if close:
                raise TypeError(f"{self._name}.update() got an unexpected keyword argument {key!r}; did you mean "
                                f"{close[0]!r}? (a value at an element of that name goes in a dictionary)")

    def _write(self, data: WriteData, update: bool, checking: bool, extra_columns: _tables.ExtraColumns,
               duplicates: _tables.Duplicates) -> None:
        options = {"update": update, "checking": checking, "unique": duplicates == "raise"}
        converted = self._core_data(data, extra_columns, duplicates)
        try:
            if isinstance(converted, dict):
                self._api.add_values(self._name, converted, options)
            else:
                self._api.add_values_dataframe_arrow(self._name, converted, options)
        except ValueError as error:
            _tables.hint_duplicates(error)
            raise

    def _core_data(self, data: WriteData, extra_columns: _tables.ExtraColumns = "raise",
                   duplicates: _tables.Duplicates = "raise") -> dict[Any, Any] | _tables.ArrowData:
        """``data`` as the core writes it: a dictionary (its keys and values made
        plain by the core), or a table (or stream) of the index columns and this
        identifier's, checked as :meth:`assign` says."""
        _tables.check_options(extra_columns, duplicates)
        if not _tables.is_table(data):  # (an xarray Dataset is both)
            if isinstance(data, Mapping):
                return dict(data)
            if hasattr(data, "keys"):  # what dict.update takes as a mapping
                return {key: cast(Any, data)[key] for key in cast(Any, data).keys()}
            if isinstance(data, Iterable) and not isinstance(data, (str, bytes)):
                try:
                    return dict(data)  # (key, value) pairs
                except (TypeError, ValueError) as error:
                    raise TypeError(f"{self._name} takes a table, a mapping or (key, value) pairs; got "
                                    f"{type(data).__name__} ({error})") from None
        return self._select(_tables.as_arrow(cast(_tables.TableData, data), self._name, self.domain), extra_columns)

    def _select(self, table: _tables.ArrowData, extra_columns: _tables.ExtraColumns) -> _tables.ArrowData:
        columns = _tables.column_names(table)
        _tables.refuse_repeated_columns(columns, self._name)
        missing = [ix for ix in self.domain if ix not in columns]
        if missing:
            raise ValueError(f"{self._name} needs a column for index {missing[0]!r}; "
                             f"the table has {', '.join(columns) or 'no columns'} (a pandas frame keyed by "
                             "its row index: set_index the index columns, or pass them as columns)")
        others = [c for c in columns if c not in self.domain]
        source = self._name
        if source not in columns:
            if len(others) != 1:
                raise ValueError(f"the table has no column {self._name!r} and {len(others)} other value columns "
                                 f"({', '.join(others)}): name the one to write after the identifier")
            source = others[0]
        unused = [c for c in others if c != source]
        if unused and extra_columns != "ignore":
            raise ValueError(f"{self._name}: the table's column(s) {', '.join(map(repr, unused))} are not written "
                             f"(the write takes {', '.join(map(repr, [*self.domain, source]))}): leave them out, "
                             "or pass extra_columns='ignore'")
        _tables.refuse_numbers_as_names(table.schema, self.domain, self._name)
        return _tables.project(table, [*self.domain, source], [*self.domain, self._name])

    def clear(self) -> None:
        """Remove every stored value."""
        self._api.identifier_empty(self._info.data_handle)

    def _summary(self) -> str:
        domain = f"({', '.join(self.domain)})" if self.domain else ""
        return f"{domain}: {self.storage}, {len(self)} values"

    def _html_body(self) -> str:
        return _tables.html_table(self.to_arrow())


class Parameter[V](_Values[V]):
    """A parameter: numeric (storage double, integer or binary: ``float`` and
    ``int`` values) here; :class:`StringParameter` and :class:`ElementParameter`
    for the other kinds."""

    kind = "parameter"

    @cached_property
    def range(self) -> str | None:
        """The set an element parameter's values come from; None for others."""
        return self._attribute(RANGE) if self._info.me_type == ELEMENT_PARAMETER else None


class StringParameter(Parameter[str]):
    """A string parameter: text values."""


class ElementParameter(Parameter[Element]):
    """An element parameter: its values are elements of its :attr:`range` (names;
    datetimes when the range is a calendar)."""


class Variable(_Values[float]):
    """A variable: real values over its domain, read and written like a parameter's."""

    kind = "variable"


def parameter_class(me_type: int) -> type[Parameter[Any]]:
    kinds: dict[int, type[Parameter[Any]]] = {ELEMENT_PARAMETER: ElementParameter, STRING_PARAMETER: StringParameter}
    return kinds.get(me_type, Parameter)
