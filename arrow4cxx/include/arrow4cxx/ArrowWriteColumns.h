// Writable columns: the values of one column of a table under construction,
// addressed by row number and collected in an Arrow builder.
//
// Rows may be skipped. Skipped rows are filled, when the next value arrives or
// when the column is finished, with nulls (plain columns) or with the column's
// default value (the WD, "with default", columns). ArrowTable::FinishTable
// finishes every column to the same number of rows and builds the table.
//
// Every column is one template, BuiltColumn<Form, WithDefault>; the Form says
// which Arrow type is built, which append overloads it takes and how their
// values convert. The class names the transfer code uses (WritableColumnInt,
// WritableColumnStringWD, ...) are aliases of the instantiations, declared at
// the end of this file.
//
// Contract of every operation: 1 (RetVal::OKAY) on success, 0 on failure with
// the text in getLastError(); nothing throws.
//  - Rows must increase. A row that is already written (below the number of
//    entries the column holds) is refused with a last-error text and nothing
//    changes; so is finish(n) on a column that holds more than n entries.
//  - An append overload of another value form is refused with its
//    type-mismatch text; nothing is appended.
//  - A value is converted before gaps are filled, so a value that cannot be
//    stored leaves the column as it was.
//  - num_rows() is `pos`: the row of the last value appended, or the row count
//    given to the last finish (-1 for a fresh column).
//
// Each builder reserves ARROW4CXX_RESERVE values when its column is made, so
// typical columns never regrow; gaps are filled with one reservation and one
// bulk append.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_primitive.h>
#include <arrow/memory_pool.h>
#include <arrow/result.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include "arrow4cxx/IArrowTable.h"
#include "arrow4cxx/Status.h"

namespace arrow4cxx {

inline constexpr int ARROW4CXX_RESERVE = 131072;

// Timestamp of a broken-down UTC time given with the full year in tm_year and
// the month 1..12 in tm_mon (as the calendar readers deliver it), in units of
// 1/mulfactor seconds. Out-of-range fields carry over (as timegm does); tm_isdst is
// ignored; the caller's tm is not modified.
int64_t getTimestampFromTM(const tm& time, long long mulfactor);

class WritableColumn {
 public:
  WritableColumn(const std::string& name, int colno, int type)
      : type(type), colno(colno), name(name) {}
  virtual ~WritableColumn() = default;

  // Fills the column to exactly `row` entries (rows 0 .. row-1).
  virtual int finish(int row) = 0;
  virtual int append(int row, int i);
  virtual int append(int row, bool b);
  virtual int append(int row, double d);
  virtual int append(int row, const std::string& s);
  virtual int append(int row, const tm& c);
  // A string literal would pick append(int, bool); say std::string instead.
  int append(int row, const char* s) = delete;

  virtual std::string getLastError() { return m_LastErrorMsg; }
  virtual int num_rows() { return pos; }

  // The builder holding the column's entries; ArrowTable::FinishTable turns it
  // into the column's array (which leaves the builder empty).
  virtual arrow::ArrayBuilder& builder() = 0;

  int pos = -1;  // row of the last value written, or the row count of the last finish
  int type;      // ARROW4CXX_DOUBLE/INT/BOOL/STRING/CALENDAR_TYPE or ARROW4CXX_CALENDARDATE64_TYPE
  int colno;     // column number in the table being built
  std::string name;
  std::string m_LastErrorMsg;
};

// The forms: what each column kind builds and accepts. `Stored` is the type of
// a default; `takes<In>` names the append overloads the form answers.
namespace forms {

template <class In, class... Accepted>
inline constexpr bool oneOf = (std::is_same_v<In, Accepted> || ...);

// A form that stores the appended value as it is; Value is both the type of
// the one overload it takes and of its default.
template <class ArrowType, class Value, int Code>
struct AsIs {
  using ArrowT = ArrowType;
  using Stored = Value;
  static constexpr int type = Code;
  template <class In>
  static constexpr bool takes = oneOf<In, Value>;
  static std::shared_ptr<arrow::DataType> dataType() {
    return arrow::TypeTraits<ArrowType>::type_singleton();
  }
  static const Value& convert(const Value& v) { return v; }
};

struct Int32 : AsIs<arrow::Int32Type, int, ARROW4CXX_INT_TYPE> {
  static int fromDefault(const ArrowValue& av) {
    return static_cast<int32_t>(av.i);
  }  // cut to 32 bits
};

struct Double : AsIs<arrow::DoubleType, double, ARROW4CXX_DOUBLE_TYPE> {
  static double fromDefault(const ArrowValue& av) { return av.d; }
};

struct Bool : AsIs<arrow::BooleanType, bool, ARROW4CXX_BOOL_TYPE> {
  // True when any bit of the value is set, whichever constructor made it.
  static bool fromDefault(const ArrowValue& av) {
    int64_t word;
    static_assert(sizeof word == sizeof av.d);
    std::memcpy(&word, &av.d, sizeof word);
    return word != 0;
  }
};

struct String : AsIs<arrow::StringType, std::string, ARROW4CXX_STRING_TYPE> {
  static std::string fromDefault(const ArrowValue& av) {
    return av.s ? std::string(av.s, static_cast<size_t>(av.size)) : std::string();
  }
};

// Timestamps of one unit (milliseconds unless said otherwise); the finished
// column declares that unit, without a time zone.
struct Timestamp {
  using ArrowT = arrow::TimestampType;
  using Stored = int64_t;
  static constexpr int type = ARROW4CXX_CALENDAR_TYPE;
  template <class In>
  static constexpr bool takes = oneOf<In, tm>;

