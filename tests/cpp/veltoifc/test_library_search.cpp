// Finding the runtime: the order of candidates and what each outcome yields.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "fake_folder.h"
#include "veltoifc/iVeltoFactory.h"

using namespace veltoifc_2_21;

namespace {

// A runtime loaded into the process beforehand (found by bare name): from a
// folder of its own, or the one in the folder searched.
enum class Preload { None, Runtime314, Runtime313, Runtime314FromFolder };
// How the folder argument is formed: a null pointer, an empty string, the folder itself, the
// folder with a trailing '/', or a subfolder that does not exist.
enum class Dir { Null, Empty, Folder, FolderWithSlash, Missing };

struct SearchCase {
    const char* name;
    Preload preload;
    bool folder_has_314;  // the given folder holds libvelto3.so
    bool folder_has_313;  // the given folder holds libvelto.so
    bool external;        // usedInExternalVeltoDLL
    Dir dir;
    int expected;
    const char* expected_path;    // "{dir}" stands for the folder's path
    const char* expected_reason;  // a part of lastLoadError(); "" for none
};

// The rows show that with external set, a runtime already loaded from some other folder makes the
// search refuse the given folder, while external false skips that check (the last row). The folder
// is joined to the file name with '/' without trimming, which gives "//". An empty folder string
// gives "/libvelto.so" and a null folder gives the bare "libvelto.so", both with FOUND_NONE and no
// reason.
const SearchCase kSearchCases[] = {
    {"loaded_runtime_of_the_folder_is_used", Preload::Runtime314FromFolder, true, false, true, Dir::Folder,
     FOUND_LIB_314, "libvelto3.so", ""},
    {"runtime_loaded_from_elsewhere_refuses_the_folder", Preload::Runtime314, true, false, true, Dir::Folder,
     FOUND_NONE, "", "is already loaded in this process"},
    {"loaded_313_from_elsewhere_refuses_the_folder", Preload::Runtime313, true, false, true, Dir::Folder, FOUND_NONE,
     "", "is already loaded in this process"},
    {"folder_after_bare_names", Preload::None, true, false, true, Dir::Folder, FOUND_LIB_314, "{dir}/libvelto3.so", ""},
    {"folder_with_trailing_slash", Preload::None, true, false, true, Dir::FolderWithSlash, FOUND_LIB_314,
     "{dir}//libvelto3.so", ""},
    {"folder_with_313_only", Preload::None, false, true, true, Dir::Folder, FOUND_LIB_313ASC, "{dir}/libvelto.so", ""},
    {"folder_without_runtime", Preload::None, false, false, true, Dir::Folder, FOUND_NONE, "",
     "holds no runtime library"},
    {"folder_without_runtime_while_one_is_loaded", Preload::Runtime314, false, false, true, Dir::Folder, FOUND_NONE, "",
     "holds no runtime library"},
    {"missing_folder", Preload::Runtime314, false, false, true, Dir::Missing, FOUND_NONE, "", "does not exist"},
    {"empty_folder_string", Preload::None, false, false, true, Dir::Empty, FOUND_NONE, "/libvelto.so", ""},
    {"null_folder_bare_names_only", Preload::None, false, false, false, Dir::Null, FOUND_NONE, "libvelto.so", ""},
    {"not_external_skips_loaded", Preload::Runtime313, true, false, false, Dir::Folder, FOUND_LIB_314,
     "{dir}/libvelto3.so", ""},
};

// gtest uses this PrintTo overload, so failures name the case instead of dumping the struct's
// bytes.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class LibrarySearch : public testing::TestWithParam<SearchCase> {};

TEST_P(LibrarySearch, FindsTheExpectedCandidate) {
    const SearchCase& c = GetParam();
    FakeFolder preload_folder, folder;
    void* preloaded = nullptr;
    if (c.preload == Preload::Runtime314)
        preloaded = dlopen(preload_folder.add(FAKE_V314, "libvelto3.so").c_str(), RTLD_NOW);
    if (c.preload == Preload::Runtime313)
        preloaded = dlopen(preload_folder.add(FAKE_V313, "libvelto.so").c_str(), RTLD_NOW);
    // This preload loads the very file the folder holds, which is why the line below does not
    // write it a second time.
    if (c.preload == Preload::Runtime314FromFolder)
        preloaded = dlopen(folder.add(FAKE_V314, "libvelto3.so").c_str(), RTLD_NOW);
    // The preload succeeded exactly when one was asked for, so a failure here is set apart from a
    // search failure.
    ASSERT_EQ(preloaded != nullptr, c.preload != Preload::None);
    if (c.folder_has_314 && c.preload != Preload::Runtime314FromFolder) folder.add(FAKE_V314, "libvelto3.so");
    if (c.folder_has_313) folder.add(FAKE_V313, "libvelto.so");

    std::optional<std::string> dir;
    if (c.dir == Dir::Empty) dir = "";
    if (c.dir == Dir::Folder) dir = folder.path();
    if (c.dir == Dir::FolderWithSlash) dir = folder.path() + "/";
    if (c.dir == Dir::Missing) dir = folder.path() + "/missing";

    std::string path;
    // For Dir::Null a null pointer is passed; otherwise the formed text is passed.
    int found = iVeltoFactory::Singleton().GetVeltoDllPath(c.external, dir ? dir->c_str() : nullptr, path);
    std::string expected_path = c.expected_path;
    // The first "{dir}" is replaced; for example, with a folder at /tmp/x, "{dir}//libvelto3.so"
    // becomes "/tmp/x//libvelto3.so".
    if (auto pos = expected_path.find("{dir}"); pos != std::string::npos) expected_path.replace(pos, 5, folder.path());
    EXPECT_EQ(found, c.expected);
    EXPECT_EQ(path, expected_path);
    // lastLoadError holds what the latest search on this thread recorded; an empty expected_reason
    // means no reason was recorded.
    const std::string reason = lastLoadError();
    if (*c.expected_reason == '\0')
        EXPECT_EQ(reason, "");
    else
        EXPECT_NE(reason.find(c.expected_reason), std::string::npos) << reason;

    // createUnicodeInterface runs the same search; FOUND_LIB_313ASC and FOUND_NONE both give null.
    auto ifc = createUnicodeInterface(c.external, dir ? dir->c_str() : nullptr);
    EXPECT_EQ(ifc != nullptr, c.expected == FOUND_LIB_314) << "only a libvelto3.so runtime yields an interface";
    ifc.reset();
    // The preloaded library is closed only after the interface is gone, so the next case starts
    // with nothing loaded.
    if (preloaded) dlclose(preloaded);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySearch, testing::ValuesIn(kSearchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A "libvelto3.so" in the folder that does not load is reported as found but
// unusable, with the dynamic loader's reason, not as missing.
struct LoadFailureCase {
    const char* name;
    // When runtime_bytes is null and runtime_present is set, the working fake runtime is added
    // instead of raw bytes.
    const char* runtime_bytes;  // written as libvelto3.so; null: the working stand-in, or none (below)
    bool runtime_present;
    bool has_313;  // a working libvelto.so beside it
    int expected;
    bool reason_expected;
};

// In garbage_beside_313 the libvelto.so beside the unloadable file still gives FOUND_LIB_313ASC,
// yet the failure of libvelto3.so is still recorded as the reason.
const LoadFailureCase kLoadFailureCases[] = {
    {"empty_file", "", true, false, FOUND_NONE, true},
    {"garbage_file", "this is not a shared library\n", true, false, FOUND_NONE, true},
    {"garbage_beside_313",
     "\x7f"
     "ELF but nothing more",
     true, true, FOUND_LIB_313ASC, true},
    {"working_runtime", nullptr, true, false, FOUND_LIB_314, false},
};

void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }

// What the dynamic loader says about the file; empty when it loads.
std::string LoaderReason(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW);
    if (handle == nullptr) return dlerror();
    dlclose(handle);
    return {};
}

class LoadFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, ReasonNamesThePathAndTheLoadersText) {
    const LoadFailureCase& c = GetParam();
    // A failed search elsewhere first: every search starts from a clean record.
    FakeFolder stale;
    // The stale search leaves a reason behind; the search below has to replace it, not keep it or
    // append to it.
    stale.write("libvelto3.so", "stale");
    ASSERT_EQ(createUnicodeInterface(true, stale.path().c_str()), nullptr);
    ASSERT_NE(lastLoadError(), "");

