// Pieces shared by interface implementations: the entry-point name table, the
// exception for a missing entry point, and the self-releasing base.
#pragma once

#include <stdexcept>
#include <string>

#include "veltoifc/iVelto.h"

namespace veltoifc_2_21 {

// Exported symbol name of each entry in ALL_VELTO_API_FUNCTIONS order.
extern const char* const EntryPointNames[FCN_MAX];

// An entry point could not be resolved; the message is the symbol name followed by
// " not found.".
class MethodNotSupportedException : public std::runtime_error {
public:
    explicit MethodNotSupportedException(const std::string& message) : std::runtime_error(message) {}
};

// Lets an owner that only knows an interface pointer release the object.
class iFactoryManage {
public:
    virtual ~iFactoryManage() = default;
    virtual void Delete() { delete this; }
};

}  // namespace veltoifc_2_21
