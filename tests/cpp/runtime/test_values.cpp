// Values: retrieve, assign (single and multi), iterate in ascending tuple
// order with a per-handle cursor, search, and the domain and storage checks.
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

// Every test in this fixture starts from kFixtureModel, and the expected numbers below come from
// that model's data. For example, Distance holds 2900 at (2, 3) and Capacity holds 7 at (4).
class Values : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }

  // Reads a text value through text_of. The callback puts the buffer that text_of supplies into
  // the value's String, retrieves into it, then copies the string descriptor back so text_of sees
  // what the retrieve left there. It returns the runtime's return code.
  std::wstring text_at(int handle, std::vector<int> tuple) {
    return text_of([&](VeltoStringType* s) {
      VeltoValueType v;
      v.String = *s;
      const int rc = api().VeltoValueRetrieveW(handle, tuple.data(), &v);
      *s = v.String;
      return rc;
    });
  }
};

TEST_F(Values, RetrieveGivesTheStoredValueOrTheDefault) {
  struct Case {
    std::wstring name;
    std::vector<int> tuple;
    double expected;
  };
  // Cases mix stored tuples with unstored ones. Capacity at (4) is stored as 7, while at (2) it
  // yields -1, which AssigningTheDefaultRemovesTheValue shows to be Capacity's default. The
  // scalars Budget and Steps take an empty tuple.
  const std::vector<Case> cases = {
      {L"Distance", {2, 3}, 2900}, {L"Distance", {3, 2}, 0}, {L"Capacity", {4}, 7},
      {L"Capacity", {2}, -1},      {L"Open", {3}, 1},        {L"Open", {1}, 0},
      {L"Twin", {1}, 3},           {L"Twin", {2}, 0},        {L"Budget", {}, 12.5},
      {L"Steps", {}, 0},           {L"Flow", {4, 2, 4}, 0},
  };
  for (const Case& c : cases) {
    // Tags each failing expectation with the identifier's name, converted to UTF-8 because gtest
    // traces take narrow strings.
    SCOPED_TRACE(to_utf8(c.name));
    EXPECT_EQ(value_at(id(c.name), c.tuple), c.expected);
  }
  EXPECT_EQ(text_at(id(L"Motto"), {2}), L"Ich bin ein Berliner");
  // Motto has no text at (1), so the retrieve gives the default text "none".
  // StringsOfAnyLengthAreStoredIntact relies on the same default.
  EXPECT_EQ(text_at(id(L"Motto"), {1}), L"none");
  VeltoValueType v{};
  // A null tuple is accepted for the scalar Budget but refused for the two-dimensional Distance,
  // which sets error code 100.
  ASSERT_EQ(api().VeltoValueRetrieveW(id(L"Budget"), nullptr, &v), 1) << "a scalar needs no tuple";
  EXPECT_EQ(api().VeltoValueRetrieveW(id(L"Distance"), nullptr, &v), 0);
  EXPECT_EQ(last_error().code, 100);
}

// Assigning 3 at (2) adds a row next to the stored 7 at (4). Assigning the default -1 at (4) then
// removes that row, so the count drops from 2 to 1, yet a retrieve at (4) still answers -1.
TEST_F(Values, AssigningTheDefaultRemovesTheValue) {
  const int capacity = id(L"Capacity");
  assign(capacity, {2}, 3);
  // rows lists stored (tuple, value) pairs in ascending tuple order, so the new (2) row precedes
  // (4).
  EXPECT_EQ(rows(capacity), (std::vector<Row>{{{2}, 3}, {{4}, 7}}));
  assign(capacity, {4}, -1);
  int card = 0;
  ASSERT_EQ(api().VeltoValueCard(capacity, &card), 1);
  EXPECT_EQ(card, 1);
  EXPECT_EQ(value_at(capacity, {4}), -1);
}

TEST_F(Values, IntegersAreReadAsSignExtended64BitValues) {
  const int capacity = id(L"Capacity");
  assign(capacity, {2}, -5);
  std::vector<int> t = {2};
  VeltoValueType v;
  // The nonzero fill exposes stale bytes. Reading the first 8 bytes as an int64_t gives -5 only if
  // the retrieve writes the full 64-bit width sign-extended, not just a 32-bit Int.
  std::memset(&v, 0x55, sizeof v);
  ASSERT_EQ(api().VeltoValueRetrieveW(capacity, t.data(), &v), 1);
  int64_t wide = 0;
  std::memcpy(&wide, &v, sizeof wide);
  EXPECT_EQ(wide, -5);
}

