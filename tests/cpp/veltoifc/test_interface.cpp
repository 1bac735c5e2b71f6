// The interface object: lazy resolution, missing entry points, the special forms
// of ProcedureRun and APILastError, and the local conversions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "fake_folder.h"
#include "veltoifc/iVeltoFactory.h"
#include "veltoifc/iVeltoW_uni_314.h"

using namespace veltoifc_2_21;

namespace {

// Mirror of the record that FakeGetCalls returns a pointer to, so its field order and types have
// to match that record; the counters count calls of the matching fake entries, and the last_run_
// fields hold the arguments of the most recent ProcedureRun that reached the fake.
struct FakeCalls {
    int value_search;
    int procedure_run;
    int last_run_handle;
    int* last_run_argtype;
    void* last_run_arglist;
    int* last_run_result;
};

// Each test gets a fresh folder holding the fake runtime as libvelto3.so and the companion
// libMsgHub.so beside it, an interface created from that runtime path, and a second handle to the
// same library for reaching the fake's test hooks.
class Interface : public testing::Test {
protected:
    void SetUp() override {
        // The full path that add returns is used both to create the interface and for the dlopen
        // below, so both name the same file.
        m_runtime = m_folder.add(FAKE_V314, "libvelto3.so");
        m_folder.add(FAKE_MSGHUB, "libMsgHub.so");
        m_ifc = CreateSharedVeltoW_uni_314(m_runtime.c_str());
        m_impl = static_cast<iVeltoW_uni_314*>(m_ifc.get());
        m_lib = dlopen(m_runtime.c_str(), RTLD_NOW);  // the same instance as the interface's
        // FakeGetCalls and FakeSetLastError are looked up here so the test can read and set the
        // very state that the interface's calls change; m_calls points into the library and is
        // valid until dlclose.
        m_calls = reinterpret_cast<FakeCalls* (*)()>(dlsym(m_lib, "FakeGetCalls"))();
        m_setError = reinterpret_cast<void (*)(int, const wchar_t*)>(dlsym(m_lib, "FakeSetLastError"));
    }
    void TearDown() override {
        // The interface is released before the extra library reference is closed, so the library
        // stays loaded for as long as the interface might still call into it.
        m_ifc.reset();
        dlclose(m_lib);
    }

    FakeFolder m_folder;
    std::string m_runtime;
    std::shared_ptr<iVeltoW> m_ifc;
    // Non-owning view of the object m_ifc holds, used to reach EntryAddress; it is valid only
    // while m_ifc keeps that object alive.
    iVeltoW_uni_314* m_impl = nullptr;
    void* m_lib = nullptr;
    FakeCalls* m_calls = nullptr;
    void (*m_setError)(int, const wchar_t*) = nullptr;
};

TEST_F(Interface, ResolvesEachEntryOnFirstUseIntoItsOwnSlot) {
    // No slot is filled when the object is created; every index from 0 to FCN_MAX - 1 starts null.
    for (int i = 0; i < FCN_MAX; ++i) ASSERT_EQ(m_impl->EntryAddress(ALL_VELTO_API_FUNCTIONS(i)), nullptr);

    // The fake entries return values derived from their first argument (7 comes back as 7 from one
    // and as 8 from the other), so two swapped slots would show up here.
    EXPECT_EQ(m_ifc->AttributeSetCalendarConvention(7, nullptr), 7);
    EXPECT_EQ(m_ifc->MeNodeRename(7, L"x"), 8);
    EXPECT_NE(m_impl->EntryAddress(FCN_AttributeSetCalendarConvention), nullptr);
    EXPECT_NE(m_impl->EntryAddress(FCN_MeNodeRename), nullptr);
    // Distinct addresses show that each operation went into its own slot.
    EXPECT_NE(m_impl->EntryAddress(FCN_AttributeSetCalendarConvention), m_impl->EntryAddress(FCN_MeNodeRename));

    // The N and S forms share one slot.
    m_ifc->ValueSearchN(1, nullptr, nullptr);
    // The N form resolves VeltoValueSearchW; the S form then reuses that address without resolving
    // again, and the fake's counter of 2 shows both calls reached it.
    const void* resolved = m_impl->EntryAddress(FCN_ValueSearch);
    EXPECT_EQ(resolved, dlsym(m_lib, "VeltoValueSearchW"));
    m_ifc->ValueSearchS(1, nullptr, nullptr);
    EXPECT_EQ(m_impl->EntryAddress(FCN_ValueSearch), resolved);
    EXPECT_EQ(m_calls->value_search, 2);

    EXPECT_EQ(m_impl->EntryAddress(FCN_AttributeFlags), nullptr) << "the flags slot has no operation";
}

// The runtime lacks VeltoAttributeNameW. Looping twice shows that a failed lookup is not
// remembered: the slot stays null, the second call throws the same message, and a resolvable entry
// still answers (1 gives 2).
TEST_F(Interface, MissingEntryFailsAtEveryCallWhileOthersWork) {
    VeltoStringType<wchar_t> name{0, nullptr};
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            m_ifc->AttributeName(1, &name);
            FAIL() << "expected MethodNotSupportedException";
        } catch (const MethodNotSupportedException& e) {
            EXPECT_STREQ(e.what(), "VeltoAttributeNameW not found.");
        }
        EXPECT_EQ(m_impl->EntryAddress(FCN_AttributeName), nullptr);
        EXPECT_EQ(m_ifc->MeNodeRename(1, L"x"), 2);
    }
}

