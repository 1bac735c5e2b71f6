// One entry of the identifier catalogue: a model node met by the walk, completed
// with its runtime handles and attributes the first time it is used by name.
#pragma once

#include <vector>

#include "veltoifc/VeltoCodes.h"

// The runtime's identifier type codes, by name (RootSetType, ... IndexType).
using enum veltoifc_2_21::IdentifierType;

struct identifier_info {
    int me_handle = 0;     // model node handle the walk met the node under
    int data_handle = -1;  // identifier handle for data access; -1 until resolved
    int me_type = 0;       // a NodeType code (MeType)
    int velto_type = 0;    // an IdentifierType code (AttributeType)
    int dimension = 0;     // ValueCard when resolved: the number of values held then
    int flags = 0;
    int storage_type = 0;       // a VeltoStorageType code (AttributeStorage)
    int procedure_handle = -1;  // -1 until resolved, or not a procedure
    std::vector<int> procedure_args_types;

    veltoifc_2_21::VeltoStorageType storage() const {
        return static_cast<veltoifc_2_21::VeltoStorageType>(storage_type);
    }
    bool resolved() const { return data_handle != -1 || procedure_handle != -1; }
};
