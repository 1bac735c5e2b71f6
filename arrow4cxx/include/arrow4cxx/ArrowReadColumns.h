// Readable columns: one column of an arrow::Table delivered row by row as a
// 64-bit integer, a double, a truth value, a text (pointer and length) or a
// date/time (whole seconds since 1970-01-01 UTC plus a broken-down time).
//
// Every reader is one of four templates over the column's Arrow type; the
// class names the transfer code uses (ReadableColumnInt, ReadableColumnString,
// ...) are aliases of their instantiations, declared at the end of this file.
//
// Contract of every getValue overload:
//  - the row is the table row (0-based, across all chunks);
//  - 1 (RetVal::OKAY) when the row holds a value that was delivered, 0 when it
//    has none (null, past the end, negative, column missing or without chunks);
//    the text overload returns the byte length instead of 1, so an empty text
//    and a missing one both give 0 (an empty text sets the pointer, never to
//    null; a missing one leaves it as it was);
//  - on 0 the outputs are left unchanged, except that the calendar overload
//    always points `*c` at the reader's broken-down time;
//  - an overload of another value form (asking an integer column for a double)
//    returns 0 and sets the last-error text; a later successful read does not
//    clear it;
//  - no read throws; a read that delivers a value allocates nothing and copies
//    no column data.
//
// Rows are meant to be read in increasing order: the walker then finds each in
// amortised constant time, most with a single comparison. A row before the
// current chunk (a backwards read)
// restarts the walk from the first chunk, so it is still read correctly, only
// more slowly. Empty chunks (common in tables concatenated from batches) are
// stepped over and do not end the column.
//
// A reader shares ownership of the table, so it, and every text pointer it
// hands out, stays valid after the ArrowTable that made it is gone.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <concepts>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <arrow/array/array_binary.h>
#include <arrow/array/array_decimal.h>
#include <arrow/array/array_primitive.h>
#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include "arrow4cxx/IArrowTable.h"

namespace arrow4cxx {

// The base reader; on its own it serves columns of Arrow type null, whose every
// read fails with the type-mismatch text of its overload.
class ReadableColumn {
 public:
  ReadableColumn() = default;
  virtual ~ReadableColumn() = default;

  virtual int getValue(int64_t row, int64_t& i);
  virtual int getValue(int64_t row, bool& b);
  virtual int getValue(int64_t row, double& d);
  virtual int getValue(int64_t row, const char** s);
  virtual int getValue(int64_t row, double& ts, tm** c);
  virtual std::string getLastError() { return m_LastErrorMsg; }

 protected:
  std::string m_LastErrorMsg;
};

// The chunk walker over one column, typed by the column's Arrow array class.
// A column whose type does not match ArrayT, or that is missing or has no
// chunks, reads as missing throughout (it is never cast to the wrong class).
//
// Besides the current chunk the walker keeps a run: table rows known to lie in
// that chunk and to hold values. A row inside the run costs one comparison;
// the first row outside it finds its chunk and validity and starts the next
// run, which reaches to the next null or the end of the chunk.
template <class ArrayT>
class BaseChunk {
  // Arrays of fixed-width numbers, whose values the walker reads directly.
  static constexpr bool kNumbers = requires(const ArrayT& a) {
    { a.raw_values() } -> std::same_as<const typename ArrayT::value_type*>;
  };

 public:
  BaseChunk(std::shared_ptr<arrow::Table> tbl, int cn) : table(std::move(tbl)), colno(cn) {
    if (!table || colno < 0 || colno >= table->num_columns()) return;
    auto column = table->column(colno);
    if (column->type()->id() != ArrayT::TypeClass::type_id || column->num_chunks() == 0) return;
    m_column = std::move(column);
    enter(0, 0);
  }

  // Whether table row `row` lies in the current run (so holds a value).
  bool inRun(int64_t row) const { return static_cast<uint64_t>(row - m_runStart) < m_runLength; }