    FakeFolder folder;
    std::string runtime = folder.path() + "/libvelto3.so";
    if (c.runtime_bytes != nullptr)
        folder.write("libvelto3.so", c.runtime_bytes);
    else if (c.runtime_present)
        folder.add(FAKE_V314, "libvelto3.so");
    if (c.has_313) folder.add(FAKE_V313, "libvelto.so");

    auto ifc = createUnicodeInterface(true, folder.path().c_str());
    EXPECT_EQ(ifc != nullptr, c.expected == FOUND_LIB_314);
    const std::string reason = lastLoadError();
    if (c.reason_expected) {
        const std::string loader = LoaderReason(runtime);
        ASSERT_NE(loader, "");
        // The reason has to match this exact sentence, with the full path and the loader's text.
        EXPECT_EQ(reason, "the runtime library was found at " + runtime + " but could not be loaded: " + loader);
    } else {
        EXPECT_EQ(reason, "");
    }
    ifc.reset();

    std::string path;
    // A search through GetVeltoDllPath alone gives the same result as createUnicodeInterface, and
    // the check below shows it records the same reason.
    EXPECT_EQ(iVeltoFactory::Singleton().GetVeltoDllPath(true, folder.path().c_str(), path), c.expected);
    EXPECT_EQ(lastLoadError(), reason) << "the search alone records the same";
}

