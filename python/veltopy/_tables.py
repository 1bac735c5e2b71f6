"""Tables in and out of the model objects: the data-frame kinds accepted on
writes (xarray's too), the checks a model object's write makes of a table's
columns (the core checks its rows), column selection, categorical index columns, pandas reads
that keep gaps apart from NaN, and small HTML renderings."""
from __future__ import annotations

import html
from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, Literal, Protocol

import numpy
import pyarrow as pa
import pyarrow.compute as pc

#: What a model object's write does with a table's columns it does not use:
#: refuse the table ("raise", the default) or leave them out ("ignore").
type ExtraColumns = Literal["raise", "ignore"]
#: What a model object's write does with two rows for one tuple: refuse the table
#: ("raise", the default) or keep the later row ("last", as the core's calls do).
type Duplicates = Literal["raise", "last"]

class ArrowStreamExportable(Protocol):
    """Any object exporting the Arrow PyCapsule stream interface (pyarrow, pandas
    and polars data frames, DuckDB relations, ...)."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...


if TYPE_CHECKING:
    import pandas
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
    if all(named):
        refuse_repeated_columns([*map(str, names), *map(str, frame.columns)], "the data frame")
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


def is_table(data: object) -> bool:
    """Whether ``data`` is one of the tables :func:`as_arrow` takes (and not a
    mapping or an iterable of pairs)."""
    return isinstance(data, (pa.Table, pa.RecordBatch, pa.RecordBatchReader)) \
        or hasattr(data, "__arrow_c_stream__") or is_series(data) \
        or _module_object(data, "pandas", "DataFrame") \
        or _module_object(data, "polars", "DataFrame", "LazyFrame", "Series") \
        or _module_object(data, "xarray", "DataArray", "Dataset")


def _xarray_table(data: Any, name: str | None) -> pa.Table:
    """An xarray DataArray or Dataset as a table: a column per dimension (the
    levels of a stacked dimension, as ``to_xarray()`` gives them), holding its
    coordinates, and a column of values per array (the DataArray's named
    ``name``, by default its own name). NaN (NaT) marks a cell without a value,
    as in xarray: a dense array's gaps are missing values, not NaN. Arrays held
    by another library (dask, sparse, ...) are made NumPy arrays first."""
    data = data.as_numpy()
    if _module_object(data, "xarray", "DataArray"):
        name = name if name is not None else (None if data.name is None else str(data.name))
        if name is None:
            raise ValueError("name the DataArray after the identifier it holds (array.rename(name))")
        if data.ndim == 0:
            return pa.table({name: pa.array(numpy.atleast_1d(data.to_numpy()), from_pandas=True)})
        frame = data.to_series().rename(name).to_frame()
    else:
        arrays = dict(data.data_vars)
        dims = {key: set(array.dims) for key, array in arrays.items()}
        if len({frozenset(d) for d in dims.values()}) > 1:
            raise ValueError("the Dataset's arrays run over different dimensions (" +
                             "; ".join(f"{key}: {', '.join(map(str, sorted(map(str, d))))}"
                                       for key, d in dims.items()) +
                             "): write one array (ds[name]) or those over one domain (ds[[names]])")
        if not arrays:
            raise ValueError("the Dataset holds no arrays")
        if not next(iter(dims.values())):
            return pa.table({str(key): pa.array(numpy.atleast_1d(array.to_numpy()), from_pandas=True)
                             for key, array in arrays.items()})
        frame = data.to_dataframe()
    # pandas' conversion makes NaN (and NaT) a null: in xarray it marks a gap.
    return pa.Table.from_pandas(frame.reset_index(), preserve_index=False)


def as_arrow(given: TableData, name: str | None = None, domain: Sequence[str] = ()) -> ArrowData:
    """``data`` as an Arrow table or record-batch stream: pyarrow tables, record
    batches and readers, pandas and polars data frames, polars lazy frames
    (collected), DuckDB relations and any object exporting ``__arrow_c_stream__``;
    a pandas Series (its index levels named after ``domain``, its values those
    of the identifier ``name``, by default the Series' name), a polars
    struct Series (a field per index and one of values), and an xarray
    DataArray or Dataset (a column per dimension; NaN marks a gap)."""
    data: Any = given
    if _module_object(data, "xarray", "DataArray", "Dataset"):
        return _xarray_table(data, name)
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


def check_options(extra_columns: object, duplicates: object) -> None:
    """The write options of the model objects, refused when unknown."""
    if extra_columns not in ("raise", "ignore"):
        raise ValueError(f"extra_columns is 'raise' or 'ignore', got {extra_columns!r}")
    if duplicates not in ("raise", "last"):
        raise ValueError(f"duplicates is 'raise' or 'last', got {duplicates!r}")


def refuse_repeated_columns(names: Sequence[str], what: str) -> None:
    """A table that names a column twice says two things about it: refused."""
    seen: set[str] = set()
    for name in names:
        if name in seen:
            raise ValueError(f"{what}: the table has two columns named {name!r}: rename or drop one of them")
        seen.add(name)


def refuse_numbers_as_names(schema: pa.Schema, columns: Sequence[str], what: str) -> None:
    """Index columns hold element names (texts; moments for calendars): a column
    of numbers is refused rather than read as names, which making them texts is
    the caller's choice to make."""
    for column in columns:
        kind = schema.field(column).type
        held = kind.value_type if pa.types.is_dictionary(kind) else kind
        if any(test(held) for test in (pa.types.is_integer, pa.types.is_floating, pa.types.is_boolean,
                                       pa.types.is_decimal)):
            raise TypeError(f"{what}: the index column {column!r} holds numbers ({kind}), and element names are "
                            f"texts: if its numbers are names, make them texts first, for example "
                            f"df[{column!r}].astype(str) (pandas), pl.col({column!r}).cast(pl.String) (polars) or "
                            f"pc.cast(table[{column!r}], pa.string()) (pyarrow)")


# The end of the core's refusal of two rows for one tuple (the option "unique").
_REPEATED_TUPLE = "a write takes one value per tuple: drop one of them"


def hint_duplicates(error: ValueError) -> None:
    """``error`` from a core write with the option ``unique``: its refusal of
    two rows for one tuple also names ``duplicates='last'``, the model
    objects' way of keeping the later row. (Called from an ``except`` clause
    only: after a write that went through no Python function runs, so that a
    Ctrl-C the core put off comes once the model object's call returned.)"""
    if len(error.args) == 1 and isinstance(error.args[0], str) and error.args[0].endswith(_REPEATED_TUPLE):
        error.args = (error.args[0] + ", or pass duplicates='last' to keep the later row's value",)


def pandas_frame(table: pa.Table) -> pandas.DataFrame:
    """``table.to_pandas()``, with each number column that has gaps (nulls) as
    pandas' Arrow-backed type (``double[pyarrow]``, ``int32[pyarrow]``): a gap
    is ``<NA>`` there, apart from a stored NaN, and integers stay integers, so
    that the frame written back changes nothing."""
    import pandas

    frame = table.to_pandas()
    for position, (field, column) in enumerate(zip(table.schema, table.columns)):
        if column.null_count and any(test(field.type) for test in (pa.types.is_integer, pa.types.is_floating,
                                                                   pa.types.is_boolean)):
            frame.isetitem(position, pandas.Series(pandas.arrays.ArrowExtensionArray(column), index=frame.index))
    return frame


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
