// The embedded runtime's side of the entry agreement test, from its own list.
#include "entry_types.h"
#include "velto-runtime/velto_runtime.h"

// Gives the runtime's structs the same text the binding gives its own types, so equivalent
// function types compare as equal strings.
ENTRY_TYPE_TEXT(VeltoStringType, "String")
ENTRY_TYPE_TEXT(VeltoValueType, "Value")
ENTRY_TYPE_TEXT(VeltoDataChangeListener, "Listener")

EntryTypes runtime_entries() {
    EntryTypes entries;
#define RUNTIME_ENTRY(result, name, params) entries[#name] = TypeText<result params>::get();
    VELTO_RUNTIME_ENTRIES(RUNTIME_ENTRY)
#undef RUNTIME_ENTRY
    entries[VELTO_RUNTIME_INSTALL_LISTENER_SYMBOL] = TypeText<decltype(velto_install_DataChangeListener)>::get();
    entries[VELTO_RUNTIME_UNINSTALL_LISTENER_SYMBOL] = TypeText<decltype(velto_uninstall_DataChangeListener)>::get();
    return entries;
}
