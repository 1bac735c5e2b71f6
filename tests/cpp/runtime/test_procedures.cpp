// Procedures: argument-type codes, and the record, fail and empty actions.
#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Procedures : public RuntimeTest {
 protected:
  // Each test starts from the shared fixture model; a test that needs another model closes it and
  // opens its own.
  void SetUp() override { open(kFixtureModel); }

  // Creates a handle and, when `codes` is given, copies out the first n argument-type codes, where
  // n is the argument count the runtime reports; creation failure is recorded as a test failure
  // rather than stopping the test.
  int procedure(const std::wstring& name, std::vector<int>* codes = nullptr) {
    int h = 0, n = -1;
    // Every slot starts at -1 so that a code written beyond the reported count shows up at index
    // n.
    std::vector<int> types(256, -1);
    EXPECT_EQ(api().VeltoProcedureHandleCreateW(name.c_str(), &h, &n, types.data()), 1)
        << to_utf8(last_error().message);
    EXPECT_EQ(types[static_cast<size_t>(n)], -1) << "wrote past the argument count";
    if (codes) codes->assign(types.begin(), types.begin() + n);
    return h;
  }
};

// Declares four arguments that differ in type, mode and optionality, and expects one code per
// argument in declaration order.
TEST_F(Procedures, ArgumentTypeCodes) {
  const std::string model =
      R"({"nodes": [{"kind": "procedure", "name": "P", "action": {"empty": []},
    "arguments": [{"name": "a", "type": "double"}, {"name": "b", "type": "integer", "mode": "output"},
                  {"name": "c", "type": "string", "mode": "inout", "optional": true},
                  {"name": "d", "type": "integer", "mode": "none"}]}]})";
  // The fixture model has no procedure P, so it is replaced by this one-procedure model.
  close();
  open(model);
  std::vector<int> codes;
  const int h = procedure(L"P", &codes);
  EXPECT_EQ(codes, (std::vector<int>{0x11, 0x22, 0xB4, 0x02}));
  // Handles are not shared: creating a second handle for the same procedure yields a different
  // number.
  EXPECT_NE(procedure(L"P"), h) << "every creation gives a new handle";
}

TEST_F(Procedures, RecordAssignsArgumentsAndReturnsTheResult) {
  std::vector<int> codes;
  // The codes returned at creation are passed back unchanged, so `args` must follow the declared
  // order: Budget, Steps, Label.
  const int h = procedure(L"Record", &codes);
  std::wstring label = L"peak";
  VeltoValueType args[3];
  args[0].Double = 99.5;
  args[1].Int = 4;
  // The length includes the terminating null: "peak" has 4 characters, so 5 is passed.
  args[2].String = {static_cast<int>(label.size()) + 1, label.data()};
  int result = 0;
  ASSERT_EQ(api().VeltoProcedureRunW(h, codes.data(), args, &result), 1)
      << to_utf8(last_error().message);
  EXPECT_EQ(result, 42);
  EXPECT_EQ(value_at(id(L"Budget"), {}), 99.5);
  EXPECT_EQ(value_at(id(L"Steps"), {}), 4);
  EXPECT_EQ(args[1].Int, 4) << "an inout argument gets the recorded value back";
  VeltoValueType v;
  // The 16-character buffer is read back as a null-terminated string.
  std::wstring buf(16, L'\0');
  v.String = {16, buf.data()};
  ASSERT_EQ(api().VeltoValueRetrieveW(id(L"Label"), nullptr, &v), 1);
  EXPECT_STREQ(buf.c_str(), L"peak");

  // Without argument types the declared ones apply; the result defaults to the argument count.
  ASSERT_EQ(api().VeltoProcedureRunW(procedure(L"ReadBudget"), nullptr, args, &result), 1);
  // ReadBudget reuses `args`; its single declared argument gives the result 1.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(args[0].Double, 99.5) << "an output argument receives the scalar's value";
}

