// The vocabulary of the Arrow table layer and its table interface.
//
// arrow4cxx lets the transfer code treat an Arrow table as a grid of rows and
// typed columns without touching Arrow arrays, builders or statuses. Every
// column is classified twice: by the kind of value it carries on the Velto side
// (`veltoType`, -1 to 5) and by its Arrow storage (`arrowType`, 1 to 6 and 101
// to 140; for an Arrow type the layer cannot read it holds that type's raw
// arrow::Type id instead).
//
// Column operations report 1 (RetVal::OKAY) or 0 and keep a last-error text per
// column; only IArrowTable::FinishTable throws (arrow4cxx::Exception).
#pragma once

#include <ctime>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow4cxx/Exception.h"

namespace arrow4cxx {

// Type codes. As veltoType: WRONG (cannot be transferred), NONE, DOUBLE, INT,
// BOOL, STRING, CALENDAR. As arrowType: the concrete Arrow storage.
inline constexpr int ARROW4CXX_WRONG_TYPE = -1;
inline constexpr int ARROW4CXX_NONE_TYPE = 0;
inline constexpr int ARROW4CXX_DOUBLE_TYPE = 1;        // float64
inline constexpr int ARROW4CXX_INT_TYPE = 2;           // int32
inline constexpr int ARROW4CXX_BOOL_TYPE = 3;          // boolean
inline constexpr int ARROW4CXX_STRING_TYPE = 4;        // utf8, 32-bit offsets
inline constexpr int ARROW4CXX_CALENDAR_TYPE = 5;      // timestamp, any unit
inline constexpr int ARROW4CXX_LARGE_STRING_TYPE = 6;  // utf8, 64-bit offsets
inline constexpr int ARROW4CXX_INT8_TYPE = 101;
inline constexpr int ARROW4CXX_INT16_TYPE = 102;
inline constexpr int ARROW4CXX_INT64_TYPE = 103;
inline constexpr int ARROW4CXX_UINT8_TYPE = 104;
inline constexpr int ARROW4CXX_UINT16_TYPE = 105;
inline constexpr int ARROW4CXX_UINT32_TYPE = 106;
inline constexpr int ARROW4CXX_UINT64_TYPE = 107;
inline constexpr int ARROW4CXX_FLOAT32_TYPE = 110;
inline constexpr int ARROW4CXX_CALENDARDATE32_TYPE = 124;  // days
inline constexpr int ARROW4CXX_CALENDARDATE64_TYPE = 125;  // milliseconds
inline constexpr int ARROW4CXX_DECIMAL_TYPE = 130;         // reserved; no column carries it
inline constexpr int ARROW4CXX_DECIMAL128_TYPE = 131;
inline constexpr int ARROW4CXX_NULL_TYPE = 140;

// Timestamp units per second, indexed by arrow::TimeUnit::type
// (SECOND, MILLI, MICRO, NANO).
inline constexpr int timestamp_mulfactors[4] = {1, 1000, 1000000, 1000000000};

// Result of every column read, append and finish.
struct RetVal {
  enum : int { NOT_OKAY = 0, OKAY = 1 };
};

enum class ArrowInOutFormat { Parquet = 0, CSV = 1, None = 2 };

// A tagged value: the default a new column fills its gaps with. A negative
// `size` means "no value" (the column gets no default); otherwise a value is
// present and, for text, `size` is the byte length of `s` (which need not be
// NUL-terminated). Each constructor sets `type` to the code of its value kind;
// the layer itself never reads `type`.
struct ArrowValue {
  int64_t size = -1;
  int type = ARROW4CXX_NONE_TYPE;
  union {
    const char* s;
    double d;
    int64_t i;
    tm* c;  // broken-down time: full year in tm_year, month 1..12 in tm_mon
  };

  ArrowValue() : i(0) {}
  ArrowValue(double value, int sz) : size(sz), type(ARROW4CXX_DOUBLE_TYPE), d(value) {}
  ArrowValue(int64_t value, int sz) : size(sz), type(ARROW4CXX_INT_TYPE), i(value) {}
  // So that `ArrowValue(0, -1)` (the usual "no default") is not ambiguous
  // between the numeric and pointer constructors.
  ArrowValue(int value, int sz) : ArrowValue(static_cast<int64_t>(value), sz) {}
  ArrowValue(const char* text, int sz) : size(sz), type(ARROW4CXX_STRING_TYPE), s(text) {}
  ArrowValue(const char* text, size_t sz)
      : size(static_cast<int64_t>(sz)), type(ARROW4CXX_STRING_TYPE), s(text) {}
  ArrowValue(tm* time, int sz) : size(sz), type(ARROW4CXX_CALENDAR_TYPE), c(time) {}
};

// A catalogue entry of an existing column, or the request for a new one.
struct ColumnInfo {
  int colno = 0;
  int veltoType = ARROW4CXX_NONE_TYPE;
  int arrowType = ARROW4CXX_NONE_TYPE;
  std::string name;  // UTF-8
};

// Names an instantiation of a column template that the library compiles once
// (used with the lists of reader and writer classes).
#define ARROW4CXX_NAMED_INSTANTIATION(name, ...) \
  using name = __VA_ARGS__;                      \
  extern template class __VA_ARGS__;

class ReadableColumn;
class WritableColumn;
class IArrowReader;  // file formats are declared but not provided
class IArrowWriter;

class IArrowTable {
 public:
  // A new, empty ArrowTable.
  static std::shared_ptr<IArrowTable> create();

  virtual ~IArrowTable() = default;
  virtual std::vector<ColumnInfo> getColumnInfos() = 0;
  virtual int num_rows() = 0;
  virtual void clear() = 0;
  virtual std::shared_ptr<ReadableColumn> getReadableColumn(int col) = 0;
  virtual std::shared_ptr<WritableColumn> getWritableColumn(const ColumnInfo& ci,
                                                            ArrowValue av) = 0;
  virtual void FinishTable(int row) = 0;
  virtual std::shared_ptr<IArrowReader> getReader(ArrowInOutFormat format, char delimiter) = 0;
  virtual std::shared_ptr<IArrowWriter> getWriter(ArrowInOutFormat format, char delimiter) = 0;
};

}  // namespace arrow4cxx
