// Benchmark of opening a project (VeltoProjectOpenW) whose size lies in its
// structure rather than its data:
//   - a chain of subsets, each set a subset of the one before (S1 of S0, S2 of
//     S1, ...), every level holding the same element;
//   - a calendar of one-second time slots.
// Each model is opened at a tenth of its size and at its full size. Loading is
// meant to be linear in the size, so the full size may cost at most three
// times as much per level (per slot) as the tenth (caches make the larger one
// dearer; a quadratic cost would show ten times); the full size also has an
// absolute target. Prints one line per figure and exits non-zero if a target is missed.
//
//   bench_runtime_open [chain levels [calendar slots]]   (default 50000 10000000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "velto-runtime/velto_runtime.h"

namespace {

constexpr double kTargetMs = 2000;  // the full size opens within this
constexpr double kLinearity = 3;    // cost per unit at full size vs a tenth (quadratic: 10)
constexpr int kRepeats = 2;         // each figure is the best of this many opens

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  int code = 0;
  std::wstring message(4096, L'\0');
  VeltoAPILastErrorW(&code, message.data());
  std::fprintf(stderr, "%s failed: error %d: %ls\n", what, code, message.c_str());
  std::exit(2);
}

std::string write_file(const std::string& name, const std::string& json) {
  const std::string path =
      "/tmp/velto_bench_open_" + name + "_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << json;
  return path;
}

std::string chain_model(long levels) {
  std::string json = R"({"nodes": [{"kind": "set", "name": "S0", "elements": ["e"]})";
  for (long i = 1; i < levels; ++i)
    json += R"(, {"kind": "set", "name": "S)" + std::to_string(i) + R"(", "subset_of": "S)" +
            std::to_string(i - 1) + R"(", "elements": ["e"]})";
  return json + "]}";
}

// One-second slots from 2024-01-01 00:00:00 on.
std::string calendar_model(long slots) {
  const std::time_t last = 1704067200 + slots - 1;  // 2024-01-01 00:00:00 UTC
  std::tm t{};
  gmtime_r(&last, &t);
  char end[32];
  std::strftime(end, sizeof end, "%Y-%m-%d %H:%M:%S", &t);
  return R"({"nodes": [{"kind": "calendar", "name": "Seconds", "begin": "2024-01-01 00:00:00", "end": ")" +
         std::string(end) + R"(", "unit": "second"}]})";
}

// Best open time of the model in ms; `check` runs on the open project.
template <class Check>
double open_ms(const std::string& path, Check check) {
  const std::wstring wpath(path.begin(), path.end());
  double best = 1e300;
  for (int rep = 0; rep < kRepeats; ++rep) {
    int project = 0;
    const auto start = Clock::now();
    if (VeltoProjectOpenW(wpath.c_str(), &project) != 1) die("ProjectOpen");
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    check();
    if (VeltoProjectClose(project, 0) != 1) die("ProjectClose");
  }
  std::remove(path.c_str());
  return best;
}

int card_of(const wchar_t* name) {
  int h = 0, card = 0;
  if (VeltoIdentifierHandleCreateW(name, nullptr, nullptr, 0, &h) != 1)
    die("IdentifierHandleCreate");
  if (VeltoValueCard(h, &card) != 1) die("ValueCard");
  VeltoIdentifierHandleDelete(h);
  return card;
}

// Times the model at a tenth of `size` and at `size`; prints both and the ratio.
template <class Make, class Check>
bool measure(const char* what, const char* unit, long size, Make make, Check check) {
  const long small = std::max(1L, size / 10);
  const double small_ms = open_ms(write_file("small", make(small)), [&] { check(small); });
  const double full_ms = open_ms(write_file("full", make(size)), [&] { check(size); });
  const double ratio =
      (full_ms / static_cast<double>(size)) / (small_ms / static_cast<double>(small));
  const bool ok = full_ms <= kTargetMs && ratio <= kLinearity;
  std::printf(
      "%-22s %9ld %-6s %9.1f ms (target %.0f) | %8ld: %8.1f ms | cost per %s ratio %5.2f (target "
      "<= %.0f) %s\n",
      what, size, unit, full_ms, kTargetMs, small, small_ms, unit, ratio, kLinearity,
      ok ? "ok" : "MISSED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long levels = argc > 1 ? std::atol(argv[1]) : 50'000;
  const long slots = argc > 2 ? std::atol(argv[2]) : 10'000'000;
  std::printf("project open, best of %d runs\n", kRepeats);
  bool ok = true;
  ok &= measure("chain of subsets", "levels", levels, chain_model, [](long n) {
    const std::wstring deepest = L"S" + std::to_wstring(n - 1);
    if (card_of(deepest.c_str()) != 1) die("the deepest subset");
  });
  ok &= measure("calendar", "slots", slots, calendar_model, [](long n) {
    if (card_of(L"Seconds") != n) die("the calendar's slots");
  });
  return ok ? 0 : 1;
}
