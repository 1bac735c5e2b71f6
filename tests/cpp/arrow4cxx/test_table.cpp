// The table object: writer choice, building and finishing tables, clear,
// row counts, reader lifetime, and the layer's exception.
#include <climits>
#include <functional>
#include <typeinfo>

#include <arrow/array.h>
#include <arrow/array/util.h>

#include "ArrowTestTables.h"
#include "arrow4cxx/ArrowTable.h"

namespace arrow4cxx {
namespace {

// ---- writer choice --------------------------------------------------------

tm gTime{};

// One request to getWritableColumn and its expected outcome: arrowType and av form the request,
// writer is the dynamic class the returned writer must have, and finishedType is the column type
// FinishTable gives it.
struct WriterCase {
  const char* label;
  int arrowType;
  ArrowValue av;
  const std::type_info* writer;  // null: no writer
  std::shared_ptr<arrow::DataType> finishedType;
};

class WriterChoice : public ::testing::TestWithParam<WriterCase> {};

// The writer class per request, the type of the finished column, and that a
// refused request adds no column.
TEST_P(WriterChoice, ClassAndFinishedType) {
  const WriterCase& c = GetParam();
  ArrowTable at;
  // The third ColumnInfo field carries the requested type code, and av is the default: the same
  // code yields the plain class or the WD class depending on av.
  auto writer = at.getWritableColumn(ColumnInfo{7, 0, c.arrowType, "x"}, c.av);
  // A refused request returns null and registers nothing, which FinishTable(0) shows by building a
  // table with no columns at all.
  if (!c.writer) {
    EXPECT_EQ(writer, nullptr);
    at.FinishTable(0);
    EXPECT_EQ(at.getTable()->num_columns(), 0);
    return;
  }
  ASSERT_NE(writer, nullptr);
  // typeid on the dereferenced writer gives its dynamic class, so WritableColumnInt and
  // WritableColumnIntWD are told apart although both come back through the same base pointer.
  EXPECT_EQ(typeid(*writer), *c.writer);
  EXPECT_EQ(writer->colno, 0);
  EXPECT_EQ(writer->name, "x");
  // Nothing was appended, so finishing to 2 rows leaves two gaps; the field must still come out
  // nullable.
  at.FinishTable(2);
  ASSERT_EQ(at.getTable()->num_columns(), 1);
  EXPECT_TRUE(at.getSchema()->field(0)->type()->Equals(*c.finishedType))
      << at.getSchema()->ToString();
  EXPECT_TRUE(at.getSchema()->field(0)->nullable());
}

// The -1 marks a missing default: every case that passes kNoDefault expects a plain writer, while
// the same first value with 0, as in IntWD, selects the WD class.
const ArrowValue kNoDefault(0, -1);

std::vector<WriterCase> writerCases() {
  using namespace arrow;
  const auto ms = timestamp(TimeUnit::MILLI);
  // Float32 and the integer widths are widened to float64 and int32, and Date32 requests get the
  // Date64 writer. Date defaults, a null time default, a null text with nonzero length, and the
  // last codes listed are all refused.
  std::vector<WriterCase> cases = {
      {"Double", 1, kNoDefault, &typeid(WritableColumnDouble), float64()},
      {"DoubleWD", 1, ArrowValue(1.5, 0), &typeid(WritableColumnDoubleWD), float64()},
      {"Float32", 110, kNoDefault, &typeid(WritableColumnDouble), float64()},
      {"Float32WD", 110, ArrowValue(1.5, 0), &typeid(WritableColumnDoubleWD), float64()},
      {"Int", 2, kNoDefault, &typeid(WritableColumnInt), int32()},
      {"IntWD", 2, ArrowValue(4, 0), &typeid(WritableColumnIntWD), int32()},
      {"Bool", 3, kNoDefault, &typeid(WritableColumnBool), boolean()},
      {"BoolWD", 3, ArrowValue(1, 0), &typeid(WritableColumnBoolWD), boolean()},
      {"String", 4, kNoDefault, &typeid(WritableColumnString), utf8()},
      {"StringWD", 4, ArrowValue("d", 1), &typeid(WritableColumnStringWD), utf8()},
      {"EmptyStringWD", 4, ArrowValue(static_cast<const char*>(nullptr), 0),
       &typeid(WritableColumnStringWD), utf8()},
      {"StringWDWithoutText", 4, ArrowValue(static_cast<const char*>(nullptr), 3), nullptr,
       nullptr},
      {"LargeString", 6, kNoDefault, &typeid(WritableColumnString), utf8()},
      {"LargeStringWD", 6, ArrowValue("d", 1), &typeid(WritableColumnStringWD), utf8()},
      {"Timestamp", 5, kNoDefault, &typeid(WritableColumnTimestamp), ms},
      {"TimestampWD", 5, ArrowValue(&gTime, 0), &typeid(WritableColumnTimestampWD), ms},
      {"TimestampWDWithoutTime", 5, ArrowValue(static_cast<tm*>(nullptr), 0), nullptr, nullptr},
      {"Date32", 124, kNoDefault, &typeid(WritableColumnDate64), date64()},
      {"Date32WD", 124, ArrowValue(&gTime, 0), nullptr, nullptr},
      {"Date64", 125, kNoDefault, &typeid(WritableColumnDate64), date64()},
      {"Date64WD", 125, ArrowValue(&gTime, 0), nullptr, nullptr},
      {"None", 0, kNoDefault, nullptr, nullptr},
      {"Wrong", -1, kNoDefault, nullptr, nullptr},
      {"Decimal128", 131, kNoDefault, nullptr, nullptr},
      {"Null", 140, kNoDefault, nullptr, nullptr},
      {"RawArrowId", 24, kNoDefault, nullptr, nullptr},
  };
  // Every integer width is written as int32.
  for (int code = 101; code <= 107; ++code) {
    cases.push_back({"IntOfWidth", code, kNoDefault, &typeid(WritableColumnInt), int32()});
    cases.push_back(
        {"IntOfWidthWD", code, ArrowValue(4, 0), &typeid(WritableColumnIntWD), int32()});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryRequest, WriterChoice, ::testing::ValuesIn(writerCases()),
                         [](const auto& info) {
                           // Labels repeat across the integer-width loop, so the index is appended
                           // to keep every test name unique.
                           return std::string(info.param.label) + "_" + std::to_string(info.index);
                         });

// A new column's number is its position among the writers, not the request's.
TEST(Writers, ColumnNumbersArePositions) {
  ArrowTable at;
  // The second request is refused, so the third writer gets colno 1, not 2: a refused request
  // takes no position.
  EXPECT_EQ(at.getWritableColumn(ColumnInfo{7, 2, 2, "a"}, kNoDefault)->colno, 0);
  EXPECT_EQ(at.getWritableColumn(ColumnInfo{3, 0, 131, "refused"}, kNoDefault), nullptr);
  EXPECT_EQ(at.getWritableColumn(ColumnInfo{3, 1, 1, "b"}, kNoDefault)->colno, 1);
}

// ---- building and reading back --------------------------------------------

class BuiltTable : public ::testing::Test {
 protected:
  // Five rows over six columns, each with gaps.
  void SetUp() override {
    // This requests int64, yet SchemaAndRows expects int32, because every integer width gets the
    // int32 writer.
    auto i = table.getWritableColumn(ColumnInfo{0, 2, ARROW4CXX_INT64_TYPE, "i"}, kNoDefault);
    auto d = table.getWritableColumn(ColumnInfo{0, 1, ARROW4CXX_DOUBLE_TYPE, "d"}, kNoDefault);
    // Only b has a default (1), so its gaps read back as true instead of null.
    auto b = table.getWritableColumn(ColumnInfo{0, 3, ARROW4CXX_BOOL_TYPE, "b"}, ArrowValue(1, 0));
    auto s = table.getWritableColumn(ColumnInfo{0, 4, ARROW4CXX_STRING_TYPE, "s"}, kNoDefault);
    auto t = table.getWritableColumn(ColumnInfo{0, 5, ARROW4CXX_CALENDAR_TYPE, "t"}, kNoDefault);
    auto day =
        table.getWritableColumn(ColumnInfo{0, 5, ARROW4CXX_CALENDARDATE32_TYPE, "day"}, kNoDefault);
    tm leapDay{};
    // This layer reads tm_year as the full year and tm_mon as counting from 1, as the expected
    // seconds in ReadsBack show.
    leapDay.tm_year = 2000, leapDay.tm_mon = 2, leapDay.tm_mday = 29, leapDay.tm_hour = 13;
    // Each writer gets its rows in rising order; rows never appended become gaps when
    // FinishTable(5) pads every column to five rows.
    i->append(0, -3), i->append(4, 9);
    d->append(1, 0.5);
    b->append(2, false);
    // Row 3 gets an empty string, which ReadsBack expects to read with length 0, just like the
    // null row 1.
    s->append(0, std::string("alpha")), s->append(3, std::string());
    t->append(2, leapDay);
    day->append(4, leapDay);
    table.FinishTable(5);
  }

  ArrowTable table;
};

TEST_F(BuiltTable, SchemaAndRows) {
  // Requested types map int64 to int32 and calendar date32 to date64, and each field keeps the
  // name given in its ColumnInfo.
  auto expected =
      arrow::schema({arrow::field("i", arrow::int32()), arrow::field("d", arrow::float64()),
                     arrow::field("b", arrow::boolean()), arrow::field("s", arrow::utf8()),
                     arrow::field("t", arrow::timestamp(arrow::TimeUnit::MILLI)),
                     arrow::field("day", arrow::date64())});
  EXPECT_TRUE(table.getSchema()->Equals(*expected)) << table.getSchema()->ToString();
  EXPECT_TRUE(table.getTable()->schema()->Equals(*expected));
  EXPECT_EQ(table.num_rows(), 5);
  // ValidateFull checks the buffers and offsets of every chunk, so a column left short or padded
  // wrongly fails here even when the schema matches.
  const arrow::Status valid = table.getTable()->ValidateFull();
  EXPECT_TRUE(valid.ok()) << valid.ToString();
}

TEST_F(BuiltTable, ReadsBack) {
  ArrowTable back;
  // Both the table and the schema are set on the second ArrowTable before its readers are fetched
  // by column position.
  back.setTable(table.getTable());
  back.setSchema(table.getTable()->schema());
  std::vector<std::shared_ptr<ReadableColumn>> r;
  for (int col = 0; col < 6; ++col) r.push_back(back.getReadableColumn(col));

  int64_t i = 0;
  double d = 0;
  bool b = false;
  const char* s = nullptr;
  tm* t = nullptr;
  // getValue returns 1 for a value and 0 for a null; for strings it returns the byte length
  // instead, so 5 for alpha.
  EXPECT_EQ(r[0]->getValue(0, i), 1);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(r[0]->getValue(1, i), 0);
  EXPECT_EQ(r[0]->getValue(4, i), 1);
  EXPECT_EQ(i, 9);
  EXPECT_EQ(r[1]->getValue(0, d), 0);
  EXPECT_EQ(r[1]->getValue(1, d), 1);
  EXPECT_EQ(d, 0.5);
  for (int row : {0, 1, 3, 4}) {  // gaps hold the default
    EXPECT_EQ(r[2]->getValue(row, b), 1);
    EXPECT_TRUE(b);
  }
  EXPECT_EQ(r[2]->getValue(2, b), 1);
  EXPECT_FALSE(b);
  EXPECT_EQ(r[3]->getValue(0, &s), 5);
  EXPECT_EQ(std::string(s, 5), "alpha");
  EXPECT_EQ(r[3]->getValue(1, &s), 0);
  EXPECT_EQ(r[3]->getValue(3, &s), 0);
  // For a timestamp, getValue fills d with seconds since the epoch and points t at the broken-down
  // time.
  EXPECT_EQ(r[4]->getValue(2, d, &t), 1);
  EXPECT_EQ(d, 951829200);  // 2000-02-29 13:00 UTC
  EXPECT_EQ(t->tm_year, 2000);
  EXPECT_EQ(t->tm_mon, 2);
  EXPECT_EQ(t->tm_mday, 29);
  EXPECT_EQ(t->tm_hour, 13);
  EXPECT_EQ(r[5]->getValue(3, d, &t), 0);
  EXPECT_EQ(r[5]->getValue(4, d, &t), 1);
  // 951829200 minus 13 hours (46800 s) gives 951782400, midnight of the same day: the time of day
  // appended with the date was dropped.
  EXPECT_EQ(d, 951782400);  // date64 holds the day only
}

// A finished table stays as it is: a second FinishTable changes nothing.
TEST_F(BuiltTable, FinishTwice) {
  const auto built = table.getTable();
  const auto schema = table.getSchema();
  // 9 differs from the 5 rows built, so any rebuild would show up in num_rows.
  table.FinishTable(9);
  EXPECT_EQ(table.getTable(), built);
  EXPECT_EQ(table.getSchema(), schema);
  EXPECT_EQ(table.num_rows(), 5);
}

TEST_F(BuiltTable, ClearKeepsOnlyTheSchema) {
  const auto schema = table.getSchema();
  table.clear();
  EXPECT_EQ(table.getTable(), nullptr);
  EXPECT_EQ(table.num_rows(), 0);
  EXPECT_TRUE(table.getColumnInfos().empty());
  EXPECT_EQ(table.getSchema(), schema);
  // With no writers left, finishing builds a table with no columns, even though the schema is
  // still set.
  table.FinishTable(0);  // the writers are gone too
  EXPECT_EQ(table.getTable()->num_columns(), 0);
}

TEST(Finish, NoWritersNoRows) {
  ArrowTable at;
  EXPECT_EQ(at.num_rows(), 0);
  at.FinishTable(0);
  ASSERT_NE(at.getTable(), nullptr);
  EXPECT_EQ(at.getTable()->num_columns(), 0);
  EXPECT_EQ(at.getTable()->num_rows(), 0);
  EXPECT_EQ(at.num_rows(), 0);
}

TEST(Finish, LeavesAGivenTableInPlace) {
  auto given = testing::tableOf<arrow::Int32Type>(arrow::int32(), {{1, 2}});
  ArrowTable at;
  at.setTable(given);
  at.getWritableColumn(ColumnInfo{0, 2, 2, "x"}, kNoDefault)->append(0, 5);
  // The table given to setTable stays in place: FinishTable does not replace it, even with a
  // writer holding data and a row count passed.
  at.FinishTable(3);
  EXPECT_EQ(at.getTable(), given);
}

// A column that cannot be finished to the row count throws, naming the column
// and the reason; no table is built and the writers keep their data.
TEST(Finish, ColumnLongerThanTheTableThrows) {
  ArrowTable at;
  // short holds one row; long, appended at row 3, already holds four rows, so finishing to two
  // rows must fail.
  at.getWritableColumn(ColumnInfo{0, 2, 2, "short"}, kNoDefault)->append(0, 1);
  at.getWritableColumn(ColumnInfo{0, 2, 2, "long"}, kNoDefault)->append(3, 1);
  try {
    at.FinishTable(2);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The message is the writer's own error text, prefixed with the name of the column.
    EXPECT_STREQ(e.what(),
                 "Cannot finish column long: Rows must increase: asked for row 2, but the column "
                 "already holds 4 rows");
  }
  EXPECT_EQ(at.getTable(), nullptr);
  // A negative row count throws as well and still leaves no table.
  EXPECT_THROW(at.FinishTable(-1), Exception);
  EXPECT_EQ(at.getTable(), nullptr);

  // Finishing to a count both columns reach succeeds: short is padded from one row to four, and
  // long has rows 0 to 2 as nulls before its value at row 3.
  at.FinishTable(4);  // the writers kept their data
  ASSERT_NE(at.getTable(), nullptr);
  const auto& shortColumn =
      static_cast<const arrow::Int32Array&>(*at.getTable()->column(0)->chunk(0));
  ASSERT_EQ(shortColumn.length(), 4);
  EXPECT_EQ(shortColumn.Value(0), 1);
  EXPECT_EQ(at.getTable()->column(1)->chunk(0)->null_count(), 3);
}

// ---- row count, lifetime, files -------------------------------------------

TEST(Table, RowCountBeyondIntIsZero) {
  const int64_t rows = int64_t{INT_MAX} + 1;  // a null column needs no buffers
  auto column = arrow::MakeArrayOfNull(arrow::null(), rows).ValueOrDie();
  ArrowTable at;
  at.setTable(arrow::Table::Make(arrow::schema({arrow::field("n", arrow::null())}), {column}));
  // num_rows returns an int: a count of INT_MAX + 1 reads as 0, while exactly INT_MAX comes back
  // unchanged.
  EXPECT_EQ(at.num_rows(), 0);
  at.setTable(arrow::Table::Make(arrow::schema({arrow::field("n", arrow::null())}),
                                 {arrow::MakeArrayOfNull(arrow::null(), INT_MAX).ValueOrDie()}));
  EXPECT_EQ(at.num_rows(), INT_MAX);
}

// Readers share the table: they, and the text they hand out, outlive both the
// ArrowTable and the caller's table pointer.
TEST(Table, ReadersOutliveTheTable) {
  std::shared_ptr<ReadableColumn> reader;
  {
    auto table = testing::tableOf<arrow::StringType>(arrow::utf8(), {{"kept"}});
    auto at = IArrowTable::create();
    // create returns the interface; the cast reaches setTable and setSchema, which this test needs
    // to feed the table in.
    auto& concrete = dynamic_cast<ArrowTable&>(*at);
    concrete.setTable(table);
    concrete.setSchema(table->schema());
    reader = at->getReadableColumn(0);
    // clear drops the ArrowTable's table, and leaving the scope drops the local pointer, so
    // afterwards only the reader still holds the table.
    at->clear();
  }
  const char* s = nullptr;
  ASSERT_EQ(reader->getValue(0, &s), 4);
  EXPECT_EQ(std::string(s, 4), "kept");
}

TEST(Table, NoFileReadersOrWriters) {
  ArrowTable at;
  // getReader and getWriter return null for every format listed, whatever the separator.
  for (auto format : {ArrowInOutFormat::Parquet, ArrowInOutFormat::CSV, ArrowInOutFormat::None}) {
    EXPECT_EQ(at.getReader(format, ','), nullptr);
    EXPECT_EQ(at.getWriter(format, ';'), nullptr);
  }
}

// ---- the exception ----------------------------------------------------------

struct MessageCase {
  // make builds the exception under test; utf8 and wide are the texts what() and whatW() must
  // return.
  const char* label;
  std::function<Exception()> make;
  std::string utf8;
  std::wstring wide;
};

class Messages : public ::testing::TestWithParam<MessageCase> {};

// Each form is derived from the other; copies keep the message.
TEST_P(Messages, BothForms) {
  const MessageCase& c = GetParam();
  const Exception e = c.make();
  EXPECT_EQ(e.what(), c.utf8);
  EXPECT_EQ(e.whatW(), c.wide);
  // Assigning over an exception that holds another message checks that copy assignment replaces
  // both stored texts, not only that construction sets them.
  Exception copy("other");
  copy = e;
  EXPECT_EQ(Exception(e).what(), c.utf8);
  EXPECT_EQ(copy.whatW(), c.wide);
  // what() must give the same UTF-8 text through the std::exception base, so it overrides the base
  // function rather than hiding it.
  const std::exception& base = e;
  EXPECT_EQ(base.what(), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Messages,
    ::testing::Values(
        MessageCase{"Utf8", [] { return Exception("Spalte \xC3\xBC \xF0\x9F\x98\x80"); },
                    "Spalte \xC3\xBC \xF0\x9F\x98\x80", L"Spalte \u00FC \U0001F600"},
        MessageCase{"Wide", [] { return Exception(L"Spalte \u00FC \U0001F600"); },
                    "Spalte \xC3\xBC \xF0\x9F\x98\x80", L"Spalte \u00FC \U0001F600"},
        MessageCase{"NullTexts", [] { return Exception(static_cast<const char*>(nullptr)); }, "",
                    L""},
        MessageCase{"BadUtf8",
                    [] {
                      // Malformed UTF-8 keeps its raw bytes in what(), but whatW() holds only the
                      // valid characters around them.
                      return Exception(
                          "a\xFF"
                          "b\xC3");
                    },
                    "a\xFF"
                    "b\xC3",
                    L"ab"},
        MessageCase{"OverlongUtf8", [] { return Exception("x\xC0\xAFy"); }, "x\xC0\xAFy", L"xy"},
        MessageCase{
            "BadWide",
            [] {
              // Code units that are not valid characters stay in whatW() but are left out of
              // what().
              const wchar_t text[] = {L'x', static_cast<wchar_t>(0xD800),
                                      static_cast<wchar_t>(0x110000), 0};
              return Exception(text);
            },
            "x", std::wstring{L'x', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace arrow4cxx
