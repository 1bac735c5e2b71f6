// The runtime as one abstract interface: one virtual operation per runtime
// function, in slot order, templated on the character type of the texts the
// caller exchanges. The operations themselves are declared once, in
// iVeltoOperations.h.
#pragma once

#include <cstddef>

#include "veltoifc/VeltoDataChangeListener.h"
#include "veltoifc/iVeltoCharTypes.h"
#include "veltoifc/iVeltoOperations.h"

// One enumerator per runtime entry point, in entry-table order, then FCN_MAX.
enum ALL_VELTO_API_FUNCTIONS {
#define VELTO_ENTRY_ENUMERATOR(name, symbol) FCN_##name,
    VELTO_API_ENTRIES(VELTO_ENTRY_ENUMERATOR)
#undef VELTO_ENTRY_ENUMERATOR
        FCN_MAX
};
static_assert(FCN_MAX == 147);

namespace veltoifc_2_21 {

enum E_ReturnValue { Failure = 0, Success = 1 };

enum {
    NullRequestNumber = -1,
    MaxDimension = 32,
    MaxNumbOfProcArg = 256,
    ErrorBufSize = 4096,
};

using VeltoInterruptCallback = int (*)(int);

// Opaque objects handed out by the runtime and its companion library.
class MsgHub;
class DLLMsgHub;

template <class CharTypeT>
class iVeltoT {
public:
    using CharType = CharTypeT;
    using String = VeltoStringType<CharType>;
    using Value = VeltoValueType<CharType>;

    virtual ~iVeltoT() = default;

#define VELTO_DECLARE_OPERATION(result, op, index, params, kind) virtual result op params = 0;
    VELTO_API_OPERATIONS_1(VELTO_DECLARE_OPERATION)

    // Local operations: no entry point.
    virtual bool VeltoIsUnicode() = 0;
    virtual wchar_t* ConvertToVelto(wchar_t* outBuf, size_t outBufSize, const CharType* inBuf) = 0;
    virtual char* ConvertToVelto(char* outBuf, size_t outBufSize, const CharType* inBuf) = 0;
    virtual CharType* ConvertFromVelto(CharType* outBuf, size_t outBufSize, const wchar_t* inBuf) = 0;
    virtual CharType* ConvertFromVelto(CharType* outBuf, size_t outBufSize, const char* inBuf) = 0;

    VELTO_API_OPERATIONS_2(VELTO_DECLARE_OPERATION)
#undef VELTO_DECLARE_OPERATION
};

using iVeltoW = iVeltoT<wchar_t>;

}  // namespace veltoifc_2_21
