// Speed of the arrow4cxx readers and writers beside plain Arrow code over the
// same data, measured in the same run.
//
// Data: 10,000,000 values each of a double, an int32 and a short-string
// column, in chunks of 65,536 rows, 1% of them null.
// Reads: our reader, row by row through the ReadableColumn interface as the
// transfer code calls it, against a loop over the same chunked array calling
// the array's own IsValid(i) and Value(i) / GetView(i); both fold every value
// into the same integer checksum.
// Writes: our writer, appending the non-null rows by row number and finishing
// the table, against Arrow's builder appending one value (Append) or null
// (AppendNull) at a time and finishing.
//
// Each figure is the best of several rounds of thread CPU time, ours and the
// baseline taking turns. Prints ns/value and the ratio to
// the baseline; exits 1 when a ratio exceeds the target of 2.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <ctime>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/table.h>

#include "arrow4cxx/ArrowTable.h"

namespace {

using namespace arrow4cxx;

constexpr int64_t kRows = 10'000'000;
constexpr int64_t kChunk = 65'536;
constexpr int kRounds = 9;
constexpr double kTarget = 2.0;

// Which rows are null (1%) and the values of the others.
struct Data {
  std::vector<bool> isNull;
  std::vector<double> reals;
  std::vector<int32_t> ints;
  std::vector<std::string> texts;

  Data() : isNull(kRows), reals(kRows), ints(kRows), texts(kRows) {
    std::mt19937_64 random(42);
    for (int64_t row = 0; row < kRows; ++row) {
      isNull[row] = random() % 100 == 0;
      reals[row] = static_cast<double>(random() % 1000000) / 8;
      ints[row] = static_cast<int32_t>(random());
      texts[row] = "el" + std::to_string(random() % 1000000);
    }
  }
};

struct Timing {
  double ours;      // ns per value
  double baseline;  // ns per value
};

// CPU time of this thread, so that time spent waiting for a core that another
// process holds does not count.
double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double elapsedNsPerValue(const std::function<void()>& body) {
  const double start = threadSeconds();
  body();
  return (threadSeconds() - start) * 1e9 / kRows;
}

// Best of `kRounds` runs of each, the two taking turns so that both meet the
// same conditions on a shared machine.
Timing race(const std::function<void()>& ours, const std::function<void()>& baseline) {
  Timing best{1e300, 1e300};
  for (int round = 0; round < kRounds; ++round) {
    best.ours = std::min(best.ours, elapsedNsPerValue(ours));
    best.baseline = std::min(best.baseline, elapsedNsPerValue(baseline));
  }
  return best;
}

template <class Builder, class Values>
std::shared_ptr<arrow::ChunkedArray> chunked(const Data& data, const Values& values) {
  arrow::ArrayVector chunks;
  for (int64_t first = 0; first < kRows; first += kChunk) {
    Builder builder;
    for (int64_t row = first; row < std::min(first + kChunk, kRows); ++row)
      (void)(data.isNull[row] ? builder.AppendNull() : builder.Append(values[row]));
    chunks.push_back(builder.Finish().ValueOrDie());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks));
}

std::shared_ptr<ReadableColumn> readerOf(const std::shared_ptr<arrow::ChunkedArray>& column) {
  auto table = arrow::Table::Make(arrow::schema({arrow::field("c", column->type())}), {column});
  ArrowTable at;
  at.setTable(table);
  at.setSchema(table->schema());
  return at.getReadableColumn(0);
}

struct Result {
  const char* what;
  Timing timing;
  bool sameData;
};

// Folds a value read into a checksum. Integer arithmetic only: SysV keeps no
// floating-point register across a call, so a floating sum would put register
// moves into every iteration of our loop (which calls) but not the baseline's.
template <class Value>
uint64_t fold(uint64_t checksum, Value value) {
  if constexpr (std::is_floating_point_v<Value>)
    return checksum * 31 + std::bit_cast<uint64_t>(value);
  else
    return checksum * 31 + static_cast<uint64_t>(value);
}