  // Finds table row `row` and starts a run there; false when the row holds no
  // value. Walks forward over as many chunks as it takes, empty ones included;
  // a row before the current chunk restarts from the first chunk; a row past
  // the last chunk leaves the walker on the last chunk.
  bool startRun(int64_t row) {
    if (!m_column || row < 0) return false;
    if (row < offset) enter(0, 0);
    while (row - offset >= chunksize) {
      if (chunkno + 1 >= m_column->num_chunks()) return false;
      enter(chunkno + 1, offset + chunksize);
    }
    const int64_t local = row - offset;
    if (m_validity && !arrow::bit_util::GetBit(m_validity, local + m_bitOffset)) return false;
    m_runStart = row;
    m_runLength = static_cast<uint64_t>(nextNull(local + 1) - local);
    return true;
  }

  const ArrayT& array() const { return *m_array; }
  // The value at index `local` of the current chunk (numbers and truth values).
  auto value(int64_t local) const {
    if constexpr (kNumbers)
      return static_cast<const typename ArrayT::value_type*>(m_values)[local];
    else
      return m_array->Value(local);
  }

  std::shared_ptr<arrow::Table> table;  // keeps the data alive as long as the reader
  int colno;
  int chunkno = 0;                  // current chunk
  std::shared_ptr<ArrayT> m_array;  // current chunk as its array class; empty when none
  int64_t chunksize = 0;            // its length
  int64_t offset = 0;               // table row of its first value

 private:
  void enter(int chunk, int64_t firstRow) {
    chunkno = chunk;
    offset = firstRow;
    m_array = std::static_pointer_cast<ArrayT>(m_column->chunk(chunk));
    chunksize = m_array->length();
    m_validity = m_array->null_count() > 0 ? m_array->null_bitmap_data() : nullptr;
    m_bitOffset = m_array->offset();
    if constexpr (kNumbers) m_values = m_array->raw_values();
    m_runLength = 0;
  }

  // The first index from `local` on in the current chunk that holds a null,
  // or the chunk's length. Scans the validity bits a byte at a time.
  int64_t nextNull(int64_t local) const {
    if (!m_validity) return chunksize;
    const int64_t stop = chunksize + m_bitOffset;
    for (int64_t bit = local + m_bitOffset; bit < stop; bit = (bit | 7) + 1) {
      const unsigned missing = static_cast<uint8_t>(~m_validity[bit >> 3]) >> (bit & 7);
      if (missing) return std::min<int64_t>(bit + std::countr_zero(missing), stop) - m_bitOffset;
    }
    return chunksize;
  }

  std::shared_ptr<arrow::ChunkedArray> m_column;  // empty when the column cannot be read
  // The current chunk's validity bits (null when it has no nulls) and their
  // offset, its values when they are numbers, and the run: kept here so that a
  // read does not chase pointers through the array.
  const uint8_t* m_validity = nullptr;
  int64_t m_bitOffset = 0;
  const void* m_values = nullptr;
  int64_t m_runStart = 0;
  uint64_t m_runLength = 0;
};

template <class ArrowT>
using ArrayOf = typename arrow::TypeTraits<ArrowT>::ArrayType;

// What every reader shares: a walker over its column. Base is ReadableColumn,
// or ReadableColumnTM for the calendar readers.
template <class ArrayT, class Base = ReadableColumn>
class ChunkedReader : public Base {
 public:
  using Base::getValue;

 protected:
  ChunkedReader(std::shared_ptr<arrow::Table> table, int colno)
      : m_chunk(std::move(table), colno) {}

  // Reads table row `row`: `deliver(local)` is called with the row's index in
  // the current chunk when the row holds a value, and its result returned;
  // otherwise 0. Rows of the walker's run take the short path, which needs
  // no stack frame; the others are found off it.
  template <class Deliver>
  int read(int64_t row, Deliver deliver) {
    if (!m_chunk.inRun(row)) [[unlikely]]
      return readElsewhere(row, deliver);
    return deliver(row - m_chunk.offset);
  }

  BaseChunk<ArrayT> m_chunk;

