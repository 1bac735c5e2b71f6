"""Tables in and out of the model objects: the data-frame kinds accepted on
writes, column selection, outer joins in element order, categorical index
columns and small HTML renderings."""
from __future__ import annotations

import html
from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Protocol

import numpy
import pyarrow as pa
import pyarrow.compute as pc

class ArrowStreamExportable(Protocol):
    """Any object exporting the Arrow PyCapsule stream interface (pyarrow, pandas
    and polars data frames, DuckDB relations, ...)."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...


if TYPE_CHECKING:
    import polars

    #: What a write takes besides a dictionary (pyarrow and pandas objects export
    #: the Arrow stream; a pandas Series is taken too).
    type TableData = ArrowStreamExportable | polars.DataFrame | polars.LazyFrame | polars.Series
else:
    type TableData = Any
#: A table the core reads: whole, or as a stream of record batches.
type ArrowData = pa.Table | pa.RecordBatchReader


def _module_object(data: object, module: str, *classes: str) -> bool:
    """Whether ``data`` is an instance of one of ``module``'s classes (by the
    class's own module and name), without importing the library, and without
    asking a module that another thread may be importing for its names."""
    return any(cls.__name__ in classes and cls.__module__.partition(".")[0] == module for cls in type(data).__mro__)


def is_series(data: object) -> bool:
    """Whether ``data`` is a pandas Series."""
    return _module_object(data, "pandas", "Series")


def _pandas_frame(frame: Any) -> pa.Table:
    # Named index levels are columns (as set_index leaves them); an unnamed index
    # (a row numbering) is not.
    names = list(frame.index.names)
    named = [n is not None for n in names]
    if any(named) and not all(named):
        raise ValueError(f"some of the data frame's index levels have no name: {names}; "
                         "name every level or reset the index")
    table = pa.Table.from_pandas(frame, preserve_index=all(named))
    # pandas' conversion makes a NaN of a numpy float column a null (a missing
    # cell); NaN is a value: those columns are taken from their numbers as they
    # are. (pandas' nullable Float64 keeps its missing cells apart: NA is null.)
    for position in range(frame.shape[1]):
        column = frame.iloc[:, position]
        if isinstance(column.dtype, numpy.dtype) and column.dtype.kind == "f" and column.isna().any():
            field = table.schema.field(position)
            table = table.set_column(position, field,
                                     pa.array(column.to_numpy(), type=field.type, from_pandas=False))
    return table


def pandas_table(data: object) -> pa.Table | None:
    """A pandas DataFrame as the table the core writes (NaN kept as a value, an
    unnamed row index left out); None for anything else."""
    return _pandas_frame(data) if _module_object(data, "pandas", "DataFrame") else None


def as_arrow(given: TableData, name: str | None = None, domain: Sequence[str] = ()) -> ArrowData:
    """``data`` as an Arrow table or record-batch stream: pyarrow tables, record
    batches and readers, pandas and polars data frames, polars lazy frames
    (collected), DuckDB relations and any object exporting ``__arrow_c_stream__``;
    a pandas Series (its index levels named after ``domain``, its values those
    of the identifier ``name``, by default the Series' name) and a polars
    struct Series (a field per index and one of values)."""
    data: Any = given
    if is_series(data):
        name = name if name is not None else (None if data.name is None else str(data.name))
        if name is None:
            raise ValueError("name the Series after the identifier it holds")
        return series_table(data, name, domain)
    if _module_object(data, "polars", "Series"):
        if data.dtype.__class__.__name__ != "Struct":
            raise TypeError(f"a polars Series of {data.dtype} holds values without their elements: pass a "
                            "DataFrame with a column per index, or a struct Series with a field per index and one "
                            "of values (for example df.to_struct())")
        return data.struct.unnest().to_arrow()
    if isinstance(data, (pa.Table, pa.RecordBatchReader)):
        return data
    if isinstance(data, pa.RecordBatch):
        return pa.Table.from_batches([data])
    if _module_object(data, "pandas", "DataFrame"):
        return _pandas_frame(data)
    if _module_object(data, "polars", "LazyFrame"):
        return data.collect().to_arrow()
    if _module_object(data, "polars", "DataFrame"):
        return data.to_arrow()
    if hasattr(data, "__arrow_c_stream__"):
        return pa.RecordBatchReader.from_stream(data)
    raise TypeError(f"expected a table (pyarrow, pandas, polars, DuckDB or an object exporting the Arrow "
                    f"stream interface), got {type(data).__name__}")


def series_table(series: Any, value_column: str, index_columns: Sequence[str]) -> pa.Table:
    """A pandas Series as a table: its index levels, which must be named after
    the indices (``index_columns``), give the index columns; its values go to
    ``value_column``. An index without names (a RangeIndex, or labels never
    named) does not say which index it stands for, and is refused."""
    names = list(series.index.names)
    if index_columns and any(n is None for n in names):
        raise ValueError(f"the Series for {value_column} has an index without names ({len(names)} level(s)), "
                         f"which is not keyed by element names: name its levels after the indices "
                         f"({', '.join(index_columns)}), for example with "
                         f"series.rename_axis({list(index_columns)!r}), or set_index those columns of a "
                         "DataFrame")
    return _pandas_frame(series.rename(value_column).to_frame())


def column_names(data: ArrowData) -> list[str]:
    """The column names of a table or stream."""
    return list(data.schema.names)


def project(data: ArrowData, columns: Sequence[str], names: Sequence[str]) -> ArrowData:
    """The ``columns`` of ``data``, renamed to ``names``; a stream stays a stream."""
    if isinstance(data, pa.Table):
        return data.select(list(columns)).rename_columns(list(names))
    positions = [data.schema.get_field_index(c) for c in columns]
    schema = pa.schema([data.schema.field(p).with_name(n) for p, n in zip(positions, names)])

    def batches() -> Iterator[pa.RecordBatch]:
        for batch in data:
            yield pa.RecordBatch.from_arrays([batch.column(p) for p in positions], schema=schema)

    return pa.RecordBatchReader.from_batches(schema, batches())


def element_list(data: Any) -> list[Any]:
    """Set elements from a name, an iterable of names, an Arrow array, a Series or
    a one-column table, as Python objects."""
    if isinstance(data, str):
        return [data]
    if isinstance(data, (pa.Array, pa.ChunkedArray)):
        return list(data.to_pylist())
    if _module_object(data, "pandas", "Series", "Index") or _module_object(data, "polars", "Series"):
        return list(data.to_list())
    if isinstance(data, (pa.Table, pa.RecordBatch, pa.RecordBatchReader)) or hasattr(data, "__arrow_c_stream__") \
            or _module_object(data, "polars", "LazyFrame"):
        table = as_arrow(data)
        table = table if isinstance(table, pa.Table) else table.read_all()
        if table.num_columns != 1:
            raise ValueError(f"set elements come in one column; the table has {table.num_columns}: "
                             f"{', '.join(table.column_names)}")
        return list(table.column(0).to_pylist())
    if isinstance(data, Iterable):
        return [item.item() if hasattr(item, "item") and not isinstance(item, str) else item for item in data]
    raise TypeError(f"expected set elements (names or a one-column table), got {type(data).__name__}")


def _positions(column: pa.ChunkedArray | pa.Array, elements: pa.Array) -> pa.Array:
    """Each cell's position in ``elements`` (null where it is none of them). A
    dictionary-encoded column (as the core reads with ``categorical=True``)
    costs a lookup per dictionary entry and a take of its indices."""
    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks()
    if pa.types.is_dictionary(column.type):
        return pc.index_in(column.dictionary, value_set=elements).take(column.indices)
    return pc.index_in(column, value_set=elements)


def encode(table: pa.Table, categories: dict[str, pa.Array]) -> pa.Table:
    """``table`` with each named column dictionary-encoded over its categories
    (all of them, in the order given)."""
    for name, elements in categories.items():
        position = table.schema.get_field_index(name)
        codes = _positions(table.column(name), elements)
        table = table.set_column(position, name, pa.DictionaryArray.from_arrays(codes, elements))
    return table


def html_table(table: pa.Table, max_rows: int = 20) -> str:
    """A small HTML table of the first ``max_rows`` rows, and how many are left out."""
    head = "".join(f"<th>{html.escape(c)}</th>" for c in table.column_names)
    rows = []
    for row in table.slice(0, max_rows).to_pylist():
        cells = (", ".join(map(str, v)) if isinstance(v, list) else ("" if v is None else str(v)) for v in row.values())
        rows.append("<tr>" + "".join(f"<td>{html.escape(c)}</td>" for c in cells) + "</tr>")
    more = f"<p>… {table.num_rows - max_rows} more rows</p>" if table.num_rows > max_rows else ""
    return f"<table><thead><tr>{head}</tr></thead><tbody>{''.join(rows)}</tbody></table>{more}"
