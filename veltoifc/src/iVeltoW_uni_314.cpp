#include "veltoifc/iVeltoW_uni_314.h"

#include <algorithm>
#include <cwchar>

#include "veltoifc/VeltoCodes.h"
#include "veltoifc/iVeltoFactory.h"

namespace veltoifc_2_21 {

iVeltoW_uni_314::iVeltoW_uni_314(const char* dllName)
    : m_Library(dllName),
      m_DLLMsgHub(ConvertLibVeltoToDLLMsgHub(std::string(dllName)).c_str()),
      m_Fcn(FCN_MAX, nullptr) {}

iVeltoW_uni_314::~iVeltoW_uni_314() {
    // Release the table, then the companion, then the runtime.
    m_Fcn.clear();
    m_DLLMsgHub.Close();
    m_Library.Close();
}

void* iVeltoW_uni_314::Entry(ALL_VELTO_API_FUNCTIONS index) {
    void*& slot = m_Fcn[index];
    if (slot != nullptr) return slot;
    auto& library = index == FCN_VeltoGetDLLMsgHub ? m_DLLMsgHub : m_Library;
    if (library.Valid()) slot = library.GetProcAddress(EntryPointNames[index]);
    if (slot == nullptr) throw MethodNotSupportedException(std::string(EntryPointNames[index]) + " not found.");
    return slot;
}

// Every forwarding operation: resolve its own slot, call it through a pointer of
// exactly the interface's function type, return the result unchanged.
#define VELTO_FORWARD_FORWARD(result, op, index, params)                                       \
    auto iVeltoW_uni_314::op(VELTO_NAMED_PARAMETERS params) -> result {                        \
        return reinterpret_cast<result(*) params>(Entry(index))(VELTO_PARAMETER_NAMES params); \
    }
#define VELTO_FORWARD_SPECIAL(result, op, index, params)
#define VELTO_DEFINE_OPERATION(result, op, index, params, kind) VELTO_FORWARD_##kind(result, op, index, params)
VELTO_API_OPERATIONS_1(VELTO_DEFINE_OPERATION)
VELTO_API_OPERATIONS_2(VELTO_DEFINE_OPERATION)
#undef VELTO_DEFINE_OPERATION
#undef VELTO_FORWARD_SPECIAL
#undef VELTO_FORWARD_FORWARD

// The runtime takes no argument count: it knows it from the procedure handle. Text
// arguments cannot be passed by value; they go through a handle.
int iVeltoW_uni_314::ProcedureRun(int handle, int numArgs, int* argtype, Value* arglist, int* result) {
    for (int i = 0; i < numArgs; ++i) {
        if (argtype[i] == ArgumentText)
            throw std::runtime_error(
                "ProcedureRun does not support Storage::String arguments. Please use a Storage::Handle approach.");
    }
    using Fn = int (*)(int, int*, Value*, int*);
    return reinterpret_cast<Fn>(Entry(FCN_ProcedureRun))(handle, argtype, arglist, result);
}

int iVeltoW_uni_314::ProcedureAsyncRunCreate(int handle, int numArgs, int* argtype, Value* arglist, int* request) {
    (void)numArgs;
    using Fn = int (*)(int, int*, Value*, int*);
    return reinterpret_cast<Fn>(Entry(FCN_ProcedureAsyncRunCreate))(handle, argtype, arglist, request);
}

// The runtime writes up to ErrorBufSize characters; a caller with a smaller buffer
// gets the message through a local buffer, cut to its capacity. -1 means the
// caller's buffer has room for ErrorBufSize characters.
int iVeltoW_uni_314::APILastError(int* code, wchar_t* message, int messageSize) {
    using Fn = int (*)(int*, wchar_t*);
    auto fn = reinterpret_cast<Fn>(Entry(FCN_APILastError));
    if (messageSize == -1) return fn(code, message);
    wchar_t local[ErrorBufSize] = {};
    int rc = fn(code, local);
    if (messageSize > 0) {
        local[ErrorBufSize - 1] = 0;
        std::wcsncpy(message, local, static_cast<size_t>(messageSize) - 1);
        message[messageSize - 1] = 0;
    }
    return rc;
}

wchar_t* iVeltoW_uni_314::ConvertToVelto(wchar_t* outBuf, size_t outBufSize, const wchar_t* inBuf) {
    if (outBuf == nullptr || inBuf == nullptr || outBufSize == 0) return nullptr;
    std::wcsncpy(outBuf, inBuf, outBufSize - 1);  // pads a shorter text with terminators
    outBuf[outBufSize - 1] = 0;
    return outBuf;
}

char* iVeltoW_uni_314::ConvertToVelto(char*, size_t, const wchar_t*) {
    throw std::runtime_error("ConvertToVelto type mismatch with underlying Velto");
}

wchar_t* iVeltoW_uni_314::ConvertFromVelto(wchar_t* outBuf, size_t outBufSize, const wchar_t* inBuf) {
    return ConvertToVelto(outBuf, outBufSize, inBuf);
}

wchar_t* iVeltoW_uni_314::ConvertFromVelto(wchar_t*, size_t, const char*) {
    throw std::runtime_error("ConvertToVelto type mismatch with underlying Velto");
}

std::shared_ptr<iVeltoT<wchar_t>> CreateSharedVeltoW_uni_314(const char* dllName) {
    return std::make_shared<iVeltoW_uni_314>(dllName);
}

}  // namespace veltoifc_2_21