TEST_F(Values, TuplesOutsideTheDomain) {
  const int capacity = id(L"Capacity");  // over Hubs: Berlin 2, Dakar 4
  VeltoValueType v{};
  int outside[] = {3};
  // Element 3 is outside Hubs. A retrieve there sets code 124, while an assign there sets the
  // different code 164.
  EXPECT_EQ(api().VeltoValueRetrieveW(capacity, outside, &v), 0);
  EXPECT_EQ(last_error().code, 124);
  v.Int = 9;
  EXPECT_EQ(api().VeltoValueAssignW(capacity, outside, &v), 0);
  EXPECT_EQ(last_error().code, 164);
  // 0, a negative number and an out-of-range number all fail the retrieve with the same code as an
  // existing element outside the domain.
  for (int bad : {0, -3, 99}) {
    outside[0] = bad;
    EXPECT_EQ(api().VeltoValueRetrieveW(capacity, outside, &v), 0);
    EXPECT_EQ(last_error().code, 124);
  }

  // A multi-assign stores every value inside the domain and reports the first one outside.
  int tuples[] = {2, 3, 4, 1};
  VeltoValueType values[4];
  // The tuples are (2), (3), (4) and (1), with values 10 to 13. Value 2 of 4 (tuple 3, counted
  // from 1) is the first outside the domain and is the one reported. Values 10 and 12 are still
  // stored, and 12 replaces the old 7 at (4). The call returns 0 even so.
  for (int i = 0; i < 4; ++i) values[i].Int = 10 + i;
  EXPECT_EQ(api().VeltoValueAssignMultiW(capacity, 4, tuples, values), 0);
  const LastError e = last_error();
  EXPECT_EQ(e.code, 164);
  EXPECT_NE(e.message.find(L"value 2 of 4"), std::wstring::npos) << to_utf8(e.message);
  EXPECT_EQ(rows(capacity), (std::vector<Row>{{{2}, 10}, {{4}, 12}}));
}

TEST_F(Values, ValuesMustFitTheStorage) {
  const int open_ = id(L"Open"), twin = id(L"Twin");
  std::vector<int> t = {1};
  VeltoValueType v{};
  v.Int = 2;
  // Open refuses the value 2 with code 125 even though (1) is inside its domain.
  EXPECT_EQ(api().VeltoValueAssignW(open_, t.data(), &v), 0);
  EXPECT_EQ(last_error().code, 125);
  // Twin's values are elements of Cities, so an integer that is no element is refused with the
  // same code.
  v.Int = 5;  // no element 5 in Cities
  EXPECT_EQ(api().VeltoValueAssignW(twin, t.data(), &v), 0);
  EXPECT_EQ(last_error().code, 125);
  EXPECT_EQ(value_at(twin, {1}), 3) << "a refused value leaves the old one";
  // Twin at (2) retrieves as 0, so 0 is its default. Assigning it removes (1) and leaves only the
  // row (4) → 2.
  assign(twin, {1}, 0);
  EXPECT_EQ(rows(twin), (std::vector<Row>{{{4}, 2}}));
}

TEST_F(Values, StringsOfAnyLengthAreStoredIntact) {
  const int motto = id(L"Motto");
  // A 100000-character text with one character beyond the 16-bit range in the middle checks that
  // nothing is cut at a fixed size or mangled on the way in and out.
  std::wstring long_text(100000, L'a');
  long_text[50000] = L'\U0001F600';
  std::vector<int> t = {3};
  VeltoValueType v;
  v.String = {static_cast<int>(long_text.size()), long_text.data()};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &v), 1);
  EXPECT_EQ(text_at(motto, {3}), long_text);

  // Length may count the terminator, or be negative to read up to it.
  std::wstring with_nul = L"x\0yz";
  v.String = {static_cast<int>(with_nul.size()), with_nul.data()};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &v), 1);
  EXPECT_EQ(text_at(motto, {3}), L"x");
  std::wstring terminated = L"hello";
  v.String = {-1, terminated.data()};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &v), 1);
  EXPECT_EQ(text_at(motto, {3}), L"hello");
  v.String = {0, terminated.data()};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &v), 1);
  EXPECT_EQ(text_at(motto, {3}), L"") << "Length 0 is the empty text";
  // Motto still stores its text at (2), so removing the value at (3) by assigning the default
  // "none" leaves a count of 1.
  v.String = {4, const_cast<wchar_t*>(L"none")};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &v), 1);
  int card = 0;
  ASSERT_EQ(api().VeltoValueCard(motto, &card), 1);
  EXPECT_EQ(card, 1) << "assigning the default text removes the value";
}

