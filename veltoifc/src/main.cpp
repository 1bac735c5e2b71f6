// The one entry into the binding layer used by the module.
#include "veltoifc/iVeltoFactory.h"

namespace veltoifc_2_21 {

std::shared_ptr<iVeltoT<wchar_t>> createUnicodeInterface(bool usedInExternalVeltoDLL, const char* dllNameHint) {
    return iVeltoFactory::Singleton().CreateUnicodeInterface(usedInExternalVeltoDLL, dllNameHint);
}

}  // namespace veltoifc_2_21
