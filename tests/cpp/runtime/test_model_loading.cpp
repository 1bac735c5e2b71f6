// Opening and closing projects: model files, their errors, one project at a
// time, and repeated open/close cycles in one process.
#include <dlfcn.h>

#include <cstdio>
#include <ostream>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

using ModelLoading = RuntimeTest;

// `levels` sections, each inside the one before, the innermost holding a
// scalar parameter "Deep" with value 1.
std::string nested_sections(int levels) {
  // For levels 2 the text is {"kind": "section", "name": "s0", "nodes": [{"kind": "section",
  // "name": "s1", "nodes": [Deep]}]}. It is a node, not a model, so callers wrap it in a nodes
  // list.
  std::string json;
  for (int i = 0; i < levels; ++i)
    json += R"({"kind": "section", "name": "s)" + std::to_string(i) + R"(", "nodes": [)";
  json += R"({"kind": "parameter", "name": "Deep", "data": 1})";
  for (int i = 0; i < levels; ++i) json += "]}";
  return json;
}

// A JSON value of `levels` nested lists around a number.
std::string nested_lists(int levels) {
  // nested_lists(3) gives [[[1]]].
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

struct BadModel {
  const char* what;
  std::string json;
  int code;
  std::wstring message_part;  // the message must name the place of the fault
};

TEST_F(ModelLoading, MalformedModelsFailNamingTheFault) {
  // A set S with index i and elements a and b, shared by every case that needs a valid domain.
  const std::string sets = R"({"kind": "set", "name": "S", "index": "i", "elements": ["a", "b"]})";
  const std::vector<BadModel> cases = {
      {"bad JSON", "{\"nodes\": [\n  {\"kind\": \"set\",, }]}", 104, L":2:18:"},
      {"not an object", "[1, 2]", 105, L"must be a JSON object"},
      {"unknown kind", R"({"nodes": [{"kind": "table", "name": "T"}]})", 105,
       L"unknown kind \"table\""},
      {"unknown field", R"({"nodes": [{"kind": "set", "name": "S", "element": []}]})", 105,
       L"node 'S': unknown field \"element\""},
      {"duplicate name", R"({"nodes": [)" + sets + R"(, {"kind": "parameter", "name": "S"}]})", 105,
       L"duplicate name 'S'"},
      {"index name clashes", R"({"nodes": [)" + sets + R"(, {"kind": "parameter", "name": "i"}]})",
       105, L"duplicate name 'i'"},
      {"unknown index",
       R"({"nodes": [)" + sets + R"(, {"kind": "parameter", "name": "P", "domain": ["j"]}]})", 105,
       L"node 'P': unknown index 'j'"},
      {"set used as index",
       R"({"nodes": [)" + sets + R"(, {"kind": "parameter", "name": "P", "domain": ["S"]}]})", 105,
       L"unknown index 'S'"},
      {"unknown superset", R"({"nodes": [{"kind": "set", "name": "T", "subset_of": "X"}]})", 105,
       L"node 'T': unknown set 'X'"},
      {"unknown range", R"({"nodes": [{"kind": "index", "name": "i", "range": "X"}]})", 105,
       L"node 'i': unknown range 'X'"},
      {"domain over an index without range",
       R"({"nodes": [{"kind": "index", "name": "i"}, {"kind": "parameter", "name": "P", "domain": ["i"]}]})",
       105, L"node 'P': index 'i' has no range"},
      {"element range missing",
       R"({"nodes": [)" + sets + R"(, {"kind": "element_parameter", "name": "E"}]})", 105,
       L"needs a \"range\""},
      {"subset element outside superset",
       R"({"nodes": [)" + sets +
           R"(, {"kind": "set", "name": "T", "subset_of": "S", "elements": ["c"]}]})",
       105, L"element 'c' is not in set 'S'"},
      {"subset cycle",
       R"({"nodes": [{"kind": "set", "name": "A", "subset_of": "B"}, {"kind": "set", "name": "B", "subset_of": "A"}]})",
       105, L"cycle"},
      {"data outside the set",
       R"({"nodes": [)" + sets +
           R"(, {"kind": "parameter", "name": "P", "domain": ["i"], "data": [["z", 1]]}]})",
       105, L"node 'P': data row 1: element 'z' is not in set 'S'"},
      {"data row too short",
       R"({"nodes": [)" + sets +
           R"(, {"kind": "parameter", "name": "P", "domain": ["i"], "data": [[1]]}]})",
       105, L"data row 1"},
      {"tuple given twice",
       R"({"nodes": [)" + sets +
           R"(, {"kind": "parameter", "name": "P", "domain": ["i"], "data": [["a", 1], ["a", 2]]}]})",
       105, L"data row 2"},
      {"fraction in integer storage",
       R"({"nodes": [{"kind": "parameter", "name": "P", "storage": "integer", "data": 1.5}]})", 105,
       L"does not fit integer storage"},
      {"binary value 2",
       R"({"nodes": [{"kind": "parameter", "name": "P", "storage": "binary", "data": 2}]})", 105,
       L"does not fit binary storage"},
      {"element value outside range",
       R"({"nodes": [)" + sets +
           R"(, {"kind": "element_parameter", "name": "E", "range": "S", "data": "q"}]})",
       105, L"element 'q' is not in set 'S'"},
      {"calendar date",
       R"({"nodes": [{"kind": "calendar", "name": "C", "begin": "2024-02-30", "end": "2024-03-01", "unit": "day"}]})",
       105, L"node 'C'"},
      {"calendar unit",
       R"({"nodes": [{"kind": "calendar", "name": "C", "begin": "2024-01-01", "end": "2024-03-01", "unit": "fortnight"}]})",
       105, L"unknown unit \"fortnight\""},
      {"calendar names collide",
       R"({"nodes": [{"kind": "calendar", "name": "C", "begin": "2024-01-01", "end": "2024-01-03", "unit": "day", "format": "%Y"}]})",
       105, L"name '2024'"},
      {"record target not scalar",
       R"({"nodes": [)" + sets + R"(, {"kind": "parameter", "name": "P", "domain": ["i"]},
          {"kind": "procedure", "name": "R", "arguments": [{"name": "x", "type": "double"}], "action": {"record": ["P"]}}]})",
       105, L"node 'R': 'P' is not a scalar"},
      {"record text into number",
       R"({"nodes": [{"kind": "parameter", "name": "P"},
          {"kind": "procedure", "name": "R", "arguments": [{"name": "x", "type": "string"}], "action": {"record": ["P"]}}]})",
       105, L"cannot be recorded"},
      {"two actions",
       R"({"nodes": [{"kind": "procedure", "name": "R", "action": {"empty": [], "fail": {"code": 1}}}]})",
       105, L"exactly one"},
      {"library prefix reused",
       R"({"libraries": [{"name": "A", "prefix": "x"}, {"name": "B", "prefix": "x"}]})", 105,
       L"prefix 'x'"},
      {"element name too long",
       R"({"nodes": [{"kind": "set", "name": "S", "elements": ["a", ")" + std::string(300, 'n') +
           R"("]}]})",
       105,
       L"node 'S': element name '" + std::wstring(40, L'n') +
           L"...' has 300 characters; at most 255 are allowed"},
      {"blank element name", R"({"nodes": [{"kind": "set", "name": "S", "elements": [" \t "]}]})",
       105, L"node 'S': element name is blank"},
      {"two spellings of one element",
       R"({"nodes": [{"kind": "set", "name": "S", "elements": ["a", " a\n"]}]})", 105,
       L"element 'a' appears twice"},
      {"calendar format gives blank names",
       R"({"nodes": [{"kind": "calendar", "name": "C", "begin": "2024-01-01", "end": "2024-01-02", "unit": "day", "format": " "}]})",
       105,
       L"node 'C': format \" \" gives a time slot a name that is refused: element name is blank"},
      {"sections too deep", R"({"nodes": [)" + nested_sections(257) + "]}", 105,
       L"node 's256': section nesting deeper than 256 levels"},
      {"sections too deep in a library",
       R"({"libraries": [{"name": "L", "prefix": "l", "nodes": [)" + nested_sections(257) + "]}]}",
       105, L"node 'l::s256': section nesting deeper than 256 levels"},
      {"20000 nested sections", R"({"nodes": [)" + nested_sections(20000) + "]}", 105,
       L"section nesting deeper than 256 levels"},
      {"20000 nested lists as a value",
       R"({"nodes": [{"kind": "parameter", "name": "P", "storage": "integer", "data": )" +
           nested_lists(20000) + "}]}",
       105, L"node 'P': \"data\": a number is expected"},
  };
  // Each refusal must name the written file and the place of the fault.
  for (const BadModel& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring wpath;
    const LastError e = open_refused(c.json, wpath);
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(wpath), std::wstring::npos) << to_utf8(e.message);
    EXPECT_NE(e.message.find(c.message_part), std::wstring::npos) << to_utf8(e.message);
    // A failed open leaves no project behind.
    int count = 0;
    // A failed open leaves nothing open, so the next call fails with 101.
    EXPECT_EQ(api().VeltoMeRootCount(&count), 0);
    EXPECT_EQ(last_error().code, 101);
  }
}

