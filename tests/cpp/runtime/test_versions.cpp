// Data versions: every change of an identifier's data, direct or through a set
// it is indexed over, raises its version; reads and no-op writes do not.
#include <functional>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Versions : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }
};

// Steps run in order, and each builds on the state the previous ones left. Assigning (1, 1) = 3
// twice changes the version only the first time, and removing (4, 4), which holds nothing, changes
// nothing.
TEST_F(Versions, ChangesRaiseTheVersionAndNothingElseDoes) {
  const int distance = id(L"Distance");
  int v = data_version(distance);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool changes;
  };
  // Deleting element 4 of Cities alters Distance's data, while deleting element 2 from Hubs leaves
  // it untouched. A second Empty on an already empty identifier is a no-op.
  const std::vector<Step> steps = {
      {"retrieve", [&] { value_at(distance, {1, 2}); }, false},
      {"iterate", [&] { rows(distance); }, false},
      {"assign a new value", [&] { assign(distance, {1, 1}, 3); }, true},
      {"assign the same value", [&] { assign(distance, {1, 1}, 3); }, false},
      {"remove a missing value", [&] { assign(distance, {4, 4}, 0); }, false},
      {"remove a value", [&] { assign(distance, {1, 1}, 0); }, true},
      {"delete an element of the domain",
       [&] { EXPECT_EQ(api().VeltoSetDeleteElement(id(L"Cities"), 4), 1); }, true},
      {"delete an element nobody uses",
       [&] { EXPECT_EQ(api().VeltoSetDeleteElement(id(L"Hubs"), 2), 1); }, false},
      {"empty", [&] { EXPECT_EQ(api().VeltoIdentifierEmpty(distance), 1); }, true},
      {"empty again", [&] { EXPECT_EQ(api().VeltoIdentifierEmpty(distance), 1); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    const int now = data_version(distance);
    if (s.changes)
      EXPECT_GT(now, v);
    else
      EXPECT_EQ(now, v);
    // Each step is judged against the version left by the step before it, not against the starting
    // version.
    v = now;
  }
}

TEST_F(Versions, SetsAndTheirIndicesShareAVersion) {
  const int hubs = id(L"Hubs"), h = id(L"h"), cities = id(L"Cities");
  // The index h and its set Hubs report the same version both before and after the change.
  EXPECT_EQ(data_version(h), data_version(hubs));
  const int before = data_version(cities);
  int e = 0;
  // The recursive add puts Essen into Hubs and into its superset Cities, so both versions rise.
  ASSERT_EQ(api().VeltoSetAddElementRecursiveW(hubs, L"Essen", &e), 1);
  EXPECT_GT(data_version(h), before);
  EXPECT_EQ(data_version(h), data_version(hubs));
  EXPECT_GT(data_version(cities), before) << "the recursive add changed the superset too";
}

TEST_F(Versions, AMultiAssignIsOneChange) {
  const int flow = id(L"Flow");
  const int before = data_version(flow);
  // The three tuples (1,1,1), (1,1,2) and (1,2,1) are written in one call.
  int tuples[] = {1, 1, 1, 1, 1, 2, 1, 2, 1};
  VeltoValueType values[3];
  for (auto& v : values) v.Double = 1;
  ASSERT_EQ(api().VeltoValueAssignMultiW(flow, 3, tuples, values), 1);
  const int after = data_version(flow);
  EXPECT_GT(after, before);
  const int other = id(L"Budget");
  assign(other, {}, 1);
  // Budget's version must be exactly one past Flow's. The multi-assign took a single counter step,
  // and nothing else changed in between.
  EXPECT_EQ(data_version(other), after + 1)
      << "versions come from one counter, one step per change";
}

}  // namespace
}  // namespace velto_test
