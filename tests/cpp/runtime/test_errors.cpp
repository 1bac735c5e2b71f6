// Errors: the last-error rule (per thread, set by a failure, cleared by a
// success), the message limit, and hostile arguments to every entry point.
#include <climits>
#include <thread>
#include <type_traits>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Errors : public RuntimeTest {
 protected:
  // Every test here starts with the fixture model open, so names such as Cities and Flow resolve.
  void SetUp() override { open(kFixtureModel); }
};

TEST_F(Errors, FailureRecordsAndSuccessClears) {
  int card = 0;
  // -5 is never a handle, so the call fails with 110 and a message that quotes the handle.
  EXPECT_EQ(api().VeltoValueCard(-5, &card), 0);
  LastError e = last_error();
  EXPECT_EQ(e.code, 110);
  EXPECT_EQ(e.message, L"invalid identifier handle -5");
  EXPECT_EQ(last_error().code, 110) << "reading the last error does not clear it";

  // Any successful call resets the code to 0 and the message to empty.
  ASSERT_EQ(api().VeltoValueCard(id(L"Cities"), &card), 1);
  e = last_error();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.message, L"");
  int code = -1;
  // With a null message buffer the call returns 0 but still writes the code.
  EXPECT_EQ(api().VeltoAPILastErrorW(&code, nullptr), 0) << "no buffer, no message delivered";
  EXPECT_EQ(code, 0);
}

TEST_F(Errors, MessagesAreCutToTheErrorBuffer) {
  const std::wstring long_message(5000, L'm');
  // Arms the test hook so that the next VeltoValueCard call fails with code 9 and a 5000-character
  // message.
  ASSERT_EQ(api().VeltoTestFailNext("VeltoValueCard", 0, 1, 9, long_message.c_str()), 1);
  int card = 0;
  EXPECT_EQ(api().VeltoValueCard(id(L"Cities"), &card), 0);
  // 4096 writable characters followed by 8 '#' sentinels. The runtime may write at most 4095
  // characters plus a terminator, so every sentinel must survive.
  std::wstring buf(4096 + 8, L'#');
  int code = 0;
  ASSERT_EQ(api().VeltoAPILastErrorW(&code, buf.data()), 1);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(buf.substr(0, 4095), long_message.substr(0, 4095));
  EXPECT_EQ(buf[4095], L'\0');
  EXPECT_EQ(buf.substr(4096), std::wstring(8, L'#'));
}

TEST_F(Errors, LastErrorBelongsToTheThread) {
  int card = 0;
  EXPECT_EQ(api().VeltoValueCard(-5, &card), 0);
  LastError other;
  // The lambda runs on a fresh thread. Its first last_error sees that thread's untouched state.
  // Its own failure, caused by the null out pointer, must not reach the main thread's 110.
  std::thread([&] {
    other = last_error();
    EXPECT_EQ(api().VeltoMeRootCount(nullptr), 0);
  }).join();
  EXPECT_EQ(other.code, 0) << "another thread has its own last error";
  EXPECT_EQ(last_error().code, 110) << "untouched by the other thread's failure";
}

TEST_F(Errors, WithoutAProjectEveryOperationFails) {
  // Closes the project that SetUp opened. After that, every call shown fails with 101, closing by
  // handle included.
  close();
  int out = 0;
  EXPECT_EQ(api().VeltoMeRootCount(&out), 0);
  EXPECT_EQ(last_error().code, 101);
  EXPECT_EQ(api().VeltoIdentifierHandleCreateW(L"Cities", nullptr, nullptr, 0, &out), 0);
  EXPECT_EQ(last_error().code, 101);
  EXPECT_EQ(api().VeltoProjectClose(1, 0), 0);
  EXPECT_EQ(last_error().code, 101);
}

// Calls an entry with every integer argument set to `value` and every pointer null.
template <class R, class... A>
void call_with(R (*entry)(A...), int value) {
  // std::type_identity carries each parameter type into the generic lambda. Pointer parameters get
  // nullptr and all others get value cast to their type, so an int(int, int*) entry is called as
  // entry(value, nullptr).
  [[maybe_unused]] auto arg = [value](auto tag) {
    using T = typename decltype(tag)::type;
    if constexpr (std::is_pointer_v<T>)
      return T{nullptr};
    else
      return static_cast<T>(value);
  };
  entry(arg(std::type_identity<A>{})...);
}

TEST_F(Errors, HostileArgumentsNeverCrash) {
  int node = 0;
  // The root node's handle, and that number plus 3, join the swept values as node-like numbers.
  ASSERT_EQ(api().VeltoMeOpenRoot(0, &node), 1);
  // Handles of every kind, and numbers no handle, element or ordinal has.
  const std::vector<int> values = {0,
                                   1,
                                   -1,
                                   2,
                                   INT_MIN,
                                   INT_MAX,
                                   id(L"Flow"),
                                   id(L"Motto"),
                                   id(L"Days"),
                                   id(L"h"),
                                   id(L"Budget"),
                                   node,
                                   node + 3};
  for (int value : values) {
    // The project's own handle is skipped so the sweep cannot close the project that the checks
    // after the loop read.
    if (value == project_) continue;
    SCOPED_TRACE(value);
// Expands to one call_with per runtime entry, each called with the same value.
#define VELTO_TEST_SWEEP(result, name, params) call_with(api().name, value);
    VELTO_RUNTIME_ENTRIES(VELTO_TEST_SWEEP)
#undef VELTO_TEST_SWEEP
    api().install_listener(nullptr);
    api().uninstall_listener(nullptr);
  }
  // The runtime is still in order afterwards.
  int count = 0;
  // The project still answers after the sweep: it reports 2 roots and both products.
  ASSERT_EQ(api().VeltoMeRootCount(&count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(element_names(id(L"Products")).size(), 2u);
}

}  // namespace
}  // namespace velto_test
