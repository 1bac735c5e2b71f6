// Identifier handles: opening by name, attributes, flags, domains and ranges
// (handed out as new handles), and deletion.
#include <cstring>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Handles : public RuntimeTest {
 protected:
  // Every test starts with the fixture model open.
  void SetUp() override { open(kFixtureModel); }

  std::wstring name_of(int handle) {
    // text_of sizes the buffer, so names of any length come back whole.
    return text_of([&](VeltoStringType* s) { return api().VeltoAttributeNameW(handle, s); });
  }
  int type_of(int handle) {
    int t = 0;
    EXPECT_EQ(api().VeltoAttributeType(handle, &t), 1);
    return t;
  }
  // Names and types of the domain handles an entry hands out; deletes them.
  std::vector<std::pair<std::wstring, int>> domain(int (*entry)(int, int*), int handle, int dim) {
    // One slot past dim holds the sentinel -7, which catches an entry writing too many handles.
    // For Flow with dim 3, hs has four slots and hs[3] must stay -7.
    std::vector<int> hs(static_cast<size_t>(dim) + 1, -7);
    EXPECT_EQ(entry(handle, hs.data()), 1);
    EXPECT_EQ(hs.back(), -7) << "wrote past the dimension";
    std::vector<std::pair<std::wstring, int>> out;
    for (int i = 0; i < dim; ++i) {
      // Each handle an entry hands out is read and then deleted, so repeated domain calls leave no
      // handles behind.
      out.emplace_back(name_of(hs[i]), type_of(hs[i]));
      EXPECT_EQ(api().VeltoIdentifierHandleDelete(hs[i]), 1);
    }
    return out;
  }
};

TEST_F(Handles, AttributesOfEveryIdentifierKind) {
  struct Case {
    std::wstring name;
    int type, storage, dimension;
  };
  // The runtime's type, storage and dimension codes per identifier. Budget is a scalar of
  // dimension 0, and library identifiers are opened with their prefix, as in ut::Weight.
  const std::vector<Case> cases = {
      {L"Cities", 1, 3, 1}, {L"Hubs", 2, 3, 1},      {L"Days", 1, 3, 1},
      {L"c", 60, 2, 1},     {L"Distance", 30, 1, 2}, {L"Capacity", 30, 2, 1},
      {L"Open", 30, 3, 1},  {L"Twin", 31, 2, 1},     {L"Motto", 32, 4, 1},
      {L"Flow", 40, 1, 3},  {L"Budget", 30, 1, 0},   {L"ut::Weight", 30, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.name));
    const int h = id(c.name);
    // full and sliced start at -1 so both must be written. Without slicing, both equal the
    // declared dimension.
    int storage = 0, full = -1, sliced = -1;
    EXPECT_EQ(name_of(h), c.name);
    EXPECT_EQ(type_of(h), c.type);
    ASSERT_EQ(api().VeltoAttributeStorage(h, &storage), 1);
    EXPECT_EQ(storage, c.storage);
    ASSERT_EQ(api().VeltoAttributeDimension(h, &full, &sliced), 1);
    EXPECT_EQ(full, c.dimension);
    EXPECT_EQ(sliced, c.dimension);
  }
}