 private:
  template <class Deliver>
  [[gnu::noinline]] int readElsewhere(int64_t row, Deliver deliver) {
    return m_chunk.startRun(row) ? deliver(row - m_chunk.offset) : RetVal::NOT_OKAY;
  }
};

// Numbers and truth values: the array's value converted to Out, the output
// type of the one overload this reader answers (int64_t, double or bool).
// Narrow signed integers are sign-extended, unsigned ones zero-extended;
// uint64 values above INT64_MAX arrive negative (their 64 bits taken as
// signed): refusing integers outside the target's range is the transfer's job.
template <class ArrowT, class Out>
class ReadableValueColumn final : public ChunkedReader<ArrayOf<ArrowT>> {
 public:
  ReadableValueColumn(std::shared_ptr<arrow::Table> table, int colno)
      : ChunkedReader<ArrayOf<ArrowT>>(std::move(table), colno) {}

  using ReadableColumn::getValue;
  int getValue(int64_t row, Out& out) override {
    return this->read(row, [this, &out](int64_t local) {
      out = static_cast<Out>(this->m_chunk.value(local));
      return RetVal::OKAY;
    });
  }
};

// UTF-8 text: a pointer into the column's data buffer (not NUL-terminated) and
// the byte length as result. A large-string value longer than INT_MAX bytes
// cannot be reported and fails with a last-error text.
template <class ArrowT>
class ReadableTextColumn final : public ChunkedReader<ArrayOf<ArrowT>> {
 public:
  ReadableTextColumn(std::shared_ptr<arrow::Table> table, int colno)
      : ChunkedReader<ArrayOf<ArrowT>>(std::move(table), colno) {}

  using ReadableColumn::getValue;
  int getValue(int64_t row, const char** s) override {
    return this->read(row, [this, s](int64_t local) {
      const std::string_view text = this->m_chunk.array().GetView(local);
      if constexpr (sizeof(typename ArrowT::offset_type) > sizeof(int)) {
        if (text.size() > static_cast<size_t>(INT_MAX)) [[unlikely]] {
          this->m_LastErrorMsg = "Text longer than 2147483647 bytes";
          return static_cast<int>(RetVal::NOT_OKAY);
        }
      }
      *s = text.data() != nullptr ? text.data() : "";  // an empty text is still a text
      return static_cast<int>(text.size());
    });
  }
};

// Decimal128, for integers (scale <= 0) and reals (scale > 0).
//  - getValue(double&): the decimal's value, 10^-scale times the unscaled integer.
//  - getValue(int64_t&): the decimal's value as an integer, with the scale
//    applied: a negative scale multiplies the unscaled integer by 10^-scale, a
//    positive one divides it by 10^scale. A value with a fractional part
//    (12.50 at scale 2) or outside the int64 range fails: 0, the output
//    untouched, and Arrow's failure text as last error ("Rescaling Decimal
//    value would cause data loss", "Invalid cast from Decimal128 to 8 byte
//    integer").
class ReadableColumnDecimal128 final : public ChunkedReader<arrow::Decimal128Array> {
 public:
  ReadableColumnDecimal128(std::shared_ptr<arrow::Table> table, int colno, int scale);

  using ReadableColumn::getValue;
  int getValue(int64_t row, int64_t& i) override;
  int getValue(int64_t row, double& d) override;

  const int m_scale;
};

// Base of the calendar readers: the broken-down UTC time they hand out.
// Delivered times hold the full year in tm_year (2024, not 124) and the month
// 1..12 in tm_mon; tm_mday 1..31, tm_hour, tm_min, tm_sec, tm_wday 0 (Sunday)
// to 6, tm_yday 0..365; tm_isdst, tm_gmtoff and tm_zone stay zero.
class ReadableColumnTM : public ReadableColumn {
 public:
  // Breaks t + offset seconds since 1970-01-01T00:00:00 UTC down on the
  // proleptic Gregorian calendar, in the conventional tm form (years since
  // 1900, months 0..11). Years beyond the range of int are not guarded.
  static void offtime(time_t t, long offset, tm* tp);
  // m_tm = the delivered form (full year, month 1..12) of tval seconds.
  void getTMfromTimestamp(int64_t tval);

