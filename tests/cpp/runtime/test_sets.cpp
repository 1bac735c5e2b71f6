// Sets, subsets and indices: element numbers, membership, ordinals, removal of
// elements with everything that uses them, and the element-name rule.
#include <pthread.h>

#include <functional>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

class Sets : public RuntimeTest {
 protected:
  void SetUp() override { open(kFixtureModel); }

  // Looks up the element number of `name` through `set`, creating it when `allow_create` is 1.
  // `*created` receives 1 if the call made a new number and 0 if one existed.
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
  // Cairo (3) is a member of Cities but not of Hubs, and it is still found through Hubs.
  EXPECT_EQ(number(hubs, L"Cairo", 0), 3) << "numbers come from the root, membership aside";
  int created = -1;
  // The fixture has four elements, so the first new name gets 5.
  EXPECT_EQ(number(hubs, L"Essen", 1, &created), 5);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(number(cities, L"Essen", 1, &created), 5);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(element_names(cities).size(), 4u) << "creating a number does not add a member";

  int e = -1;
  // With creation off, an unknown name fails with 124 and writes 0 to the element.
  EXPECT_EQ(api().VeltoSetElementNumberW(cities, L"Fez", 0, &e, nullptr), 0);
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(e, 0);
  // Creation does not make an empty name acceptable.
  EXPECT_EQ(api().VeltoSetElementNumberW(cities, L"", 1, &e, nullptr), 0);
  EXPECT_EQ(last_error().code, 126);

  // Removing and re-adding keeps the number.
  ASSERT_EQ(api().VeltoIdentifierEmpty(cities), 1);
  ASSERT_EQ(api().VeltoSetAddElementW(cities, L"Cairo", &e), 1);
  EXPECT_EQ(e, 3);
}

TEST_F(Sets, RecursiveAddsReachEverySetAbove) {
  const int cities = id(L"Cities"), hubs = id(L"Hubs"), main_hubs = id(L"MainHubs");
  // Essen gets a number (5) without joining any set; the multi-add then passes Essen and Amsterdam
  // (1) as numbers.
  const int essen = number(cities, L"Essen", 1);
  int elements[] = {essen, 1};
  ASSERT_EQ(api().VeltoSetAddElementRecursiveMulti(main_hubs, 2, elements), 1);
  // Names are listed in element-number order, so Essen (5) comes last at every level.
  EXPECT_EQ(element_names(main_hubs),
            (std::vector<std::wstring>{L"Amsterdam", L"Dakar", L"Essen"}));
  EXPECT_EQ(element_names(hubs),
            (std::vector<std::wstring>{L"Amsterdam", L"Berlin", L"Dakar", L"Essen"}));
  EXPECT_EQ(element_names(cities).back(), L"Essen");

  int e = 0;
  // Fez has no number yet: the recursive add by name creates one and adds it up through Hubs to
  // Cities.
  ASSERT_EQ(api().VeltoSetAddElementRecursiveW(main_hubs, L"Fez", &e), 1);
  EXPECT_EQ(element(cities, L"Fez"), e);
}

TEST_F(Sets, NonRecursiveAddsNeedTheElementAbove) {
  const int hubs = id(L"Hubs");
  int e = 0;
  // Cairo already belongs to Cities, the set above Hubs, so a plain add succeeds.
  EXPECT_EQ(api().VeltoSetAddElementW(hubs, L"Cairo", &e), 1);
  EXPECT_EQ(e, 3);
  // Essen has no number at all, so a plain add cannot reach it.
  EXPECT_EQ(api().VeltoSetAddElementW(hubs, L"Essen", &e), 0);
  EXPECT_EQ(last_error().code, 124);
  int numbers[] = {1, 99};
  // Element 99 does not exist, so the whole multi-add is refused.
  EXPECT_EQ(api().VeltoSetAddElementMulti(hubs, 2, numbers), 0);
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(element(hubs, L"Amsterdam"), 0) << "a failing multi-add adds nothing";
  EXPECT_EQ(api().VeltoSetElementNumberW(id(L"Cities"), L"Essen", 0, &e, nullptr), 0)
      << "a refused add creates no name either";
}

