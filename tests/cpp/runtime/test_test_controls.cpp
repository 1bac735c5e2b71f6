// Test controls (injected failures, call counters and entry times) and data-change listeners.
#include <dlfcn.h>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

// Each test starts from the fixture model with the test controls reset, so call counts, timings
// and pending injected failures start empty.
class Controls : public RuntimeTest {
 protected:
  void SetUp() override {
    open(kFixtureModel);
    // Reset after opening, so the counts that tests check exactly are not affected by anything
    // opening the model did.
    api().VeltoTestReset();
  }
};

TEST_F(Controls, InjectedFailuresSkipThenFailWithoutEffect) {
  const int budget = id(L"Budget");
  // Let one VeltoValueAssignW call through, then fail the next two with code 555 and message "disk
  // full"; a return of 1 means the failure was armed.
  ASSERT_EQ(api().VeltoTestFailNext("VeltoValueAssignW", 1, 2, 555, L"disk full"), 1);
  // Each pair is the value assigned and whether that call should succeed: call 1 passes, calls 2
  // and 3 hit the injected failure, and call 4 passes again.
  const std::vector<std::pair<double, bool>> calls = {{1, true}, {2, false}, {3, false}, {4, true}};
  for (const auto& [x, succeeds] : calls) {
    SCOPED_TRACE(x);
    VeltoValueType v;
    v.Double = x;
    EXPECT_EQ(api().VeltoValueAssignW(budget, nullptr, &v), succeeds ? 1 : 0);
    const LastError e = last_error();
    EXPECT_EQ(e.code, succeeds ? 0 : 555);
    EXPECT_EQ(e.message, succeeds ? L"" : L"disk full");
    // After a failed call Budget still holds 1 from the first call, so a failed call does not
    // assign.
    EXPECT_EQ(value_at(budget, {}), succeeds ? x : 1) << "an injected failure changes nothing";
  }
  // All four calls are counted, the failed ones included.
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueAssignW"), 4);
}