 protected:
  tm m_tm{};  // the last value read; its address is what the reads hand out
};

// Timestamps, date32 and date64. `ts` gets whole seconds since 1970-01-01 UTC
// (stored value / units per second, rounded down, so that a moment before 1970
// with a fraction of a second falls in the second that contains it; a date32
// day count times 86400) and m_tm their breakdown. A time-zone annotation is ignored: the
// stored instant is broken down as UTC.
template <class ArrowT>
class ReadableCalendarColumn final : public ChunkedReader<ArrayOf<ArrowT>, ReadableColumnTM> {
  static constexpr bool kTimestamp = std::is_same_v<ArrowT, arrow::TimestampType>;
  static constexpr bool kDate32 = std::is_same_v<ArrowT, arrow::Date32Type>;

 public:
  ReadableCalendarColumn(std::shared_ptr<arrow::Table> table, int colno)
    requires(!kTimestamp)
      : ChunkedReader<ArrayOf<ArrowT>, ReadableColumnTM>(std::move(table), colno),
        mulfactor(kDate32 ? 1 : 1000) {}
  // `units`: timestamp units per second (timestamp_mulfactors[unit]); a value
  // below 1 is taken as 1.
  ReadableCalendarColumn(std::shared_ptr<arrow::Table> table, int colno, int64_t units)
    requires kTimestamp
      : ChunkedReader<ArrayOf<ArrowT>, ReadableColumnTM>(std::move(table), colno),
        mulfactor(units < 1 ? 1 : units) {}

  using ReadableColumn::getValue;
  int getValue(int64_t row, double& ts, tm** c) override {
    *c = &this->m_tm;
    return this->read(row, [this, &ts](int64_t local) {
      const int64_t stored = this->m_chunk.value(local);
      const int64_t seconds = kDate32 ? stored * 86400 : floor_div(stored, mulfactor);
      ts = static_cast<double>(seconds);
      this->getTMfromTimestamp(seconds);
      return RetVal::OKAY;
    });
  }

  const int64_t mulfactor;  // stored units per second; unused for date32 (days)

 private:
  static int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
  }
};

// The reader classes by name, declared once: each is an alias of its
// instantiation, which the library compiles once (ArrowColumns.cpp).
#define ARROW4CXX_READABLE_COLUMNS(X)                                      \
  X(ReadableColumnInt8, ReadableValueColumn<arrow::Int8Type, int64_t>)     \
  X(ReadableColumnInt16, ReadableValueColumn<arrow::Int16Type, int64_t>)   \
  X(ReadableColumnInt, ReadableValueColumn<arrow::Int32Type, int64_t>)     \
  X(ReadableColumnInt64, ReadableValueColumn<arrow::Int64Type, int64_t>)   \
  X(ReadableColumnUInt8, ReadableValueColumn<arrow::UInt8Type, int64_t>)   \
  X(ReadableColumnUInt16, ReadableValueColumn<arrow::UInt16Type, int64_t>) \
  X(ReadableColumnUInt32, ReadableValueColumn<arrow::UInt32Type, int64_t>) \
  X(ReadableColumnUInt64, ReadableValueColumn<arrow::UInt64Type, int64_t>) \
  X(ReadableColumnFloat, ReadableValueColumn<arrow::FloatType, double>)    \
  X(ReadableColumnDouble, ReadableValueColumn<arrow::DoubleType, double>)  \
  X(ReadableColumnBool, ReadableValueColumn<arrow::BooleanType, bool>)     \
  X(ReadableColumnString, ReadableTextColumn<arrow::StringType>)           \
  X(ReadableColumnLargeString, ReadableTextColumn<arrow::LargeStringType>) \
  X(ReadableColumnTimestamp, ReadableCalendarColumn<arrow::TimestampType>) \
  X(ReadableColumnDate32, ReadableCalendarColumn<arrow::Date32Type>)       \
  X(ReadableColumnDate64, ReadableCalendarColumn<arrow::Date64Type>)

ARROW4CXX_READABLE_COLUMNS(ARROW4CXX_NAMED_INSTANTIATION)

}  // namespace arrow4cxx