// VeltoGetDLLMsgHub is served from libMsgHub.so beside the runtime. In a folder with only
// libvelto3.so, the interface is still created, and only that one entry throws, naming
// DLLGetMsgHub.
TEST_F(Interface, CompanionLibraryServesOnlyItsEntry) {
    EXPECT_NE(m_ifc->VeltoGetDLLMsgHub(), nullptr);

    FakeFolder lonely;
    auto ifc = CreateSharedVeltoW_uni_314(lonely.add(FAKE_V314, "libvelto3.so").c_str());
    try {
        ifc->VeltoGetDLLMsgHub();
        FAIL() << "expected MethodNotSupportedException";
    } catch (const MethodNotSupportedException& e) {
        EXPECT_STREQ(e.what(), "DLLGetMsgHub not found.");
    }
    EXPECT_EQ(ifc->MeNodeRename(3, L"x"), 4);
}

// Slots belong to each object: resolving MeNodeRename through m_ifc leaves the other object's slot
// null, even though both load the same file.
TEST_F(Interface, TwoObjectsHaveIndependentTables) {
    auto other = CreateSharedVeltoW_uni_314(m_runtime.c_str());
    m_ifc->MeNodeRename(1, L"x");
    EXPECT_NE(m_impl->EntryAddress(FCN_MeNodeRename), nullptr);
    EXPECT_EQ(static_cast<iVeltoW_uni_314*>(other.get())->EntryAddress(FCN_MeNodeRename), nullptr);
}

