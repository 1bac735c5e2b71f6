// The binding's side of the entry agreement test: every operation of the
// interface, by the symbol of its entry and the function type it calls it with.
#include "entry_types.h"
#include "veltoifc/ImplHelpers.h"
#include "veltoifc/iVelto.h"

using veltoifc_2_21::DLLMsgHub;
using veltoifc_2_21::MsgHub;
using veltoifc_2_21::VeltoStringType;
using veltoifc_2_21::VeltoValueType;
ENTRY_TYPE_TEXT(VeltoStringType<wchar_t>, "String")
ENTRY_TYPE_TEXT(VeltoValueType<wchar_t>, "Value")
ENTRY_TYPE_TEXT(VeltoDataChangeListener, "Listener")
ENTRY_TYPE_TEXT(MsgHub, "MsgHub")
ENTRY_TYPE_TEXT(DLLMsgHub, "DLLMsgHub")

namespace {
template <class R, class C, class... A>
std::string function_type(R (C::*)(A...)) {
    return TypeText<R(A...)>::get();
}
}  // namespace

BindingEntries binding_entries() {
    using Interface = veltoifc_2_21::iVeltoT<wchar_t>;
    BindingEntries entries;
#define BINDING_ENTRY_FORWARD(op, index) \
    entries.forwarded[veltoifc_2_21::EntryPointNames[index]] = function_type(&Interface::op);
#define BINDING_ENTRY_SPECIAL(op, index) entries.special.insert(veltoifc_2_21::EntryPointNames[index]);
#define BINDING_ENTRY(result, op, index, params, kind) BINDING_ENTRY_##kind(op, index)
    VELTO_API_OPERATIONS_1(BINDING_ENTRY)
    VELTO_API_OPERATIONS_2(BINDING_ENTRY)
#undef BINDING_ENTRY
#undef BINDING_ENTRY_SPECIAL
#undef BINDING_ENTRY_FORWARD
    return entries;
}
