// Readers: the chunk walk, the conversion of every value form, nulls, decimals
// and the calendar breakdown.
#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include "ArrowTestTables.h"
#include "arrow4cxx/ArrowTable.h"

namespace arrow4cxx {
namespace {

using testing::Cells;
using testing::tableOf;

// The reader ArrowTable hands out for column 0 of `table`.
std::shared_ptr<ReadableColumn> readerOf(const std::shared_ptr<arrow::Table>& table) {
  // Takes the schema from the table itself, so the catalogue picks the reader class by the
  // column's own type. EXPECT rather than ASSERT lets this helper return a value; on a miss it
  // records a failure and returns null.
  ArrowTable at;
  at.setTable(table);
  at.setSchema(table->schema());
  auto reader = at.getReadableColumn(0);
  EXPECT_NE(reader, nullptr);
  return reader;
}

// ---- the chunk walk -------------------------------------------------------

constexpr std::nullopt_t null = std::nullopt;

// One chunk layout for the int32 chunk-walk tests. Its label becomes the test name, so labels must
// be distinct identifiers.
struct Layout {
  const char* label;
  std::vector<Cells<arrow::Int32Type>> chunks;
};

class ChunkWalk : public ::testing::TestWithParam<Layout> {
 protected:
  // Joins the chunks into values, so a global row index maps to its expected cell across chunk
  // boundaries. The reader is built directly on column 0, bypassing the catalogue.
  void SetUp() override {
    for (const auto& chunk : GetParam().chunks)
      values.insert(values.end(), chunk.begin(), chunk.end());
    reader = std::make_shared<ReadableColumnInt>(
        tableOf<arrow::Int32Type>(arrow::int32(), GetParam().chunks), 0);
  }

  // Reads `row` and checks it against the column's values.
  void expectRow(int64_t row) {
    SCOPED_TRACE("row " + std::to_string(row));
    int64_t value = -7;
    // A row holds a value only when it is in range and not null. Otherwise getValue must return 0
    // and leave the -7 sentinel unchanged.
    const bool held = row >= 0 && row < static_cast<int64_t>(values.size()) && values[row];
    EXPECT_EQ(reader->getValue(row, value), held ? 1 : 0);
    EXPECT_EQ(value, held ? *values[row] : -7);
  }

