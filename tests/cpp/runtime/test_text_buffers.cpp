// Text out: every entry that fills a caller's buffer writes at most capacity - 1
// characters plus a terminator, never past the capacity, and reports the full
// length plus one so that the caller can retry.
#include <functional>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

class TextBuffers : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }
};

TEST_F(TextBuffers, EveryTextEntryHonoursTheCapacity) {
  const int distance = id(L"Distance"), cities = id(L"Cities"), motto = id(L"Motto");
  int node = 0;
  // The Me* cases need the node ut::Colors, opened by its full name in scope 0.
  ASSERT_EQ(api().VeltoMeOpenNodeW(L"ut::Colors", 0, &node), 1);
  // The entry is a label for the trace, text is the full expected output, and call fills the given
  // string and returns the entry's result.
  struct Case {
    const char* entry;
    std::wstring text;
    std::function<int(VeltoStringType*)> call;
  };
  // A one-position tuple at which Motto holds the expected text.
  std::vector<int> berlin = {2};
  const std::vector<Case> cases = {
      {"AttributeName", L"Distance",
       [&](VeltoStringType* s) { return api().VeltoAttributeNameW(distance, s); }},
      {"MeName", L"Colors", [&](VeltoStringType* s) { return api().VeltoMeNameW(node, s); }},
      {"MeRelativeName", L"ut::Colors",
       [&](VeltoStringType* s) { return api().VeltoMeRelativeNameW(node, 0, s); }},
      {"MeGetAttribute", L"ut::k",
       [&](VeltoStringType* s) { return api().VeltoMeGetAttributeW(node, 11, s); }},
      {"MeTypeName", L"element_parameter",
       [&](VeltoStringType* s) { return api().VeltoMeTypeNameW(11, s); }},
      {"MeAttributeName", L"subset_of",
       [&](VeltoStringType* s) { return api().VeltoMeAttributeNameW(10, s); }},
      {"SetElementToName", L"Amsterdam",
       [&](VeltoStringType* s) { return api().VeltoSetElementToNameW(cities, 1, s); }},
      {"SetOrdinalToName", L"Dakar",
       [&](VeltoStringType* s) { return api().VeltoSetOrdinalToNameW(cities, 4, s); }},
      {"ValueRetrieve", L"Ich bin ein Berliner",
       [&](VeltoStringType* s) {
         VeltoValueType v;
         // Retrieval fills a value rather than a string, so the caller's buffer and capacity go
         // into v and the reported length is copied back out.
         v.String = *s;
         const int rc = api().VeltoValueRetrieveW(motto, berlin.data(), &v);
         *s = v.String;
         return rc;
       }},
  };
  for (const Case& c : cases) {
    const int len = static_cast<int>(c.text.size());
    // Capacities 0 and 1 leave room for no text, 3 and len truncate, len + 1 fits exactly and len
    // + 6 leaves room to spare; for "Distance", capacity 3 gets "Di" and a terminator, and Length
    // is 9.
    for (int capacity : {0, 1, 3, len, len + 1, len + 6}) {
      SCOPED_TRACE(std::string(c.entry) + " capacity " + std::to_string(capacity));
      // Four '#' sentinels after the capacity reveal any write past it.
      std::wstring buf(static_cast<size_t>(capacity) + 4, L'#');
      VeltoStringType s{capacity, buf.data()};
      ASSERT_EQ(c.call(&s), 1);
      EXPECT_EQ(s.Length, len + 1);
      // At most capacity - 1 characters fit before the terminator, e.g. min(3 - 1, 8) = 2.
      const size_t written = capacity > 0 ? static_cast<size_t>(std::min(capacity - 1, len)) : 0;
      if (capacity > 0) {
        EXPECT_EQ(buf.substr(0, written), c.text.substr(0, written));
        EXPECT_EQ(buf[written], L'\0');
      }
      EXPECT_EQ(buf.substr(static_cast<size_t>(capacity)), L"####") << "wrote past the capacity";
      if (capacity == 0) {
        // With capacity 0 not even a terminator may be written.
        EXPECT_EQ(buf[0], L'#');
      }
    }
    SCOPED_TRACE(c.entry);
    // With a null buffer the capacity is ignored and only the needed length is reported.
    VeltoStringType no_buffer{50, nullptr};
    ASSERT_EQ(c.call(&no_buffer), 1);
    EXPECT_EQ(no_buffer.Length, len + 1);
  }
}

TEST_F(TextBuffers, MultiReadsFillEachValueWithinItsOwnCapacity) {
  const int motto = id(L"Motto");
  std::vector<int> t = {4};
  std::wstring dakar = L"Teranga";
  VeltoValueType in;
  in.String = {static_cast<int>(dakar.size()), dakar.data()};
  ASSERT_EQ(api().VeltoValueAssignW(motto, t.data(), &in), 1);

  // Two slots of 6 characters; each value gets capacity 5, so each slot's sixth '#' must survive.
  std::wstring area(2 * 6, L'#');
  VeltoValueType values[2];
  values[0].String = {5, area.data()};
  values[1].String = {5, area.data() + 6};
  int tuples[2];
  int n = 2;
  // n goes in as the number of value slots and comes back as the number filled.
  ASSERT_EQ(api().VeltoValueNextMultiW(motto, &n, tuples, values), 1);
  ASSERT_EQ(n, 2);
  // The full lengths plus one: "Ich bin ein Berliner" is 20 characters and "Teranga" is 7.
  EXPECT_EQ(values[0].String.Length, 21);
  EXPECT_EQ(values[1].String.Length, 8);
  // Each slot holds 4 characters and a terminator, with its sixth '#' untouched.
  EXPECT_EQ(area, std::wstring(L"Ich ") + L'\0' + L"#Tera" + L'\0' + L"#");
}

}  // namespace
}  // namespace velto_test