// ---- files the loader refuses ----------------------------------------------------

// A refused file: the code and the parts the message must hold besides the
// file's path (the place, the key, the node).
struct RefusedFile {
  const char* what;
  std::string json;
  int code;
  // Each part is looked up on its own, so the order of the parts does not matter.
  std::vector<std::wstring> message_parts;
};

// gtest prints a parameter through PrintTo when it reports a case, so failures show the case name
// instead of the whole JSON.
void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.what; }

std::string nodes(const std::string& list) { return R"({"nodes": [)" + list + "]}"; }
std::string procedure_with_argument(const std::string& name) {
  return nodes(R"({"kind": "procedure", "name": "P", "arguments": [{"name": ")" + name +
               R"(", "type": "double"}], "action": {"empty": []}})");
}

const RefusedFile kRefusedFiles[] = {
    // Not JSON: 104 at the place the parser stopped.
    {"empty_file", "", 104, {L":1:1: ", L"unexpected end of input"}},
    {"cut_short", "{\"nodes\": [\n  {\"kind\": \"set\"", 104, {L":2:17: ", L"end of input"}},
    {"text_after_the_document", "{}\n{}", 104, {L":2:1: ", L"expected end of input"}},
    {"line_feed_inside_a_string", "{\"name\": \"a\nb\"}", 104, {L":1:12: "}},
    {"bad_utf8_in_a_string", "{\"nodes\": [],\n \"text\": \"ab\xff\"}", 104, {L":2:13: "}},
    {"columns_count_characters", "{\"text\": \"\xc3\x84\xc3\x96\xc3\x9c\", ]}", 104, {L":1:17: "}},
    // JSON, but not a model this runtime can hold: 105 at the number or key.
    {"number_beyond_a_double",
     nodes("\n  {\"kind\": \"parameter\", \"name\": \"P\", \"data\": 1e999}"),
     105,
     {L":2:46: number 1e999 is beyond the range of a double"}},
    {"negative_number_beyond_a_double",
     "{\"text\": [[[-2.5e400]]]}",
     105,
     {L":1:13: number -2.5e400 is beyond the range of a double"}},
    {"key_repeated_in_a_node",
     nodes("{\"kind\": \"set\", \"name\": \"A\",\n   \"name\": \"B\"}"),
     105,
     {L":2:4: key 'name' appears twice in one object"}},
    {"key_repeated_through_an_escape",
     R"({"nodes": [], "n\u006fdes": []})",
     105,
     {L":1:15: key 'nodes' appears twice in one object"}},
    {"key_with_escaped_quotes_repeated",
     R"({"a\"b\\": 1, "a\"b\\": 2})",
     105,
     {L":1:15: key 'a\"b\\' appears twice in one object"}},
    {"key_repeated_inside_a_text_value",
     R"({"comment": {"x": 1, "x": 2}})",
     105,
     {L":1:22: key 'x' appears twice"}},
    {"key_repeated_in_an_action",
     nodes(R"({"kind": "procedure", "name": "R", "action": {"empty": [], "empty": []}})"),
     105,
     {L"key 'empty' appears twice"}},
    // Names that cannot be joined into lists and split again.
    {"node_name_with_the_list_separator",
     nodes(R"({"kind": "set", "name": "a, b"})"),
     105,
     {L"node 'model", L"invalid node name 'a, b': it contains \", \""}},
    {"node_name_with_nul",
     nodes(R"({"kind": "set", "name": "a\u0000b"})"),
     105,
     {L"invalid node name 'a\\u0000b': it contains U+0000"}},
    {"node_name_with_leading_space",
     nodes(R"({"kind": "parameter", "name": " P"})"),
     105,
     {L"invalid node name ' P': it begins or ends with a blank"}},
    {"node_name_with_trailing_tab",
     nodes(R"({"kind": "parameter", "name": "P\t"})"),
     105,
     {L"invalid node name 'P\\u0009'"}},
    {"node_name_with_trailing_no_break_space",
     nodes(R"({"kind": "set", "name": "S\u00a0"})"),
     105,
     {L"begins or ends with a blank"}},
    {"node_name_with_leading_byte_order_mark",
     nodes(R"({"kind": "set", "name": "\ufeffS"})"),
     105,
     {L"begins or ends with a blank"}},
    {"section_name",
     nodes(R"({"kind": "section", "name": "x, y", "nodes": []})"),
     105,
     {L"invalid node name 'x, y'"}},
    {"index_name",
     nodes(R"({"kind": "set", "name": "S", "index": ["i", "j, k"]})"),
     105,
     {L"node 'S': invalid node name 'j, k'"}},
    {"index_node_name",
     nodes(R"({"kind": "index", "name": "i\u3000"})"),
     105,
     {L"invalid node name 'i\u3000'"}},
    {"model_name", R"({"name": "M, N"})", 105, {L"invalid node name 'M, N'"}},
    {"library_name",
     R"({"libraries": [{"name": " L", "prefix": "l"}]})",
     105,
     {L"invalid node name ' L'"}},
    {"library_prefix",
     R"({"libraries": [{"name": "L", "prefix": "l, m"}]})",
     105,
     {L"library 'L' has an invalid prefix 'l, m': it contains \", \""}},
    {"node_in_a_library",
     R"({"libraries": [{"name": "L", "prefix": "l", "nodes": [{"kind": "set", "name": "S "}]}]})",
     105,
     {L"node 'L': invalid node name 'S '"}},
    {"argument_name_with_the_list_separator",
     procedure_with_argument("a, b"),
     105,
     {L"node 'P': invalid argument name 'a, b': it contains \", \""}},
    {"argument_name_with_the_type_separator",
     procedure_with_argument("a: b"),
     105,
     {L"node 'P': invalid argument name 'a: b': it contains \": \", which separates an argument "
      L"from its type"}},
    {"argument_name_with_nul",
     procedure_with_argument("a\\u0000"),
     105,
     {L"invalid argument name 'a\\u0000': it contains U+0000"}},
    {"argument_name_with_trailing_space",
     procedure_with_argument("total "),
     105,
     {L"invalid argument name 'total '"}},
    // Subsets and calendars.
    {"subset_of_itself",
     nodes(R"({"kind": "set", "name": "S", "subset_of": "S"})"),
     105,
     {L"node 'S': subsets form a cycle"}},
    {"chain_into_a_cycle",
     nodes(R"({"kind": "set", "name": "C", "subset_of": "A"},
              {"kind": "set", "name": "A", "subset_of": "B"},
              {"kind": "set", "name": "B", "subset_of": "A"})"),
     105,
     {L"node 'C': subsets form a cycle"}},
    {"calendar_one_slot_too_many",
     nodes(R"({"kind": "calendar", "name": "C", "begin": "2024-01-01 00:00:00",
               "end": "2024-04-25 17:46:40", "unit": "second"})"),
     105,
     {L"node 'C': calendar has more than 10000000 time slots"}},
    {"calendar_names_repeat_after_a_day",
     nodes(R"({"kind": "calendar", "name": "C", "begin": "2024-01-01", "end": "2024-01-03 23:00",
               "unit": "hour", "format": "%H"})"),
     105,
     {L"node 'C': format \"%H\" gives two time slots the name '00'"}},
};

