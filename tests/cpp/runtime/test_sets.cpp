// Sets, subsets and indices: element numbers, membership, ordinals, and
// removal of elements with everything that uses them.
#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Sets : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }

  int number(int set, const std::wstring& name, int allow_create, int* created = nullptr) {
    int e = -1, c = -1;
    EXPECT_EQ(api().VeltoSetElementNumberW(set, name.c_str(), allow_create, &e, &c), 1)
        << to_utf8(last_error().message);
    if (created) *created = c;
    return e;
  }
};

TEST_F(Sets, ElementNumbersBelongToTheRootAndAreStable) {
  const int cities = id(L"Cities"), hubs = id(L"Hubs");
  EXPECT_EQ(number(hubs, L"Cairo", 0), 3) << "numbers come from the root, membership aside";
  int created = -1;
  EXPECT_EQ(number(hubs, L"Essen", 1, &created), 5);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(number(cities, L"Essen", 1, &created), 5);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(element_names(cities).size(), 4u) << "creating a number does not add a member";

  int e = -1;
  EXPECT_EQ(api().VeltoSetElementNumberW(cities, L"Fez", 0, &e, nullptr), 0);
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(api().VeltoSetElementNumberW(cities, L"", 1, &e, nullptr), 0);
  EXPECT_EQ(last_error().code, 126);

  // Removing and re-adding keeps the number.
  ASSERT_EQ(api().VeltoIdentifierEmpty(cities), 1);
  ASSERT_EQ(api().VeltoSetAddElementW(cities, L"Cairo", &e), 1);
  EXPECT_EQ(e, 3);
}

TEST_F(Sets, RecursiveAddsReachEverySetAbove) {
  const int cities = id(L"Cities"), hubs = id(L"Hubs"), main_hubs = id(L"MainHubs");
  const int essen = number(cities, L"Essen", 1);
  int elements[] = {essen, 1};
  ASSERT_EQ(api().VeltoSetAddElementRecursiveMulti(main_hubs, 2, elements), 1);
  EXPECT_EQ(element_names(main_hubs), (std::vector<std::wstring>{L"Amsterdam", L"Dakar", L"Essen"}));
  EXPECT_EQ(element_names(hubs), (std::vector<std::wstring>{L"Amsterdam", L"Berlin", L"Dakar", L"Essen"}));
  EXPECT_EQ(element_names(cities).back(), L"Essen");

  int e = 0;
  ASSERT_EQ(api().VeltoSetAddElementRecursiveW(main_hubs, L"Fez", &e), 1);
  EXPECT_EQ(element(cities, L"Fez"), e);
}

TEST_F(Sets, NonRecursiveAddsNeedTheElementAbove) {
  const int hubs = id(L"Hubs");
  int e = 0;
  EXPECT_EQ(api().VeltoSetAddElementW(hubs, L"Cairo", &e), 1);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(api().VeltoSetAddElementW(hubs, L"Essen", &e), 0);
  EXPECT_EQ(last_error().code, 124);
  int numbers[] = {1, 99};
  EXPECT_EQ(api().VeltoSetAddElementMulti(hubs, 2, numbers), 0);
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(element(hubs, L"Amsterdam"), 0) << "a failing multi-add adds nothing";
  EXPECT_EQ(api().VeltoSetElementNumberW(id(L"Cities"), L"Essen", 0, &e, nullptr), 0)
      << "a refused add creates no name either";
}

TEST_F(Sets, OrdinalsFollowElementOrder) {
  const int products = id(L"Products");
  ASSERT_EQ(api().VeltoIdentifierEmpty(products), 1);
  for (const wchar_t* name : {L"Rice", L"Salt", L"Tea"}) {
    int e = 0;
    ASSERT_EQ(api().VeltoSetAddElementW(products, name, &e), 1);
  }
  // Tea (1) was re-added after Rice (2) and Salt (3): ordinals follow numbers.
  EXPECT_EQ(element_names(products), (std::vector<std::wstring>{L"Tea", L"Rice", L"Salt"}));
  int ordinal = 0, e = 0;
  ASSERT_EQ(api().VeltoSetElementToOrdinal(products, 3, &ordinal), 1);
  EXPECT_EQ(ordinal, 3);
  ASSERT_EQ(api().VeltoSetNameToOrdinalW(products, L"Rice", &ordinal), 1);
  EXPECT_EQ(ordinal, 2);
  ASSERT_EQ(api().VeltoSetOrdinalToElement(products, 1, &e), 1);
  EXPECT_EQ(e, 1);
  for (int bad : {0, 4, -1}) {
    EXPECT_EQ(api().VeltoSetOrdinalToElement(products, bad, &e), 0);
    EXPECT_EQ(last_error().code, 124);
  }
}

