// The value store's mechanisms, each provoked by a scenario sized for it and
// checked against an ordered map after every operation (values, cursor
// steps, searches, data versions) and after every phase (count and a full
// iteration): single values kept apart from the sorted run and merged on
// ordered reads; batches sorted and merged with erasures inside the run, or
// kept as sorted segments that later batches find, overwrite and erase in;
// a batch's few new tuples kept apart; the run's hash index built after many
// single lookups and dropped when the run moves; key fields re-sized and keys
// widened past one 64-bit word; searches for tuples beyond a field; and text
// values through all of it.
#include <map>
#include <optional>
#include <random>
#include <string>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

struct Phase {
  int steps;
  int batch;                 // most values one multi-assign writes
  int batch_share;           // multi-assigns per 10 steps; the rest are single-value calls
  double erase_share;        // share of assigned values that are the default
  std::vector<int> largest;  // largest element written per position (the last one repeats)
};

struct Scenario {
  const char* name;
  int dims;
  int elements;  // of the one set every index ranges over
  bool text;     // a string parameter instead of a double one
  std::vector<Phase> phases;
};

std::ostream& operator<<(std::ostream& os, const Scenario& s) { return os << s.name; }

std::string model(const Scenario& s) {
  std::string names, indices, domain;
  for (int e = 1; e <= s.elements; ++e)
    names += (e > 1 ? ",\"e" : "\"e") + std::to_string(e) + "\"";
  for (int d = 0; d < s.dims; ++d) {
    const std::string index = "\"i" + std::to_string(d) + "\"";
    indices += (d > 0 ? "," : "") + index;
    domain += (d > 0 ? "," : "") + index;
  }
  return R"({"nodes": [{"kind": "set", "name": "S", "index": [)" + indices + R"(], "elements": [)" +
         names + R"(]}, {"kind": ")" + (s.text ? "string_parameter" : "parameter") +
         R"(", "name": "P", "domain": [)" + domain + "]}]}";
}

using Tuple = std::vector<int>;

class ValueStore : public RuntimeTest, public ::testing::WithParamInterface<Scenario> {
 protected:
  // A value as the runtime holds it: a number 1..9, the text "v<number>" for
  // a string parameter; 0 is the default (nothing stored).
  struct Cell {
    VeltoValueType value{};
    std::wstring text;
    wchar_t buffer[16] = {};
  };

  void set(Cell& c, int x) {
    if (GetParam().text) {
      c.text = x == 0 ? L"" : L"v" + std::to_wstring(x);
      c.value.String = {static_cast<int>(c.text.size()), c.text.data()};
    } else {
      c.value.Double = x;
    }
  }
  void prepare_read(Cell& c) {
    if (GetParam().text) c.value.String = {16, c.buffer};
  }
  int read(const Cell& c) {
    if (!GetParam().text) return static_cast<int>(c.value.Double);
    const std::wstring t(c.buffer);
    return t.empty() ? 0 : std::stoi(t.substr(1));
  }

