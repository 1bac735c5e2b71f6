// Benchmark of the runtime's value store, in two parts, each beside baselines
// measured in the same run.
//
// Through the entry points, 1,000,000 values in random tuple order into a
// two-index parameter (1,000 x 1,000):
//   - ValueAssignMultiW with every value in one call, in calls of 262,144 (the
//     module's table writer's slices), of 65,536 (a stream's batches) and of
//     1,024 (the module's value batches), each into the emptied parameter,
//     against inserting the same keys into a reserved
//     std::unordered_map<uint64_t, double>;
//   - a full ValueNextMultiW iteration of them right after the write
//     (ascending tuple order), against std::sort of the same keys;
//   - memory per stored value, from the allocator's own count (mallinfo2, heap
//     and mmapped blocks) before the values are assigned and after the
//     iteration.
// Exits non-zero if a target is missed: assignment within 2x in every call
// size, iteration within 2x, at most 48 bytes a value.
//
// The store itself against the store it replaced (bench/runtime/
// value_store_before.h, written to as the runtime wrote to it: value by value,
// the index slot fetched 16 values ahead), the same operations on the same
// keys: bulk writes in the same call sizes, the first ordered read after them
// (what a replace copies before it writes), single assignments, retrievals and
// erasures, an update of every value, memory, and the cost per row of a
// three-index write and first read at 1,000,000 and 10,000,000 rows in calls
// of 65,536 and 262,144 rows. The two take turns, round by round, each
// figure the best of its rounds. No targets: the figures show the change.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "value_store.h"
#include "value_store_before.h"
#include "velto-runtime/velto_runtime.h"

