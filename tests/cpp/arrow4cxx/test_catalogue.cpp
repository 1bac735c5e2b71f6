// The schema catalogue and the reader it picks: one row per Arrow type.
#include <cctype>
#include <functional>
#include <typeinfo>

#include <arrow/array/util.h>

#include "ArrowTestTables.h"
#include "arrow4cxx/ArrowTable.h"

namespace arrow4cxx {
namespace {

// The getValue overloads a reader answers.
enum Answers : unsigned { kNone = 0, kInt = 1, kBool = 2, kDouble = 4, kText = 8, kTime = 16 };

// One row of the parameterised catalogue test. It holds the type to build an empty column of and
// the veltoType and arrowType the catalogue must report for it. It also holds a predicate naming
// the exact reader class expected, and the Answers bits of the getValue overloads that reader must
// serve.
struct CatalogueCase {
  const char* label;
  std::shared_ptr<arrow::DataType> type;
  int veltoType;
  int arrowType;
  // When isExpectedReader is null, getReadableColumn must return null, and the overload checks are
  // skipped.
  bool (*isExpectedReader)(ReadableColumn*);  // null: no reader
  // Bits OR'd from Answers. For example, the decimal128 rows use kInt | kDouble, so both of those
  // overloads must succeed and the other three must report their mismatch text.
  unsigned answers;
};

// Compares the exact dynamic type through typeid, so a subclass of Reader does not pass.
// is<ReadableColumn> therefore demands the base class itself, which the null type must get.
template <class Reader>
bool is(ReadableColumn* r) {
  return typeid(*r) == typeid(Reader);
}

// All four timestamp units share one reader class and one pair of type codes. The decimal128 rows
// differ in veltoType by scale: scales 0 and -3 report the same code as the integer rows, and
// scale 2 reports the one the float rows use.
std::vector<CatalogueCase> catalogueCases() {
  using namespace arrow;
  return {
      {"null", null(), 1, 140, is<ReadableColumn>, kNone},
      {"bool", boolean(), 3, 3, is<ReadableColumnBool>, kBool},
      {"uint8", uint8(), 2, 104, is<ReadableColumnUInt8>, kInt},
      {"int8", int8(), 2, 101, is<ReadableColumnInt8>, kInt},
      {"uint16", uint16(), 2, 105, is<ReadableColumnUInt16>, kInt},
      {"int16", int16(), 2, 102, is<ReadableColumnInt16>, kInt},
      {"uint32", uint32(), 2, 106, is<ReadableColumnUInt32>, kInt},
      {"int32", int32(), 2, 2, is<ReadableColumnInt>, kInt},
      {"uint64", uint64(), 2, 107, is<ReadableColumnUInt64>, kInt},
      {"int64", int64(), 2, 103, is<ReadableColumnInt64>, kInt},
      {"float", float32(), 1, 110, is<ReadableColumnFloat>, kDouble},
      {"double", float64(), 1, 1, is<ReadableColumnDouble>, kDouble},
      {"utf8", utf8(), 4, 4, is<ReadableColumnString>, kText},
      {"large_utf8", large_utf8(), 4, 6, is<ReadableColumnLargeString>, kText},
      {"date32", date32(), 5, 124, is<ReadableColumnDate32>, kTime},
      {"date64", date64(), 5, 125, is<ReadableColumnDate64>, kTime},
      {"timestamp[s]", timestamp(TimeUnit::SECOND), 5, 5, is<ReadableColumnTimestamp>, kTime},
      {"timestamp[ms]", timestamp(TimeUnit::MILLI), 5, 5, is<ReadableColumnTimestamp>, kTime},
      {"timestamp[us]", timestamp(TimeUnit::MICRO), 5, 5, is<ReadableColumnTimestamp>, kTime},
      {"timestamp[ns, tz]", timestamp(TimeUnit::NANO, "Europe/Berlin"), 5, 5,
       is<ReadableColumnTimestamp>, kTime},
      {"decimal128(10,0)", decimal128(10, 0), 2, 131, is<ReadableColumnDecimal128>, kInt | kDouble},
      {"decimal128(10,2)", decimal128(10, 2), 1, 131, is<ReadableColumnDecimal128>, kInt | kDouble},
      {"decimal128(5,-3)", decimal128(5, -3), 2, 131, is<ReadableColumnDecimal128>, kInt | kDouble},
      {"decimal256", decimal256(40, 2), -1, 24, nullptr, kNone},
      {"binary", binary(), -1, 14, nullptr, kNone},
      {"half_float", float16(), -1, 10, nullptr, kNone},
      {"time32", time32(TimeUnit::SECOND), -1, 19, nullptr, kNone},
      {"list", list(int32()), -1, static_cast<int>(Type::LIST), nullptr, kNone},
      {"dictionary", dictionary(int32(), utf8()), -1, static_cast<int>(Type::DICTIONARY), nullptr,
       kNone},
  };
}

// No state of its own; each test reads its CatalogueCase through GetParam.
class Catalogue : public ::testing::TestWithParam<CatalogueCase> {};

// Every type: its catalogue entry, its reader's class, and that the reader
// answers exactly its own overloads (an empty column: the answered overloads
// report a missing value without a message, the others the mismatch text).
TEST_P(Catalogue, EntryReaderAndAnsweredOverloads) {
  const CatalogueCase& c = GetParam();
  // A single empty chunk of the case's type, so every read below asks for row 0 of a column with
  // no rows.
  auto table = testing::tableOf(c.type, {arrow::MakeEmptyArray(c.type).ValueOrDie()});
  ArrowTable at;
  // Both a table and its schema are set, because ReadersNeedTableAndSchema shows that
  // getReadableColumn returns null without either.
  at.setTable(table);
  at.setSchema(table->schema());

  const std::vector<ColumnInfo> infos = at.getColumnInfos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].colno, 0);
  EXPECT_EQ(infos[0].name, "c");
  EXPECT_EQ(infos[0].veltoType, c.veltoType);
  EXPECT_EQ(infos[0].arrowType, c.arrowType);