  Tuple random_tuple(const std::vector<int>& largest) {
    Tuple t(static_cast<size_t>(GetParam().dims));
    for (size_t p = 0; p < t.size(); ++p) {
      const int hi = largest[std::min(p, largest.size() - 1)];
      t[p] = std::uniform_int_distribution<int>(1, hi)(rng_);
    }
    return t;
  }
  int random_value(double erase_share) {
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < erase_share) return 0;
    return std::uniform_int_distribution<int>(1, 9)(rng_);
  }

  // Writes the cells at the tuples in one multi-assign; the reference follows.
  void assign_batch(const std::vector<Tuple>& tuples, std::vector<Cell>& cells,
                    const std::vector<int>& xs) {
    std::vector<int> flat;
    std::vector<VeltoValueType> values;
    std::map<Tuple, int> last;  // the value each tuple ends with: a later row wins
    for (size_t i = 0; i < tuples.size(); ++i) {
      flat.insert(flat.end(), tuples[i].begin(), tuples[i].end());
      set(cells[i], xs[i]);
      values.push_back(cells[i].value);
      last[tuples[i]] = xs[i];
    }
    ASSERT_EQ(api().VeltoValueAssignMultiW(h_, static_cast<int>(tuples.size()), flat.data(),
                                           values.data()),
              1)
        << to_utf8(last_error().message);
    bool changed = false;
    for (const auto& [t, x] : last) changed |= record(t, x);
    expect_version(changed);
  }

  // Returns whether the reference changed.
  bool record(const Tuple& t, int x) {
    const auto it = ref_.find(t);
    const int before = it == ref_.end() ? 0 : it->second;
    if (x == 0)
      ref_.erase(t);
    else
      ref_[t] = x;
    return before != x;
  }

  // The data version moves exactly when the values changed.
  void expect_version(bool changed) {
    const int now = data_version(h_);
    if (changed)
      EXPECT_GT(now, version_);
    else
      EXPECT_EQ(now, version_) << "a write that changed nothing moved the data version";
    version_ = now;
  }

  void step(const Phase& phase) {
    const int dims = GetParam().dims;
    const int op = std::uniform_int_distribution<int>(0, 9)(rng_);
    if (op < phase.batch_share) {
      const int n = std::uniform_int_distribution<int>(1, phase.batch)(rng_);
      std::vector<Tuple> tuples;
      std::vector<int> xs;
      if (!ref_.empty() && std::uniform_int_distribution<int>(0, 9)(rng_) == 0) {
        // What is stored, written again as it is, and erasures of missing values.
        auto it = ref_.begin();
        for (int i = 0; i < n && it != ref_.end(); ++i, ++it) {
          tuples.push_back(it->first);
          xs.push_back(it->second);
          Tuple missing = random_tuple(phase.largest);
          if (!ref_.count(missing)) {
            tuples.push_back(missing);
            xs.push_back(0);
          }
        }
      } else {
        for (int i = 0; i < n; ++i) {
          tuples.push_back(random_tuple(phase.largest));
          xs.push_back(random_value(phase.erase_share));
        }
      }
      std::vector<Cell> cells(tuples.size());
      assign_batch(tuples, cells, xs);
      return;
    }
    const int kind = std::uniform_int_distribution<int>(0, 19)(rng_);
    Tuple t = random_tuple(phase.largest);
    Cell c;
    if (kind < 7) {  // a single value
      const int x = random_value(phase.erase_share);
      set(c, x);
      ASSERT_EQ(api().VeltoValueAssignW(h_, t.data(), &c.value), 1)
          << to_utf8(last_error().message);
      expect_version(record(t, x));
    } else if (kind < 12) {  // a retrieval
      prepare_read(c);
      ASSERT_EQ(api().VeltoValueRetrieveW(h_, t.data(), &c.value), 1);
      const auto it = ref_.find(t);
      ASSERT_EQ(read(c), it == ref_.end() ? 0 : it->second);
    } else if (kind < 16) {  // one step of the cursor
      t.resize(static_cast<size_t>(std::max(dims, 1)));
      prepare_read(c);
      const int rc = api().VeltoValueNextW(h_, t.data(), &c.value);
      const auto it = last_ ? ref_.upper_bound(*last_) : ref_.begin();
      if (it == ref_.end()) {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(last_error().code, 145);
        return;
      }
      ASSERT_EQ(rc, 1);
      t.resize(static_cast<size_t>(dims));
      ASSERT_EQ(t, it->first);
      ASSERT_EQ(read(c), it->second);
      last_ = it->first;
    } else if (kind < 18) {  // a search, its elements up to twice the set's (beyond any field)
      std::vector<int> wide(static_cast<size_t>(dims), 2 * GetParam().elements);
      t = random_tuple(wide);
      const Tuple from = t;
      t.resize(static_cast<size_t>(std::max(dims, 1)));
      prepare_read(c);
      const int rc = api().VeltoValueSearchW(h_, t.data(), &c.value);
      const auto it = ref_.lower_bound(from);
      ASSERT_EQ(rc, it == ref_.end() ? 0 : 1);
      if (it == ref_.end()) return;
      t.resize(static_cast<size_t>(dims));
      ASSERT_EQ(t, it->first);
      ASSERT_EQ(read(c), it->second);
      last_ = it->first;
    } else if (kind < 19) {  // a few values of the cursor at once
      constexpr int kChunk = 5;
      std::vector<int> tuples(static_cast<size_t>(kChunk * dims));
      std::vector<Cell> cells(kChunk);
      std::vector<VeltoValueType> values(kChunk);
      for (int i = 0; i < kChunk; ++i) {
        prepare_read(cells[static_cast<size_t>(i)]);
        values[static_cast<size_t>(i)] = cells[static_cast<size_t>(i)].value;
      }
      int n = kChunk;
      ASSERT_EQ(api().VeltoValueNextMultiW(h_, &n, tuples.data(), values.data()), 1);
      auto it = last_ ? ref_.upper_bound(*last_) : ref_.begin();
      for (int i = 0; i < n; ++i, ++it) {
        ASSERT_NE(it, ref_.end());
        ASSERT_EQ(Tuple(tuples.begin() + i * dims, tuples.begin() + (i + 1) * dims), it->first);
        cells[static_cast<size_t>(i)].value = values[static_cast<size_t>(i)];
        ASSERT_EQ(read(cells[static_cast<size_t>(i)]), it->second);
        last_ = it->first;
      }
      ASSERT_TRUE(n == kChunk || it == ref_.end());
    } else {
      ASSERT_EQ(api().VeltoValueResetHandle(h_), 1);
      last_.reset();
    }
  }

  // Every value, in order, against the reference.
  void expect_all() {
    int card = -1;
    ASSERT_EQ(api().VeltoValueCard(h_, &card), 1);
    ASSERT_EQ(static_cast<size_t>(card), ref_.size());
    const int dims = GetParam().dims;
    ASSERT_EQ(api().VeltoValueResetHandle(h_), 1);
    std::map<Tuple, int> seen;
    Tuple previous;
    for (;;) {
      Tuple t(static_cast<size_t>(std::max(dims, 1)));
      Cell c;
      prepare_read(c);
      if (api().VeltoValueNextW(h_, t.data(), &c.value) != 1) {
        ASSERT_EQ(last_error().code, 145);
        break;
      }
      t.resize(static_cast<size_t>(dims));
      ASSERT_TRUE(seen.empty() || previous < t) << "not in ascending order";
      previous = t;
      seen[t] = read(c);
    }
    EXPECT_EQ(seen, ref_);
    ASSERT_EQ(api().VeltoValueResetHandle(h_), 1);
    last_.reset();
  }

  std::mt19937 rng_{20250611};
  std::map<Tuple, int> ref_;
  std::optional<Tuple> last_;  // the cursor's last tuple
  int h_ = 0;
  int version_ = 0;
};