namespace {

constexpr int kSide = 1000;  // elements per index: kSide * kSide values
constexpr size_t kValues = size_t{kSide} * kSide;
constexpr int kRepeats = 3;             // each figure is the best of this many runs
constexpr size_t kTableSlice = 262144;  // rows the module's table writer hands over per call
const size_t kCallSizes[] = {kValues, kTableSlice, 65536, 1024};

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of kRepeats runs of `run`, each after `setup` (not timed).
double best_ms(const std::function<void()>& setup, const std::function<void()>& run) {
  double best = 1e300;
  for (int rep = 0; rep < kRepeats; ++rep) {
    setup();
    const auto start = Clock::now();
    run();
    best = std::min(best, ms_since(start));
  }
  return best;
}

size_t allocated_bytes() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

[[noreturn]] void die(const char* what) {
  int code = 0;
  std::wstring message(4096, L'\0');
  VeltoAPILastErrorW(&code, message.data());
  std::fprintf(stderr, "%s failed: error %d: %ls\n", what, code, message.c_str());
  std::exit(2);
}

std::string write_model() {
  std::string model = R"({"nodes": [{"kind": "set", "name": "Rows", "index": "r", "elements": [)";
  for (int i = 1; i <= kSide; ++i) model += (i > 1 ? ",\"r" : "\"r") + std::to_string(i) + "\"";
  model += R"(]}, {"kind": "set", "name": "Cols", "index": "c", "elements": [)";
  for (int i = 1; i <= kSide; ++i) model += (i > 1 ? ",\"c" : "\"c") + std::to_string(i) + "\"";
  model += R"(]}, {"kind": "parameter", "name": "P", "domain": ["r", "c"]}]})";
  const std::string path = "/tmp/velto_bench_value_store_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << model;
  return path;
}

bool report(const std::string& figure, double value, const char* unit, const char* baseline_name,
            double baseline, double target) {
  const double ratio = value / baseline;
  const bool ok = ratio <= target;
  std::printf("%-58s %9.1f %-5s | %-30s %9.1f %-5s | ratio %5.2f (target <= %.0f) %s\n",
              figure.c_str(), value, unit, baseline_name, baseline, unit, ratio, target,
              ok ? "ok" : "MISSED");
  return ok;
}

// ---- the entry points ------------------------------------------------------------

bool entry_points(const std::vector<uint32_t>& tuples, const std::vector<double>& values) {
  std::vector<VeltoValueType> cells(kValues);
  for (size_t i = 0; i < kValues; ++i) cells[i].Double = values[i];
  std::vector<int> calls(tuples.begin(), tuples.end());

  const std::string path = write_model();
  const std::wstring wpath(path.begin(), path.end());
  int project = 0, p = 0;
  if (VeltoProjectOpenW(wpath.c_str(), &project) != 1) die("ProjectOpen");
  std::remove(path.c_str());
  if (VeltoIdentifierHandleCreateW(L"P", nullptr, nullptr, 0x48, &p) != 1)
    die("IdentifierHandleCreate");

  std::vector<uint64_t> keys(kValues);
  for (size_t i = 0; i < kValues; ++i) keys[i] = uint64_t{tuples[2 * i]} << 32 | tuples[2 * i + 1];
  const double map_ms = best_ms([] {},
                                [&] {
                                  std::unordered_map<uint64_t, double> map;
                                  map.reserve(kValues);
                                  for (size_t i = 0; i < kValues; ++i)
                                    map.emplace(keys[i], values[i]);
                                  if (map.size() != kValues) std::exit(2);
                                });
  const double sort_ms = best_ms([] {},
                                 [&] {
                                   std::vector<uint64_t> copy = keys;
                                   std::sort(copy.begin(), copy.end());
                                 });

  std::printf("entry points: %zu values in random tuple order into a %dx%d parameter, best of %d\n",
              kValues, kSide, kSide, kRepeats);
  bool ok = true;
  auto empty = [&] {
    if (VeltoIdentifierEmpty(p) != 1) die("IdentifierEmpty");
  };
  for (const size_t call : kCallSizes) {
    const double assign_ms = best_ms(empty, [&] {
      for (size_t first = 0; first < kValues; first += call) {
        const int n = static_cast<int>(std::min(call, kValues - first));
        if (VeltoValueAssignMultiW(p, n, calls.data() + 2 * first, cells.data() + first) != 1)
          die("ValueAssignMultiW");
      }
    });
    ok &= report("assign (ValueAssignMultiW, " + std::to_string(call) + "/call)", assign_ms, "ms",
                 "reserved unordered_map insert", map_ms, 2);
  }
  int card = 0;
  if (VeltoValueCard(p, &card) != 1 || static_cast<size_t>(card) != kValues) die("ValueCard");

  // Iteration right after a write, so that whatever ordering the write left
  // to the first ordered access is paid here: a value removed and put back.
  constexpr int kRead = 1024;
  std::vector<int> read_tuples(2 * kRead);
  std::vector<VeltoValueType> read_values(kRead);
  size_t peak_bytes = 0;
  const double iterate_ms = best_ms(
      [&] {
        int t[2] = {1, 1};
        VeltoValueType v;
        v.Double = 0;
        if (VeltoValueAssignW(p, t, &v) != 1) die("ValueAssignW");
        v.Double = 5;
        if (VeltoValueAssignW(p, t, &v) != 1) die("ValueAssignW");
        if (VeltoValueResetHandle(p) != 1) die("ValueResetHandle");
      },
      [&] {
        size_t seen = 0;
        uint64_t previous = 0;
        bool ascending = true;
        for (;;) {
          int n = kRead;
          if (VeltoValueNextMultiW(p, &n, read_tuples.data(), read_values.data()) != 1)
            die("ValueNextMultiW");
          if (n == 0) break;
          for (int i = 0; i < n; ++i) {
            const uint64_t key =
                uint64_t(uint32_t(read_tuples[2 * i])) << 32 | uint32_t(read_tuples[2 * i + 1]);
            ascending &= key > previous;
            previous = key;
          }
          seen += static_cast<size_t>(n);
        }
        peak_bytes = std::max(peak_bytes, allocated_bytes());
        if (seen != kValues || !ascending) {
          std::fprintf(stderr, "iteration delivered %zu values, ascending: %d\n", seen, ascending);
          std::exit(2);
        }
      });
  ok &= report("iterate after a write (ValueNextMultiW, 1024/call)", iterate_ms, "ms",
               "std::sort of the keys", sort_ms, 2);

  // Memory: the values written once more into the emptied parameter, in the
  // table writer's call size, then iterated.
  empty();
  const size_t bytes_before = allocated_bytes();
  for (size_t first = 0; first < kValues; first += kTableSlice) {
    const int n = static_cast<int>(std::min(kTableSlice, kValues - first));
    if (VeltoValueAssignMultiW(p, n, calls.data() + 2 * first, cells.data() + first) != 1)
      die("ValueAssignMultiW");
  }
  if (VeltoValueResetHandle(p) != 1) die("ValueResetHandle");
  for (int n = kRead; n > 0;)
    if (VeltoValueNextMultiW(p, &n, read_tuples.data(), read_values.data()) != 1)
      die("ValueNextMultiW");
  const double bytes_per_value =
      static_cast<double>(allocated_bytes() - bytes_before) / static_cast<double>(kValues);
  ok &= report("memory per stored value (allocator delta)", bytes_per_value, "bytes", "target", 48,
               1);
  std::printf("(allocator count after iteration %.1f MB)\n", static_cast<double>(peak_bytes) / 1e6);
  if (VeltoIdentifierHandleDelete(p) != 1 || VeltoProjectClose(project, 0) != 1)
    die("ProjectClose");
  return ok;
}

// ---- the store against the one it replaced ----------------------------------------

// Writes as the runtime writes: value by value into the store it replaced, as
// one batch per call into the store.
void write(velto::before::ValueStore<double>& s, const uint32_t* tuples, const double* values,
           size_t n, int dim) {
  for (size_t i = 0; i < n; ++i) {
    if (i + 16 < n) s.prefetch(tuples + (i + 16) * dim);
    s.put(tuples + i * dim, values[i]);
  }
}
void write(velto::ValueStore<double>& s, const uint32_t* tuples, const double* values, size_t n,
           int) {
  s.begin_batch(tuples, n);
  for (size_t i = 0; i < n; ++i) s.put_row(i, values[i]);
  s.end_batch();
}

// An ordered read of every value, as ValueNextMultiW delivers them.
void read(velto::before::ValueStore<double>& s, uint32_t* tuples, double* values) {
  s.ensure_order();
  const int dim = s.dim();
  for (size_t r = 0; r < s.size(); ++r) {
    std::copy_n(s.key_at_rank(r), dim, tuples + r * dim);
    values[r] = s.value_at_rank(r);
  }
}
void read(velto::ValueStore<double>& s, uint32_t* tuples, double* values) {
  s.ensure_order();
  const int dim = s.dim();
  for (size_t r = 0; r < s.size(); ++r) {
    s.key_at_rank(r, tuples + r * dim);
    values[r] = s.value_at_rank(r);
  }
}

// One round of every figure on one store: the time of each, in the order
// measured, keyed by name (units in the name).
using Round = std::vector<std::pair<std::string, double>>;

template <class Store>
Round measure_store(const std::vector<uint32_t>& tuples, const std::vector<double>& values) {
  const size_t n = kValues;
  Round round;
  std::vector<uint32_t> out_tuples(2 * n);
  std::vector<double> out_values(n), updated(n);
  for (size_t i = 0; i < n; ++i) updated[i] = values[i] + 0.5;
  Store store(2);
  auto timed = [&](const std::string& name, const std::function<void()>& run, double scale = 1) {
    const auto start = Clock::now();
    run();
    round.emplace_back(name, ms_since(start) * scale);
  };
  auto write_all = [&](const std::vector<double>& v, size_t call) {
    for (size_t first = 0; first < n; first += call)
      write(store, tuples.data() + 2 * first, v.data() + first, std::min(call, n - first), 2);
  };
  auto read_all = [&] { read(store, out_tuples.data(), out_values.data()); };
  for (const size_t call : kCallSizes) {
    const std::string calls = std::to_string(call) + "/call";
    store.clear();
    timed("bulk write into empty, " + calls + " (ms)", [&] { write_all(values, call); });
    timed("  first ordered read after it (ms)", read_all);
    round.back().first += " " + calls;
  }
  timed("ordered read, unchanged (ms)", read_all);
  timed("update every value, " + std::to_string(kTableSlice) + "/call (ms)",
        [&] { write_all(updated, kTableSlice); });
  timed("  first ordered read after the update (ms)", read_all);
  store.clear();
  write_all(values, n);
  read_all();
  round.emplace_back("bytes per value, written in one call and read (B)",
                     static_cast<double>(store.bytes()) / n);

  // Single values: new tuples one at a time, then retrievals and overwrites of
  // stored ones in another random order, then erasures of a tenth. Each call
  // waits for the one before (its tuple depends on the previous result), as
  // entry calls do: the figures are latencies, not overlapped throughput.
  std::vector<size_t> other(n);
  for (size_t i = 0; i < n; ++i) other[i] = i;
  std::shuffle(other.begin(), other.end(), std::mt19937_64(11));
  // 0, but only once the previous call has returned: its result masked by a
  // zero the compiler cannot see, a data dependency (not a branch the
  // processor could guess past).
  static volatile size_t zeros[1] = {0};
  const size_t zero = zeros[0];
  size_t chain = 0;
  auto tuple = [&](size_t i) { return tuples.data() + 2 * (other[i] + chain); };
  const double per_call = 1e6 / static_cast<double>(n);
  store.clear();
  timed(
      "single assignments of new tuples (ns each)",
      [&] {
        for (size_t i = 0; i < n; ++i)
          chain = zero & static_cast<size_t>(store.put(tuples.data() + 2 * (i + chain), values[i]));
      },
      per_call);
  timed(
      "single retrievals (ns each)",
      [&] {
        for (size_t i = 0; i < n; ++i)
          chain = zero & static_cast<size_t>(*store.find(tuple(i)) < 0);
      },
      per_call);
  timed(
      "single overwrites (ns each)",
      [&] {
        for (size_t i = 0; i < n; ++i)
          chain = zero & static_cast<size_t>(store.put(tuple(i), updated[other[i]]));
      },
      per_call);
  store.clear();
  write_all(values, n);
  read_all();
  timed(
      "single retrievals after a bulk write (ns each)",
      [&] {
        for (size_t i = 0; i < n; ++i)
          chain = zero & static_cast<size_t>(*store.find(tuple(i)) < 0);
      },
      per_call);
  timed(
      "single erasures of a tenth (ns each)",
      [&] {
        for (size_t i = 0; i < n / 10; ++i)
          chain = zero & static_cast<size_t>(store.erase(tuple(i)));
      },
      per_call * 10);
  timed("  first ordered read after them (ms)", read_all);

  // Three indices at two sizes: a write into the emptied store and the first
  // read after it, per row, in the call sizes of the module's table writer.
  for (const size_t call : {size_t{65536}, kTableSlice}) {
    double per_row[2] = {};
    for (int k = 0; k < 2; ++k) {
      const size_t rows = k == 0 ? 1'000'000 : 10'000'000;
      std::mt19937_64 rng(rows);
      std::uniform_int_distribution<uint32_t> element(1, 1000);
      std::vector<uint32_t> t3(3 * rows);
      for (uint32_t& e : t3) e = element(rng);
      std::vector<double> v3(rows, 2.5);
      std::vector<uint32_t> o3(3 * rows);
      std::vector<double> ov3(rows);
      Store s3(3);
      const auto start = Clock::now();
      for (size_t first = 0; first < rows; first += call)
        write(s3, t3.data() + 3 * first, v3.data() + first, std::min(call, rows - first), 3);
      read(s3, o3.data(), ov3.data());
      per_row[k] = ms_since(start) * 1e6 / static_cast<double>(rows);
    }
    const std::string calls = std::to_string(call) + "/call";
    round.emplace_back("3 indices: write + first read, 1M rows, " + calls + " (ns/row)",
                       per_row[0]);
    round.emplace_back("3 indices: write + first read, 10M rows (ns/row)", per_row[1]);
  }
  return round;
}

}  // namespace