TEST_F(Procedures, OptionalArgumentsCanBeLeftOut) {
  const int h = procedure(L"Record");
  VeltoValueType args[2];  // the label is left out: the runtime must not read a third value
  args[0].Double = 7;
  args[1].Int = 3;
  // `args` holds only two values; the third code, 0, leaves out the optional label.
  int codes[] = {0x11, 0x32, 0};
  int result = 0;
  ASSERT_EQ(api().VeltoProcedureRunW(h, codes, args, &result), 1) << to_utf8(last_error().message);
  EXPECT_EQ(value_at(id(L"Budget"), {}), 7);
  int card = -1;
  ASSERT_EQ(api().VeltoValueCard(id(L"Label"), &card), 1);
  EXPECT_EQ(card, 0) << "a left-out argument records nothing";

  // A 0 code in the first position leaves out the required Budget, so the run fails with 122.
  int required_left_out[] = {0, 0x32, 0};
  EXPECT_EQ(api().VeltoProcedureRunW(h, required_left_out, args, &result), 0);
  EXPECT_EQ(last_error().code, 122);
}

TEST_F(Procedures, ArgumentsThatDoNotFitChangeNothing) {
  const int h = procedure(L"Record");
  VeltoValueType args[3];
  args[0].Double = 1;
  args[1].Int = 2;
  args[2].String = {0, nullptr};
  // Budget and Steps are well typed; only the third code mismatches.
  int wrong[] = {0x11, 0x32, 0x81};  // a double where a string is declared
  int result = -1;
  EXPECT_EQ(api().VeltoProcedureRunW(h, wrong, args, &result), 0);
  EXPECT_EQ(last_error().code, 122);
  EXPECT_EQ(result, -1);
  // 12.5 is Budget's value in the fixture. The first argument (1) fit, yet it was not assigned, so
  // a refused run assigns no argument at all.
  EXPECT_EQ(value_at(id(L"Budget"), {}), 12.5);
}

TEST_F(Procedures, FailActionReportsItsCodeAndMessage) {
  int result = -1;
  EXPECT_EQ(api().VeltoProcedureRunW(procedure(L"Broken"), nullptr, nullptr, &result), 0);
  // The error is copied once so that the code and the message come from the same report.
  const LastError e = last_error();
  EXPECT_EQ(e.code, 777);
  EXPECT_EQ(e.message, L"solver unavailable");
  // A failing action leaves the caller's result untouched.
  EXPECT_EQ(result, -1);
}

TEST_F(Procedures, EmptyActionEmptiesWithEverythingThatDependsOnIt) {
  int result = -1;
  // Clear declares no arguments, so null codes and args are accepted, and the result is 0.
  ASSERT_EQ(api().VeltoProcedureRunW(procedure(L"Clear"), nullptr, nullptr, &result), 1);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(rows(id(L"Distance")).empty());
  EXPECT_TRUE(element_names(id(L"MainHubs")).empty()) << "the subset of an emptied set is emptied";
  EXPECT_TRUE(rows(id(L"Capacity")).empty()) << "values over an emptied set go";
}

TEST_F(Procedures, HandlesFailCleanly) {
  int h = -1, n = -1;
  EXPECT_EQ(api().VeltoProcedureHandleCreateW(L"Nothing", &h, &n, nullptr), 0);
  EXPECT_EQ(last_error().code, 120);
  // Budget names a scalar rather than a procedure, which gives a different code from an unknown
  // name.
  EXPECT_EQ(api().VeltoProcedureHandleCreateW(L"Budget", &h, &n, nullptr), 0);
  EXPECT_EQ(last_error().code, 121);
  h = procedure(L"Broken");
  ASSERT_EQ(api().VeltoProcedureHandleDelete(h), 1);
  // Once deleted, a handle is refused even though it was valid before.
  EXPECT_EQ(api().VeltoProcedureRunW(h, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(last_error().code, 111);
  // Record declares arguments, so a null argument array is refused before anything runs.
  EXPECT_EQ(api().VeltoProcedureRunW(procedure(L"Record"), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(last_error().code, 100) << "arguments declared but none passed";
}

}  // namespace
}  // namespace velto_test