TEST_F(Sets, NamesAndMembershipAreDistinct) {
  const int hubs = id(L"Hubs");
  int e = -1;
  EXPECT_EQ(api().VeltoSetNameToElementW(hubs, L"Cairo", &e), 0) << "Cairo is not a hub";
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(text_of([&](VeltoStringType* s) { return api().VeltoSetElementToNameW(hubs, 3, s); }), L"Cairo")
      << "every element number of the root has a name";
  VeltoStringType s{0, nullptr};
  EXPECT_EQ(api().VeltoSetElementToNameW(hubs, 99, &s), 0);
  EXPECT_EQ(last_error().code, 124);
}

TEST_F(Sets, IndicesActOnTheirRange) {
  const int h = id(L"h");
  EXPECT_EQ(element_names(h), (std::vector<std::wstring>{L"Berlin", L"Dakar"}));
  int e = 0;
  ASSERT_EQ(api().VeltoSetAddElementW(h, L"Amsterdam", &e), 1);
  EXPECT_EQ(element(id(L"Hubs"), L"Amsterdam"), 1);
  EXPECT_EQ(rows(h), (std::vector<Row>{{{1}, 1}, {{2}, 1}, {{4}, 1}}));
}

TEST_F(Sets, MembershipValues) {
  const int hubs = id(L"Hubs");
  EXPECT_EQ(value_at(hubs, {2}), 1);
  EXPECT_EQ(value_at(hubs, {3}), 0);
  assign(hubs, {3}, 1);
  assign(hubs, {2}, 0);
  EXPECT_EQ(rows(hubs), (std::vector<Row>{{{3}, 1}, {{4}, 1}}));
  // Removing a member that is not the last one leaves the others members.
  EXPECT_EQ(value_at(hubs, {2}), 0);
  EXPECT_EQ(value_at(hubs, {3}), 1);
  EXPECT_EQ(value_at(hubs, {4}), 1);

  int t[] = {3};
  VeltoValueType v{};
  v.Int = 2;
  EXPECT_EQ(api().VeltoValueAssignW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 125);
  t[0] = 99;
  v.Int = 1;
  EXPECT_EQ(api().VeltoValueAssignW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 164);
  EXPECT_EQ(api().VeltoValueRetrieveW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 124);
}

TEST_F(Sets, RemovingElementsRemovesWhatUsesThem) {
  const int cities = id(L"Cities"), hubs = id(L"Hubs"), main_hubs = id(L"MainHubs");
  const int distance = id(L"Distance"), twin = id(L"Twin"), capacity = id(L"Capacity");

  ASSERT_EQ(api().VeltoSetDeleteElement(cities, 4), 1);  // Dakar
  EXPECT_EQ(element_names(hubs), (std::vector<std::wstring>{L"Berlin"}));
  EXPECT_TRUE(element_names(main_hubs).empty());
  EXPECT_EQ(rows(distance), (std::vector<Row>{{{1, 2}, 650}, {{2, 3}, 2900}}));
  EXPECT_EQ(rows(twin), (std::vector<Row>{{{1}, 3}})) << "Dakar's own value goes";
  EXPECT_TRUE(rows(capacity).empty());

  ASSERT_EQ(api().VeltoSetDeleteElement(cities, 3), 1);  // Cairo, the value of Twin(Amsterdam)
  EXPECT_TRUE(rows(twin).empty());

  // Emptying a subset leaves its superset and values over the superset alone.
  ASSERT_EQ(api().VeltoIdentifierEmpty(hubs), 1);
  EXPECT_EQ(element_names(cities), (std::vector<std::wstring>{L"Amsterdam", L"Berlin"}));
  EXPECT_EQ(rows(distance), (std::vector<Row>{{{1, 2}, 650}}));

  EXPECT_EQ(api().VeltoSetDeleteElement(hubs, 1), 0);
  EXPECT_EQ(last_error().code, 124) << "Amsterdam is not a hub";
}

TEST_F(Sets, RenamingKeepsNamesUnique) {
  const int cities = id(L"Cities");
  ASSERT_EQ(api().VeltoSetRenameElementW(cities, 1, L"Amstelredam"), 1);
  EXPECT_EQ(element(cities, L"Amstelredam"), 1);
  EXPECT_EQ(element(cities, L"Amsterdam"), 0);
  EXPECT_EQ(api().VeltoSetRenameElementW(cities, 1, L"Berlin"), 0);
  EXPECT_EQ(last_error().code, 126);
}

}  // namespace
}  // namespace velto_test