  Cells<arrow::Int32Type> values;  // the column, chunks joined
  std::shared_ptr<ReadableColumnInt> reader;
};

// Increasing rows, then past the end: every row after the end reads as missing.
TEST_P(ChunkWalk, ForwardThenPastTheEnd) {
  const int64_t n = static_cast<int64_t>(values.size());
  // Runs three rows past the end, then jumps far beyond it, so a walk that is already past the
  // last chunk must keep answering "missing".
  for (int64_t row = 0; row < n + 3; ++row) expectRow(row);
  expectRow(n + 1000);
}

// Any order (backwards, jumps, past the end and back) reads the right values.
TEST_P(ChunkWalk, AnyOrder) {
  const int64_t n = static_cast<int64_t>(values.size());
  // Holds n + 4 rows from -2 to n + 1; with n = 5 that is -2 through 6. The row set therefore
  // covers both sides of the range.
  std::vector<int64_t> rows(n + 4);
  std::iota(rows.begin(), rows.end(), -2);  // includes -2, -1, n and n + 1
  // The fixed seed makes every failing order reproducible.
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(rows.begin(), rows.end(), random);
    for (int64_t row : rows) expectRow(row);
  }
  // A final strictly backwards pass after the shuffled rounds.
  for (int64_t row = n - 1; row >= 0; --row) expectRow(row);
}

// The layouts cover empty chunks between and around data, one-row chunks, nulls, and a column with
// zero chunks. For zero chunks, the type comes from tableOf's explicit argument.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ChunkWalk,
    ::testing::Values(
        Layout{"Chunks3And2", {{10, 11, 12}, {13, 14}}}, Layout{"OneChunk", {{10, 11, 12}}},
        Layout{"EmptyChunksEverywhere", {{}, {10}, {}, {}, {11, 12}, {}, {13}, {}}},
        Layout{"SingleRowChunks", {{10}, {11}, {12}, {13}}},
        // Nulls at chunk and byte edges; chunks whose length is
        // no multiple of 8, so that a run must stop at the end.
        Layout{"Nulls",
               {{null, 1, 2, 3, 4},
                {5, 6, 7, null, null, 10, 11, 12, 13, 14, 15, null, 17, 18, 19, 20, 21, 22},
                {null},
                {24, 25, 26},
                {27, null}}},
        Layout{"OnlyNulls", {{null, null}, {null}}}, Layout{"OnlyEmptyChunks", {{}, {}}},
        Layout{"NoChunks", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChunkWalkColumn, MissingColumnReadsAsMissing) {
  auto table = tableOf<arrow::Int32Type>(arrow::int32(), {{1}});
  int64_t value = -7;
  // Column indexes 1 and -1 miss the table's only column, and a null table has no columns. All
  // three read as missing.
  EXPECT_EQ(ReadableColumnInt(table, 1).getValue(0, value), 0);
  EXPECT_EQ(ReadableColumnInt(table, -1).getValue(0, value), 0);
  EXPECT_EQ(ReadableColumnInt(nullptr, 0).getValue(0, value), 0);
  // A column of another type is never read as this reader's array class.
  EXPECT_EQ(ReadableColumnInt64(table, 0).getValue(0, value), 0);
  // None of the four failed reads wrote to value.
  EXPECT_EQ(value, -7);
}

// Chunks that are slices of larger arrays (as a sliced or filtered table
// gives) start inside their buffers: values and validity bits are read at
// the slice's offset.
TEST(ChunkWalkColumn, SlicedChunks) {
  Cells<arrow::Int32Type> ints;
  Cells<arrow::BooleanType> bools;
  Cells<arrow::StringType> texts;
  // 64 elements; every index divisible by 3 is null, the bools alternate and the texts are decimal
  // digits.
  for (int k = 0; k < 64; ++k) {
    const bool null = k % 3 == 0;
    ints.push_back(null ? std::nullopt : std::optional<int32_t>(k));
    bools.push_back(null ? std::nullopt : std::optional<bool>(k % 2 == 0));
    texts.push_back(null ? std::nullopt : std::optional<std::string>(std::to_string(k)));
  }
  auto slices = [](const std::shared_ptr<arrow::Array>& whole) {
    // Slices start at offsets 5 and 29, neither a multiple of 8, so validity bits begin mid-byte.
    // The zero-length slice at 20 adds a chunk with no rows.
    return arrow::ArrayVector{whole->Slice(5, 11), whole->Slice(20, 0), whole->Slice(29, 30)};
  };
  auto intArray = testing::chunkOf<arrow::Int32Type>(arrow::int32(), ints);
  auto boolArray = testing::chunkOf<arrow::BooleanType>(arrow::boolean(), bools);
  auto textArray = testing::chunkOf<arrow::StringType>(arrow::utf8(), texts);
  ReadableColumnInt intReader(tableOf(arrow::int32(), slices(intArray)), 0);
  ReadableColumnBool boolReader(tableOf(arrow::boolean(), slices(boolArray)), 0);
  ReadableColumnString textReader(tableOf(arrow::utf8(), slices(textArray)), 0);

  // row counts reader rows across the slices, while k indexes the whole arrays. Rows 0–10 are
  // elements 5–15 and rows 11–40 are elements 29–58.
  int64_t row = 0;
  for (const auto& [first, length] : {std::pair{5, 11}, {29, 30}}) {
    for (int k = first; k < first + length; ++k, ++row) {
      SCOPED_TRACE("element " + std::to_string(k));
      int64_t i = -1;
      bool b = false;
      const char* s = nullptr;
      const bool valid = ints[k].has_value();
      EXPECT_EQ(intReader.getValue(row, i), valid ? 1 : 0);
      EXPECT_EQ(boolReader.getValue(row, b), valid ? 1 : 0);
      // The text overload returns the byte length, so a valid text of length n must return n.
      EXPECT_EQ(textReader.getValue(row, &s), valid ? static_cast<int>(texts[k]->size()) : 0);
      if (!valid) continue;
      EXPECT_EQ(i, k);
      EXPECT_EQ(b, *bools[k]);
      EXPECT_EQ(std::string(s, texts[k]->size()), *texts[k]);
    }
  }
}

// ---- integers -------------------------------------------------------------

// Stored values and what the reader must deliver for them.
template <class ArrowT>
struct IntegerValues;
// Specialises IntegerValues for one Arrow type as pairs of a stored CType value and the int64 the
// reader must deliver.
#define INTEGER_VALUES(Type, ...)                                             \
  template <>                                                                 \
  struct IntegerValues<arrow::Type> {                                         \
    using C = arrow::TypeTraits<arrow::Type>::CType;                          \
    static std::vector<std::pair<C, int64_t>> get() { return {__VA_ARGS__}; } \
  };
// Signed types must sign-extend, so -5 stays -5. Unsigned types up to 32 bits must zero-extend, so
// 4294967295 arrives positive.
INTEGER_VALUES(Int8Type, {-128, -128}, {-5, -5}, {127, 127})
INTEGER_VALUES(Int16Type, {-32768, -32768}, {-5, -5}, {32767, 32767})
INTEGER_VALUES(Int32Type, {INT32_MIN, INT32_MIN}, {-5, -5}, {INT32_MAX, INT32_MAX})
INTEGER_VALUES(Int64Type, {INT64_MIN, INT64_MIN}, {-5, -5}, {INT64_MAX, INT64_MAX})
INTEGER_VALUES(UInt8Type, {0, 0}, {250, 250}, {255, 255})
INTEGER_VALUES(UInt16Type, {0, 0}, {65535, 65535})
INTEGER_VALUES(UInt32Type, {0, 0}, {4294967295u, 4294967295LL})
// Above INT64_MAX the 64 bits arrive as signed: the transfer checks ranges.
INTEGER_VALUES(UInt64Type, {0, 0}, {9223372036854775807ULL, INT64_MAX},
               {9223372036854775808ULL, INT64_MIN}, {18446744073709551615ULL, -1})
#undef INTEGER_VALUES

template <class ArrowT>
class IntegerReader : public ::testing::Test {};
using IntegerTypes =
    ::testing::Types<arrow::Int8Type, arrow::Int16Type, arrow::Int32Type, arrow::Int64Type,
                     arrow::UInt8Type, arrow::UInt16Type, arrow::UInt32Type, arrow::UInt64Type>;
// Runs the test once for each of the eight integer types.
TYPED_TEST_SUITE(IntegerReader, IntegerTypes);

// Sign or zero extension to 64 bits; a null (here at a chunk's end) is missing
// and leaves the output as it was.
TYPED_TEST(IntegerReader, ExtendsToInt64AndSkipsNulls) {
  SCOPED_TRACE(arrow::TypeTraits<TypeParam>::type_singleton()->ToString());
  const auto pairs = IntegerValues<TypeParam>::get();
  Cells<TypeParam> first, second;
  // Both chunks hold every stored value; only the first gains a trailing null, so the null sits at
  // a chunk's end.
  for (const auto& [stored, delivered] : pairs) first.push_back(stored), second.push_back(stored);
  first.push_back(std::nullopt);
  auto reader =
      readerOf(tableOf<TypeParam>(arrow::TypeTraits<TypeParam>::type_singleton(), {first, second}));

  // With p pairs, rows 0..p-1 come from the first chunk, row p is the null, and rows p+1..2p come
  // from the second chunk.
  int64_t row = 0;
  for (int round = 0; round < 2; ++round) {
    for (const auto& [stored, delivered] : pairs) {
      int64_t value = 0;
      EXPECT_EQ(reader->getValue(row++, value), 1);
      EXPECT_EQ(value, delivered);
    }
    if (round == 0) {
      int64_t value = 42;
      // The null returns 0 and keeps the 42 written beforehand.
      EXPECT_EQ(reader->getValue(row++, value), 0);
      EXPECT_EQ(value, 42);
    }
  }
}

// ---- reals and truth values -----------------------------------------------

template <class ArrowT>
class RealReader : public ::testing::Test {};
using RealTypes = ::testing::Types<arrow::FloatType, arrow::DoubleType>;
TYPED_TEST_SUITE(RealReader, RealTypes);

TYPED_TEST(RealReader, WidensToDoubleAndSkipsNulls) {
  using C = typename arrow::TypeTraits<TypeParam>::CType;
  // The largest finite value of the type. For float, widening to double is exact, so plain
  // equality holds.
  const C big = std::numeric_limits<C>::max();
  auto reader = readerOf(tableOf<TypeParam>(arrow::TypeTraits<TypeParam>::type_singleton(),
                                            {{C(1.5), std::nullopt}, {C(-0.25), big}}));
  // Row 1 is the null that ends the first chunk; rows 2 and 3 come from the second chunk.
  const std::pair<int64_t, double> expected[] = {
      {0, 1.5}, {2, -0.25}, {3, static_cast<double>(big)}};
  for (auto [row, value] : expected) {
    double d = 0;
    EXPECT_EQ(reader->getValue(row, d), 1);
    EXPECT_EQ(d, value);
  }
  // The 9 written beforehand shows the null read left the output alone.
  double d = 9;
  EXPECT_EQ(reader->getValue(1, d), 0);
  EXPECT_EQ(d, 9);
}

TEST(BoolReader, ValuesAndNulls) {
  auto reader = readerOf(
      tableOf<arrow::BooleanType>(arrow::boolean(), {{true, false}, {std::nullopt, true}}));
  bool b = false;
  EXPECT_EQ(reader->getValue(0, b), 1);
  EXPECT_TRUE(b);
  EXPECT_EQ(reader->getValue(1, b), 1);
  EXPECT_FALSE(b);
  // b is set to true first, so a null that wrote false would be caught.
  b = true;
  EXPECT_EQ(reader->getValue(2, b), 0);
  EXPECT_TRUE(b);
  EXPECT_EQ(reader->getValue(3, b), 1);
  EXPECT_TRUE(b);
}

// ---- text -----------------------------------------------------------------

template <class ArrowT>
class TextReader : public ::testing::Test {};
using TextTypes = ::testing::Types<arrow::StringType, arrow::LargeStringType>;
TYPED_TEST_SUITE(TextReader, TextTypes);

// The length is the result; an empty text gives 0 like a missing one, but
// still points at the (empty) bytes; a null leaves the pointer alone.
TYPED_TEST(TextReader, PointerAndLength) {
  // Rows: 0 "abc", 1 empty, 2 null, 3 "grüße", 4 past the end.
  auto reader = readerOf(tableOf<TypeParam>(arrow::TypeTraits<TypeParam>::type_singleton(),
                                            {{"abc", ""}, {std::nullopt, "grüße"}}));
  const char* s = nullptr;
  ASSERT_EQ(reader->getValue(0, &s), 3);
  EXPECT_EQ(std::string(s, 3), "abc");
  s = nullptr;
  EXPECT_EQ(reader->getValue(1, &s), 0);
  // An empty text still sets the pointer, unlike a null.
  EXPECT_NE(s, nullptr);
  const char* untouched = "x";
  s = untouched;
  EXPECT_EQ(reader->getValue(2, &s), 0);
  EXPECT_EQ(s, untouched);
  // "grüße" is 5 characters but 7 UTF-8 bytes, since ü and ß take two bytes each; the length
  // counts bytes.
  ASSERT_EQ(reader->getValue(3, &s), 7);
  EXPECT_EQ(std::string(s, 7), "grüße");
  EXPECT_EQ(reader->getValue(4, &s), 0);
}

// ---- decimals -------------------------------------------------------------

struct DecimalCase {
  const char* label;
  int precision;
  int scale;
  // Decimal digits of the unscaled integer; the value is unscaled × 10^-scale.
  const char* unscaled;
  std::optional<int64_t> integer;  // nullopt: the integer read fails
  const char* failure;             // its last-error text
  // Expected result of the double overload.
  double real;
};

class DecimalReader : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalReader, IntegerAndReal) {
  const DecimalCase& c = GetParam();
  auto type = arrow::decimal128(c.precision, c.scale);
  const auto unscaled = arrow::Decimal128::FromString(c.unscaled).ValueOrDie();
  // Row 0 holds the case's value and row 1 a null.
  auto reader = readerOf(tableOf<arrow::Decimal128Type>(type, {{unscaled, std::nullopt}}));