// Runs one test per entry of kRefusedFiles.
class RefusedFiles : public RuntimeTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFiles, FailNamingTheFileAndThePlace) {
  const RefusedFile& c = GetParam();
  std::wstring wpath;
  const LastError e = open_refused(c.json, wpath);
  EXPECT_EQ(e.code, c.code) << to_utf8(e.message);
  // rfind with position 0 returns 0 only when the message begins with the path.
  EXPECT_EQ(e.message.rfind(wpath, 0), 0u) << to_utf8(e.message);
  for (const std::wstring& part : c.message_parts)
    EXPECT_NE(e.message.find(part), std::wstring::npos)
        << "expected \"" << to_utf8(part) << "\" in: " << to_utf8(e.message);
}

// Each instance is named after its what field, which gtest accepts only as letters, digits and
// underscores, hence the snake_case names.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedFiles, ::testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.what); });

// Names the rule accepts come back from the attributes, and a caller splitting
// the lists at their separators gets them again.
TEST_F(ModelLoading, ListedNamesSplitBackIntoTheNames) {
  // Index and argument names may hold a comma or a colon, as long as no ", " or ": " is formed,
  // because those two sequences separate the listed names.
  open(R"({"nodes": [
    {"kind": "set", "name": "S", "index": ["i,j", "k: l", "m"], "elements": ["a"]},
    {"kind": "parameter", "name": "P", "domain": ["i,j", "k: l", "m"]},
    {"kind": "procedure", "name": "R", "action": {"empty": []},
     "arguments": [{"name": "x:y", "type": "double"}, {"name": "in side", "type": "string", "mode": "inout"},
                   {"name": "a,b", "type": "integer", "optional": true}]}]})");
  // Opens the node by name and reads one of its text attributes by number.
  auto attribute = [&](const wchar_t* node_name, int attribute) {
    int node = 0;
    EXPECT_EQ(api().VeltoMeOpenNodeW(node_name, 0, &node), 1) << to_utf8(last_error().message);
    return text_of(
        [&](VeltoStringType* t) { return api().VeltoMeGetAttributeW(node, attribute, t); });
  };
  // Splitting "a, b" at ", " gives {"a", "b"}. When the separator is missing, substr with npos
  // takes the rest, so a text without a separator comes back whole.
  auto split = [](const std::wstring& text, const std::wstring& separator) {
    std::vector<std::wstring> parts;
    for (size_t from = 0;;) {
      const size_t at = text.find(separator, from);
      parts.push_back(text.substr(from, at - from));
      if (at == std::wstring::npos) return parts;
      from = at + separator.size();
    }
  };
  const std::vector<std::wstring> indices = {L"i,j", L"k: l", L"m"};
  EXPECT_EQ(split(attribute(L"S", 11), L", "), indices);
  EXPECT_EQ(split(attribute(L"P", 20), L", "), indices);
  const std::wstring arguments = attribute(L"R", 40);
  EXPECT_EQ(arguments, L"x:y: double, in side: string inout, a,b: integer optional");
  std::vector<std::wstring> argument_names;
  // Cutting at the first ": " keeps "x:y" whole, because its colon is not followed by a blank.
  for (const std::wstring& entry : split(arguments, L", "))
    argument_names.push_back(entry.substr(0, entry.find(L": ")));
  EXPECT_EQ(argument_names, (std::vector<std::wstring>{L"x:y", L"in side", L"a,b"}));
}