TEST_F(Sets, OrdinalsFollowElementOrder) {
  const int products = id(L"Products");
  ASSERT_EQ(api().VeltoIdentifierEmpty(products), 1);
  // The names get their old numbers back, Tea 1, Rice 2, Salt 3, whatever order they are added in.
  for (const wchar_t* name : {L"Rice", L"Salt", L"Tea"}) {
    int e = 0;
    ASSERT_EQ(api().VeltoSetAddElementW(products, name, &e), 1);
  }
  // Tea (1) was re-added after Rice (2) and Salt (3): ordinals follow numbers.
  EXPECT_EQ(element_names(products), (std::vector<std::wstring>{L"Tea", L"Rice", L"Salt"}));
  int ordinal = 0, e = 0;
  // Ordinals run from 1. Element 3 (Salt) is third in number order.
  ASSERT_EQ(api().VeltoSetElementToOrdinal(products, 3, &ordinal), 1);
  EXPECT_EQ(ordinal, 3);
  ASSERT_EQ(api().VeltoSetNameToOrdinalW(products, L"Rice", &ordinal), 1);
  EXPECT_EQ(ordinal, 2);
  ASSERT_EQ(api().VeltoSetOrdinalToElement(products, 1, &e), 1);
  EXPECT_EQ(e, 1);
  // With three members, 0, 4 and -1 are out of range.
  for (int bad : {0, 4, -1}) {
    EXPECT_EQ(api().VeltoSetOrdinalToElement(products, bad, &e), 0);
    EXPECT_EQ(last_error().code, 124);
  }
}

TEST_F(Sets, NamesAndMembershipAreDistinct) {
  const int hubs = id(L"Hubs");
  int e = -1;
  // Name lookup through a subset requires membership.
  EXPECT_EQ(api().VeltoSetNameToElementW(hubs, L"Cairo", &e), 0) << "Cairo is not a hub";
  EXPECT_EQ(last_error().code, 124);
  EXPECT_EQ(e, 0);
  // Turning a number into a name needs no membership, so Hubs can still name Cairo.
  EXPECT_EQ(text_of([&](VeltoStringType* s) { return api().VeltoSetElementToNameW(hubs, 3, s); }),
            L"Cairo")
      << "every element number of the root has a name";
  VeltoStringType s{0, nullptr};
  EXPECT_EQ(api().VeltoSetElementToNameW(hubs, 99, &s), 0);
  EXPECT_EQ(last_error().code, 124);
}

TEST_F(Sets, IndicesActOnTheirRange) {
  const int h = id(L"h");
  // h ranges over Hubs, so it lists Hubs' members, and an element added through h joins Hubs.
  EXPECT_EQ(element_names(h), (std::vector<std::wstring>{L"Berlin", L"Dakar"}));
  int e = 0;
  ASSERT_EQ(api().VeltoSetAddElementW(h, L"Amsterdam", &e), 1);
  EXPECT_EQ(element(id(L"Hubs"), L"Amsterdam"), 1);
  // Each index row is an element number with the value 1: Amsterdam 1, Berlin 2, Dakar 4.
  EXPECT_EQ(rows(h), (std::vector<Row>{{{1}, 1}, {{2}, 1}, {{4}, 1}}));
}

TEST_F(Sets, MembershipValues) {
  const int hubs = id(L"Hubs");
  // A set's value at an element is 1 for a member and 0 otherwise. Assigning 1 adds the element
  // and assigning 0 removes it.
  EXPECT_EQ(value_at(hubs, {2}), 1);
  EXPECT_EQ(value_at(hubs, {3}), 0);
  assign(hubs, {3}, 1);
  assign(hubs, {2}, 0);
  // Only members appear as rows: Berlin (2) is gone and Cairo (3) has joined.
  EXPECT_EQ(rows(hubs), (std::vector<Row>{{{3}, 1}, {{4}, 1}}));
  // Removing a member that is not the last one leaves the others members.
  EXPECT_EQ(value_at(hubs, {2}), 0);
  EXPECT_EQ(value_at(hubs, {3}), 1);
  EXPECT_EQ(value_at(hubs, {4}), 1);

  int t[] = {3};
  VeltoValueType v{};
  v.Int = 2;
  // Only 0 and 1 are accepted as membership values; 2 is refused with 125.
  EXPECT_EQ(api().VeltoValueAssignW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 125);
  t[0] = 99;
  v.Int = 1;
  // Element 99 has no number, so both the assignment (164) and the retrieval (124) fail.
  EXPECT_EQ(api().VeltoValueAssignW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 164);
  EXPECT_EQ(api().VeltoValueRetrieveW(hubs, t, &v), 0);
  EXPECT_EQ(last_error().code, 124);
}

