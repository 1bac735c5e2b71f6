/*
 * Builds the table of entry-point symbol names from the VELTO_API_ENTRIES list.
 */
#include "veltoifc/ImplHelpers.h"

namespace veltoifc_2_21 {

// Holds one symbol per listed entry, in list order.
const char* const EntryPointNames[FCN_MAX] = {
#define VELTO_ENTRY_NAME(name, symbol) symbol,
    VELTO_API_ENTRIES(VELTO_ENTRY_NAME)
#undef VELTO_ENTRY_NAME
};

}  // namespace veltoifc_2_21
