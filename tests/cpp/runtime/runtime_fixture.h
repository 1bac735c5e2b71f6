// Test fixture of the runtime tests: loads the built libvelto3.so with dlopen
// and resolves every entry point by name, as the module does, then opens small
// models written into a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "velto-runtime/velto_runtime.h"

namespace velto_test {

// Every entry point, resolved with dlsym into a pointer of the declared type.
struct RuntimeApi {
#define VELTO_TEST_MEMBER(result, name, params) decltype(&::name) name = nullptr;
  VELTO_RUNTIME_ENTRIES(VELTO_TEST_MEMBER)
#undef VELTO_TEST_MEMBER
  decltype(&::VeltoTestFailNext) VeltoTestFailNext = nullptr;
  decltype(&::VeltoTestCallCount) VeltoTestCallCount = nullptr;
  decltype(&::VeltoTestReset) VeltoTestReset = nullptr;
  decltype(&::VeltoTestCurrentProject) VeltoTestCurrentProject = nullptr;
  decltype(&::VeltoTestOpenHandles) VeltoTestOpenHandles = nullptr;
  decltype(&::VeltoTestEntryName) VeltoTestEntryName = nullptr;
  decltype(&::velto_install_DataChangeListener) install_listener = nullptr;
  decltype(&::velto_uninstall_DataChangeListener) uninstall_listener = nullptr;
  void* library = nullptr;

  static RuntimeApi& get();  // loads the library once per process
};

struct LastError {
  int code = -1;
  std::wstring message;
};

// A tuple and a numeric value as iteration delivers them.
using Row = std::pair<std::vector<int>, double>;

class RuntimeTest : public ::testing::Test {
 protected:
  void TearDown() override;

  static RuntimeApi& api() { return RuntimeApi::get(); }

  // Writes `json` to a fresh file in the temporary directory; returns its path.
  static std::string write_model(const std::string& json);
  // Opens the model; the test fails if it does not open.
  int open(const std::string& json);
  // Opens a model that must be refused (the test fails if it opens, and it is
  // closed again): the runtime's error, and in `path` the file written.
  static LastError open_refused(const std::string& json, std::wstring& path);
  void close();
  static LastError last_error();

  // Opens an identifier handle (closed with the project).
  int id(const std::wstring& name, int flags = 0);
  int element(int set_handle, const std::wstring& name);  // 0 when absent
  std::vector<std::wstring> element_names(int set_handle);
  // All numeric values in iteration order, read with ValueNextMultiW in chunks.
  std::vector<Row> rows(int handle, int chunk = 7);
  double value_at(int handle, std::vector<int> tuple);
  void assign(int handle, std::vector<int> tuple, double value);
  int data_version(int handle);

  // Reads a text through an entry taking a VeltoStringType*, retrying with the
  // reported length when the first buffer was too small.
  template <class F>
  static std::wstring text_of(F&& call) {
    std::wstring buf(8, L'\0');
    VeltoStringType s{static_cast<int>(buf.size()), buf.data()};
    EXPECT_EQ(call(&s), 1) << "text call failed";
    if (s.Length > static_cast<int>(buf.size())) {
      buf.assign(static_cast<size_t>(s.Length), L'\0');
      s = VeltoStringType{static_cast<int>(buf.size()), buf.data()};
      EXPECT_EQ(call(&s), 1) << "text call failed";
    }
    return buf.substr(0, static_cast<size_t>(s.Length > 0 ? s.Length - 1 : 0));
  }

  int project_ = 0;
};

// A small model exercising every node kind: sets, subsets, indices, a
// calendar, parameters of each storage, element, string and variable
// identifiers, an index without range, procedures and a library. Element numbers: Cities Amsterdam
// 1, Berlin 2, Cairo 3, Dakar 4; Products Tea 1, Rice 2; Days 2024-01-30 .. 02-02 are 1 .. 4.
extern const char* const kFixtureModel;

std::string to_utf8(const std::wstring& s);

}  // namespace velto_test