// The argtype codes are inspected up to numArgs; the 4 in with_text makes the call throw before
// anything is resolved, so the fake's counter stays 0 and the slot stays null.
TEST_F(Interface, ProcedureRunRefusesTextArgumentsBeforeCallingTheRuntime) {
    iVeltoW::Value args[3] = {};
    int result = 0;
    int with_text[3] = {1, 4, 0};
    EXPECT_THROW(
        {
            try {
                m_ifc->ProcedureRun(5, 3, with_text, args, &result);
            } catch (const std::runtime_error& e) {
                // The inner catch checks the message and then rethrows, so that EXPECT_THROW still
                // sees a std::runtime_error.
                EXPECT_STREQ(
                    e.what(),
                    "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(m_calls->procedure_run, 0);
    EXPECT_EQ(m_impl->EntryAddress(FCN_ProcedureRun), nullptr);

    int numeric[3] = {1, 2, 0};
    EXPECT_EQ(m_ifc->ProcedureRun(5, 3, numeric, args, &result), 1);
    EXPECT_EQ(m_calls->procedure_run, 1);
    EXPECT_EQ(m_calls->last_run_handle, 5);
    // The pointers arrive at the fake unchanged, so the runtime works directly on the caller's
    // arrays and result; the fake writes 42 into result.
    EXPECT_EQ(m_calls->last_run_argtype, numeric);
    EXPECT_EQ(m_calls->last_run_arglist, static_cast<void*>(args));
    EXPECT_EQ(m_calls->last_run_result, &result);
    EXPECT_EQ(result, 42);

    // A text type beyond numArgs is not inspected.
    EXPECT_EQ(m_ifc->ProcedureRun(5, 1, with_text, args, &result), 1);
    EXPECT_EQ(m_ifc->ProcedureRun(5, 0, with_text, args, &result), 1);
}

TEST_F(Interface, APILastErrorCopiesWithinTheCallersCapacity) {
    // The stored message is 300 characters long. Capacity -1 copies it whole; 0 leaves the buffer
    // untouched; 1 leaves room only for the terminator; 256 gives 255 characters plus the
    // terminator. The code is delivered in each case.
    const std::wstring message(300, L'm');
    m_setError(-17, message.c_str());
    struct Case {
        int capacity;
        std::wstring expected;  // what the caller's buffer then starts with
    };
    const Case cases[] = {
        {-1, message},
        {0, L"untouched"},
        {1, L""},
        {256, message.substr(0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        // The 4096 characters leave room for the uncapped copy. Writing "untouched" first shows
        // whether anything was written, because c_str() reading stops at the first null.
        std::wstring buffer(4096, L'#');
        std::wcscpy(buffer.data(), L"untouched");
        int code = 0;
        EXPECT_EQ(m_ifc->APILastError(&code, buffer.data(), c.capacity), 1);
        EXPECT_EQ(std::wstring(buffer.c_str()), c.expected);
        EXPECT_EQ(code, -17);
    }
}

TEST_F(Interface, LocalConversions) {
    EXPECT_TRUE(m_ifc->VeltoIsUnicode());

    wchar_t out[8];
    std::wmemset(out, L'#', 8);
    // With capacity 1 only the terminator fits, so the result is an empty string, and out is still
    // returned.
    EXPECT_EQ(m_ifc->ConvertToVelto(out, 1, L"abc"), out);
    EXPECT_EQ(out[0], L'\0');

    std::wmemset(out, L'#', 8);
    // A null source, a null target or a zero capacity each return nullptr; out[0] keeping '#'
    // shows that a null source writes nothing.
    EXPECT_EQ(m_ifc->ConvertToVelto(out, 8, static_cast<const wchar_t*>(nullptr)), nullptr);
    EXPECT_EQ(out[0], L'#');
    EXPECT_EQ(m_ifc->ConvertToVelto(static_cast<wchar_t*>(nullptr), 8, L"abc"), nullptr);
    EXPECT_EQ(m_ifc->ConvertToVelto(out, 0, L"abc"), nullptr);

    // Capacity 4 truncates "abcdef" to three characters plus the terminator.
    EXPECT_EQ(m_ifc->ConvertFromVelto(out, 4, L"abcdef"), out);
    EXPECT_EQ(std::wstring(out), L"abc");
    EXPECT_EQ(m_ifc->ConvertToVelto(out, 8, L"ab"), out);
    // The whole capacity of 8 is written, with nulls after "ab".
    EXPECT_EQ(std::wstring(out, 8), std::wstring(L"ab\0\0\0\0\0\0", 8)) << "a shorter text is padded";

    char narrow[4];
    wchar_t wide[4];
    // On this Unicode interface the overloads taking narrow char throw instead of converting.
    EXPECT_THROW(m_ifc->ConvertToVelto(narrow, 4, L"a"), std::runtime_error);
    EXPECT_THROW(m_ifc->ConvertFromVelto(wide, 4, "a"), std::runtime_error);
}

}  // namespace