TEST_P(ValueStore, MatchesAnOrderedMap) {
  const Scenario& s = GetParam();
  open(model(s));
  h_ = id(L"P");
  version_ = data_version(h_);
  for (size_t p = 0; p < s.phases.size(); ++p) {
    SCOPED_TRACE("phase " + std::to_string(p + 1));
    for (int i = 0; i < s.phases[p].steps && !HasFatalFailure(); ++i) step(s.phases[p]);
    ASSERT_FALSE(HasFatalFailure());
    expect_all();
  }
  ASSERT_EQ(api().VeltoIdentifierEmpty(h_), 1);
  ref_.clear();
  expect_all();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, ValueStore,
    ::testing::Values(
        // Single values into a store of thousands: kept apart, found by hash,
        // merged into the run when the cursor reads.
        Scenario{"single_values_merged_on_ordered_reads", 2, 60, false, {{4000, 4, 1, 0.2, {60}}}},
        // Batches of thousands, a third of them erasures: merged into the run,
        // or kept as segments that the next batches overwrite and erase in.
        Scenario{"batches_merged_with_erasures", 2, 100, false, {{300, 3000, 6, 0.3, {100}}}},
        // A full run, then batches whose few new tuples are kept apart.
        Scenario{"few_new_tuples_of_a_batch",
                 2,
                 120,
                 false,
                 {{4, 20000, 10, 0.0, {120}}, {400, 400, 5, 0.05, {120}}}},
        // A full run indexed by many single lookups, then moved by dropping
        // erased values on ordered reads, and by batches; lookups again.
        Scenario{"run_indexed_then_moved",
                 2,
                 50,
                 false,
                 {{20, 20000, 10, 0.0, {50}},
                  {2000, 1, 0, 0.0, {50}},
                  {2000, 1, 0, 0.5, {50}},
                  {50, 2000, 8, 0.2, {50}},
                  {1000, 1, 0, 0.3, {50}}}},
        // Six positions: small elements in fields sized for them, then a
        // large last element (fields re-sized), then large elements
        // everywhere (keys of several words).
        Scenario{"fields_resized_then_keys_widened",
                 6,
                 3000,
                 false,
                 {{300, 200, 5, 0.1, {15}},
                  {300, 200, 5, 0.1, {15, 15, 15, 15, 15, 3000}},
                  {300, 200, 5, 0.1, {3000}}}},
        // Texts: moved by merges, freed by erasures.
        Scenario{"text_values", 2, 80, true, {{2000, 500, 3, 0.2, {80}}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto_test
