// ArrowTable: the schema catalogue, the choice of reader and writer per
// column, and building a table from finished writers.
#include "arrow4cxx/ArrowTable.h"

#include <climits>
#include <type_traits>

#include <arrow/array/array_base.h>
#include <arrow/type.h>

#include "arrow4cxx/Status.h"

namespace arrow4cxx {

namespace {

// The catalogue entry of one schema field.
ArrowColumnSchema catalogue(int colno, const arrow::Field& field) {
  ArrowColumnSchema entry;
  entry.colno = colno;
  entry.name = field.name();
  const arrow::DataType& type = *field.type();
  auto set = [&entry](int veltoType, int arrowType) {
    entry.veltoType = veltoType;
    entry.arrowType = arrowType;
  };
  // Each Arrow type id maps to a Velto kind and a storage code. A null-type column reads as a
  // double column, and any unlisted type gets WRONG with its raw arrow::Type id as arrowType, so
  // makeReadableColumns has no reader for it.
  switch (type.id()) {
    case arrow::Type::NA: set(ARROW4CXX_DOUBLE_TYPE, ARROW4CXX_NULL_TYPE); break;
    case arrow::Type::BOOL: set(ARROW4CXX_BOOL_TYPE, ARROW4CXX_BOOL_TYPE); break;
    case arrow::Type::UINT8: set(ARROW4CXX_INT_TYPE, ARROW4CXX_UINT8_TYPE); break;
    case arrow::Type::INT8: set(ARROW4CXX_INT_TYPE, ARROW4CXX_INT8_TYPE); break;
    case arrow::Type::UINT16: set(ARROW4CXX_INT_TYPE, ARROW4CXX_UINT16_TYPE); break;
    case arrow::Type::INT16: set(ARROW4CXX_INT_TYPE, ARROW4CXX_INT16_TYPE); break;
    case arrow::Type::UINT32: set(ARROW4CXX_INT_TYPE, ARROW4CXX_UINT32_TYPE); break;
    case arrow::Type::INT32: set(ARROW4CXX_INT_TYPE, ARROW4CXX_INT_TYPE); break;
    case arrow::Type::UINT64: set(ARROW4CXX_INT_TYPE, ARROW4CXX_UINT64_TYPE); break;
    case arrow::Type::INT64: set(ARROW4CXX_INT_TYPE, ARROW4CXX_INT64_TYPE); break;
    case arrow::Type::FLOAT: set(ARROW4CXX_DOUBLE_TYPE, ARROW4CXX_FLOAT32_TYPE); break;
    case arrow::Type::DOUBLE: set(ARROW4CXX_DOUBLE_TYPE, ARROW4CXX_DOUBLE_TYPE); break;
    case arrow::Type::STRING: set(ARROW4CXX_STRING_TYPE, ARROW4CXX_STRING_TYPE); break;
    case arrow::Type::LARGE_STRING: set(ARROW4CXX_STRING_TYPE, ARROW4CXX_LARGE_STRING_TYPE); break;
    case arrow::Type::DATE32: set(ARROW4CXX_CALENDAR_TYPE, ARROW4CXX_CALENDARDATE32_TYPE); break;
    case arrow::Type::DATE64: set(ARROW4CXX_CALENDAR_TYPE, ARROW4CXX_CALENDARDATE64_TYPE); break;
    case arrow::Type::TIMESTAMP:
      set(ARROW4CXX_CALENDAR_TYPE, ARROW4CXX_CALENDAR_TYPE);
      // The unit is kept so that makeReadableColumns can index timestamp_mulfactors with it; for
      // example, MICRO gives 1000000 units per second.
      entry.timeunit = static_cast<const arrow::TimestampType&>(type).unit();
      break;
    case arrow::Type::DECIMAL128:
      // A decimal with a scale of zero or below holds whole numbers and is offered as INT: scale
      // -3 turns an unscaled 5 into 5000. Any positive scale, such as 2 turning 5 into 0.05, is
      // offered as DOUBLE.
      entry.scale = static_cast<const arrow::Decimal128Type&>(type).scale();
      set(entry.scale <= 0 ? ARROW4CXX_INT_TYPE : ARROW4CXX_DOUBLE_TYPE, ARROW4CXX_DECIMAL128_TYPE);
      break;
    default: set(ARROW4CXX_WRONG_TYPE, static_cast<int>(type.id())); break;
  }
  return entry;
}

// A default that names its value through a pointer must have one.
bool defaultUsable(int arrowType, const ArrowValue& av) {
  // This is only consulted when a default is present (size >= 0). Text needs a pointer unless its
  // length is 0, and a calendar default needs its tm pointer; every other kind carries its value
  // inline.
  switch (arrowType) {
    case ARROW4CXX_STRING_TYPE:
    case ARROW4CXX_LARGE_STRING_TYPE: return av.s != nullptr || av.size == 0;
    case ARROW4CXX_CALENDAR_TYPE: return av.c != nullptr;
    default: return true;
  }
}

// The writer for a request's arrowType, plain (`Plain`) or with the default.
template <class Plain, class WithDefault, class... FormArgs>
std::shared_ptr<WritableColumn> writer(const std::string& name, int colno, const ArrowValue& av,
                                       FormArgs... formArgs) {
  // A negative size means no default, so the plain class is used. When a default is given and
  // WithDefault is void (the date writers), nullptr is returned and getWritableColumn registers
  // nothing.
  if (av.size < 0) return std::make_shared<Plain>(name, colno, formArgs...);
  if constexpr (std::is_void_v<WithDefault>) {
    return nullptr;
  } else {
    return std::make_shared<WithDefault>(name, colno, formArgs..., av);
  }
}

}  // namespace

std::shared_ptr<IArrowTable> IArrowTable::create() { return std::make_shared<ArrowTable>(); }

// Clearing drops the writers and the built table together with the catalogue.
ArrowTable::~ArrowTable() { clear(); }

// This replaces only the schema and its catalogue, not the table. Callers that read an existing
// table set both, and the schema must describe that table's columns.
void ArrowTable::setSchema(std::shared_ptr<arrow::Schema> schema) {
  m_arrowschema = std::move(schema);
  parseSchema();
}

// A null schema leaves an empty catalogue. Otherwise each entry's colno equals its field index.
void ArrowTable::parseSchema() {
  m_colschema.clear();
  if (!m_arrowschema) return;
  m_colschema.reserve(m_arrowschema->num_fields());
  for (int colno = 0; colno < m_arrowschema->num_fields(); ++colno)
    m_colschema.push_back(catalogue(colno, *m_arrowschema->field(colno)));
}

// Scale and time unit stay internal; callers see only the two type codes and the name.
std::vector<ColumnInfo> ArrowTable::getColumnInfos() {
  std::vector<ColumnInfo> infos;
  infos.reserve(m_colschema.size());
  for (const ArrowColumnSchema& entry : m_colschema)
    infos.push_back(ColumnInfo{entry.colno, entry.veltoType, entry.arrowType, entry.name});
  return infos;
}

int ArrowTable::num_rows() {
  if (!m_arrowtable) return 0;
  const int64_t rows = m_arrowtable->num_rows();
  // A table of more than INT_MAX rows reports 0, the same as having no table.
  return rows <= INT_MAX ? static_cast<int>(rows) : 0;
}

// m_arrowschema is kept. Because the table is reset, a later FinishTable builds again from any new
// writers.
void ArrowTable::clear() {
  m_arrowtable.reset();
  m_wcols.clear();
  m_colschema.clear();
}

std::shared_ptr<ReadableColumn> ArrowTable::getReadableColumn(int col) {
  // This returns null before a table is set, and for any index outside the catalogue.
  if (!m_arrowtable || col < 0 || col >= static_cast<int>(m_colschema.size())) return nullptr;
  return makeReadableColumns(col);
}

std::shared_ptr<ReadableColumn> ArrowTable::makeReadableColumns(int col) {
  const ArrowColumnSchema& entry = m_colschema.at(col);
  // A table that does not match its catalogue would be read with the wrong
  // array class or unit; a column beyond the table reads as missing.
  if (entry.colno < m_arrowtable->num_columns() &&
      !m_arrowtable->column(entry.colno)
           ->type()
           ->Equals(*m_arrowschema->field(entry.colno)->type()))
    return nullptr;
  const auto& table = m_arrowtable;
  const int colno = entry.colno;
  // A new reader is made on each call. A null-type column gets the base ReadableColumn, whose
  // every getValue fails with a type-mismatch text. Storage codes with no case, including raw
  // Arrow ids, give nullptr.
  switch (entry.arrowType) {
    case ARROW4CXX_DOUBLE_TYPE: return std::make_shared<ReadableColumnDouble>(table, colno);
    case ARROW4CXX_INT_TYPE: return std::make_shared<ReadableColumnInt>(table, colno);
    case ARROW4CXX_BOOL_TYPE: return std::make_shared<ReadableColumnBool>(table, colno);
    case ARROW4CXX_STRING_TYPE: return std::make_shared<ReadableColumnString>(table, colno);
    case ARROW4CXX_CALENDAR_TYPE:
      return std::make_shared<ReadableColumnTimestamp>(table, colno,
                                                       timestamp_mulfactors[entry.timeunit]);
    case ARROW4CXX_LARGE_STRING_TYPE:
      return std::make_shared<ReadableColumnLargeString>(table, colno);
    case ARROW4CXX_INT8_TYPE: return std::make_shared<ReadableColumnInt8>(table, colno);
    case ARROW4CXX_INT16_TYPE: return std::make_shared<ReadableColumnInt16>(table, colno);
    case ARROW4CXX_INT64_TYPE: return std::make_shared<ReadableColumnInt64>(table, colno);
    case ARROW4CXX_UINT8_TYPE: return std::make_shared<ReadableColumnUInt8>(table, colno);
    case ARROW4CXX_UINT16_TYPE: return std::make_shared<ReadableColumnUInt16>(table, colno);
    case ARROW4CXX_UINT32_TYPE: return std::make_shared<ReadableColumnUInt32>(table, colno);
    case ARROW4CXX_UINT64_TYPE: return std::make_shared<ReadableColumnUInt64>(table, colno);
    case ARROW4CXX_FLOAT32_TYPE: return std::make_shared<ReadableColumnFloat>(table, colno);
    case ARROW4CXX_CALENDARDATE32_TYPE: return std::make_shared<ReadableColumnDate32>(table, colno);
    case ARROW4CXX_CALENDARDATE64_TYPE: return std::make_shared<ReadableColumnDate64>(table, colno);
    case ARROW4CXX_DECIMAL128_TYPE:
      return std::make_shared<ReadableColumnDecimal128>(table, colno, entry.scale);
    case ARROW4CXX_NULL_TYPE: return std::make_shared<ReadableColumn>();
    default: return nullptr;
  }
}

std::shared_ptr<WritableColumn> ArrowTable::getWritableColumn(const ColumnInfo& ci, ArrowValue av) {
  // Writers are numbered in the order they are created, starting at 0. The request's own colno is
  // not used.
  const int colno = static_cast<int>(m_wcols.size());
  // An unusable default makes this return nullptr before any writer exists, so the table's column
  // count does not change.
  if (av.size >= 0 && !defaultUsable(ci.arrowType, av)) return nullptr;
  std::shared_ptr<WritableColumn> column;
  switch (ci.arrowType) {
    case ARROW4CXX_DOUBLE_TYPE:
    // Both float widths get the same writer class. The finished field takes its type from that
    // writer's built array, not from the request.
    case ARROW4CXX_FLOAT32_TYPE:
      column = writer<WritableColumnDouble, WritableColumnDoubleWD>(ci.name, colno, av);
      break;
    case ARROW4CXX_INT_TYPE:
    case ARROW4CXX_INT8_TYPE:
    case ARROW4CXX_INT16_TYPE:
    case ARROW4CXX_INT64_TYPE:
    case ARROW4CXX_UINT8_TYPE:
    case ARROW4CXX_UINT16_TYPE:
    case ARROW4CXX_UINT32_TYPE:
    case ARROW4CXX_UINT64_TYPE:
      column = writer<WritableColumnInt, WritableColumnIntWD>(ci.name, colno, av);
      break;
    case ARROW4CXX_BOOL_TYPE:
      column = writer<WritableColumnBool, WritableColumnBoolWD>(ci.name, colno, av);
      break;
    case ARROW4CXX_STRING_TYPE:
    case ARROW4CXX_LARGE_STRING_TYPE:
      column = writer<WritableColumnString, WritableColumnStringWD>(ci.name, colno, av);
      break;
    case ARROW4CXX_CALENDAR_TYPE:
      // New timestamp columns are always written in milliseconds, whatever unit the source had.
      column = writer<WritableColumnTimestamp, WritableColumnTimestampWD>(
          ci.name, colno, av, forms::Timestamp(arrow::TimeUnit::MILLI));
      break;
    case ARROW4CXX_CALENDARDATE32_TYPE:
    case ARROW4CXX_CALENDARDATE64_TYPE:
      // Both date codes get the Date64 writer, which has no form with a default.
      column = writer<WritableColumnDate64, void>(ci.name, colno, av);
      break;
    default: break;
  }
  // Only writers that were actually created are kept for FinishTable, in creation order.
  if (column) m_wcols.push_back(column);
  return column;
}

void ArrowTable::FinishTable(int row) {
  // Once a table exists, further calls do nothing until clear() resets it.
  if (m_arrowtable) return;
  if (row < 0) throw Exception("Cannot finish a table with a negative row count");
  auto refuse = [](const WritableColumn& column, const std::string& reason) {
    return Exception("Cannot finish column " + column.name + ": " + reason);
  };
  // Every column is brought to `row` entries before any builder is consumed,
  // so that a column that cannot be leaves all the data in its writers.
  for (const auto& column : m_wcols)
    if (column->finish(row) != RetVal::OKAY) throw refuse(*column, column->getLastError());

  // Builders are consumed only here, after every finish(row) has succeeded. A failing Finish still
  // throws with the earlier builders already emptied.
  arrow::FieldVector fields;
  arrow::ArrayVector arrays;
  fields.reserve(m_wcols.size());
  arrays.reserve(m_wcols.size());
  for (const auto& column : m_wcols) {
    std::shared_ptr<arrow::Array> array;
    std::string reason;
    if (takeStatus(column->builder().Finish(&array), reason) != RetVal::OKAY)
      throw refuse(*column, reason);
    // Every field is nullable and typed by its finished array. The column name comes from the
    // writer, so duplicate names pass through unchanged.
    fields.push_back(arrow::field(column->name, array->type(), /*nullable=*/true));
    arrays.push_back(std::move(array));
  }
  m_arrowschema = arrow::schema(std::move(fields));
  // The schema is replaced by the written columns. With no writers, the result is a zero-column
  // table of `row` rows.
  m_arrowtable = arrow::Table::Make(m_arrowschema, std::move(arrays), row);
}

// No file format is provided, so both requests always return null.
std::shared_ptr<IArrowReader> ArrowTable::getReader(ArrowInOutFormat, char) { return nullptr; }
std::shared_ptr<IArrowWriter> ArrowTable::getWriter(ArrowInOutFormat, char) { return nullptr; }

}  // namespace arrow4cxx
