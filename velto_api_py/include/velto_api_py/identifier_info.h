// One entry of the identifier catalogue: a model node met by the walk, completed
// with its runtime handles and attributes the first time it is used by name.
#pragma once

#include <vector>

// Identifier type codes the runtime reports (AttributeType).
enum IdentifierType : int {
    RootSetType = 1,
    SubsetType = 2,
    NumericParameterType = 30,
    ElementParameterType = 31,
    StringParameterType = 32,
    VariableType = 40,
    IndexType = 60,
};

struct identifier_info {
    int me_handle = 0;          // model node handle the walk met the node under
    int data_handle = -1;       // identifier handle for data access; -1 until resolved
    int me_type = 0;            // node type (1 set, 4 index, 10..12 parameters, 20 variable, 100 procedure)
    int velto_type = 0;         // identifier type
    int dimension = 0;          // number of values held when resolved
    int flags = 0;
    int storage_type = 0;       // 1 double, 2 integer, 3 binary, 4 text
    int procedure_handle = -1;  // -1 until resolved, or not a procedure
    std::vector<int> procedure_args_types;

    bool resolved() const { return data_handle != -1 || procedure_handle != -1; }
};