TEST_F(Values, IterationSearchAndTheEnd) {
  const int distance = id(L"Distance");
  int t[2];
  VeltoValueType v;
  // Search finds the first value at or after the tuple and moves the cursor there.
  t[0] = 1;
  t[1] = 3;
  // Searching from (1, 3) lands on (2, 3), so nothing is stored between those tuples. The search
  // overwrites t with the found tuple.
  ASSERT_EQ(api().VeltoValueSearchW(distance, t, &v), 1);
  EXPECT_EQ(std::vector<int>(t, t + 2), (std::vector<int>{2, 3}));
  EXPECT_DOUBLE_EQ(v.Double, 2900);
  // Next continues from the search result, so (3, 4) is the last stored tuple. The Next after it
  // fails with code 145.
  ASSERT_EQ(api().VeltoValueNextW(distance, t, &v), 1);
  EXPECT_EQ(std::vector<int>(t, t + 2), (std::vector<int>{3, 4}));
  EXPECT_EQ(api().VeltoValueNextW(distance, t, &v), 0);
  EXPECT_EQ(last_error().code, 145);
  // n goes in as the capacity (5 values) and comes back as the count delivered. The tuples buffer
  // holds 10 ints, which is 5 values × 2 dimensions.
  int n = 5;
  int tuples[10];
  VeltoValueType values[5];
  ASSERT_EQ(api().VeltoValueNextMultiW(distance, &n, tuples, values), 1);
  EXPECT_EQ(n, 0) << "the end of a multi-read is a success that delivers nothing";
  EXPECT_EQ(last_error().code, 0);
  t[0] = 3;
  t[1] = 5;
  // Searching from (3, 5), past the last stored tuple (3, 4), fails with the same code as running
  // off the end.
  EXPECT_EQ(api().VeltoValueSearchW(distance, t, &v), 0);
  EXPECT_EQ(last_error().code, 145);
  // The reset puts the cursor before the first tuple, so the next Next delivers Distance's first
  // stored value, 650.
  ASSERT_EQ(api().VeltoValueResetHandle(distance), 1);
  ASSERT_EQ(api().VeltoValueNextW(distance, t, &v), 1);
  EXPECT_DOUBLE_EQ(v.Double, 650);
}

TEST_F(Values, SetsAndScalarsIterateToo) {
  // A set iterates as its element tuples, each with value 1. A scalar yields one row with an empty
  // tuple. Steps yields nothing because its value equals the default 0.
  EXPECT_EQ(rows(id(L"MainHubs")), (std::vector<Row>{{{4}, 1}}));
  EXPECT_EQ(rows(id(L"Budget")), (std::vector<Row>{{{}, 12.5}}));
  EXPECT_TRUE(rows(id(L"Steps")).empty());
}

// A model with parameters of every dimension up to 3 over one set, to compare
// the store with an ordered map under random operations.
std::string random_model(int elements) {
  // Builds the quoted element list "e1", "e2", … with a comma before every name but the first.
  std::string names;
  for (int e = 1; e <= elements; ++e) names += (e > 1 ? ", \"e" : "\"e") + std::to_string(e) + "\"";
  std::string params;
  // domains[dim] names the first dim indices of S, so dimension 0 is a scalar with the domain [].
  const char* domains[] = {"[]", "[\"i\"]", "[\"i\", \"j\"]", "[\"i\", \"j\", \"k\"]"};
  // This makes eight parameters named by the storage's initial and the dimension, d0, i0, … d3,
  // i3. Each one begins with a comma, because it follows the set node in the array.
  for (int dim = 0; dim <= 3; ++dim)
    for (const char* storage : {"double", "integer"})
      params += R"(, {"kind": "parameter", "name": ")" + std::string(1, storage[0]) +
                std::to_string(dim) + R"(", "storage": ")" + storage + R"(", "domain": )" +
                domains[dim] + "}";
  return R"({"nodes": [{"kind": "set", "name": "S", "index": ["i", "j", "k"], "elements": [)" +
         names + "]}" + params + "]}";
}

