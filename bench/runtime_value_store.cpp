// Benchmark of the runtime's value store, through its entry points, beside
// baselines measured in the same run:
//   - ValueAssignMultiW of 1,000,000 values in random tuple order into a
//     two-index parameter, against inserting the same keys into a reserved
//     std::unordered_map<uint64_t, double>;
//   - a full ValueNextMultiW iteration of them (ascending tuple order), against
//     std::sort of the same keys;
//   - memory per stored value, from the allocator's own count (mallinfo2, heap
//     and mmapped blocks) before the values are assigned and after the
//     iteration.
// Prints one line per figure with its ratio and exits non-zero if a target is
// missed: assignment within 2x, iteration within 2x, at most 48 bytes a value.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "velto-runtime/velto_runtime.h"

namespace {

constexpr int kSide = 1000;  // elements per index: kSide * kSide values
constexpr size_t kValues = size_t{kSide} * kSide;
constexpr int kBatch = 1024;  // values per call, as the module's batched writer sends them
constexpr int kRepeats = 3;   // each figure is the best of this many runs

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

bool report(const char* figure, double value, const char* unit, const char* baseline_name,
            double baseline, double target) {
  const double ratio = value / baseline;
  const bool ok = ratio <= target;
  std::printf("%-58s %9.1f %-5s | %-34s %9.1f %-5s | ratio %5.2f (target <= %.0f) %s\n", figure,
              value, unit, baseline_name, baseline, unit, ratio, target, ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main() {
  // Keys in random order; element numbers are 1..kSide in both sets.
  std::vector<uint64_t> keys(kValues);
  for (size_t i = 0; i < kValues; ++i) keys[i] = ((i / kSide + 1) << 32) | (i % kSide + 1);
  std::mt19937_64 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  std::vector<double> values(kValues);
  for (size_t i = 0; i < kValues; ++i) values[i] = 1.0 + static_cast<double>(i % 977);
  std::vector<int> tuples(2 * kBatch);
  std::vector<VeltoValueType> batch(kBatch);

  const std::string path = write_model();
  const std::wstring wpath(path.begin(), path.end());
  int project = 0, p = 0;
  if (VeltoProjectOpenW(wpath.c_str(), &project) != 1) die("ProjectOpen");
  std::remove(path.c_str());
  if (VeltoIdentifierHandleCreateW(L"P", nullptr, nullptr, 0x48, &p) != 1)
    die("IdentifierHandleCreate");

  // Baseline: reserved unordered_map insert of the same keys, same order.
  double map_ms = 1e300;
  for (int rep = 0; rep < kRepeats; ++rep) {
    std::unordered_map<uint64_t, double> map;
    map.reserve(kValues);
    const auto start = Clock::now();
    for (size_t i = 0; i < kValues; ++i) map.emplace(keys[i], values[i]);
    map_ms = std::min(map_ms, ms_since(start));
    if (map.size() != kValues) return 2;
  }

  // ValueAssignMultiW, in batches, into the empty parameter.
  double assign_ms = 1e300;
  size_t bytes_before = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    if (VeltoIdentifierEmpty(p) != 1) die("IdentifierEmpty");
    bytes_before = allocated_bytes();
    const auto start = Clock::now();
    for (size_t first = 0; first < kValues; first += kBatch) {
      const int n = static_cast<int>(std::min<size_t>(kBatch, kValues - first));
      for (int i = 0; i < n; ++i) {
        tuples[2 * i] = static_cast<int>(keys[first + i] >> 32);
        tuples[2 * i + 1] = static_cast<int>(keys[first + i] & 0xffffffffu);
        batch[i].Double = values[first + i];
      }
      if (VeltoValueAssignMultiW(p, n, tuples.data(), batch.data()) != 1) die("ValueAssignMultiW");
    }
    assign_ms = std::min(assign_ms, ms_since(start));
  }
  int card = 0;
  if (VeltoValueCard(p, &card) != 1 || static_cast<size_t>(card) != kValues) die("ValueCard");

  // Baseline: sort of the same keys.
  double sort_ms = 1e300;
  for (int rep = 0; rep < kRepeats; ++rep) {
    std::vector<uint64_t> copy = keys;
    const auto start = Clock::now();
    std::sort(copy.begin(), copy.end());
    sort_ms = std::min(sort_ms, ms_since(start));
  }

  // Full ValueNextMultiW iteration. The first run after the assignment builds
  // the ascending order; later runs reuse it until the next change, so every
  // run is preceded by a change (one value rewritten with a new tuple order).
  double iterate_ms = 1e300;
  size_t peak_bytes = 0;
  for (int rep = 0; rep < kRepeats; ++rep) {
    int t[2] = {1, 1};
    VeltoValueType v;
    v.Double = 0;  // remove (1,1) and put it back: the order must be rebuilt
    if (VeltoValueAssignW(p, t, &v) != 1) die("ValueAssignW");
    v.Double = 5;
    if (VeltoValueAssignW(p, t, &v) != 1) die("ValueAssignW");
    if (VeltoValueResetHandle(p) != 1) die("ValueResetHandle");
    size_t seen = 0;
    uint64_t previous = 0;
    bool ascending = true;
    const auto start = Clock::now();
    for (;;) {
      int n = kBatch;
      if (VeltoValueNextMultiW(p, &n, tuples.data(), batch.data()) != 1) die("ValueNextMultiW");
      if (n == 0) break;
      for (int i = 0; i < n; ++i) {
        const uint64_t key =
            (uint64_t(uint32_t(tuples[2 * i])) << 32) | uint32_t(tuples[2 * i + 1]);
        ascending &= key > previous;
        previous = key;
      }
      seen += static_cast<size_t>(n);
    }
    iterate_ms = std::min(iterate_ms, ms_since(start));
    peak_bytes = std::max(peak_bytes, allocated_bytes());
    if (seen != kValues || !ascending) {
      std::fprintf(stderr, "iteration delivered %zu values, ascending: %d\n", seen, ascending);
      return 2;
    }
  }
  const double bytes_per_value =
      static_cast<double>(allocated_bytes() - bytes_before) / static_cast<double>(kValues);

  std::printf("value store, %zu values in a %dx%d parameter, best of %d runs\n", kValues, kSide,
              kSide, kRepeats);
  bool ok = true;
  ok &= report("assign in random tuple order (ValueAssignMultiW, 1024/call)", assign_ms, "ms",
               "reserved unordered_map insert", map_ms, 2);
  ok &= report("iterate in tuple order (ValueNextMultiW, 1024/call)", iterate_ms, "ms",
               "std::sort of the keys", sort_ms, 2);
  ok &= report("memory per stored value (allocator delta)", bytes_per_value, "bytes", "target", 48,
               1);
  std::printf("(allocator count after iteration %.1f MB; ratio of memory is bytes / 48)\n",
              static_cast<double>(peak_bytes) / 1e6);

  if (VeltoIdentifierHandleDelete(p) != 1 || VeltoProjectClose(project, 0) != 1)
    die("ProjectClose");
  return ok ? 0 : 1;
}