int main() {
  // Keys in random order; element numbers are 1..kSide in both sets.
  std::vector<uint32_t> tuples(2 * kValues);
  {
    std::vector<uint64_t> keys(kValues);
    for (size_t i = 0; i < kValues; ++i) keys[i] = (i / kSide + 1) << 32 | (i % kSide + 1);
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(7));
    for (size_t i = 0; i < kValues; ++i) {
      tuples[2 * i] = static_cast<uint32_t>(keys[i] >> 32);
      tuples[2 * i + 1] = static_cast<uint32_t>(keys[i]);
    }
  }
  std::vector<double> values(kValues);
  for (size_t i = 0; i < kValues; ++i) values[i] = 1.0 + static_cast<double>(i % 977);

  const bool ok = entry_points(tuples, values);

  // Rounds of both stores in turn, so that a change in the machine's load
  // weighs on each alike; each figure is the best of its rounds.
  Round before, now;
  auto keep_best = [](Round& best, const Round& round) {
    if (best.empty()) best = round;
    for (size_t i = 0; i < round.size(); ++i)
      best[i].second = std::min(best[i].second, round[i].second);
  };
  for (int rep = 0; rep < kRepeats; ++rep) {
    keep_best(before, measure_store<velto::before::ValueStore<double>>(tuples, values));
    keep_best(now, measure_store<velto::ValueStore<double>>(tuples, values));
  }
  std::printf(
      "\nthe store against the one it replaced, %zu values (1000x1000) unless said, best of %d\n",
      kValues, kRepeats);
  std::printf("%-66s %10s %10s %10s\n", "", "before", "now", "now/before");
  for (size_t i = 0; i < now.size(); ++i)
    std::printf("%-66s %10.2f %10.2f %10.2f\n", now[i].first.c_str(), before[i].second,
                now[i].second, now[i].second / before[i].second);
  // The 10M rows' cost per row against the 1M rows', for each call size.
  for (size_t i = 0; i + 1 < now.size(); ++i) {
    if (now[i].first.rfind("3 indices: write + first read, 1M", 0) != 0) continue;
    std::printf("%-66s %10.2f %10.2f\n", "  per row 10M / 1M",
                before[i + 1].second / before[i].second, now[i + 1].second / now[i].second);
  }
  return ok ? 0 : 1;
}