  Timestamp(arrow::TimeUnit::type tu = arrow::TimeUnit::MILLI)  // NOLINT: a unit is a form
      : mulfactor(timestamp_mulfactors[tu]),
        tst_tu(std::static_pointer_cast<arrow::TimestampType>(arrow::timestamp(tu))) {}
  std::shared_ptr<arrow::DataType> dataType() const { return tst_tu; }
  int64_t convert(const tm& c) const { return getTimestampFromTM(c, mulfactor); }
  // A default without a time (null pointer) is the epoch.
  int64_t fromDefault(const ArrowValue& av) const { return av.c ? convert(*av.c) : 0; }

  int64_t mulfactor;  // units per second
  std::shared_ptr<arrow::TimestampType> tst_tu;
};

// Dates as milliseconds since the epoch, from a broken-down time or from
// seconds (rounded to whole seconds, halves away from zero). Arrow requires a
// date64 value to be a whole number of days, so the time of day is dropped:
// each value is the start (00:00 UTC) of its day.
struct Date64 {
  using ArrowT = arrow::Date64Type;
  using Stored = int64_t;
  static constexpr int type = ARROW4CXX_CALENDARDATE64_TYPE;
  template <class In>
  static constexpr bool takes = oneOf<In, tm, double>;
  static std::shared_ptr<arrow::DataType> dataType() { return arrow::date64(); }
  static int64_t convert(const tm& c) { return startOfDay(getTimestampFromTM(c, 1)); }
  // Seconds that are not finite or whose milliseconds overflow 64 bits are refused.
  static arrow::Result<int64_t> convert(double seconds) {
    if (!(std::fabs(seconds) < 9.2e15))
      return arrow::Status::Invalid("Not a time in seconds for a date64 column: ", seconds);
    return startOfDay(std::llround(seconds));
  }
  static int64_t startOfDay(int64_t seconds) {
    using namespace std::chrono;
    return duration_cast<milliseconds>(
               floor<days>(sys_seconds{std::chrono::seconds{seconds}}).time_since_epoch())
        .count();
  }
};

}  // namespace forms

template <class Form, bool WithDefault>
class BuiltColumn final : public WritableColumn {
  using Builder = typename arrow::TypeTraits<typename Form::ArrowT>::BuilderType;

 public:
  BuiltColumn(const std::string& colname, int cn, Form form = Form())
    requires(!WithDefault)
      : WritableColumn(colname, cn, Form::type),
        m_form(std::move(form)),
        m_array(makeBuilder(m_form)) {}
  // `av` must hold a value of the form's kind (ArrowTable::getWritableColumn
  // checks that it has one).
  BuiltColumn(const std::string& colname, int cn, ArrowValue av)
    requires WithDefault
      : BuiltColumn(colname, cn, Form(), av) {}
  BuiltColumn(const std::string& colname, int cn, Form form, ArrowValue av)
    requires WithDefault
      : WritableColumn(colname, cn, Form::type),
        m_form(std::move(form)),
        m_array(makeBuilder(m_form)),
        def(m_form.fromDefault(av)) {}