// A model without "name" is named after its file, which no list ever holds:
// the name rule does not apply to it.
TEST_F(ModelLoading, AFileNameNeedNotFollowTheNameRule) {
  // Writes the model, then renames it into a name with a leading blank, a comma and a trailing
  // blank.
  const std::string written = write_model(R"({"nodes": [{"kind": "set", "name": "S"}]})");
  const std::string path = written.substr(0, written.rfind('/')) + "/ plan, v2 .json";
  ASSERT_EQ(std::rename(written.c_str(), path.c_str()), 0);
  // Each char is widened to one wchar_t, which gives the same text only for ASCII paths.
  const std::wstring wpath(path.begin(), path.end());
  ASSERT_EQ(api().VeltoProjectOpenW(wpath.c_str(), &project_), 1) << to_utf8(last_error().message);
  int root = 0;
  ASSERT_EQ(api().VeltoMeOpenRoot(0, &root), 1);
  // The root takes the file name without ".json", blanks and comma included.
  EXPECT_EQ(text_of([&](VeltoStringType* t) { return api().VeltoMeNameW(root, t); }),
            L" plan, v2 ");
  std::remove(path.c_str());
}

// ---- large models: opening takes time linear in their size ----------------------

// 50,000 sets, each a subset of the one before, declared with every even level
// first and the odd ones after, so that the walk from a set to its root meets
// both sets placed before and sets not yet placed.
TEST_F(ModelLoading, ADeepSubsetChainOpens) {
  constexpr int kLevels = 50'000;
  auto level = [](int i) {
    // S0 holds a and b. Each later S(i) is a subset of S(i-1) holding only b, so every level stays
    // inside the one above.
    return R"({"kind": "set", "name": "S)" + std::to_string(i) + "\"" +
           (i == 0 ? std::string(R"(, "elements": ["a", "b"])")
                   : R"(, "subset_of": "S)" + std::to_string(i - 1) + R"(", "elements": ["b"])") +
           "}";
  };
  std::string list;
  // The even levels S0, S2, … come first, then S1, S3, …, so half the supersets are declared after
  // their subsets.
  for (int parity : {0, 1})
    for (int i = parity; i < kLevels; i += 2) list += (list.empty() ? "" : ", ") + level(i);
  open(nodes(list));
  const int deepest = id(L"S" + std::to_wstring(kLevels - 1));
  EXPECT_EQ(element_names(deepest), (std::vector<std::wstring>{L"b"}));
  int root = 0, above = 0;
  // The root domain walks all 49,999 levels up to S0, while SubsetOf gives only the set directly
  // above.
  ASSERT_EQ(api().VeltoAttributeRootDomain(deepest, &root), 1);
  EXPECT_EQ(text_of([&](VeltoStringType* t) { return api().VeltoAttributeNameW(root, t); }), L"S0");
  ASSERT_EQ(api().VeltoAttributeSubsetOf(deepest, &above), 1);
  EXPECT_EQ(text_of([&](VeltoStringType* t) { return api().VeltoAttributeNameW(above, t); }),
            L"S" + std::to_wstring(kLevels - 2));
  // Both calls hand out new handles, which are deleted here.
  api().VeltoIdentifierHandleDelete(root);
  api().VeltoIdentifierHandleDelete(above);
}

