// Test controls (injected failures and call counters) and data-change listeners.
#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Controls : public RuntimeTest {
 protected:
  void SetUp() override {
    open(kFixtureModel);
    api().VeltoTestReset();
  }
};

TEST_F(Controls, InjectedFailuresSkipThenFailWithoutEffect) {
  const int budget = id(L"Budget");
  ASSERT_EQ(api().VeltoTestFailNext("VeltoValueAssignW", 1, 2, 555, L"disk full"), 1);
  const std::vector<std::pair<double, bool>> calls = {{1, true}, {2, false}, {3, false}, {4, true}};
  for (const auto& [x, succeeds] : calls) {
    SCOPED_TRACE(x);
    VeltoValueType v;
    v.Double = x;
    EXPECT_EQ(api().VeltoValueAssignW(budget, nullptr, &v), succeeds ? 1 : 0);
    const LastError e = last_error();
    EXPECT_EQ(e.code, succeeds ? 0 : 555);
    EXPECT_EQ(e.message, succeeds ? L"" : L"disk full");
    EXPECT_EQ(value_at(budget, {}), succeeds ? x : 1) << "an injected failure changes nothing";
  }
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueAssignW"), 4);
}

TEST_F(Controls, CountersAndReset) {
  const int cities = id(L"Cities");
  int card = 0;
  for (int i = 0; i < 3; ++i) api().VeltoValueCard(cities, &card);
  api().VeltoValueCard(-1, &card);
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueCard"), 4) << "failed calls count too";
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueNextW"), 0);
  EXPECT_EQ(api().VeltoTestCallCount(VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL), 0);
  ASSERT_EQ(api().VeltoTestFailNext("VeltoValueCard", 0, 1, 1, L""), 1);
  api().VeltoTestReset();
  EXPECT_EQ(api().VeltoTestCallCount("VeltoValueCard"), 0);
  EXPECT_EQ(api().VeltoValueCard(cities, &card), 1) << "reset clears pending failures";

  EXPECT_EQ(api().VeltoTestFailNext("NoSuchEntry", 0, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestFailNext(nullptr, 0, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestFailNext("VeltoValueCard", -1, 1, 1, nullptr), 0);
  EXPECT_EQ(api().VeltoTestCallCount("NoSuchEntry"), -1);
}

TEST_F(Controls, TheOpenProjectIsReported) {
  EXPECT_EQ(api().VeltoTestCurrentProject(), project_);
  close();
  EXPECT_EQ(api().VeltoTestCurrentProject(), 0);
}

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
  for (const char* name; (name = api().VeltoTestEntryName(count)) != nullptr; ++count) {
    SCOPED_TRACE(name);
    EXPECT_GE(api().VeltoTestCallCount(name), 0) << "a name the counters know";
  }
  EXPECT_EQ(std::string(api().VeltoTestEntryName(0)), "VeltoAttributeNameW");
  EXPECT_GT(count, 70);
  EXPECT_EQ(api().VeltoTestEntryName(-1), nullptr);
}

class CountingListener : public VeltoDataChangeListener {
 public:
  void OnDataChange() override { ++changes; }
  bool NewStyleListener() override { return true; }
  int changes = 0;
};

TEST_F(Controls, ListenersHearOfDataChangesOnly) {
  CountingListener listener;
  api().install_listener(&listener);
  api().install_listener(&listener);  // installing twice does not double the calls
  const int distance = id(L"Distance");
  rows(distance);
  EXPECT_EQ(listener.changes, 0);
  assign(distance, {1, 1}, 5);
  EXPECT_EQ(listener.changes, 1);
  ASSERT_EQ(api().VeltoSetDeleteElement(id(L"Cities"), 1), 1);
  EXPECT_EQ(listener.changes, 2) << "one call, one notification, however much it changed";
  api().uninstall_listener(&listener);
  assign(distance, {2, 2}, 5);
  EXPECT_EQ(listener.changes, 2);
}

}  // namespace
}  // namespace velto_test
