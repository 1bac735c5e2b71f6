// Writers: gaps filled with nulls or defaults, finishing, row order, the
// overloads each writer takes, and the calendar conversions.
#include <cmath>
#include <functional>

#include <arrow/array.h>
#include <arrow/builder.h>

#include "ArrowTestTables.h"
#include "arrow4cxx/ArrowReadColumns.h"
#include "arrow4cxx/ArrowWriteColumns.h"

namespace arrow4cxx {
namespace {

// The finished contents of a writer's builder.
std::shared_ptr<arrow::Array> contents(WritableColumn& column) {
  // Arrow's Finish resets the builder, so this is called once per column, at the end of a test;
  // EXPECT_TRUE records a failed finish without stopping the test.
  std::shared_ptr<arrow::Array> array;
  EXPECT_TRUE(column.builder().Finish(&array).ok());
  return array;
}

// Fields are filled as this layer reads them, the year in full and the month counting from 1;
// utc(2024, 1, 1) is stored as 1704067200000 ms in TimestampKind.
tm utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  tm t{};
  t.tm_year = year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// ---- gap filling, one row per writer kind ---------------------------------

// Each kind: its plain and with-default classes, a value to append (In), the
// default given, and both as the builder of the expected column appends them.
struct IntKind {
  using Plain = WritableColumnInt;
  using WithDefault = WritableColumnIntWD;
  using ArrowT = arrow::Int32Type;
  static int value() { return 7; }
  // The default is an int64, but the column stores int32, so storedDefault is -5 as an int32.
  static ArrowValue def() { return ArrowValue(int64_t{-5}, 0); }
  static int32_t stored() { return 7; }
  static int32_t storedDefault() { return -5; }
};
struct DoubleKind {
  using Plain = WritableColumnDouble;
  using WithDefault = WritableColumnDoubleWD;
  using ArrowT = arrow::DoubleType;
  static double value() { return 2.5; }
  static ArrowValue def() { return ArrowValue(-1.25, 0); }
  static double stored() { return 2.5; }
  static double storedDefault() { return -1.25; }
};
struct BoolKind {
  using Plain = WritableColumnBool;
  using WithDefault = WritableColumnBoolWD;
  using ArrowT = arrow::BooleanType;
  static bool value() { return false; }
  // A default of 1 reads as true, so gaps in the BoolWD column hold true while the appended value
  // is false, and the two can be told apart.
  static ArrowValue def() { return ArrowValue(int64_t{1}, 0); }
  static bool stored() { return false; }
  static bool storedDefault() { return true; }
};
struct StringKind {
  using Plain = WritableColumnString;
  using WithDefault = WritableColumnStringWD;
  using ArrowT = arrow::StringType;
  static std::string value() { return "a"; }
  static ArrowValue def() { return ArrowValue("xy", 1); }  // only the first byte
  static std::string stored() { return "a"; }
  static std::string storedDefault() { return "x"; }
};
struct TimestampKind {
  using Plain = WritableColumnTimestamp;
  using WithDefault = WritableColumnTimestampWD;
  using ArrowT = arrow::TimestampType;
  static tm value() { return utc(2024, 1, 1); }
  static ArrowValue def() {
    static tm epochPlusOne = utc(1970, 1, 1, 0, 0, 1);
    return ArrowValue(&epochPlusOne, 0);
  }
  // 2024-01-01 00:00 UTC is 1704067200 s; writers built without a unit store milliseconds, hence
  // 1704067200000 here and 1000 for the one-second default.
  static int64_t stored() { return 1704067200000; }
  static int64_t storedDefault() { return 1000; }
};
struct Date64Kind {
  using Plain = WritableColumnDate64;  // no date64 column with a default
  using ArrowT = arrow::Date64Type;
  static tm value() { return utc(2024, 1, 1, 12); }
  static int64_t stored() { return 1704067200000; }  // the day, without its time
};

template <class Kind>
class Gaps : public ::testing::Test {
 protected:
  // Appends at rows 1, 2 and 5, finishes to 7 rows and checks the column:
  // gaps (a leading one, one of two rows, a trailing one) hold nulls or the
  // default, and num_rows follows each step.
  template <class Column, class... Default>
  void fillAndCheck(Default... def) {
    // Plain writers are built from a name and a column number only, WD writers take the default as
    // a third argument, and the expected column follows the same choice.
    constexpr bool withDefault = sizeof...(Default) > 0;
    Column column("c", 0, def...);
    // A fresh column reports -1. After an append, num_rows is the last row written, and only after
    // finish does it become the row count.
    EXPECT_EQ(column.num_rows(), -1);
    for (int row : {1, 2, 5}) {
      ASSERT_EQ(column.append(row, Kind::value()), 1) << column.getLastError();
      EXPECT_EQ(column.num_rows(), row);
    }
    ASSERT_EQ(column.finish(7), 1);
    EXPECT_EQ(column.num_rows(), 7);

    auto type = column.builder().type();
    // The expected builder is made from the writer's own builder type, so units and widths match
    // without being stated per kind.
    std::unique_ptr<arrow::ArrayBuilder> base = arrow::MakeBuilder(type).ValueOrDie();
    auto& expected =
        static_cast<typename arrow::TypeTraits<typename Kind::ArrowT>::BuilderType&>(*base);
    // Rows 0 to 6: values at 1, 2 and 5, gaps at 0, 3, 4 and 6.
    for (bool isValue : {false, true, true, false, false, true, false}) {
      if constexpr (withDefault)
        ASSERT_TRUE(expected.Append(isValue ? Kind::stored() : Kind::storedDefault()).ok());
      else
        ASSERT_TRUE((isValue ? expected.Append(Kind::stored()) : expected.AppendNull()).ok());
    }
    auto actual = contents(column);
    EXPECT_TRUE(actual->Equals(*expected.Finish().ValueOrDie())) << actual->ToString();
  }
};
template <class Kind>
class DefaultGaps : public Gaps<Kind> {};

using Kinds =
    ::testing::Types<IntKind, DoubleKind, BoolKind, StringKind, TimestampKind, Date64Kind>;
using KindsWithDefault = ::testing::Types<IntKind, DoubleKind, BoolKind, StringKind, TimestampKind>;
TYPED_TEST_SUITE(Gaps, Kinds);
TYPED_TEST_SUITE(DefaultGaps, KindsWithDefault);

TYPED_TEST(Gaps, FilledWithNulls) { this->template fillAndCheck<typename TypeParam::Plain>(); }

TYPED_TEST(DefaultGaps, FilledWithTheDefault) {
  this->template fillAndCheck<typename TypeParam::WithDefault>(TypeParam::def());
}

// finish(0) leaves a fresh column empty; finish(3) gives three gaps.
TYPED_TEST(Gaps, FinishAFreshColumn) {
  typename TypeParam::Plain empty("c", 0);
  EXPECT_EQ(empty.finish(0), 1);
  EXPECT_EQ(contents(empty)->length(), 0);
  typename TypeParam::Plain nulls("c", 0);
  EXPECT_EQ(nulls.finish(3), 1);
  auto array = contents(nulls);
  EXPECT_EQ(array->length(), 3);
  EXPECT_EQ(array->null_count(), 3);
}

// Rows must increase: a row already written, or a finish below the column's
// length, is refused and changes nothing.
TYPED_TEST(Gaps, RowsMustIncrease) {
  typename TypeParam::Plain column("c", 0);
  // Appending at row 3 to a fresh column pads rows 0 to 2, so the column then holds four rows.
  ASSERT_EQ(column.append(3, TypeParam::value()), 1);
  // Row 3 repeats the last row, 0 goes back, and -1 is negative; each gets the same message naming
  // the four rows held.
  for (int row : {3, 0, -1}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(column.append(row, TypeParam::value()), 0);
    EXPECT_EQ(column.getLastError(), "Rows must increase: asked for row " + std::to_string(row) +
                                         ", but the column already holds 4 rows");
  }
  // 2 is below the four rows held, so the finish is refused and num_rows still reports row 3.
  EXPECT_EQ(column.finish(2), 0);
  EXPECT_EQ(column.num_rows(), 3);
  EXPECT_EQ(column.finish(4), 1);
  EXPECT_EQ(column.append(5, TypeParam::value()), 1);  // after finish(4): row 4 is a gap
  auto array = contents(column);
  EXPECT_EQ(array->length(), 6);
  // Rows 0, 1, 2 and 4 are gaps, giving four nulls among six rows.
  EXPECT_EQ(array->null_count(), 4);
}

// ---- the overloads each writer takes --------------------------------------

enum Takes : unsigned { kInt = 1, kBool = 2, kDouble = 4, kString = 8, kTime = 16 };

// takes is a bit set of the Takes forms the writer accepts; type is the code the writer must
// report in its type field.
struct OverloadCase {
  const char* label;
  std::function<std::shared_ptr<WritableColumn>()> make;
  unsigned takes;
  int type;
};

class Overloads : public ::testing::TestWithParam<OverloadCase> {};

// Every other overload is refused with its text, appends nothing and keeps
// pos; the overloads the writer takes append.
TEST_P(Overloads, TakesOnlyItsOwn) {
  const OverloadCase& c = GetParam();
  auto column = c.make();
  EXPECT_EQ(column->type, c.type);
  const tm time = utc(2000, 1, 1);
  // The mismatch texts are compared with getLastError character for character.
  struct Overload {
    unsigned form;
    const char* mismatch;
    std::function<int(int)> call;
  } overloads[] = {
      {kInt, "Column is not an integer column", [&](int row) { return column->append(row, 1); }},
      {kBool, "Column is not an bool column", [&](int row) { return column->append(row, true); }},
      {kDouble, "Column is not an double column",
       [&](int row) { return column->append(row, 2.5); }},
      {kString, "Column is not an string column",
       [&](int row) { return column->append(row, std::string("s")); }},
      {kTime, "Column is not an timestamp column",
       [&](int row) { return column->append(row, time); }},
  };
  // row advances only after an accepted overload, so each accepted append goes to the next row and
  // the final builder length equals the number accepted.
  int row = 0;
  for (const Overload& o : overloads) {
    SCOPED_TRACE(o.mismatch);
    const int before = column->num_rows();
    if (c.takes & o.form) {
      EXPECT_EQ(o.call(row), 1);
      // The post-increment compares num_rows with the row just written, before row moves on.
      EXPECT_EQ(column->num_rows(), row++);
    } else {
      EXPECT_EQ(o.call(row), 0);
      EXPECT_EQ(column->getLastError(), o.mismatch);
      EXPECT_EQ(column->num_rows(), before);
    }
  }
  EXPECT_EQ(column->builder().length(), row);
}

template <class Column, class... Args>
std::function<std::shared_ptr<WritableColumn>()> maker(Args... args) {
  // The constructor arguments are captured by value, so each call builds a fresh writer named c at
  // column number 0.
  return [=] { return std::make_shared<Column>("c", 0, args...); };
}

// This tm has static lifetime, so the pointer handed to the TimestampWD default stays valid
// whenever the writer is built.
tm gDefaultTime = utc(2001, 2, 3);

INSTANTIATE_TEST_SUITE_P(
    EveryWriter, Overloads,
    ::testing::Values(
        OverloadCase{"Int", maker<WritableColumnInt>(), kInt, ARROW4CXX_INT_TYPE},
        OverloadCase{"IntWD", maker<WritableColumnIntWD>(ArrowValue(3, 0)), kInt,
                     ARROW4CXX_INT_TYPE},
        OverloadCase{"Double", maker<WritableColumnDouble>(), kDouble, ARROW4CXX_DOUBLE_TYPE},
        OverloadCase{"DoubleWD", maker<WritableColumnDoubleWD>(ArrowValue(1.0, 0)), kDouble,
                     ARROW4CXX_DOUBLE_TYPE},
        OverloadCase{"Bool", maker<WritableColumnBool>(), kBool, ARROW4CXX_BOOL_TYPE},
        OverloadCase{"BoolWD", maker<WritableColumnBoolWD>(ArrowValue(1, 0)), kBool,
                     ARROW4CXX_BOOL_TYPE},
        OverloadCase{"String", maker<WritableColumnString>(), kString, ARROW4CXX_STRING_TYPE},
        OverloadCase{"StringWD", maker<WritableColumnStringWD>(ArrowValue("d", 1)), kString,
                     ARROW4CXX_STRING_TYPE},
        OverloadCase{"Timestamp", maker<WritableColumnTimestamp>(arrow::TimeUnit::MILLI), kTime,
                     ARROW4CXX_CALENDAR_TYPE},
        OverloadCase{
            "TimestampWD",
            maker<WritableColumnTimestampWD>(arrow::TimeUnit::MILLI, ArrowValue(&gDefaultTime, 0)),
            kTime, ARROW4CXX_CALENDAR_TYPE},
        OverloadCase{"Date64", maker<WritableColumnDate64>(), kTime | kDouble,
                     ARROW4CXX_CALENDARDATE64_TYPE}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- calendar values ------------------------------------------------------

TEST(CalendarWriters, TimestampInItsUnit) {
  const tm newYear = utc(2024, 1, 1);
  // 2024-01-01 00:00 UTC is 1704067200 s, and each finer unit multiplies it by 1000; the column
  // type carries the unit given to the constructor.
  const std::pair<arrow::TimeUnit::type, int64_t> cases[] = {
      {arrow::TimeUnit::SECOND, 1704067200LL},
      {arrow::TimeUnit::MILLI, 1704067200000LL},
      {arrow::TimeUnit::MICRO, 1704067200000000LL},
      {arrow::TimeUnit::NANO, 1704067200000000000LL}};
  for (auto [unit, expected] : cases) {
    SCOPED_TRACE(expected);
    WritableColumnTimestamp column("t", 0, unit);
    ASSERT_EQ(column.append(0, newYear), 1);
    auto array = std::static_pointer_cast<arrow::TimestampArray>(contents(column));
    EXPECT_EQ(array->Value(0), expected);
    EXPECT_TRUE(array->type()->Equals(*arrow::timestamp(unit)));
  }
}

struct Date64Case {
  const char* label;
  std::function<int(WritableColumn&)> append;
  std::optional<int64_t> millis;  // nullopt: refused
};

class Date64Values : public ::testing::TestWithParam<Date64Case> {};

TEST_P(Date64Values, Stored) {
  WritableColumnDate64 column("d", 0);
  const Date64Case& c = GetParam();
  // A refused value leaves an error text and appends nothing, not even a null.
  if (!c.millis) {
    EXPECT_EQ(c.append(column), 0);
    EXPECT_NE(column.getLastError(), "");
    EXPECT_EQ(column.builder().length(), 0);
    return;
  }
  ASSERT_EQ(c.append(column), 1);
  auto array = std::static_pointer_cast<arrow::Date64Array>(contents(column));
  EXPECT_EQ(array->Value(0), *c.millis);
}

// Times and seconds are floored to the start of their UTC day: 1969-12-31 06:00 gives -86400000,
// not 0. Seconds are first rounded half away from zero, so 1704153599.6 becomes 1704153600, the
// next midnight, and -0.5 becomes -1, which falls in the previous day. 1e17 s is 1e20 ms, beyond
// int64, so it is refused like NaN and infinity.
INSTANTIATE_TEST_SUITE_P(
    Cases, Date64Values,
    ::testing::Values(
        Date64Case{"TimeOfDayDropped",
                   [](WritableColumn& w) { return w.append(0, utc(2024, 1, 1, 23, 59, 59)); },
                   1704067200000},
        Date64Case{"TimeBeforeEpoch",
                   [](WritableColumn& w) { return w.append(0, utc(1969, 12, 31, 6)); }, -86400000},
        Date64Case{"SecondsRoundedIntoNextDay",
                   [](WritableColumn& w) { return w.append(0, 1704153599.6); }, 1704153600000},
        Date64Case{"SecondsRoundedDown",
                   [](WritableColumn& w) { return w.append(0, 1704153599.4); }, 1704067200000},
        Date64Case{"HalfAwayFromZero", [](WritableColumn& w) { return w.append(0, -0.5); },
                   -86400000},
        Date64Case{"JustAfterEpoch", [](WritableColumn& w) { return w.append(0, 0.4); }, 0},
        Date64Case{"NotANumber", [](WritableColumn& w) { return w.append(0, std::nan("")); },
                   std::nullopt},
        Date64Case{"Infinite", [](WritableColumn& w) { return w.append(0, HUGE_VAL); },
                   std::nullopt},
        Date64Case{"BeyondMillisRange", [](WritableColumn& w) { return w.append(0, 1e17); },
                   std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The writers' conversion inverts the readers' breakdown, so a calendar value
// read and written back keeps its instant.
TEST(CalendarWriters, InvertsTheReadersBreakdown) {
  // Derives from ReadableColumnTM only to call getTMfromTimestamp and read the m_tm it fills.
  struct Probe : ReadableColumnTM {
    const tm& breakdown(int64_t seconds) {
      getTMfromTimestamp(seconds);
      return m_tm;
    }
  } probe;
  // Each step of 37 days plus 3607 seconds shifts the time of day, so hours, minutes and seconds
  // vary across the range, which also covers instants before the epoch.
  for (int64_t seconds = -12219292800; seconds < 32503680000; seconds += 86400 * 37 + 3607) {
    const tm t = probe.breakdown(seconds);
    // The second argument of getTimestampFromTM scales the result: 1 gives seconds, 1000
    // milliseconds.
    ASSERT_EQ(getTimestampFromTM(t, 1), seconds);
    ASSERT_EQ(getTimestampFromTM(t, 1000), seconds * 1000);
  }
}

}  // namespace
}  // namespace arrow4cxx