  std::shared_ptr<ReadableColumn> reader = at.getReadableColumn(0);
  // Types with no reader stop here; there is no object to call the overloads on.
  if (!c.isExpectedReader) {
    EXPECT_EQ(reader, nullptr);
    return;
  }
  ASSERT_NE(reader, nullptr);
  // On failure, the message shows the class name that typeid reports for the reader actually
  // returned.
  EXPECT_TRUE(c.isExpectedReader(reader.get())) << typeid(*reader).name();

  // Outputs the lambdas capture by reference; they start at fixed values so each call has a
  // defined argument.
  int64_t i = 0;
  bool b = false;
  double d = 0;
  const char* s = nullptr;
  tm* t = nullptr;
  // Each entry pairs an Answers bit with the exact error text expected when the reader does not
  // serve that overload, and with a call of that overload on row 0.
  struct Overload {
    unsigned form;
    const char* mismatch;
    std::function<int()> call;
  } overloads[] = {
      {kInt, "Column is not an integer column", [&] { return reader->getValue(0, i); }},
      {kBool, "Column is not a bool column", [&] { return reader->getValue(0, b); }},
      {kDouble, "Column is not an double column", [&] { return reader->getValue(0, d); }},
      {kText, "Column is not an string column", [&] { return reader->getValue(0, &s); }},
      {kTime, "Column is not an timestamp column", [&] { return reader->getValue(0, d, &t); }},
  };
  // Served overloads: row 0 does not exist, so the call returns 0 and the last error stays empty.
  // This pass runs before any unserved call, so no mismatch text from the second pass can leak
  // into these checks.
  for (const Overload& o : overloads) {
    if (!(c.answers & o.form)) continue;
    SCOPED_TRACE(o.mismatch);
    EXPECT_EQ(o.call(), 0);
    EXPECT_EQ(reader->getLastError(), "");
  }
  // Unserved overloads also return 0, but they leave exactly the overload's mismatch text as the
  // last error.
  for (const Overload& o : overloads) {
    if (c.answers & o.form) continue;
    SCOPED_TRACE(o.mismatch);
    EXPECT_EQ(o.call(), 0);
    EXPECT_EQ(reader->getLastError(), o.mismatch);
  }
}