TEST_F(Sets, RemovingElementsRemovesWhatUsesThem) {
  const int cities = id(L"Cities"), hubs = id(L"Hubs"), main_hubs = id(L"MainHubs");
  const int distance = id(L"Distance"), twin = id(L"Twin"), capacity = id(L"Capacity");

  // Dakar leaves Cities and, with it, every subset, every Distance row that has 4 in its tuple,
  // Twin's value at 4, and all of Capacity's rows.
  ASSERT_EQ(api().VeltoSetDeleteElement(cities, 4), 1);  // Dakar
  EXPECT_EQ(element_names(hubs), (std::vector<std::wstring>{L"Berlin"}));
  EXPECT_TRUE(element_names(main_hubs).empty());
  EXPECT_EQ(rows(distance), (std::vector<Row>{{{1, 2}, 650}, {{2, 3}, 2900}}));
  EXPECT_EQ(rows(twin), (std::vector<Row>{{{1}, 3}})) << "Dakar's own value goes";
  EXPECT_TRUE(rows(capacity).empty());

  // Twin(Amsterdam) had Cairo as its value, so the row goes even though its index is Amsterdam.
  ASSERT_EQ(api().VeltoSetDeleteElement(cities, 3), 1);  // Cairo, the value of Twin(Amsterdam)
  EXPECT_TRUE(rows(twin).empty());

  // Emptying a subset leaves its superset and values over the superset alone.
  ASSERT_EQ(api().VeltoIdentifierEmpty(hubs), 1);
  EXPECT_EQ(element_names(cities), (std::vector<std::wstring>{L"Amsterdam", L"Berlin"}));
  // Distance keeps the {1, 2} row that survived Cairo's removal; emptying Hubs takes nothing more
  // from it.
  EXPECT_EQ(rows(distance), (std::vector<Row>{{{1, 2}, 650}}));

  EXPECT_EQ(api().VeltoSetDeleteElement(hubs, 1), 0);
  EXPECT_EQ(last_error().code, 124) << "Amsterdam is not a hub";
}

TEST_F(Sets, RenamingKeepsNamesUnique) {
  const int cities = id(L"Cities");
  // The element keeps number 1; only its name changes.
  ASSERT_EQ(api().VeltoSetRenameElementW(cities, 1, L"Amstelredam"), 1);
  EXPECT_EQ(element(cities, L"Amstelredam"), 1);
  EXPECT_EQ(element(cities, L"Amsterdam"), 0);
  // Berlin already names element 2, so the rename is refused.
  EXPECT_EQ(api().VeltoSetRenameElementW(cities, 1, L"Berlin"), 0);
  EXPECT_EQ(last_error().code, 126);
}

