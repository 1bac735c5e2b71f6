// A tiny stand-in runtime for the binding-layer tests: a handful of entry points
// that record how they were called. Built several times under different library
// names (libvelto3.so, libvelto.so) and, with FAKE_MSGHUB, as the companion
// libMsgHub.so. "VeltoAttributeNameW" is deliberately missing.
#include <cwchar>

extern "C" {

#ifdef FAKE_MSGHUB
static int hub_object;
__attribute__((visibility("default"))) void* DLLGetMsgHub() { return &hub_object; }
#else
struct FakeCalls {
    int value_search = 0;
    int procedure_run = 0;
    int last_run_handle = 0;
    int* last_run_argtype = nullptr;
    void* last_run_arglist = nullptr;
    int* last_run_result = nullptr;
};
static FakeCalls calls;
static wchar_t last_message[4096];
static int last_code = 0;

__attribute__((visibility("default"))) FakeCalls* FakeGetCalls() { return &calls; }

__attribute__((visibility("default"))) void FakeSetLastError(int code, const wchar_t* message) {
    last_code = code;
    std::wcsncpy(last_message, message, 4095);
    last_message[4095] = 0;
}

__attribute__((visibility("default"))) int VeltoAPILastErrorW(int* code, wchar_t* message) {
    *code = last_code;
    std::wcscpy(message, last_message);
    return 1;
}

__attribute__((visibility("default"))) int VeltoValueSearchW(int, int*, void*) { return ++calls.value_search; }
__attribute__((visibility("default"))) int VeltoAttributeSetCalendarConventionW(int h, wchar_t*) { return h; }
__attribute__((visibility("default"))) int VeltoMeNodeRenameW(int h, const wchar_t*) { return h + 1; }

__attribute__((visibility("default"))) int VeltoProcedureRunW(int handle, int* argtype, void* arglist, int* result) {
    ++calls.procedure_run;
    calls.last_run_handle = handle;
    calls.last_run_argtype = argtype;
    calls.last_run_arglist = arglist;
    calls.last_run_result = result;
    *result = 42;
    return 1;
}
#endif
}