  using WritableColumn::append;
  int append(int row, int v) override { return put(row, v); }
  int append(int row, bool v) override { return put(row, v); }
  int append(int row, double v) override { return put(row, v); }
  int append(int row, const std::string& v) override { return put(row, v); }
  int append(int row, const tm& v) override { return put(row, v); }
  int finish(int row) override { return writedefault(row); }
  arrow::ArrayBuilder& builder() override { return *m_array; }

  // Fills the rows from the column's end up to `row` (exclusive) with nulls or
  // the default, and sets pos = row; refused when the column already holds
  // more than `row` entries.
  int writedefault(int row) {
    if (row != m_array->length()) [[unlikely]]
      return fillTo(row);
    pos = row;
    return RetVal::OKAY;
  }

  const Form m_form;
  const std::shared_ptr<Builder> m_array;
  [[no_unique_address]] const std::conditional_t<WithDefault, typename Form::Stored, std::monostate>
      def{};

 private:
  static std::shared_ptr<Builder> makeBuilder(const Form& form) {
    auto builder = std::make_shared<Builder>(form.dataType(), arrow::default_memory_pool());
    (void)builder->Reserve(ARROW4CXX_RESERVE);  // on failure the builder grows on demand
    return builder;
  }

  template <class In>
  int put(int row, const In& value) {
    if constexpr (!Form::template takes<In>) {
      return WritableColumn::append(row, value);
    } else {
      decltype(auto) converted = m_form.convert(value);
      if constexpr (requires { converted.status(); }) {
        if (!converted.ok()) return takeStatus(converted.status(), m_LastErrorMsg);
        return store(row, *converted);
      } else {
        return store(row, converted);
      }
    }
  }

  template <class V>
  int store(int row, const V& value) {
    if (writedefault(row) != RetVal::OKAY) return RetVal::NOT_OKAY;
    return takeStatus(m_array->Append(value), m_LastErrorMsg);
  }

  [[gnu::noinline]] int fillTo(int row) {
    const int64_t nskipped = int64_t{row} - m_array->length();
    if (nskipped < 0) return refuseRow(row);
    if (takeStatus(fill(nskipped), m_LastErrorMsg) != RetVal::OKAY) return RetVal::NOT_OKAY;
    pos = row;
    return RetVal::OKAY;
  }

  arrow::Status fill(int64_t count) {
    if constexpr (!WithDefault) {
      return m_array->AppendNulls(count);
    } else {
      ARROW_RETURN_NOT_OK(m_array->Reserve(count));
      if constexpr (std::is_same_v<typename Form::Stored, std::string>)
        ARROW_RETURN_NOT_OK(m_array->ReserveData(count * static_cast<int64_t>(def.size())));
      for (int64_t k = 0; k < count; ++k) m_array->UnsafeAppend(def);
      return arrow::Status::OK();
    }
  }

  int refuseRow(int row) {
    m_LastErrorMsg = "Rows must increase: asked for row " + std::to_string(row) +
                     ", but the column already holds " + std::to_string(m_array->length()) +
                     " rows";
    return RetVal::NOT_OKAY;
  }
};

// The writer classes by name, declared once: each is an alias of its
// instantiation, which the library compiles once (ArrowColumns.cpp). No date64
// column with a default exists.
#define ARROW4CXX_WRITABLE_COLUMNS(X)                              \
  X(WritableColumnInt, BuiltColumn<forms::Int32, false>)           \
  X(WritableColumnDouble, BuiltColumn<forms::Double, false>)       \
  X(WritableColumnBool, BuiltColumn<forms::Bool, false>)           \
  X(WritableColumnString, BuiltColumn<forms::String, false>)       \
  X(WritableColumnTimestamp, BuiltColumn<forms::Timestamp, false>) \
  X(WritableColumnDate64, BuiltColumn<forms::Date64, false>)       \
  X(WritableColumnIntWD, BuiltColumn<forms::Int32, true>)          \
  X(WritableColumnDoubleWD, BuiltColumn<forms::Double, true>)      \
  X(WritableColumnBoolWD, BuiltColumn<forms::Bool, true>)          \
  X(WritableColumnStringWD, BuiltColumn<forms::String, true>)      \
  X(WritableColumnTimestampWD, BuiltColumn<forms::Timestamp, true>)

ARROW4CXX_WRITABLE_COLUMNS(ARROW4CXX_NAMED_INSTANTIATION)

}  // namespace arrow4cxx