// The largest calendar allowed: 10,000,000 one-second slots.
TEST_F(ModelLoading, TheLargestCalendarOpens) {
  // From 2024-01-01 00:00:00 to 2024-04-25 17:46:39 is 115 days plus 63,999 seconds, or 9,999,999
  // seconds, which gives 10,000,000 one-second slots. The refused case ends one second later.
  open(nodes(R"({"kind": "calendar", "name": "C", "begin": "2024-01-01 00:00:00",
                 "end": "2024-04-25 17:46:39", "unit": "second"})"));
  const int calendar = id(L"C");
  int card = 0;
  ASSERT_EQ(api().VeltoValueCard(calendar, &card), 1);
  EXPECT_EQ(card, 10'000'000);
  // 2024-02-29 12:00:00 is 59 days and 12 hours, or 5,140,800 seconds, after the first slot, so it
  // is element 5,140,801.
  for (const auto& [name, number] : {std::pair<std::wstring, int>{L"2024-01-01 00:00:00", 1},
                                     {L"2024-02-29 12:00:00", 5'140'801},
                                     {L"2024-04-25 17:46:39", 10'000'000}}) {
    EXPECT_EQ(element(calendar, name), number) << to_utf8(name);
    EXPECT_EQ(text_of([&](VeltoStringType* t) {
                return api().VeltoSetElementToNameW(calendar, number, t);
              }),
              name);
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, e = 0;
  ASSERT_EQ(api().VeltoSetElementToDate(calendar, 10'000'000, &y, &mo, &d, &h, &mi, &sec), 1);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, sec}), std::vector<int>({2024, 4, 25, 17, 46, 39}));
  // One second past the last slot still succeeds and reports element 0.
  ASSERT_EQ(api().VeltoSetDateToElement(calendar, 2024, 4, 25, 17, 46, 40, &e), 1);
  EXPECT_EQ(e, 0) << "past the last slot";
}