TEST_F(Controls, CountersAndReset) {
  const int cities = id(L"Cities");
  int card = 0;
  // Three valid calls plus one with the invalid handle -1.
  for (int i = 0; i < 3; ++i) api().VeltoValueCard(cities, &card);
  api().VeltoValueCard(-1, &card);
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueCard"), 4) << "failed calls count too";
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueNextW"), 0);
  EXPECT_EQ(api().VeltoTestCallCount(VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL), 0);
  // Arm an immediate failure, then reset; the next VeltoValueCard must succeed because reset
  // dropped it.
  ASSERT_EQ(api().VeltoTestFailNext("VeltoValueCard", 0, 1, 1, L""), 1);
  api().VeltoTestReset();
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueCard"), 0);
  EXPECT_EQ(api().VeltoValueCard(cities, &card), 1) << "reset clears pending failures";

  // Arming fails with 0 for an unknown entry, a null name or a negative skip count; an unknown
  // name counts as -1, unlike 0 for a known entry never called.
  EXPECT_EQ(api().VeltoTestFailNext("NoSuchEntry", 0, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestFailNext(nullptr, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestFailNext("VeltoValueCard", -1, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestCallCount("NoSuchEntry"), -1);
}

TEST_F(Controls, TheOpenProjectIsReported) {
  // The reported project is the one the fixture opened, and 0 once it is closed.
  EXPECT_EQ(api().VeltoTestCurrentProject(), project_);
  close();
  EXPECT_EQ(api().VeltoTestCurrentProject(), 0);
}

// Each id() lookup opens one handle and deleting one releases it; closing the project drops all of
// them.
TEST_F(Controls, OpenHandlesAreCounted) {
  const int before = api().VeltoTestOpenHandles();
  const int cities = id(L"Cities");
  const int budget = id(L"Budget");
  EXPECT_EQ(api().VeltoTestOpenHandles(), before + 2);
  ASSERT_EQ(api().VeltoIdentifierHandleDelete(cities), 1);
  EXPECT_EQ(api().VeltoTestOpenHandles(), before + 1);
  (void)budget;
  close();
  EXPECT_EQ(api().VeltoTestOpenHandles(), 0) << "no project, no handles";
}

TEST_F(Controls, EveryEntryPointIsNamedInOrder) {
  int count = 0;
  // Names are listed from index 0 up to the first null, so count ends as the number of entry
  // points.
  for (const char* name; (name = api().VeltoTestEntryName(count)) != nullptr; ++count) {
    SCOPED_TRACE(name);
    // A count of -1 would mean the counters do not know a listed name.
    EXPECT_GE(api().VeltoTestCallCount(name), 0) << "a name the counters know";
  }
  EXPECT_EQ(std::string(api().VeltoTestEntryName(0)), "VeltoAttributeNameW");
  EXPECT_GT(count, 70);
  // A negative index gives null, like an index past the end.
  EXPECT_EQ(api().VeltoTestEntryName(-1), nullptr);
}

// The timing controls, resolved from the library the fixture loaded; timing is
// switched off again after every test.
class Timing : public Controls {
 protected:
  // Timing is switched off before the base teardown, so a failed test cannot leave it on for the
  // next one.
  void TearDown() override {
    set_timing(0);
    Controls::TearDown();
  }

  template <class T>
  static T control(const char* name) {
    // Resolve by symbol name in the library the fixture loaded; a missing symbol is reported as a
    // test failure.
    auto* f = reinterpret_cast<T>(dlsym(api().library, name));
    EXPECT_NE(f, nullptr) << name;
    return f;
  }
  // Turns timing on (1) or off (0) and returns the previous setting.
  static int set_timing(int on) {
    return control<decltype(&::VeltoTestTiming)>("VeltoTestTiming")(on);
  }
  // Accumulated nanoseconds for one entry; a null or empty name gives the total, and an unknown
  // name gives -1.
  static long long ns(const char* entry) {
    return control<decltype(&::VeltoTestEntryNanoseconds)>("VeltoTestEntryNanoseconds")(entry);
  }
};

TEST_F(Timing, AccumulatesPerEntryAndInTotalOnlyWhileOn) {
  const int distance = id(L"Distance");
  int card = 0;
  api().VeltoValueCard(distance, &card);
  // The first call was made while timing was off, so nothing has accumulated yet.
  EXPECT_EQ(ns(nullptr), 0) << "off by default";

  EXPECT_EQ(set_timing(1), 0) << "returns the previous setting";
  api().VeltoValueCard(distance, &card);
  api().VeltoValueCard(-1, &card);  // a failing call is timed too
  // Reading all rows goes through VeltoValueNextMultiW, which is checked below.
  rows(distance);
  const long long card_ns = ns("VeltoValueCard");
  const long long next_ns = ns("VeltoValueNextMultiW");
  EXPECT_GT(card_ns, 0);
  EXPECT_GT(next_ns, 0);
  EXPECT_EQ(ns("VeltoValueAssignW"), 0) << "an entry not called";
  EXPECT_EQ(ns(nullptr), ns("")) << "both name the total";
  long long sum = 0;
  // The condition declares name, so the loop stops at the first null entry name.
  for (int i = 0; const char* name = api().VeltoTestEntryName(i); ++i) sum += ns(name);
  // The total equals the per-entry sum, so no time is kept outside the entries.
  EXPECT_EQ(ns(nullptr), sum) << "the total is the entries' sum";

  EXPECT_EQ(set_timing(0), 1);
  const long long total = ns(nullptr);
  api().VeltoValueCard(distance, &card);
  rows(distance);
  EXPECT_EQ(ns(nullptr), total) << "nothing accumulates while off";
  // Turning timing off freezes each entry's time as well as the total.
  EXPECT_EQ(ns("VeltoValueCard"), card_ns);

  EXPECT_EQ(ns("NoSuchEntry"), -1);
  // Reset also clears the accumulated times.
  api().VeltoTestReset();
  EXPECT_EQ(ns(nullptr), 0);
  EXPECT_EQ(ns("VeltoValueCard"), 0);
}

// A listener that calls the runtime back from inside the entry that changed data.
class CallingBackListener : public VeltoDataChangeListener {
 public:
  // Keeps a handle so that every data change makes a nested VeltoValueCard call from inside the
  // entry that changed the data.
  explicit CallingBackListener(int handle) : handle_(handle) {}
  void OnDataChange() override {
    int card = 0;
    RuntimeApi::get().VeltoValueCard(handle_, &card);
  }
  bool NewStyleListener() override { return true; }

 private:
  int handle_;
};

TEST_F(Timing, ANestedCallIsPartOfTheOuterCallOnly) {
  const int distance = id(L"Distance");
  CallingBackListener listener(distance);
  api().install_listener(&listener);
  // Reset after the lookup and the install, so the only VeltoValueCard call counted is the
  // listener's.
  api().VeltoTestReset();
  // Distance has two index positions; the assignment writes 5 at the tuple (1, 1).
  int tuple[] = {1, 1};
  VeltoValueType v;
  v.Double = 5;
  set_timing(1);
  EXPECT_EQ(api().VeltoValueAssignW(distance, tuple, &v), 1);
  set_timing(0);
  api().uninstall_listener(&listener);
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueCard"), 1) << "the listener called back";
  // The nested call is counted but its time is not kept apart; it is part of the outer
  // assignment's time.
  EXPECT_EQ(ns("VeltoValueCard"), 0) << "its time belongs to the assignment";
  EXPECT_GT(ns("VeltoValueAssignW"), 0);
  // The total equals the assignment's own time, so the nested time is not added a second time.
  EXPECT_EQ(ns(nullptr), ns("VeltoValueAssignW")) << "no time counted twice";
}

class CountingListener : public VeltoDataChangeListener {
 public:
  // Counts notifications; the test reads changes directly.
  void OnDataChange() override { ++changes; }
  bool NewStyleListener() override { return true; }
  int changes = 0;
};

TEST_F(Controls, ListenersHearOfDataChangesOnly) {
  CountingListener listener;
  api().install_listener(&listener);
  api().install_listener(&listener);  // installing twice does not double the calls
  const int distance = id(L"Distance");
  // A read changes no data and so sends no notification.
  rows(distance);
  EXPECT_EQ(listener.changes, 0);
  assign(distance, {1, 1}, 5);
  EXPECT_EQ(listener.changes, 1);
  // Deleting a set element makes one call and one notification, however much data it changes.
  ASSERT_EQ(api().VeltoSetDeleteElement(id(L"Cities"), 1), 1);
  EXPECT_EQ(listener.changes, 2) << "one call, one notification, however much it changed";
  api().uninstall_listener(&listener);
  // After uninstalling, assignments no longer reach the listener.
  assign(distance, {2, 2}, 5);
  EXPECT_EQ(listener.changes, 2);
}

}  // namespace
}  // namespace velto_test
