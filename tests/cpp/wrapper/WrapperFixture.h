// Fixture of the wrapper tests: the embedded runtime loaded through the binding
// layer and published in VeltoFactory, a small model written as JSON into a
// temporary directory and opened for every test, and the runtime's test
// controls, reached with dlsym, to count entry calls and make calls fail.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velto-api-wrapper/VeltoIOHandler.h"
#include "veltoifc/iVeltoFactory.h"

namespace wrapper_test {

using Handler = VeltoIOHandler<>;

struct RuntimeControls {
    int (*FailNext)(const char* entry, int skip, int count, int code, const wchar_t* message) = nullptr;
    long long (*CallCount)(const char* entry) = nullptr;
    void (*Reset)() = nullptr;

    static const RuntimeControls& Get() {
        static const RuntimeControls controls = Load();
        return controls;
    }

private:
    // The same library the interface loaded: dlopen hands out the loaded instance.
    static RuntimeControls Load() {
        RuntimeControls c;
        void* lib = dlopen(VELTO_RUNTIME_DIR "/libvelto3.so", RTLD_NOW | RTLD_GLOBAL);
        if (lib == nullptr) return c;
        c.FailNext = reinterpret_cast<decltype(c.FailNext)>(dlsym(lib, "VeltoTestFailNext"));
        c.CallCount = reinterpret_cast<decltype(c.CallCount)>(dlsym(lib, "VeltoTestCallCount"));
        c.Reset = reinterpret_cast<decltype(c.Reset)>(dlsym(lib, "VeltoTestReset"));
        return c;
    }
};

// Calls of one entry point since the counter was built.
class CallCounter {
public:
    explicit CallCounter(const char* entry) : entry_(entry), start_(RuntimeControls::Get().CallCount(entry)) {}
    long long operator()() const { return RuntimeControls::Get().CallCount(entry_) - start_; }

private:
    const char* entry_;
    long long start_;
};

// Makes `count` calls of `entry` fail with `code` and `message`, after `skip` good ones.
inline void FailNext(const char* entry, int code, const wchar_t* message, int skip = 0, int count = 1) {
    ASSERT_EQ(RuntimeControls::Get().FailNext(entry, skip, count, code, message), 1) << entry;
}

// Names "prefix1" ... "prefixN" as a JSON list.
inline std::string JsonNames(const std::string& prefix, int n) {
    std::string out = "[";
    for (int k = 1; k <= n; ++k) out += (k > 1 ? ",\"" : "\"") + prefix + std::to_string(k) + "\"";
    return out + "]";
}

// The model every test starts with:
//   Cities {Amsterdam, Berlin, Zürich} (index c) and its subset Capitals {Amsterdam, Berlin} (index cc);
//   I {i1..i50}, J {j1..j50}, N {n1..n1100};
//   the calendar Days, 2024-01-01 to 2024-01-31 by day (index d), and its subset
//   Weekdays {2024-01-01 .. 2024-01-03} (index wd);
//   Grid(i,j) = 100 * i + j everywhere (2500 values); Load(n), Count(n) (integers),
//   Label(n) (texts) and Flag(n) (binary) empty; scalars Rate = 3.5 and Title = "base";
//   element parameters Deadline(c) in Weekdays and HomeCity(n) in Cities.
inline std::string DefaultModel() {
    std::string grid;
    for (int i = 1; i <= 50; ++i)
        for (int j = 1; j <= 50; ++j) {
            grid += grid.empty() ? "[\"i" : ",[\"i";
            grid += std::to_string(i);
            grid += "\",\"j";
            grid += std::to_string(j);
            grid += "\",";
            grid += std::to_string(100 * i + j);
            grid += "]";
        }
    return R"({"name": "WrapperModel", "nodes": [
      {"kind": "set", "name": "Cities", "index": "c", "elements": ["Amsterdam", "Berlin", "Zürich"]},
      {"kind": "set", "name": "Capitals", "subset_of": "Cities", "index": "cc", "elements": ["Amsterdam", "Berlin"]},
      {"kind": "set", "name": "I", "index": "i", "elements": )" +
           JsonNames("i", 50) + R"(},
      {"kind": "set", "name": "J", "index": "j", "elements": )" +
           JsonNames("j", 50) + R"(},
      {"kind": "set", "name": "N", "index": "n", "elements": )" +
           JsonNames("n", 1100) + R"(},
      {"kind": "calendar", "name": "Days", "begin": "2024-01-01", "end": "2024-01-31", "unit": "day", "index": "d"},
      {"kind": "set", "name": "Weekdays", "subset_of": "Days", "index": "wd",
       "elements": ["2024-01-01", "2024-01-02", "2024-01-03"]},
      {"kind": "parameter", "name": "Grid", "domain": ["i", "j"], "data": [)" +
           grid + R"(]},
      {"kind": "parameter", "name": "Load", "domain": ["n"]},
      {"kind": "parameter", "name": "Count", "domain": ["n"], "storage": "integer"},
      {"kind": "parameter", "name": "Flag", "domain": ["n"], "storage": "binary"},
      {"kind": "string_parameter", "name": "Label", "domain": ["n"]},
      {"kind": "parameter", "name": "Rate", "data": 3.5},
      {"kind": "string_parameter", "name": "Title", "data": "base"},
      {"kind": "element_parameter", "name": "Deadline", "domain": ["c"], "range": "Weekdays"},
      {"kind": "element_parameter", "name": "HomeCity", "domain": ["n"], "range": "Cities"}
    ]})";
}

class WrapperTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::shared_ptr<iVeltoW> velto = veltoifc_2_21::createUnicodeInterface(true, VELTO_RUNTIME_DIR);
        ASSERT_TRUE(velto) << "no runtime in " VELTO_RUNTIME_DIR;
        ASSERT_NE(RuntimeControls::Get().CallCount, nullptr) << "runtime without test controls";
        VeltoFactory::setVelto(velto);
    }

    void SetUp() override {
        static const ModelFile model(DefaultModel());
        ASSERT_EQ(Velto().ProjectOpen(___convert(model.path).c_str(), &project_), 1) << LastErrorText();
    }

    void TearDown() override {
        if (project_ != 0) Velto().ProjectClose(project_, 0);
        RuntimeControls::Get().Reset();
    }

    static iVeltoW& Velto() { return *getVelto(); }

    static std::wstring LastErrorText() {
        int code = 0;
        wchar_t message[veltoifc_2_21::ErrorBufSize] = {};
        Velto().APILastError(&code, message, -1);
        return std::to_wstring(code) + L": " + message;
    }

    // A raw identifier handle; it dies with the project.
    static int Open(const std::wstring& name) {
        int h = 0;
        EXPECT_EQ(Velto().IdentifierHandleCreate(name.c_str(), nullptr, nullptr, 0, &h), 1) << name;
        return h;
    }

    // Number of an element of `set`'s root, 0 when the set does not have it.
    static int Element(const std::wstring& set, const std::wstring& name) {
        int e = 0;
        return Velto().SetNameToElement(Open(set), name.c_str(), &e) == 1 ? e : 0;
    }

    static int Card(const std::wstring& name) {
        int card = -1;
        EXPECT_EQ(Velto().ValueCard(Open(name), &card), 1);
        return card;
    }

    static double NumberAt(const std::wstring& name, std::vector<int> tuple) {
        VeltoValue v{};
        EXPECT_EQ(Velto().ValueRetrieveN(Open(name), tuple.data(), &v), 1) << LastErrorText();
        return v.Double;
    }

    // The text stored at `tuple`, however long.
    static std::wstring TextAt(const std::wstring& name, std::vector<int> tuple) {
        VeltoVariant text;
        const int h = Open(name);
        EXPECT_EQ(text.fillFromRuntime([&](VeltoValue* v) { return Velto().ValueRetrieveS(h, tuple.data(), v); }), 1);
        return text.asString();
    }

private:
    // The model written into a directory of its own, removed at exit.
    struct ModelFile {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("veltopy-wrapper-" + std::to_string(getpid()));
        std::string path = (dir / "model.json").string();
        explicit ModelFile(const std::string& json) {
            std::filesystem::create_directories(dir);
            std::ofstream(path) << json;
        }
        ~ModelFile() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    };

    int project_ = 0;
};

}  // namespace wrapper_test