TEST_F(ModelLoading, UnreadablePathsAreFileErrors) {
  // The model is written only to learn the temporary folder's path.
  const std::string model = write_model("{}");
  const std::string folder = model.substr(0, model.rfind('/'));
  const std::pair<std::string, std::wstring> cases[] = {
      {"/nonexistent/model.json", L"No such file or directory"},
      {folder, L"the path is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const std::wstring wpath(path.begin(), path.end());
    // A local handle is used instead of project_, because the open must fail.
    int handle = 0;
    EXPECT_EQ(api().VeltoProjectOpenW(wpath.c_str(), &handle), 0);
    const LastError e = last_error();
    EXPECT_EQ(e.code, 103);
    EXPECT_NE(e.message.find(L"cannot read model file '" + wpath + L"': " + reason),
              std::wstring::npos)
        << to_utf8(e.message);
  }
}

TEST_F(ModelLoading, SectionsNestUpToTheLimit) {
  // The model and the library each nest exactly 256 sections, and both open. The library's
  // parameter is reached with its prefix, as l::Deep.
  open(R"({"nodes": [)" + nested_sections(256) +
       R"(], "libraries": [{"name": "L", "prefix": "l", "nodes": [)" + nested_sections(256) +
       "]}]}");
  EXPECT_DOUBLE_EQ(value_at(id(L"Deep"), {}), 1);
  EXPECT_DOUBLE_EQ(value_at(id(L"l::Deep"), {}), 1);
  int node = 0, above = 0;
  ASSERT_EQ(api().VeltoMeOpenNodeW(L"Deep", 0, &node), 1);
  // VeltoMeParent overwrites node with its parent, and the root's parent comes back as 0, which
  // ends the walk.
  for (;;) {
    ASSERT_EQ(api().VeltoMeParent(node, &node), 1);
    if (node == 0) break;
    ++above;
  }
  EXPECT_EQ(above, 257) << "256 sections and the root above the parameter";
}

TEST_F(ModelLoading, TheTransportExampleOpens) {
  const std::string path = std::string(VELTO_EXAMPLES_DIR) + "/models/transport.json";
  const std::wstring wpath(path.begin(), path.end());
  ASSERT_EQ(api().VeltoProjectOpenW(wpath.c_str(), &project_), 1) << to_utf8(last_error().message);
  const int cost = id(L"UnitCost");
  EXPECT_EQ(rows(cost).size(), 6u);
  int card = -1;
  EXPECT_EQ(api().VeltoValueCard(id(L"FreightRate"), &card), 1);
  EXPECT_EQ(card, 0) << "a value equal to the default is not stored";
  EXPECT_DOUBLE_EQ(value_at(id(L"FreightRate"), {}), 90);
}

TEST_F(ModelLoading, OnlyOneProjectAtATime) {
  open(kFixtureModel);
  // The same model written to a second file. Opening it while a project is open fails with 102.
  const std::string path = write_model(kFixtureModel);
  const std::wstring wpath(path.begin(), path.end());
  int second = 0;
  EXPECT_EQ(api().VeltoProjectOpenW(wpath.c_str(), &second), 0);
  EXPECT_EQ(last_error().code, 102);
  // Closing a handle that is not the open project fails with 113, and the open project stays open
  // for TearDown.
  EXPECT_EQ(api().VeltoProjectClose(project_ + 1000, 0), 0);
  EXPECT_EQ(last_error().code, 113);
}

TEST_F(ModelLoading, RepeatedCyclesInvalidateEarlierHandles) {
  std::vector<int> old_identifiers, old_nodes;
  // The checks require that a handle number from an earlier cycle never works in a later one, even
  // when the runtime hands out numbers again.
  for (int cycle = 0; cycle < 25; ++cycle) {
    open(kFixtureModel);
    const int cities = id(L"Cities");
    int root = 0;
    ASSERT_EQ(api().VeltoMeOpenRoot(0, &root), 1);
    for (int h : old_identifiers) {
      int card = 0;
      EXPECT_EQ(api().VeltoValueCard(h, &card), 0)
          << "identifier handle " << h << " of an earlier project";
    }
    for (int h : old_nodes) {
      int type = 0;
      EXPECT_EQ(api().VeltoMeType(h, &type), 0) << "node handle " << h << " of an earlier project";
    }
    // Data changed in one cycle does not survive into the next.
    EXPECT_EQ(element_names(cities).size(), 4u);
    // Emptying Cities in every cycle, and finding four names again in the next, shows that data
    // changes do not persist across projects.
    EXPECT_EQ(api().VeltoIdentifierEmpty(cities), 1);
    old_identifiers.push_back(cities);
    old_nodes.push_back(root);
    close();
  }
}

TEST_F(ModelLoading, LoadingByBareNameFindsTheSameInstance) {
  // A host loads the runtime by path; the module later asks for "libvelto3.so".
  RuntimeApi& loaded_by_path = api();
  // RTLD_NOLOAD returns a handle only when the library is already loaded and loads nothing itself.
  // Equal symbol addresses show that one instance serves both names.
  void* again = dlopen("libvelto3.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(again, nullptr) << "SONAME must be the bare file name";
  EXPECT_EQ(dlsym(again, "VeltoValueCard"), reinterpret_cast<void*>(loaded_by_path.VeltoValueCard));
  // Releases the reference that the dlopen above added.
  dlclose(again);
}

}  // namespace
}  // namespace velto_test