// Names stay findable through many creations and renames: the counts are
// chosen so that the name index grows many times, renames remove names from
// the middle of crowded runs of it, and the text of dead names (renames of long
// names) exceeds the live text, which is then compacted.
TEST_F(Sets, ManyNamesAndRenamesStayFindable) {
  const int cities = id(L"Cities");                 // elements 1 .. 4 exist
  // Returns 0 when the lookup fails, which never matches an existing element, since numbers start
  // at 1.
  auto number_of = [&](const std::wstring& name) {  // 0 when no element has the name
    int e = 0;
    return api().VeltoSetElementNumberW(cities, name.c_str(), 0, &e, nullptr) == 1 ? e : 0;
  };
  constexpr int kCreated = 20'000;
  // The names c0 to c19999 receive numbers 5 to 20004 in order.
  for (int i = 0; i < kCreated; ++i) ASSERT_EQ(number(cities, L"c" + std::to_wstring(i), 1), 5 + i);
  // Every third element, those where i is a multiple of 3, is renamed to r<i>.
  for (int i = 0; i < kCreated; i += 3)
    ASSERT_EQ(api().VeltoSetRenameElementW(cities, 5 + i, (L"r" + std::to_wstring(i)).c_str()), 1);
  const std::wstring long_a(255, L'a'), long_b(255, L'b');
  // Element 1 alternates between two 255-character names. The last pass (i = 4999) is odd, so it
  // ends as `long_a`.
  for (int i = 0; i < 5'000; ++i)
    ASSERT_EQ(api().VeltoSetRenameElementW(cities, 1, (i % 2 ? long_a : long_b).c_str()), 1);

  for (int i = 0; i < kCreated; ++i) {
    // For example, i = 3 expects "r3" and i = 4 expects "c4".
    const std::wstring now = (i % 3 ? L"c" : L"r") + std::to_wstring(i);
    ASSERT_EQ(number_of(now), 5 + i) << to_utf8(now);
    ASSERT_EQ(
        text_of([&](VeltoStringType* t) { return api().VeltoSetElementToNameW(cities, 5 + i, t); }),
        now);
    if (i % 3 == 0) {
      // A renamed element's old name no longer finds anything.
      ASSERT_EQ(number_of(L"c" + std::to_wstring(i)), 0);
    }
  }
  EXPECT_EQ(number_of(long_a), 1);
  EXPECT_EQ(number_of(long_b), 0);
  EXPECT_EQ(number_of(L"Amsterdam"), 0);
  // Dakar, never renamed, still finds 4 among all the churn.
  EXPECT_EQ(number_of(L"Dakar"), 4);
}

// Removal reaches every subset below without one stack frame per level: a
// chain of subsets is as long as the model makes it, and a host may call in
// from a thread with a small stack.
using SubsetChains = RuntimeTest;

TEST_F(SubsetChains, RemovalWalksALongChainOnASmallStack) {
  // S0 holds a and b, and each S<i> is a subset of S<i-1> holding only a. Deleting a from S0
  // therefore has to empty 4999 sets below it.
  constexpr int kLength = 5000;
  std::string json = R"({"nodes": [{"kind": "set", "name": "S0", "elements": ["a", "b"]})";
  for (int i = 1; i < kLength; ++i)
    json += R"(, {"kind": "set", "name": "S)" + std::to_string(i) + R"(", "subset_of": "S)" +
            std::to_string(i - 1) + R"(", "elements": ["a"]})";
  // The outermost array and object are closed only here, after the loop has appended every set.
  ASSERT_NE(open(json + "]}"), 0);
  const int top = id(L"S0"), bottom = id(L"S" + std::to_wstring(kLength - 1));

  // Carries the set to the thread and the return code back. rc stays -1 unless the call returns.
  struct Job {
    int set;
    int rc = -1;
  } job{top};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The small stack (128 KiB) is what makes a recursive walk over 5000 levels likely to overflow.
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  j->rc = api().VeltoSetDeleteElement(j->set, 1);
                  return nullptr;
                },
                &job),
            0);
  // `job.rc` is read only after the join, which orders it after the thread's write.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);

  EXPECT_EQ(job.rc, 1);
  int card = -1;
  ASSERT_EQ(api().VeltoValueCard(bottom, &card), 1);
  EXPECT_EQ(card, 0);
  ASSERT_EQ(api().VeltoValueCard(top, &card), 1);
  // S0 keeps b, so only a was removed.
  EXPECT_EQ(card, 1);
}

// ---- element names ------------------------------------------------------------

struct NameCase {
  const char* what;
  std::wstring given;
  std::wstring stored;          // the name the element gets; empty when refused
  std::wstring message_part{};  // refused: part of the 126 message
};