  double d = 0;
  EXPECT_EQ(reader->getValue(0, d), 1);
  // EXPECT_DOUBLE_EQ allows a few ULPs, since scaling by a power of ten may round.
  EXPECT_DOUBLE_EQ(d, c.real);

  // The 77 sentinel shows whether a failed integer read left the output alone.
  int64_t i = 77;
  if (c.integer) {
    EXPECT_EQ(reader->getValue(0, i), 1);
    EXPECT_EQ(i, *c.integer);
    EXPECT_EQ(reader->getLastError(), "");
  } else {
    EXPECT_EQ(reader->getValue(0, i), 0);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(reader->getLastError(), c.failure);
  }
  i = 77;
  // A null fails for both overloads and keeps i.
  EXPECT_EQ(reader->getValue(1, i), 0);
  EXPECT_EQ(reader->getValue(1, d), 0);
  EXPECT_EQ(i, 77);
}

// Exact texts compared with getLastError after a failed integer read.
constexpr const char* kTooBig = "Invalid cast from Decimal128 to 8 byte integer";
constexpr const char* kFraction = "Rescaling Decimal value would cause data loss";

// 12345 at scale 2 is 123.45, which has a fraction, so the integer read fails. -12300 at scale 2
// is whole, giving -123. -12 at scale -3 is -12000. 9 at scale -18 is 9e18, below INT64_MAX (about
// 9.22e18), but 10 at scale -18 is 1e19 and overflows. Zero stays 0 even at scale -50.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalReader,
    ::testing::Values(
        DecimalCase{"Scale2Fraction", 10, 2, "12345", std::nullopt, kFraction, 123.45},
        DecimalCase{"Scale2Whole", 10, 2, "-12300", -123, "", -123.0},
        DecimalCase{"Scale0", 10, 0, "-42", -42, "", -42.0},
        DecimalCase{"Scale0Int64Min", 19, 0, "-9223372036854775808", INT64_MIN, "",
                    -9223372036854775808.0},
        DecimalCase{"Scale0TwoTo70", 38, 0, "1180591620717411303424", std::nullopt, kTooBig,
                    1180591620717411303424.0},
        DecimalCase{"NegativeScale", 5, -3, "-12", -12000, "", -12000.0},
        DecimalCase{"NegativeScaleAtInt64Edge", 38, -18, "9", 9000000000000000000LL, "", 9e18},
        DecimalCase{"NegativeScaleOverflow", 38, -18, "10", std::nullopt, kTooBig, 1e19},
        DecimalCase{"NegativeScaleFar", 38, -30, "1", std::nullopt, kTooBig, 1e30},
        DecimalCase{"NegativeScaleZero", 38, -50, "0", 0, "", 0.0},
        DecimalCase{"ScaleAbove38", 38, 39, "5", std::nullopt, kFraction, 5e-39}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- calendar -------------------------------------------------------------

struct CalendarCase {
  // Expected values: stored is the raw value in the type's unit and seconds is its floor in
  // seconds. The year is the full year and the month runs 1..12. wday counts from Sunday as 0 (the
  // epoch was a Thursday, 4), and yday counts from 0.
  const char* label;
  std::shared_ptr<arrow::DataType> type;
  int64_t stored;
  int64_t seconds;
  int year, month, day, hour, minute, second, wday, yday;
};

class CalendarReader : public ::testing::TestWithParam<CalendarCase> {};

std::shared_ptr<arrow::Table> calendarTable(const std::shared_ptr<arrow::DataType>& type,
                                            int64_t stored) {
  // Picks the builder by type id. date32 values are 32-bit, hence the cast. Every other id,
  // including all timestamp units, uses the timestamp builder. Row 1 is always null.
  switch (type->id()) {
    case arrow::Type::DATE32:
      return tableOf<arrow::Date32Type>(type, {{static_cast<int32_t>(stored), std::nullopt}});
    case arrow::Type::DATE64: return tableOf<arrow::Date64Type>(type, {{stored, std::nullopt}});
    default: return tableOf<arrow::TimestampType>(type, {{stored, std::nullopt}});
  }
}

// Seconds rounded down (a moment is in the second that contains it, before 1970
// too) and the UTC breakdown with the full year and
// month 1..12; a missing row still hands out the breakdown of the last value.
TEST_P(CalendarReader, SecondsAndBreakdown) {
  const CalendarCase& c = GetParam();
  auto reader = readerOf(calendarTable(c.type, c.stored));
  double seconds = 0;
  tm* t = nullptr;
  ASSERT_EQ(reader->getValue(0, seconds, &t), 1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(seconds, static_cast<double>(c.seconds));
  EXPECT_EQ(t->tm_year, c.year);
  EXPECT_EQ(t->tm_mon, c.month);
  EXPECT_EQ(t->tm_mday, c.day);
  EXPECT_EQ(t->tm_hour, c.hour);
  EXPECT_EQ(t->tm_min, c.minute);
  EXPECT_EQ(t->tm_sec, c.second);
  EXPECT_EQ(t->tm_wday, c.wday);
  EXPECT_EQ(t->tm_yday, c.yday);
  EXPECT_EQ(t->tm_isdst, 0);

  tm* again = nullptr;
  double untouched = -3;
  // The null row returns 0 and leaves seconds alone, but hands back the same tm pointer, still
  // holding row 0's breakdown.
  EXPECT_EQ(reader->getValue(1, untouched, &again), 0);
  EXPECT_EQ(again, t);
  EXPECT_EQ(untouched, -3);
  EXPECT_EQ(again->tm_year, c.year);
}

using arrow::TimeUnit;
// -1500 ms must floor to -2 s, where truncation would give -1, and so lands at 23:59:58. Date32
// 19723 days × 86400 gives 1704067200. March 1 has yday 59 in 2100 and 1900 because neither is a
// leap year. The Tokyo zone is ignored, and the value breaks down as UTC.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarReader,
    ::testing::Values(
        CalendarCase{"Epoch", arrow::timestamp(TimeUnit::SECOND), 0, 0, 1970, 1, 1, 0, 0, 0, 4, 0},
        CalendarCase{"MillisBeforeEpoch", arrow::timestamp(TimeUnit::MILLI), -1500, -2, 1969, 12,
                     31, 23, 59, 58, 3, 364},
        CalendarCase{"WholeMillisBeforeEpoch", arrow::timestamp(TimeUnit::MILLI), -2000, -2, 1969,
                     12, 31, 23, 59, 58, 3, 364},
        CalendarCase{"Date64MilliBeforeEpoch", arrow::date64(), -1, -1, 1969, 12, 31, 23, 59, 59, 3,
                     364},
        CalendarCase{"LeapDay2000", arrow::timestamp(TimeUnit::SECOND), 951782400, 951782400, 2000,
                     2, 29, 0, 0, 0, 2, 59},
        CalendarCase{"March2100NotLeap", arrow::timestamp(TimeUnit::MICRO), 4107542400000000,
                     4107542400, 2100, 3, 1, 0, 0, 0, 1, 59},
        CalendarCase{"March1900NotLeap", arrow::timestamp(TimeUnit::SECOND), -2203891200,
                     -2203891200, 1900, 3, 1, 0, 0, 0, 4, 59},
        CalendarCase{"YearOne", arrow::timestamp(TimeUnit::SECOND), -62135596800, -62135596800, 1,
                     1, 1, 0, 0, 0, 1, 0},
        CalendarCase{"NanosWithZoneReadAsUtc", arrow::timestamp(TimeUnit::NANO, "Asia/Tokyo"),
                     1700000000123456789, 1700000000, 2023, 11, 14, 22, 13, 20, 2, 317},
        CalendarCase{"Date32", arrow::date32(), 19723, 1704067200, 2024, 1, 1, 0, 0, 0, 1, 0},
        CalendarCase{"Date32BeforeEpoch", arrow::date32(), -1, -86400, 1969, 12, 31, 0, 0, 0, 3,
                     364},
        CalendarCase{"Date64BeforeEpoch", arrow::date64(), -86400000, -86400, 1969, 12, 31, 0, 0, 0,
                     3, 364},
        CalendarCase{"Date64DropsMillis", arrow::date64(), 1704067200123, 1704067200, 2024, 1, 1, 0,
                     0, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The breakdown agrees with the C library's gmtime_r across four centuries on
// either side of the epoch, at the edges of the day, and with an offset.
TEST(CalendarBreakdown, AgreesWithGmtime) {
  // Steps of 7 days from -150000 to 149999 cover 42858 days, about 410 years on each side of the
  // epoch. The four seconds are midnight, one second after it, one second before noon and the
  // day's last second.
  for (int64_t day = -150000; day <= 150000; day += 7) {
    for (int64_t second : {0, 1, 43199, 86399}) {
      const time_t t = day * 86400 + second;
      tm expected{};
      ASSERT_NE(gmtime_r(&t, &expected), nullptr);
      for (long offset : {0L, 3600L}) {
        tm actual{};
        // The expected value is the gmtime of t itself, so offtime must break down its first
        // argument plus the offset: t - 3600 with offset 3600 must still give t's fields.
        ReadableColumnTM::offtime(t - offset, offset, &actual);
        // One ASSERT over all eight fields stops the 342864 comparisons at the first mismatch and
        // reports t and the offset.
        ASSERT_TRUE(actual.tm_year == expected.tm_year && actual.tm_mon == expected.tm_mon &&
                    actual.tm_mday == expected.tm_mday && actual.tm_hour == expected.tm_hour &&
                    actual.tm_min == expected.tm_min && actual.tm_sec == expected.tm_sec &&
                    actual.tm_wday == expected.tm_wday && actual.tm_yday == expected.tm_yday)
            << "t=" << t << " offset=" << offset;
      }
    }
  }
}

}  // namespace
}  // namespace arrow4cxx