// This is a differential check. For each of the eight parameters, 4000 random operations go both
// to the runtime and to std::map ref, where an absent key stands for the default 0. Every read is
// compared with ref.
TEST_F(Values, RandomOperationsMatchAnOrderedMap) {
  // The fixture model is closed first so the generated model can be opened in its place.
  close();
  const int elements = 12;
  open(random_model(elements));
  // The fixed seed makes the operation sequence, and so any failure, reproducible.
  std::mt19937 rng(20240601);
  for (int dim = 0; dim <= 3; ++dim) {
    for (const char* storage : {"d", "i"}) {
      SCOPED_TRACE(std::string(storage) + std::to_string(dim));
      const std::wstring name = (storage[0] == 'd' ? L"d" : L"i") + std::to_wstring(dim);
      const int h = id(name);
      const bool is_double = storage[0] == 'd';
      std::map<std::vector<int>, double> ref;
      // Empty means the cursor is before the first tuple. Otherwise it holds the tuple last
      // delivered by Next or found by Search.
      std::optional<std::vector<int>> last;  // the model of the handle's cursor
      auto random_tuple = [&] {
        std::vector<int> t(static_cast<size_t>(dim));
        for (int& e : t) e = std::uniform_int_distribution<int>(1, elements)(rng);
        return t;
      };
      // Integer storage truncates through static_cast<int>, which loses nothing because every x
      // drawn is a whole number from 0 to 5.
      auto make = [&](double x) {
        VeltoValueType v{};
        if (is_double)
          v.Double = x;
        else
          v.Int = static_cast<int>(x);
        return v;
      };
      auto read = [&](const VeltoValueType& v) { return is_double ? v.Double : v.Int; };
      for (int step = 0; step < 4000; ++step) {
        // Ops 0–3 assign (40%), 4 assigns a batch, 5 retrieves, 6–7 step the cursor and 8
        // searches. Op 9 resets only one time in ten, so a reset happens on about 1% of steps.
        const int op = std::uniform_int_distribution<int>(0, 9)(rng);
        if (op <= 3) {  // assign one value, 0 (the default) removes it
          std::vector<int> t = random_tuple();
          const double x = std::uniform_int_distribution<int>(0, 3)(rng);
          VeltoValueType v = make(x);
          ASSERT_EQ(api().VeltoValueAssignW(h, t.data(), &v), 1);
          if (x == 0)
            ref.erase(t);
          else
            ref[t] = x;
        } else if (op == 4) {  // assign a batch
          // A batch may draw the same tuple twice. ref applies the values in order, so the later
          // value is what the runtime is expected to keep.
          const int n = std::uniform_int_distribution<int>(1, 60)(rng);
          std::vector<int> tuples;
          std::vector<VeltoValueType> values;
          for (int i = 0; i < n; ++i) {
            std::vector<int> t = random_tuple();
            const double x = std::uniform_int_distribution<int>(0, 5)(rng);
            tuples.insert(tuples.end(), t.begin(), t.end());
            values.push_back(make(x));
            if (x == 0)
              ref.erase(t);
            else
              ref[t] = x;
          }
          ASSERT_EQ(api().VeltoValueAssignMultiW(h, n, tuples.data(), values.data()), 1);
        } else if (op == 5) {  // retrieve
          std::vector<int> t = random_tuple();
          VeltoValueType v{};
          ASSERT_EQ(api().VeltoValueRetrieveW(h, t.data(), &v), 1);
          auto it = ref.find(t);
          ASSERT_EQ(read(v), it == ref.end() ? 0 : it->second);
        } else if (op <=
                   7) {  // one step of the cursor: the first tuple after the last one delivered
          // At least one int is allocated so that even a scalar passes a real buffer. t is cut to
          // dim before the comparison.
          std::vector<int> t(static_cast<size_t>(std::max(dim, 1)));
          VeltoValueType v{};
          const int rc = api().VeltoValueNextW(h, t.data(), &v);
          // upper_bound gives the first tuple strictly after the one last delivered, or the first
          // tuple overall after a reset.
          auto it = last ? ref.upper_bound(*last) : ref.begin();
          if (it == ref.end()) {
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(last_error().code, 145);
          } else {
            ASSERT_EQ(rc, 1);
            t.resize(static_cast<size_t>(dim));
            ASSERT_EQ(t, it->first);
            ASSERT_EQ(read(v), it->second);
            last = it->first;
          }
        } else if (op == 8) {  // search
          std::vector<int> t = random_tuple();
          const std::vector<int> from = t;
          t.resize(static_cast<size_t>(std::max(dim, 1)));
          VeltoValueType v{};
          const int rc = api().VeltoValueSearchW(h, t.data(), &v);
          // lower_bound gives the first tuple at or after the searched one, matching Search. A
          // failed search leaves the modelled cursor where it was.
          auto it = ref.lower_bound(from);
          ASSERT_EQ(rc, it == ref.end() ? 0 : 1);
          if (it != ref.end()) {
            t.resize(static_cast<size_t>(dim));
            ASSERT_EQ(t, it->first);
            last = it->first;
          }
        } else if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
          ASSERT_EQ(api().VeltoValueResetHandle(h), 1);
          last.reset();
        }
      }
      int card = -1;
      ASSERT_EQ(api().VeltoValueCard(h, &card), 1);
      // After the random operations, the runtime's count of stored values must equal the map's
      // size.
      ASSERT_EQ(static_cast<size_t>(card), ref.size());
      std::vector<Row> expected;
      for (const auto& [t, x] : ref) expected.emplace_back(t, x);
      EXPECT_EQ(rows(h, 13), expected);
      // Emptying removes every stored value, so iteration afterwards yields no rows.
      EXPECT_EQ(api().VeltoIdentifierEmpty(h), 1);
      EXPECT_TRUE(rows(h).empty());
    }
  }
}

}  // namespace
}  // namespace velto_test