// Gives GoogleTest the case label, instead of the string fields, in failure output.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// A case with an empty `stored` is refused. The 256-character message quotes only the first 40
// characters, followed by "...".
const NameCase kNameCases[] = {
    {"spaces_trimmed", L" sp ", L"sp"},
    {"tab_and_line_feed_trimmed", L"\tword\n", L"word"},
    {"inner_tab_becomes_space", L"a\tb", L"a b"},
    {"inner_control_becomes_space", L"in\x1Fside", L"in side"},
    {"leading_control_trimmed_as_space", L"\x01lead\r\f\v", L"lead"},
    {"byte_order_marks_trimmed", L"\uFEFFbom\uFEFF", L"bom"},
    {"inner_byte_order_mark_kept", L"a\uFEFFb", L"a\uFEFFb"},
    {"other_white_space_kept", L"\u00A0nbsp\u2003", L"\u00A0nbsp\u2003"},
    {"255_characters_intact", std::wstring(255, L'x'), std::wstring(255, L'x')},
    {"255_after_trimming", L" " + std::wstring(255, L'y') + L"\n", std::wstring(255, L'y')},
    {"256_refused", std::wstring(256, L'z'), L"",
     L"element name '" + std::wstring(40, L'z') +
         L"...' has 256 characters; at most 255 are allowed"},
    {"empty_refused", L"", L"", L"cannot be empty"},
    {"blank_refused", L" \t\r\n\f\v\uFEFF", L"", L"blank"},
    {"controls_only_refused", L"\x01\x02", L"", L"blank"},
};

// Every entry that creates or finds an element by name applies one rule, so a
// name reaches the same element by every path and a refused name changes nothing.
class ElementNames : public Sets, public ::testing::WithParamInterface<NameCase> {};

