// Bringing a caller's table into the form the transfer reads: any object that
// exports the Arrow stream interface becomes an arrow::Table, and every column is
// converted, before anything is written, to a type whose reader serves the
// column's role. Conversions never change a value; a column that cannot be
// converted without loss is refused with a message naming the column, its Arrow
// type and the kind of cell its role needs.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "velto_api_py/value_kinds.h"

// The caller's data as a pyarrow.Table or a pyarrow.RecordBatchReader: those
// as they are; a pandas DataFrame through the package's conversion
// (veltopy._tables.pandas_table: NaN stays a value, an unnamed row index is
// left out); any other object exporting __arrow_c_stream__ (polars frames,
// DuckDB relations) through pyarrow.table(), whole. Anything else raises
// TypeError.
pybind11::object arrow_data(const pybind11::object& data);

// arrow_data's table, unwrapped (a record batch reader is read whole here; a
// write streams it: TableWrite::Stream). Columns that pandas makes of an
// unnamed row index ("__index_level_0__", ...) are dropped; named index levels
// stay, as columns of their names.
std::shared_ptr<arrow::Table> table_from_python(const pybind11::object& data);

// Refuses data whose structure cannot be trusted, before anything reads it: a
// ValueError "<target>: column '<name>' is not valid Arrow data (<why>); nothing
// was written" for the first column whose chunks disagree with the schema or
// the table's length, or whose buffers are too short for what they claim
// (Arrow's cheap validation); and, among the columns read (kinds[i] other than
// None; every column when `kinds` is null), whose offsets or indices point
// outside their buffers: text and binary offsets must ascend inside the data
// buffer, views (under nulls too) lie inside theirs, dictionary indices inside
// the dictionary, and the null count agree with the validity bits. Texts are not checked for UTF-8 here (it would
// double the cost): the names and texts read are converted strictly, refusing invalid UTF-8 where they are met. Called
// once per table or record batch.
void validate_columns(const arrow::Table& table, const std::vector<CellKind>* kinds, const std::string& target);

// `table` with each column converted to a type read directly in kinds[i]:
//   Text     utf8 and large_utf8 as they are; view text, integers (as their
//            decimal text) and dictionaries of either or of text (pandas and
//            polars categoricals) converted to utf8;
//   Element  utf8, large_utf8 and view text as they are, dictionary-encoded
//            text with its indices as they are (a dictionary of integers
//            becomes their decimal texts); integers converted to utf8;
//   Integer  integer types as they are when every value fits 32 bits; booleans
//            converted to int32, reals and decimals rounded to the nearest
//            integer (halves away from zero, as every path rounds) first;
//   Binary   integer types as they are; booleans, and reals and decimals
//            without fraction, converted to int32 (0 and 1 are checked later);
//   Real     float64 and float32 as they are; integers, decimals and booleans
//            converted to float64 when no value changes;
//   Calendar timestamps of any unit or time zone, date32 and date64, and the
//            names of time slots in utf8 and large_utf8 as they are; view text
//            and dictionaries of text converted to utf8, dictionaries of
//            moments (pandas categoricals of datetimes) decoded.
// A column of Arrow type null (all values missing) is kept for every kind.
// Throws TypeError for a column of a type no conversion serves, ValueError for
// one whose values cannot be converted without loss.
std::shared_ptr<arrow::Table> conform_columns(std::shared_ptr<arrow::Table> table, const std::vector<CellKind>& kinds);
