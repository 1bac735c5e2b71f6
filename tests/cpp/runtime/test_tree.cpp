// The model tree: roots, child order, node types, names relative to roots,
// stable node handles and the attribute table.
#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Tree : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }

  // Handle of the root at position pos, in declaration order.
  int root(int pos) {
    int n = 0;
    EXPECT_EQ(api().VeltoMeOpenRoot(pos, &n), 1);
    return n;
  }
  // VeltoMeFirst gives the first child, or 0 for a leaf, and VeltoMeNext moves to the next
  // sibling, writing 0 after the last, so a leaf gives an empty list.
  std::vector<int> children(int node) {
    std::vector<int> out;
    int child = 0;
    EXPECT_EQ(api().VeltoMeFirst(node, &child), 1);
    while (child != 0) {
      out.push_back(child);
      EXPECT_EQ(api().VeltoMeNext(child, &child), 1);
    }
    return out;
  }
  std::wstring relative_name(int node, int to) {
    // Relative to 0, the name is the full one, with a library prefix such as "ut::".
    return text_of([&](VeltoStringType* s) { return api().VeltoMeRelativeNameW(node, to, s); });
  }
  int node(const std::wstring& name) {
    int n = 0;
    // Looks the name up from scope 0, where library nodes need their prefix.
    EXPECT_EQ(api().VeltoMeOpenNodeW(name.c_str(), 0, &n), 1) << to_utf8(name);
    return n;
  }
  // Depth-first walk: relative name of every node below `n`.
  void walk(int n, std::vector<std::pair<std::wstring, int>>& out) {
    // Pre-order: each child is recorded before its own children, which gives the expected
    // declaration order.
    for (int c : children(n)) {
      out.emplace_back(relative_name(c, 0), c);
      walk(c, out);
    }
  }
  std::wstring attribute(int n, int attr) {
    return text_of([&](VeltoStringType* s) { return api().VeltoMeGetAttributeW(n, attr, s); });
  }
};

TEST_F(Tree, WalkVisitsEveryNodeInDeclarationOrder) {
  int count = 0;
  ASSERT_EQ(api().VeltoMeRootCount(&count), 1);
  // The model has exactly two roots, Fixture and Util.
  ASSERT_EQ(count, 2);
  EXPECT_EQ(relative_name(root(0), 0), L"Fixture");
  EXPECT_EQ(relative_name(root(1), 0), L"Util");

  std::vector<std::pair<std::wstring, int>> nodes;
  walk(root(0), nodes);
  walk(root(1), nodes);
  std::vector<std::wstring> names;
  for (const auto& [name, handle] : nodes) names.push_back(name);
  // The nodes under the library root carry the "ut::" prefix because they are named relative to 0.
  const std::vector<std::wstring> expected = {
      L"Data",     L"Cities",   L"c",          L"d",     L"Hubs",      L"h",
      L"MainHubs", L"Products", L"p",          L"Days",  L"t",         L"Distance",
      L"Capacity", L"Open",     L"Twin",       L"Motto", L"Flow",      L"Budget",
      L"Steps",    L"Label",    L"free",       L"Runs",  L"Record",    L"ReadBudget",
      L"Broken",   L"Clear",    L"ut::Colors", L"ut::k", L"ut::Weight"};
  EXPECT_EQ(names, expected);

  // Handles are stable: a second walk and a lookup by name give the same numbers.
  std::vector<std::pair<std::wstring, int>> again;
  // A second walk must give the same names with the same handle numbers.
  walk(root(0), again);
  walk(root(1), again);
  EXPECT_EQ(again, nodes);
  for (const auto& [name, handle] : nodes) EXPECT_EQ(node(name), handle) << to_utf8(name);
}

TEST_F(Tree, NodeTypesAndParents) {
  const std::vector<std::pair<std::wstring, int>> cases = {
      {L"Data", 2},  {L"Cities", 1}, {L"Days", 1},  {L"c", 4},        {L"Distance", 10},
      {L"Twin", 11}, {L"Motto", 12}, {L"Flow", 20}, {L"Record", 100}, {L"ut::Weight", 10}};
  for (const auto& [name, type] : cases) {
    SCOPED_TRACE(to_utf8(name));
    int t = 0;
    ASSERT_EQ(api().VeltoMeType(node(name), &t), 1);
    EXPECT_EQ(t, type);
  }
  int t = 0;
  ASSERT_EQ(api().VeltoMeType(root(0), &t), 1);
  EXPECT_EQ(t, 3);
  ASSERT_EQ(api().VeltoMeType(root(1), &t), 1);
  EXPECT_EQ(t, 5);

  int parent = -1;
  ASSERT_EQ(api().VeltoMeParent(node(L"c"), &parent), 1);
  EXPECT_EQ(parent, node(L"Cities"));
  ASSERT_EQ(api().VeltoMeParent(root(0), &parent), 1);
  // A root's parent is reported as 0.
  EXPECT_EQ(parent, 0);
  int first = -1;
  ASSERT_EQ(api().VeltoMeFirst(node(L"Budget"), &first), 1);
  EXPECT_EQ(first, 0) << "a leaf has no children";
}