// For a refused name, every entry must fail with 126 and leave Cities unchanged: its member count,
// its data version, element 1's name and the next free number. For an accepted name, the element
// is created once as 5, and every spelling and every entry reaches it.
TEST_P(ElementNames, OneRuleOnEveryPath) {
  const NameCase& c = GetParam();
  const int cities = id(L"Cities"), hubs = id(L"Hubs");
  const wchar_t* given = c.given.c_str();
  int e = -1, created = -1;

  if (c.stored.empty()) {
    int card_before = 0, card_after = 0;
    ASSERT_EQ(api().VeltoValueCard(cities, &card_before), 1);
    const int version = data_version(cities);
    // Creation is allowed here, so the failure comes from the name rule itself.
    EXPECT_EQ(api().VeltoSetElementNumberW(cities, given, 1, &e, &created), 0);
    const LastError error = last_error();
    EXPECT_EQ(error.code, 126);
    EXPECT_NE(error.message.find(c.message_part), std::wstring::npos) << to_utf8(error.message);
    EXPECT_EQ(e, 0);
    // Each entry is run in turn under its own trace label, so a failure shows which path broke the
    // rule.
    const std::pair<const char*, std::function<int()>> refusing[] = {
        {"add", [&] { return api().VeltoSetAddElementW(cities, given, &e); }},
        {"add recursive", [&] { return api().VeltoSetAddElementRecursiveW(hubs, given, &e); }},
        {"rename", [&] { return api().VeltoSetRenameElementW(cities, 1, given); }},
    };
    for (const auto& [entry, call] : refusing) {
      SCOPED_TRACE(entry);
      EXPECT_EQ(call(), 0);
      EXPECT_EQ(last_error().code, 126);
    }
    // Lookups find nothing: no element can have a name the rule refuses.
    EXPECT_EQ(api().VeltoSetElementNumberW(cities, given, 0, &e, nullptr), 0);
    EXPECT_EQ(last_error().code, 124);
    // `element` reports 0 when nothing matches.
    EXPECT_EQ(element(cities, c.given), 0);

    ASSERT_EQ(api().VeltoValueCard(cities, &card_after), 1);
    EXPECT_EQ(card_after, card_before);
    EXPECT_EQ(data_version(cities), version);
    EXPECT_EQ(
        text_of([&](VeltoStringType* s) { return api().VeltoSetElementToNameW(cities, 1, s); }),
        L"Amsterdam");
    // Essen still gets 5, the next number after the four fixture elements.
    EXPECT_EQ(number(cities, L"Essen", 1), 5) << "a refused name uses up no number";
    return;
  }

  ASSERT_EQ(api().VeltoSetElementNumberW(cities, given, 1, &e, &created), 1)
      << to_utf8(last_error().message);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(e, 5);
  EXPECT_EQ(text_of([&](VeltoStringType* s) { return api().VeltoSetElementToNameW(cities, e, s); }),
            c.stored);
  // The stored name passes the rule unchanged, and both spellings name the element.
  EXPECT_EQ(number(cities, c.stored, 1, &created), e);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(number(cities, c.given, 0), e);

  int added = -1;
  ASSERT_EQ(api().VeltoSetAddElementW(cities, given, &added), 1);
  EXPECT_EQ(added, e);
  EXPECT_EQ(element(cities, c.given), e);
  EXPECT_EQ(element(cities, c.stored), e);
  int ordinal = 0;
  ASSERT_EQ(api().VeltoSetNameToOrdinalW(cities, given, &ordinal), 1);
  // Element 5 is the highest number among five members, so its ordinal is 5.
  EXPECT_EQ(ordinal, 5);
  ASSERT_EQ(api().VeltoSetAddElementRecursiveW(id(L"MainHubs"), given, &added), 1);
  EXPECT_EQ(added, e);
  EXPECT_EQ(element(hubs, c.given), e);
  EXPECT_EQ(element_names(cities).size(), 5u) << "no second element for the other spelling";

  // Renaming to another spelling of the same name changes nothing; another
  // element takes the normalised name.
  const int version = data_version(cities);
  // The name is the same after normalisation, so Cities' data version does not change.
  EXPECT_EQ(api().VeltoSetRenameElementW(cities, e, c.stored.c_str()), 1);
  EXPECT_EQ(data_version(cities), version);
  EXPECT_EQ(api().VeltoSetRenameElementW(cities, 1, given), 0);
  EXPECT_EQ(last_error().code, 126) << "the name is taken by element " << e;
  // Once e gives up the name, element 1 can take it, and it is stored normalised.
  ASSERT_EQ(api().VeltoSetRenameElementW(cities, e, L"Essen"), 1);
  ASSERT_EQ(api().VeltoSetRenameElementW(cities, 1, given), 1);
  EXPECT_EQ(text_of([&](VeltoStringType* s) { return api().VeltoSetElementToNameW(cities, 1, s); }),
            c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, ElementNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.what); });

using ElementNamesInModels = RuntimeTest;

TEST_F(ElementNamesInModels, NamesInTheFileFollowTheRule) {
  // JSON escapes: \t, \n, \u0001 (a control character), \ufeff (byte order mark).
  open(R"({"nodes": [
    {"kind": "set", "name": "S", "index": "i", "elements": [" sp ", "\tword\n", "a\tb", "\ufeffbom", "\u0001x"]},
    {"kind": "set", "name": "T", "subset_of": "S", "elements": ["sp", "word "]},
    {"kind": "parameter", "name": "P", "domain": ["i"], "data": [["  sp", 1], ["a\tb", 2], ["x", 3]]},
    {"kind": "element_parameter", "name": "E", "range": "S", "data": " word"}
  ]})");
  const int s = id(L"S");
  EXPECT_EQ(element_names(s), (std::vector<std::wstring>{L"sp", L"word", L"a b", L"bom", L"x"}));
  EXPECT_EQ(element_names(id(L"T")), (std::vector<std::wstring>{L"sp", L"word"}));
  EXPECT_EQ(rows(id(L"P")), (std::vector<Row>{{{1}, 1}, {{3}, 2}, {{5}, 3}}));
  // " word" resolves to word, element 2 of S.
  EXPECT_EQ(value_at(id(L"E"), {}), 2);
  // The lookup trims " bom\t" to "bom", which is element 4.
  EXPECT_EQ(element(s, L" bom\t"), 4);
}

}  // namespace
}  // namespace velto_test