INSTANTIATE_TEST_SUITE_P(Cases, LoadFailure, testing::ValuesIn(kLoadFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reason is kept per thread: a new thread reads it as empty while the searching thread still
// sees its own.
TEST(LoadFailure, ReasonBelongsToTheSearchingThread) {
    FakeFolder folder;
    folder.write("libvelto3.so", "");
    ASSERT_EQ(createUnicodeInterface(true, folder.path().c_str()), nullptr);
    std::string other = "unset";
    std::thread([&] { other = lastLoadError(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_NE(lastLoadError(), "");
}

TEST(CompanionLibrary, PathIsDerivedFromTheRuntimePath) {
    // Everything from the first "libvelto" in the path onward is replaced by "libMsgHub.so", so
    // "/a/libvelto/b/libvelto3.so" becomes "/a/libMsgHub.so"; a path without "libvelto" throws.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/rt/libvelto3.so", "/opt/rt/libMsgHub.so"},
        {"libvelto3.so", "libMsgHub.so"},
        {"/opt/rt//libvelto3.so", "/opt/rt//libMsgHub.so"},
        {"/a/libvelto/b/libvelto3.so", "/a/libMsgHub.so"},  // the first occurrence counts
    };
    for (const auto& [runtime, companion] : cases) {
        SCOPED_TRACE(runtime);
        EXPECT_EQ(ConvertLibVeltoToDLLMsgHub(runtime), companion);
    }
    try {
        ConvertLibVeltoToDLLMsgHub("/opt/rt/other.so");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "libvelto not found");
    }
}

TEST(CompanionLibrary, SearchLeavesNoReferenceBehind) {
    FakeFolder folder;
    folder.add(FAKE_V314, "libvelto3.so");
    std::string path;
    ASSERT_EQ(iVeltoFactory::Singleton().GetVeltoDllPath(true, folder.path().c_str(), path), FOUND_LIB_314);
    // RTLD_NOLOAD only returns a handle for a library that is still loaded, so null shows that the
    // search's probe load was closed again.
    EXPECT_EQ(dlopen("libvelto3.so", RTLD_NOW | RTLD_NOLOAD), nullptr) << "the probe must close what it opened";
}

}  // namespace
