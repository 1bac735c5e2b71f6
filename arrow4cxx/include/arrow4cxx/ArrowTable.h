// ArrowTable: the one implementation of IArrowTable. It catalogues the columns
// of an Arrow table from its schema, hands out one reader per existing column
// and one writer per new column, and builds a new arrow::Table from the
// finished writers.
//
// Reading: setTable(table), setSchema(table->schema()), getColumnInfos(),
// getReadableColumn(i) per column wanted, num_rows(), then read rows 0, 1, 2...
// Writing: getWritableColumn once per column in column order, append by row
// number in increasing order, FinishTable(rowCount), getTable().
//
// Catalogue (schema type -> veltoType, arrowType):
//   null -> 1, 140 (a reader whose every read fails)  bool -> 3, 3
//   int8/16/32/64 -> 2; 101, 102, 2, 103              uint8/16/32/64 -> 2; 104, 105, 106, 107
//   float -> 1, 110      double -> 1, 1                 utf8 -> 4, 4    large_utf8 -> 4, 6
//   date32 -> 5, 124     date64 -> 5, 125               timestamp (any unit, time zone ignored) ->
//   5, 5 decimal128 -> 2 when its scale <= 0, else 1; 131 anything else (binary, decimal256, time,
//   list, dictionary, ...) -> -1 and its raw arrow::Type id; it gets no reader.
//
// Writers, by the request's arrowType (the request's colno is not used: a new
// column's number is its position among the writers):
//   1, 110 -> float64     2, 101..107 -> int32     3 -> boolean     4, 6 -> utf8
//   5 -> timestamp[ms]    124, 125 -> date64 (whole days; no variant with a default)
// A default (ArrowValue with size >= 0) makes the WD variant, filling gaps with
// the default instead of nulls; a text or time default needs its pointer, or no
// writer is made.
//
// Nothing but FinishTable throws; a missing reader or writer is an empty
// pointer, which callers test for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/table.h>
#include <arrow/type.h>

#include "arrow4cxx/ArrowReadColumns.h"
#include "arrow4cxx/ArrowWriteColumns.h"
#include "arrow4cxx/IArrowTable.h"

namespace arrow4cxx {

// One catalogue entry, in schema order.
struct ArrowColumnSchema {
  int colno = 0;
  int veltoType = ARROW4CXX_WRONG_TYPE;
  int arrowType = 0;
  int scale = 0;                                            // decimal128 only
  arrow::TimeUnit::type timeunit = arrow::TimeUnit::MILLI;  // timestamp only
  std::string name;
};

class ArrowTable : public IArrowTable {
 public:
  ArrowTable() = default;
  ~ArrowTable() override;

  // Reading. The schema must be the table's own: the readers take each
  // column's type from the catalogue (a column whose type differs from its
  // catalogue entry gets no reader).
  void setTable(std::shared_ptr<arrow::Table> table) { m_arrowtable = std::move(table); }
  std::shared_ptr<arrow::Table> getTable() const { return m_arrowtable; }
  void setSchema(std::shared_ptr<arrow::Schema> schema);  // also rebuilds the catalogue
  std::shared_ptr<arrow::Schema> getSchema() const { return m_arrowschema; }
  void parseSchema();

  std::vector<ColumnInfo> getColumnInfos() override;
  // The table's row count; 0 when no table is set or it has more than INT_MAX rows.
  int num_rows() override;
  // Drops the table, the writers and the catalogue; the schema pointer stays.
  void clear() override;
  // The reader for catalogue entry `col`; empty when `col` is outside the
  // catalogue, no table is set or the column's type has no reader.
  std::shared_ptr<ReadableColumn> getReadableColumn(int col) override;
  std::shared_ptr<ReadableColumn> makeReadableColumns(int col);
  // A new writer, appended to the table's columns; empty (nothing appended)
  // when no writer fits the request.
  std::shared_ptr<WritableColumn> getWritableColumn(const ColumnInfo& ci, ArrowValue av) override;
  // Finishes every writer to `row` rows and builds the table from them, each
  // field nullable and of the type its writer built (a timestamp writer of
  // another unit than milliseconds declares its own unit). When a table is
  // already set or built, nothing happens: the table and schema stay. Throws
  // arrow4cxx::Exception "Cannot finish column <name>: <reason>" when a column
  // cannot be finished (among the reasons: it holds more than `row` rows); no
  // table is built then, and unless Arrow failed to build an array the
  // writers keep their data. A negative `row` throws as well.
  void FinishTable(int row) override;
  // Files are not supported: always an empty pointer.
  std::shared_ptr<IArrowReader> getReader(ArrowInOutFormat format, char delimiter) override;
  std::shared_ptr<IArrowWriter> getWriter(ArrowInOutFormat format, char delimiter) override;

 private:
  std::shared_ptr<arrow::Table> m_arrowtable;
  std::shared_ptr<arrow::Schema> m_arrowschema;
  std::vector<std::shared_ptr<WritableColumn>> m_wcols;
  std::vector<ArrowColumnSchema> m_colschema;
};

}  // namespace arrow4cxx