TEST_F(Handles, OpeningByNameFailsCleanly) {
  struct Case {
    const wchar_t* name;
    bool sliced;
    int code;
    const char* why;
  };
  const Case cases[] = {
      {L"Nowhere", false, 120, "no such identifier"},
      {L"Data", false, 121, "a section has no data"},
      {L"Record", false, 121, "a procedure has no data"},
      {L"free", false, 121, "an index without a range has no data"},
      {L"Weight", false, 120, "library identifiers are named with their prefix"},
      {L"Distance", true, 150, "sliced handles are not offered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int h = -1;
    // The slicing array is passed only for the Distance case. Any slicing makes the open fail with
    // 150.
    int slicing[2] = {0, 3};
    EXPECT_EQ(
        api().VeltoIdentifierHandleCreateW(c.name, nullptr, c.sliced ? slicing : nullptr, 0, &h),
        0);
    EXPECT_EQ(last_error().code, c.code);
    EXPECT_EQ(h, -1) << "a failed open leaves the handle untouched";
  }
}

TEST_F(Handles, FlagsAndCursorsBelongToEachHandle) {
  // Two handles on one identifier with different flags. Each handle keeps its own flags and its
  // own iteration cursor.
  const int a = id(L"Distance", 0x2048);
  const int b = id(L"Distance", 0x48);
  EXPECT_NE(a, b);
  int flags = 0;
  ASSERT_EQ(api().VeltoAttributeFlagsGet(a, &flags), 1);
  EXPECT_EQ(flags, 0x2048);
  ASSERT_EQ(api().VeltoAttributeFlagsSet(b, 4), 1);
  ASSERT_EQ(api().VeltoAttributeFlagsGet(b, &flags), 1);
  EXPECT_EQ(flags, 4);

  // Distance has two indices, so a tuple needs two ints.
  int t[2];
  VeltoValueType v;
  // Two steps on a reach Distance's second stored value, 2900, while the first step on b still
  // yields the first value, 650.
  ASSERT_EQ(api().VeltoValueNextW(a, t, &v), 1);
  ASSERT_EQ(api().VeltoValueNextW(a, t, &v), 1);
  EXPECT_DOUBLE_EQ(v.Double, 2900);
  ASSERT_EQ(api().VeltoValueNextW(b, t, &v), 1);
  EXPECT_DOUBLE_EQ(v.Double, 650) << "another handle starts at the beginning";
}

TEST_F(Handles, DeletedHandleFailsCleanly) {
  const int h = id(L"Distance");
  // After deletion, any use fails with 110 and card keeps its -1. Deleting a second time fails the
  // same way.
  ASSERT_EQ(api().VeltoIdentifierHandleDelete(h), 1);
  int card = -1;
  EXPECT_EQ(api().VeltoValueCard(h, &card), 0);
  EXPECT_EQ(last_error().code, 110);
  EXPECT_EQ(card, -1);
  EXPECT_EQ(api().VeltoIdentifierHandleDelete(h), 0);
  EXPECT_EQ(last_error().code, 110);
}

TEST_F(Handles, DomainsAreNewHandlesInIndexOrder) {
  using Domain = std::vector<std::pair<std::wstring, int>>;
  const int flow = id(L"Flow");
  // The declaration and call domains give Flow's own indices c, p and t. The root domain gives the
  // sets at the top of each range, in the same order.
  EXPECT_EQ(domain(api().VeltoAttributeDeclarationDomain, flow, 3),
            (Domain{{L"c", 60}, {L"p", 60}, {L"t", 60}}));
  EXPECT_EQ(domain(api().VeltoAttributeCallDomain, flow, 3),
            (Domain{{L"c", 60}, {L"p", 60}, {L"t", 60}}));
  EXPECT_EQ(domain(api().VeltoAttributeRootDomain, flow, 3),
            (Domain{{L"Cities", 1}, {L"Products", 1}, {L"Days", 1}}));
  EXPECT_EQ(domain(api().VeltoAttributeRootDomain, id(L"Capacity"), 1), (Domain{{L"Cities", 1}}));
  // A set's domain is the set itself; an index's is its range.
  EXPECT_EQ(domain(api().VeltoAttributeDeclarationDomain, id(L"MainHubs"), 1),
            (Domain{{L"MainHubs", 2}}));
  EXPECT_EQ(domain(api().VeltoAttributeRootDomain, id(L"MainHubs"), 1), (Domain{{L"Cities", 1}}));
  EXPECT_EQ(domain(api().VeltoAttributeDeclarationDomain, id(L"h"), 1), (Domain{{L"Hubs", 2}}));
  int none = -7;
  // The call succeeds on a scalar but writes no handle, so none keeps -7.
  EXPECT_EQ(api().VeltoAttributeDeclarationDomain(id(L"Budget"), &none), 1);
  EXPECT_EQ(none, -7) << "a scalar has no domain";

  // Slicing holds one entry per dimension, all 0 for this unsliced handle. The 9s prove that each
  // entry was written.
  int slicing[3] = {9, 9, 9};
  ASSERT_EQ(api().VeltoAttributeSlicing(flow, slicing), 1);
  EXPECT_EQ(std::vector<int>(slicing, slicing + 3), std::vector<int>(3, 0));
}

TEST_F(Handles, ElementRangeAndSuperset) {
  int range = 0;
  // Twin's range comes back as a new handle on Cities and is deleted after use. Distance has no
  // element range, so the same call fails with 121.
  ASSERT_EQ(api().VeltoAttributeElementRange(id(L"Twin"), &range), 1);
  EXPECT_EQ(name_of(range), L"Cities");
  EXPECT_EQ(api().VeltoIdentifierHandleDelete(range), 1);
  EXPECT_EQ(api().VeltoAttributeElementRange(id(L"Distance"), &range), 0);
  EXPECT_EQ(last_error().code, 121);

  int parent = -1;
  ASSERT_EQ(api().VeltoAttributeSubsetOf(id(L"MainHubs"), &parent), 1);
  EXPECT_EQ(name_of(parent), L"Hubs");
  // A root set has no superset: the call succeeds and reports 0.
  ASSERT_EQ(api().VeltoAttributeSubsetOf(id(L"Cities"), &parent), 1);
  EXPECT_EQ(parent, 0);
}

TEST_F(Handles, DefaultsByStorage) {
  VeltoValueType v{};
  ASSERT_EQ(api().VeltoAttributeDefaultW(id(L"Capacity"), &v), 1);
  EXPECT_EQ(v.Int, -1);
  int64_t wide = 0;
  // Reads the first eight bytes of the value union as one 64-bit integer.
  std::memcpy(&wide, &v, sizeof wide);
  EXPECT_EQ(wide, -1) << "integers are written sign-extended to 64 bits";
  // For strings the caller supplies the buffer: 16 characters of 'x'. Length 5 counts the four
  // characters of "none" plus the terminator.
  std::wstring buf(16, L'x');
  v.String = {16, buf.data()};
  ASSERT_EQ(api().VeltoAttributeDefaultW(id(L"Motto"), &v), 1);
  EXPECT_EQ(v.String.Length, 5);
  EXPECT_STREQ(buf.c_str(), L"none");
}

}  // namespace
}  // namespace velto_test