TEST_F(Tree, LibraryNamesAreRelative) {
  const int colors = node(L"ut::Colors");
  EXPECT_EQ(relative_name(colors, 0), L"ut::Colors");
  // Relative to its own library root the prefix is dropped; relative to the other root the full
  // name stays.
  EXPECT_EQ(relative_name(colors, root(1)), L"Colors");
  EXPECT_EQ(relative_name(colors, root(0)), L"ut::Colors");
  EXPECT_EQ(text_of([&](VeltoStringType* s) { return api().VeltoMeNameW(colors, s); }), L"Colors");
  // Inside the library's scope the bare name finds the library's node.
  int found = 0;
  ASSERT_EQ(api().VeltoMeOpenNodeW(L"Colors", root(1), &found), 1);
  EXPECT_EQ(found, colors);
  // Outside the library's scope the bare name is not found and fails with code 120, while
  // VeltoMeNodeExistsW succeeds and reports 0.
  EXPECT_EQ(api().VeltoMeOpenNodeW(L"Colors", 0, &found), 0);
  EXPECT_EQ(last_error().code, 120);
  int exists = -1;
  ASSERT_EQ(api().VeltoMeNodeExistsW(L"Colors", 0, &exists), 1);
  EXPECT_EQ(exists, 0);
}

TEST_F(Tree, AttributesFollowTheTable) {
  struct Case {
    std::wstring node;
    int attribute;
    std::wstring text;
  };
  const std::vector<Case> cases = {
      {L"c", 60, L"Cities"},
      {L"ut::k", 60, L"ut::Colors"},
      {L"Twin", 60, L"Cities"},
      {L"Hubs", 10, L"Cities"},
      {L"Cities", 11, L"c, d"},
      {L"Distance", 20, L"c, d"},
      {L"Capacity", 21, L"integer"},
      {L"Capacity", 22, L"-1"},
      {L"Motto", 22, L"none"},
      {L"Days", 32, L"day"},
      {L"Days", 33, L"%Y-%m-%d"},
      {L"Data", 1, L"what the fixture holds"},
      {L"free", 60, L""},
      {L"Record", 40, L"amount: double, steps: integer inout, label: string optional"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_utf8(c.node) + " attribute " + std::to_string(c.attribute));
    EXPECT_EQ(attribute(node(c.node), c.attribute), c.text);
  }

  int ids[8] = {};
  int count = 0;
  // An 8-slot buffer holds all of the node's attribute ids, and count tells how many were written.
  ASSERT_EQ(api().VeltoMeAttributes(node(L"c"), ids, 8, &count), 1);
  EXPECT_EQ(std::vector<int>(ids, ids + count), (std::vector<int>{1, 2, 60}));
  // A small buffer gets what fits; the count is always the full one.
  int one[1] = {};
  // With room for one, only the first id is written, but count reports all 5.
  ASSERT_EQ(api().VeltoMeAttributes(node(L"Distance"), one, 1, &count), 1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(one[0], 1);

  EXPECT_EQ(text_of([](VeltoStringType* s) { return api().VeltoMeAttributeNameW(60, s); }),
            L"range");
  // The attribute name and number convert both ways.
  EXPECT_EQ(api().VeltoMeAttrFromName(L"range"), 60);
}

TEST_F(Tree, TextAttributesAreWritableAndOfAnyLength) {
  const int n = node(L"Distance");
  // 10000 non-ASCII characters show that stored text has no fixed length limit.
  const std::wstring long_text(10000, L'\u00e9');
  ASSERT_EQ(api().VeltoMeSetAttributeW(n, 2, long_text.c_str()), 1);
  EXPECT_EQ(attribute(n, 2), long_text);

  // Attribute 20, which reads "c, d" for Distance, cannot be set (code 131); a parameter has no
  // range attribute to set or read (code 130).
  EXPECT_EQ(api().VeltoMeSetAttributeW(n, 20, L"c"), 0);
  EXPECT_EQ(last_error().code, 131);
  EXPECT_EQ(api().VeltoMeSetAttributeW(n, 60, L"Cities"), 0);
  EXPECT_EQ(last_error().code, 130) << "a parameter has no range";
  VeltoStringType s{0, nullptr};
  // An unknown attribute number also fails with 130.
  EXPECT_EQ(api().VeltoMeGetAttributeW(n, 999, &s), 0);
  EXPECT_EQ(last_error().code, 130);
}

TEST_F(Tree, TypeNames) {
  EXPECT_EQ(text_of([](VeltoStringType* s) { return api().VeltoMeTypeNameW(100, s); }),
            L"procedure");
  EXPECT_EQ(api().VeltoMeTypeFromName(L"element_parameter"), 11);
  VeltoStringType s{0, nullptr};
  // 7 is no type number, and "table" is no type name; both fail with code 202, and
  // VeltoMeTypeFromName returns 0.
  EXPECT_EQ(api().VeltoMeTypeNameW(7, &s), 0);
  EXPECT_EQ(last_error().code, 202);
  EXPECT_EQ(api().VeltoMeTypeFromName(L"table"), 0);
  EXPECT_EQ(last_error().code, 202);
}

}  // namespace
}  // namespace velto_test