// Reads: a checksum each way, which also proves both loops saw the same values.
template <class ArrayT, class Value>
Result read(const char* what, const std::shared_ptr<arrow::ChunkedArray>& column) {
  uint64_t ourSum = 0, baseSum = 0;
  auto ours = [&] {
    auto reader = readerOf(column);
    uint64_t sum = 0;
    Value value{};
    for (int64_t row = 0; row < kRows; ++row) {
      if constexpr (std::is_same_v<Value, const char*>) {
        if (const int length = reader->getValue(row, &value)) sum = fold(sum, length);
      } else if (reader->getValue(row, value)) {
        sum = fold(sum, value);
      }
    }
    ourSum = sum;
  };
  auto baseline = [&] {
    uint64_t sum = 0;
    for (const auto& chunk : column->chunks()) {
      const auto& array = static_cast<const ArrayT&>(*chunk);
      for (int64_t i = 0; i < array.length(); ++i) {
        if (!array.IsValid(i)) continue;
        if constexpr (std::is_same_v<Value, const char*>)
          sum = fold(sum, static_cast<int>(array.GetView(i).size()));
        else
          sum = fold(sum, static_cast<Value>(array.Value(i)));
      }
    }
    baseSum = sum;
  };
  const Timing timing = race(ours, baseline);
  return {what, timing, ourSum == baseSum};
}

// Writes: both tables must come out equal.
template <class Builder, class Values>
Result write(const char* what, int arrowType, const Data& data, const Values& values) {
  std::shared_ptr<arrow::Table> ourTable;
  std::shared_ptr<arrow::Array> baseArray;
  auto ours = [&] {
    ArrowTable at;
    auto writer = at.getWritableColumn(ColumnInfo{0, 0, arrowType, "c"}, ArrowValue(0, -1));
    for (int64_t row = 0; row < kRows; ++row)
      if (!data.isNull[row]) writer->append(static_cast<int>(row), values[row]);
    at.FinishTable(static_cast<int>(kRows));
    ourTable = at.getTable();
  };
  auto baseline = [&] {
    Builder builder;
    for (int64_t row = 0; row < kRows; ++row)
      (void)(data.isNull[row] ? builder.AppendNull() : builder.Append(values[row]));
    baseArray = builder.Finish().ValueOrDie();
  };
  const Timing timing = race(ours, baseline);
  return {what, timing, ourTable->column(0)->chunk(0)->Equals(*baseArray)};
}

}  // namespace

int main() {
  const Data data;
  const auto reals = chunked<arrow::DoubleBuilder>(data, data.reals);
  const auto ints = chunked<arrow::Int32Builder>(data, data.ints);
  const auto texts = chunked<arrow::StringBuilder>(data, data.texts);

  const Result results[] = {
      read<arrow::DoubleArray, double>("read double", reals),
      read<arrow::Int32Array, int64_t>("read int32", ints),
      read<arrow::StringArray, const char*>("read string", texts),
      write<arrow::DoubleBuilder>("write double", ARROW4CXX_DOUBLE_TYPE, data, data.reals),
      write<arrow::Int32Builder>("write int32", ARROW4CXX_INT_TYPE, data, data.ints),
      write<arrow::StringBuilder>("write string", ARROW4CXX_STRING_TYPE, data, data.texts),
  };

  std::printf("arrow4cxx columns: %lld values in chunks of %lld, 1%% null; best of %d rounds\n",
              static_cast<long long>(kRows), static_cast<long long>(kChunk), kRounds);
  std::printf("%-14s %12s %12s %8s  %s\n", "", "ours ns/val", "Arrow ns/val", "ratio", "");
  bool ok = true;
  for (const Result& r : results) {
    const double ratio = r.timing.ours / r.timing.baseline;
    const bool meets = ratio <= kTarget && r.sameData;
    ok = ok && meets;
    std::printf("%-14s %12.2f %12.2f %8.2f  %s%s\n", r.what, r.timing.ours, r.timing.baseline,
                ratio, meets ? "ok" : "OVER TARGET", r.sameData ? "" : " (DATA DIFFERS)");
  }
  std::printf("target: ratio <= %.1f\n", kTarget);
  return ok ? 0 : 1;
}