// Test names come from the labels. Every non-alphanumeric character becomes '_', so "timestamp[ns,
// tz]" becomes "timestamp_ns__tz_" and "decimal128(5,-3)" becomes "decimal128_5__3_", which keeps
// all the names distinct.
INSTANTIATE_TEST_SUITE_P(EveryType, Catalogue, ::testing::ValuesIn(catalogueCases()),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The catalogue keeps schema order and names; columns of unreadable types do
// not shift the others.
TEST(CatalogueOrder, FollowsTheSchema) {
  // The middle column is binary, a type the catalogue gives no reader. It sits between two
  // readable columns, so any shift in indexes would show at column 2.
  auto schema = arrow::schema({arrow::field("a", arrow::utf8()), arrow::field("b", arrow::binary()),
                               arrow::field("p", arrow::float64())});
  arrow::ArrayVector columns;
  for (const auto& field : schema->fields())
    columns.push_back(arrow::MakeEmptyArray(field->type()).ValueOrDie());
  auto table = arrow::Table::Make(schema, columns);
  ArrowTable at;
  at.setTable(table);
  at.setSchema(schema);
  const auto infos = at.getColumnInfos();
  ASSERT_EQ(infos.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(infos[k].colno, k);
    EXPECT_EQ(infos[k].name, schema->field(k)->name());
  }
  // dynamic_cast also accepts a subclass, which makes this check looser than is<> in the
  // parameterised test.
  EXPECT_NE(dynamic_cast<ReadableColumnDouble*>(at.getReadableColumn(2).get()), nullptr);
}

// No reader without both a table and its catalogue, or outside the catalogue.
TEST(CatalogueOrder, ReadersNeedTableAndSchema) {
  auto table = testing::tableOf<arrow::Int32Type>(arrow::int32(), {{1, 2}});
  ArrowTable tableOnly;
  tableOnly.setTable(table);
  // A table without a schema yields no catalogue entries and no reader.
  EXPECT_TRUE(tableOnly.getColumnInfos().empty());
  EXPECT_EQ(tableOnly.getReadableColumn(0), nullptr);

  ArrowTable schemaOnly;
  schemaOnly.setSchema(table->schema());
  // The catalogue comes from the schema alone, but a reader still needs the table's data.
  EXPECT_EQ(schemaOnly.getColumnInfos().size(), 1u);
  EXPECT_EQ(schemaOnly.getReadableColumn(0), nullptr);

  ArrowTable both;
  both.setTable(table);
  both.setSchema(table->schema());
  // With one column, both -1 and 1 are out of range; only index 0 yields a reader.
  EXPECT_EQ(both.getReadableColumn(-1), nullptr);
  EXPECT_EQ(both.getReadableColumn(1), nullptr);
  EXPECT_NE(both.getReadableColumn(0), nullptr);
}

// A schema that is not the table's own must not make a reader cast a column to
// the wrong array class or read it in the wrong unit.
TEST(CatalogueOrder, SchemaOfAnotherTableGivesNoReader) {
  ArrowTable at;
  at.setTable(testing::tableOf<arrow::Int32Type>(arrow::int32(), {{1, 2}}));
  // The schema claims utf8 while the table holds int32, so no reader is made.
  at.setSchema(arrow::schema({arrow::field("c", arrow::utf8())}));
  EXPECT_EQ(at.getReadableColumn(0), nullptr);

  at.setTable(
      testing::tableOf<arrow::TimestampType>(arrow::timestamp(arrow::TimeUnit::MICRO), {{1}}));
  // Same kind of type, a different unit: the schema must match the table's column unit as well as
  // its kind, or there is no reader.
  at.setSchema(arrow::schema({arrow::field("c", arrow::timestamp(arrow::TimeUnit::SECOND))}));
  EXPECT_EQ(at.getReadableColumn(0), nullptr);
}

// The catalogued unit is the one the reader divides by.
TEST(CatalogueOrder, TimestampUnitSetsTheDivisor) {
  // Each unit is paired with its ticks per second. The stored value is 90 seconds in that unit,
  // for example 90000 for MILLI. Dividing by perSecond must give 90, which breaks down to 00:01:30
  // on the epoch day.
  for (auto [unit, perSecond] : {std::pair{arrow::TimeUnit::SECOND, 1LL},
                                 {arrow::TimeUnit::MILLI, 1000LL},
                                 {arrow::TimeUnit::MICRO, 1000000LL},
                                 {arrow::TimeUnit::NANO, 1000000000LL}}) {
    SCOPED_TRACE(perSecond);
    auto table = testing::tableOf<arrow::TimestampType>(arrow::timestamp(unit), {{90 * perSecond}});
    ArrowTable at;
    at.setTable(table);
    at.setSchema(table->schema());
    double seconds = 0;
    tm* t = nullptr;
    // The reader is kept in a local so it outlives every use of t below.
    auto reader = at.getReadableColumn(0);  // the broken-down time lives in the reader
    ASSERT_EQ(reader->getValue(0, seconds, &t), 1);
    EXPECT_EQ(seconds, 90);
    EXPECT_EQ(t->tm_min, 1);
    EXPECT_EQ(t->tm_sec, 30);
  }
}

}  // namespace
}  // namespace arrow4cxx
