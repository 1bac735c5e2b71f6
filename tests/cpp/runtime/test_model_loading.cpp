// Opening and closing projects: model files, their errors, one project at a
// time, and repeated open/close cycles in one process.
#include <dlfcn.h>

#include "runtime_fixture.h"

namespace velto_test {
namespace {

using ModelLoading = RuntimeTest;

// `levels` sections, each inside the one before, the innermost holding a
// scalar parameter "Deep" with value 1.
std::string nested_sections(int levels) {
  std::string json;
  for (int i = 0; i < levels; ++i)
    json += R"({"kind": "section", "name": "s)" + std::to_string(i) + R"(", "nodes": [)";
  json += R"({"kind": "parameter", "name": "Deep", "data": 1})";
  for (int i = 0; i < levels; ++i) json += "]}";
  return json;
}

// A JSON value of `levels` nested lists around a number.
std::string nested_lists(int levels) {
  return std::string(levels, '[') + "1" + std::string(levels, ']');
}

struct BadModel {
  const char* what;
  std::string json;
  int code;
  std::wstring message_part;  // the message must name the place of the fault
};

TEST_F(ModelLoading, MalformedModelsFailNamingTheFault) {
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
  for (const BadModel& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_model(c.json);
    const std::wstring wpath(path.begin(), path.end());
    int handle = 0;
    const int rc = api().VeltoProjectOpenW(wpath.c_str(), &handle);
    const LastError e = last_error();
    EXPECT_EQ(rc, 0);
    if (rc == 1) api().VeltoProjectClose(handle, 0);  // keeps the other cases independent
    EXPECT_EQ(e.code, c.code);
    EXPECT_NE(e.message.find(wpath), std::wstring::npos) << to_utf8(e.message);
    EXPECT_NE(e.message.find(c.message_part), std::wstring::npos) << to_utf8(e.message);
    // A failed open leaves no project behind.
    int count = 0;
    EXPECT_EQ(api().VeltoMeRootCount(&count), 0);
    EXPECT_EQ(last_error().code, 101);
  }
}

TEST_F(ModelLoading, UnreadablePathsAreFileErrors) {
  const std::string model = write_model("{}");
  const std::string folder = model.substr(0, model.rfind('/'));
  const std::pair<std::string, std::wstring> cases[] = {
      {"/nonexistent/model.json", L"No such file or directory"},
      {folder, L"the path is a directory"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const std::wstring wpath(path.begin(), path.end());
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
  open(R"({"nodes": [)" + nested_sections(256) +
       R"(], "libraries": [{"name": "L", "prefix": "l", "nodes": [)" + nested_sections(256) +
       "]}]}");
  EXPECT_DOUBLE_EQ(value_at(id(L"Deep"), {}), 1);
  EXPECT_DOUBLE_EQ(value_at(id(L"l::Deep"), {}), 1);
  int node = 0, above = 0;
  ASSERT_EQ(api().VeltoMeOpenNodeW(L"Deep", 0, &node), 1);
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
  const std::string path = write_model(kFixtureModel);
  const std::wstring wpath(path.begin(), path.end());
  int second = 0;
  EXPECT_EQ(api().VeltoProjectOpenW(wpath.c_str(), &second), 0);
  EXPECT_EQ(last_error().code, 102);
  EXPECT_EQ(api().VeltoProjectClose(project_ + 1000, 0), 0);
  EXPECT_EQ(last_error().code, 113);
}

TEST_F(ModelLoading, RepeatedCyclesInvalidateEarlierHandles) {
  std::vector<int> old_identifiers, old_nodes;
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
    EXPECT_EQ(api().VeltoIdentifierEmpty(cities), 1);
    old_identifiers.push_back(cities);
    old_nodes.push_back(root);
    close();
  }
}

TEST_F(ModelLoading, LoadingByBareNameFindsTheSameInstance) {
  // A host loads the runtime by path; the module later asks for "libvelto3.so".
  RuntimeApi& loaded_by_path = api();
  void* again = dlopen("libvelto3.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(again, nullptr) << "SONAME must be the bare file name";
  EXPECT_EQ(dlsym(again, "VeltoValueCard"), reinterpret_cast<void*>(loaded_by_path.VeltoValueCard));
  dlclose(again);
}

}  // namespace
}  // namespace velto_test
