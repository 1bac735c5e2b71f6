// The interface object over a loaded "libvelto3.so" runtime and its companion
// "libMsgHub.so". Every operation with an entry point reads its slot of m_Fcn;
// the first call resolves the symbol by name and keeps it for the life of the
// object, a failed lookup is not cached and raises MethodNotSupportedException
// ("<symbol> not found.") at every call. No symbol is looked up at construction,
// and a library that did not load does not fail the construction.
#pragma once

#include <vector>

#include "veltoifc/DynamicLib.h"
#include "veltoifc/ImplHelpers.h"
#include "veltoifc/iVelto.h"

namespace veltoifc_2_21 {

class iVeltoW_uni_314 : public iVeltoT<wchar_t>, public iFactoryManage {
public:
    explicit iVeltoW_uni_314(const char* dllName);
    ~iVeltoW_uni_314() override;

    // The resolved address in slot `index` (null while unresolved).
    const void* EntryAddress(ALL_VELTO_API_FUNCTIONS index) const { return m_Fcn[index]; }

#define VELTO_OVERRIDE_OPERATION(result, op, index, params, kind) result op params override;
    VELTO_API_OPERATIONS_1(VELTO_OVERRIDE_OPERATION)
    VELTO_API_OPERATIONS_2(VELTO_OVERRIDE_OPERATION)
#undef VELTO_OVERRIDE_OPERATION

    bool VeltoIsUnicode() override { return true; }
    wchar_t* ConvertToVelto(wchar_t* outBuf, size_t outBufSize, const wchar_t* inBuf) override;
    char* ConvertToVelto(char* outBuf, size_t outBufSize, const wchar_t* inBuf) override;
    wchar_t* ConvertFromVelto(wchar_t* outBuf, size_t outBufSize, const wchar_t* inBuf) override;
    wchar_t* ConvertFromVelto(wchar_t* outBuf, size_t outBufSize, const char* inBuf) override;

private:
    // The entry point of `index`, resolved on first use; throws when missing.
    void* Entry(ALL_VELTO_API_FUNCTIONS index);

    veltoifc_Common::DynamicLib m_Library;
    veltoifc_Common::DynamicLib m_DLLMsgHub;
    std::vector<void*> m_Fcn;
};

}  // namespace veltoifc_2_21
