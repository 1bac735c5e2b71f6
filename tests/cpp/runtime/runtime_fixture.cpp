/*
 * Loads the runtime shared library once, binds its entry points and test hooks into the RuntimeApi
 * singleton, and gives RuntimeTest helpers that drive the runtime from tests. open writes a JSON
 * model to a new file in a per-process temporary directory, opens it as a project and keeps the
 * handle in project_, so that TearDown can close it before calling VeltoTestReset. The other
 * helpers wrap single runtime calls: a return code of 1 means success, and on failure the text
 * from VeltoAPILastErrorW, converted by to_utf8, goes into the test message. Values are read and
 * written as double or int according to the attribute's storage code, where 1 means double.
 */
#include "runtime_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace velto_test {

namespace {

// A missing symbol stops the whole run at once, so no test ever calls through a null slot.
template <class T>
void resolve(void* lib, T& slot, const char* name) {
  slot = reinterpret_cast<T>(dlsym(lib, name));
  if (slot == nullptr) {
    std::fprintf(stderr, "runtime entry %s not found\n", name);
    std::abort();
  }
}

const std::string& temp_dir() {
  // Built on first use and reused for the process: mkdtemp replaces the trailing XXXXXX with a
  // unique suffix and creates the directory, under TMPDIR when that is set.
  static const std::string dir = [] {
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    pattern += "/velto_runtime_test_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return dir;
}

}  // namespace

RuntimeApi& RuntimeApi::get() {
  // The lambda runs once, on the first get(). RTLD_NOW resolves every symbol of the library at
  // load, so an unresolved one makes dlopen fail, and RTLD_GLOBAL exposes its symbols to libraries
  // loaded later.
  static RuntimeApi api = [] {
    RuntimeApi a;
    a.library = dlopen(VELTO_RUNTIME_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (a.library == nullptr) {
      std::fprintf(stderr, "cannot load %s: %s\n", VELTO_RUNTIME_LIBRARY, dlerror());
      std::abort();
    }
// VELTO_RUNTIME_ENTRIES applies this macro once per entry, so each member is filled from the
// symbol with its own name; the test hooks after it are resolved one by one.
#define VELTO_TEST_RESOLVE(result, name, params) resolve(a.library, a.name, #name);
    VELTO_RUNTIME_ENTRIES(VELTO_TEST_RESOLVE)
#undef VELTO_TEST_RESOLVE
    resolve(a.library, a.VeltoTestFailNext, "VeltoTestFailNext");
    resolve(a.library, a.VeltoTestCallCount, "VeltoTestCallCount");
    resolve(a.library, a.VeltoTestReset, "VeltoTestReset");
    resolve(a.library, a.VeltoTestCurrentProject, "VeltoTestCurrentProject");
    resolve(a.library, a.VeltoTestOpenHandles, "VeltoTestOpenHandles");
    resolve(a.library, a.VeltoTestEntryName, "VeltoTestEntryName");
    // The two listener members are bound to the symbol names the macros give, not to their own
    // names.
    resolve(a.library, a.install_listener, VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL);
    resolve(a.library, a.uninstall_listener, VELTO_RUNTIME_UNINSTALL_LISTENER_SYMBOL);
    return a;
  }();
  return api;
}

// Encodes each wchar_t as one code point and picks 1 to 4 bytes by its value; for example 0xFC is
// below 0x800 and becomes 0xC3 0xBC, that is 0xC0 | 3, then 0x80 | 0x3C.
std::string to_utf8(const std::wstring& s) {
  std::string out;
  for (wchar_t wc : s) {
    const auto c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void RuntimeTest::TearDown() {
  close();
  // TearDown runs after every test, passed or failed, so project_ is closed and VeltoTestReset is
  // called before the next test starts.
  api().VeltoTestReset();
}

std::string RuntimeTest::write_model(const std::string& json) {
  // The atomic counter gives each call its own file (model1.json, model2.json and so on), even
  // from several threads, so no earlier model is overwritten.
  static std::atomic<int> counter{0};
  const std::string path = temp_dir() + "/model" + std::to_string(++counter) + ".json";
  std::ofstream(path) << json;
  return path;
}

int RuntimeTest::open(const std::string& json) {
  const std::string path = write_model(json);
  // The path is widened byte by byte: each char becomes one wchar_t of the same value, because
  // VeltoProjectOpenW takes a wide path.
  const std::wstring wpath(path.begin(), path.end());
  int handle = 0;
  const int rc = api().VeltoProjectOpenW(wpath.c_str(), &handle);
  EXPECT_EQ(rc, 1) << to_utf8(last_error().message);
  // On refusal project_ becomes 0, so close and TearDown skip it.
  project_ = rc == 1 ? handle : 0;
  return project_;
}

LastError RuntimeTest::open_refused(const std::string& json, std::wstring& path) {
  const std::string written = write_model(json);
  // The written path goes back to the caller through path, widened in the same byte-by-byte way as
  // in open.
  path.assign(written.begin(), written.end());
  int handle = 0;
  const int rc = api().VeltoProjectOpenW(path.c_str(), &handle);
  LastError e = last_error();
  EXPECT_EQ(rc, 0);
  if (rc == 1) api().VeltoProjectClose(handle, 0);  // keeps the other cases independent
  return e;
}

void RuntimeTest::close() {
  // Zeroing project_ afterwards makes a second close do nothing.
  if (project_ != 0) {
    EXPECT_EQ(api().VeltoProjectClose(project_, 0), 1);
  }
  project_ = 0;
}

LastError RuntimeTest::last_error() {
  LastError e;
  // The runtime writes into a buffer of 4096 wide characters; assigning from c_str cuts the
  // message at its first NUL and drops the unused zeros.
  std::wstring buf(4096, L'\0');
  api().VeltoAPILastErrorW(&e.code, buf.data());
  e.message = buf.c_str();
  return e;
}

int RuntimeTest::id(const std::wstring& name, int flags) {
  int h = 0;
  EXPECT_EQ(api().VeltoIdentifierHandleCreateW(name.c_str(), nullptr, nullptr, flags, &h), 1)
      << to_utf8(name) << ": " << to_utf8(last_error().message);
  return h;
}

int RuntimeTest::element(int set_handle, const std::wstring& name) {
  int e = -1;
  // 0 stands for a name the set lacks, and also for a failing call.
  return api().VeltoSetNameToElementW(set_handle, name.c_str(), &e) == 1 ? e : 0;
}

std::vector<std::wstring> RuntimeTest::element_names(int set_handle) {
  int card = 0;
  EXPECT_EQ(api().VeltoValueCard(set_handle, &card), 1);
  std::vector<std::wstring> names;
  // Set ordinals run from 1 up to the cardinality.
  for (int ordinal = 1; ordinal <= card; ++ordinal)
    names.push_back(text_of(
        [&](VeltoStringType* s) { return api().VeltoSetOrdinalToNameW(set_handle, ordinal, s); }));
  return names;
}

std::vector<Row> RuntimeTest::rows(int handle, int chunk) {
  int full = 0, sliced = 0;
  EXPECT_EQ(api().VeltoAttributeDimension(handle, &full, &sliced), 1);
  int storage = 0;
  EXPECT_EQ(api().VeltoAttributeStorage(handle, &storage), 1);
  EXPECT_EQ(api().VeltoValueResetHandle(handle), 1);
  std::vector<Row> out;
  // The buffer holds chunk tuples of full element numbers each; for a scalar, full is 0 and chunk
  // slots are kept instead.
  std::vector<int> tuples(static_cast<size_t>(chunk * (full > 0 ? full : 1)));
  std::vector<VeltoValueType> values(static_cast<size_t>(chunk));
  for (;;) {
    int n = chunk;
    // A failing call leaves n as it was: stop rather than read the same chunk forever.
    if (api().VeltoValueNextMultiW(handle, &n, tuples.data(), values.data()) != 1) {
      ADD_FAILURE() << "ValueNextMultiW failed: " << to_utf8(last_error().message);
      break;
    }
    if (n == 0) break;
    for (int i = 0; i < n; ++i) {
      // Row i's tuple is the i-th run of full entries; for a scalar it is empty.
      std::vector<int> t(tuples.begin() + i * full, tuples.begin() + (i + 1) * full);
      const VeltoValueType& v = values[static_cast<size_t>(i)];
      // Storage code 1 means double; any other code is read from the Int member.
      out.emplace_back(std::move(t), storage == 1 ? v.Double : v.Int);
    }
  }
  return out;
}

double RuntimeTest::value_at(int handle, std::vector<int> tuple) {
  int storage = 0;
  EXPECT_EQ(api().VeltoAttributeStorage(handle, &storage), 1);
  VeltoValueType v{};
  EXPECT_EQ(api().VeltoValueRetrieveW(handle, tuple.data(), &v), 1)
      << to_utf8(last_error().message);
  return storage == 1 ? v.Double : v.Int;
}

void RuntimeTest::assign(int handle, std::vector<int> tuple, double value) {
  int storage = 0;
  EXPECT_EQ(api().VeltoAttributeStorage(handle, &storage), 1);
  VeltoValueType v{};
  // A storage code other than 1 truncates the value: 2.9 is assigned as 2.
  if (storage == 1)
    v.Double = value;
  else
    v.Int = static_cast<int>(value);
  EXPECT_EQ(api().VeltoValueAssignW(handle, tuple.data(), &v), 1) << to_utf8(last_error().message);
}

int RuntimeTest::data_version(int handle) {
  // -1 is returned if the call leaves the version unset.
  int v = -1;
  EXPECT_EQ(api().VeltoIdentifierDataVersion(handle, &v), 1);
  return v;
}

// A JSON model with a data section of sets, a calendar, parameters and a variable, a section of
// procedures, and one library with its own prefix. Hubs is a subset of Cities and MainHubs a
// subset of Hubs, and Capacity has a default of -1 with a single entry for Dakar.
const char* const kFixtureModel = R"({
  "name": "Fixture",
  "nodes": [
    {"kind": "section", "name": "Data", "text": "what the fixture holds", "nodes": [
      {"kind": "set", "name": "Cities", "index": ["c", "d"],
       "elements": ["Amsterdam", "Berlin", "Cairo", "Dakar"]},
      {"kind": "set", "name": "Hubs", "subset_of": "Cities", "index": "h", "elements": ["Berlin", "Dakar"]},
      {"kind": "set", "name": "MainHubs", "subset_of": "Hubs", "elements": ["Dakar"]},
      {"kind": "set", "name": "Products", "index": "p", "elements": ["Tea", "Rice"]},
      {"kind": "calendar", "name": "Days", "begin": "2024-01-30", "end": "2024-02-02", "unit": "day",
       "index": "t"},
      {"kind": "parameter", "name": "Distance", "domain": ["c", "d"],
       "data": [["Amsterdam", "Berlin", 650], ["Berlin", "Cairo", 2900], ["Cairo", "Dakar", 5000]]},
      {"kind": "parameter", "name": "Capacity", "domain": ["h"], "storage": "integer", "default": -1,
       "data": [["Dakar", 7]]},
      {"kind": "parameter", "name": "Open", "domain": ["c"], "storage": "binary", "data": [["Cairo", 1]]},
      {"kind": "element_parameter", "name": "Twin", "domain": ["c"], "range": "Cities",
       "data": [["Amsterdam", "Cairo"], ["Dakar", "Berlin"]]},
      {"kind": "string_parameter", "name": "Motto", "domain": ["c"], "default": "none",
       "data": [["Berlin", "Ich bin ein Berliner"]]},
      {"kind": "variable", "name": "Flow", "domain": ["c", "p", "t"]},
      {"kind": "parameter", "name": "Budget", "data": 12.5},
      {"kind": "parameter", "name": "Steps", "storage": "integer"},
      {"kind": "string_parameter", "name": "Label"},
      {"kind": "index", "name": "free"}
    ]},
    {"kind": "section", "name": "Runs", "nodes": [
      {"kind": "procedure", "name": "Record",
       "arguments": [{"name": "amount", "type": "double"},
                     {"name": "steps", "type": "integer", "mode": "inout"},
                     {"name": "label", "type": "string", "optional": true}],
       "action": {"record": ["Budget", "Steps", "Label"], "result": 42}},
      {"kind": "procedure", "name": "ReadBudget",
       "arguments": [{"name": "budget", "type": "double", "mode": "output"}],
       "action": {"record": ["Budget"]}},
      {"kind": "procedure", "name": "Broken", "action": {"fail": {"code": 777, "message": "solver unavailable"}}},
      {"kind": "procedure", "name": "Clear", "action": {"empty": ["Distance", "Hubs"]}}
    ]}
  ],
  "libraries": [
    {"name": "Util", "prefix": "ut", "nodes": [
      {"kind": "set", "name": "Colors", "index": "k", "elements": ["red", "green"]},
      {"kind": "parameter", "name": "Weight", "domain": ["k"], "data": [["green", 2]]}
    ]}
  ]
})";

}  // namespace velto_test
