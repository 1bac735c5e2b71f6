"""What every identifier object shares: its name, model and description, and the
conversions of its table (``to_arrow``, which each kind defines) to pandas,
polars and xarray, defined once here."""
from __future__ import annotations

import html
from functools import cached_property
from typing import TYPE_CHECKING, Any, ClassVar

import pyarrow as pa

from . import _tables
from ._core import VeltoAPI

if TYPE_CHECKING:
    import pandas
    import polars
    import xarray

    from .model import Model

# Node types (MeType) and attribute ids of the runtime.
SET, SECTION, INDEX, PROCEDURE = 1, 2, 4, 100
NUMERIC_PARAMETER, ELEMENT_PARAMETER, STRING_PARAMETER, VARIABLE = 10, 11, 12, 20
TEXT, SUBSET_OF, INDEX_NAMES, DEFAULT, ARGUMENTS, RANGE = 1, 10, 11, 22, 40, 60
SUBSET = 2  # identifier type of a subset


def escape(text: str) -> str:
    return html.escape(text)


class TableConvertible:
    """The conversions of a table the object reads with ``to_arrow``."""

    def to_arrow(self, categorical: bool = False) -> pa.Table:
        raise NotImplementedError

    def to_pandas(self, categorical: bool = False) -> pandas.DataFrame:
        """:meth:`to_arrow` as a pandas DataFrame: index columns as columns (as
        categoricals in element order when ``categorical``), a RangeIndex. A
        number column with gaps comes in pandas' Arrow-backed type, whose
        ``<NA>`` stays apart from a stored NaN."""
        return _tables.pandas_frame(self.to_arrow(categorical))

    def to_polars(self) -> polars.DataFrame:
        """:meth:`to_arrow` as a polars DataFrame."""
        import polars

        return polars.from_arrow(self.to_arrow())  # type: ignore[return-value]


class Identifier:
    """An identifier of an open model (the base of :class:`~veltopy.Set`,
    :class:`~veltopy.Parameter`, :class:`~veltopy.Variable` and
    :class:`~veltopy.Procedure`)."""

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
        return self._attribute(TEXT)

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
            return f"<p>{escape(repr(self))}</p>"
        return f"<p><b>{escape(type(self).__name__)} {escape(self._name)}</b>{escape(self._summary())}</p>" + \
            self._html_body()


def xarray_of(table: pa.Table, domain: tuple[str, ...], name: str, dense: bool,
              elements: list[list[Any]]) -> xarray.DataArray:
    """The value column of ``table`` as an xarray DataArray over its index columns:
    one dimension ``name + "_tuple"`` over the stored tuples (a MultiIndex
    coordinate of the indices), or with ``dense`` one dimension per index over
    every element of its set (``elements``), NaN where no value is stored (NaT
    for moments, which stay moments)."""
    import numpy
    import pandas
    import xarray

    values = table.column(name).to_numpy(zero_copy_only=False)
    if not domain:
        return xarray.DataArray(values[0] if len(values) else numpy.nan, name=name)
    columns = [table.column(ix).to_pylist() for ix in domain]
    if dense:
        shape = [len(e) for e in elements]
        positions = [pandas.Index(e).get_indexer(c) for e, c in zip(elements, columns)]
        if values.dtype.kind == "M":  # moments stay moments: NaT in the gaps
            grid = numpy.full(shape, "NaT", dtype=values.dtype)
        else:
            grid = numpy.full(shape, numpy.nan, dtype=object if values.dtype.kind in "OUT" else float)
        grid[tuple(positions)] = values
        return xarray.DataArray(grid, coords={ix: e for ix, e in zip(domain, elements)}, dims=domain, name=name)
    if len(domain) == 1:
        return xarray.DataArray(values, coords={domain[0]: columns[0]}, dims=domain, name=name)
    index = pandas.MultiIndex.from_arrays(columns, names=list(domain))
    coords = xarray.Coordinates.from_pandas_multiindex(index, "tuple")
    return xarray.DataArray(values, coords=coords, dims="tuple", name=name)
