#include "veltoifc/DynamicLib.h"

#include <dlfcn.h>

namespace veltoifc_Common {

DynamicLib::DynamicLib(const char* szFileName) {
    if (szFileName != nullptr) m_hModule = dlopen(szFileName, RTLD_NOW | RTLD_GLOBAL);
}

DynamicLib::~DynamicLib() {
    if (m_hModule != nullptr) dlclose(m_hModule);
}

bool DynamicLib::Open(const char* szFileName) {
    m_hModule = dlopen(szFileName, RTLD_NOW | RTLD_GLOBAL);
    return m_hModule != nullptr;
}

void DynamicLib::Close() {
    if (m_hModule != nullptr) {
        dlclose(m_hModule);
        m_hModule = nullptr;
    }
}

void* DynamicLib::GetProcAddress(const char* szProcName) {
    // dlsym on a null handle would search the global scope: an unloaded library
    // has no entry points.
    return m_hModule != nullptr ? dlsym(m_hModule, szProcName) : nullptr;
}

bool DynamicLib::Valid() { return m_hModule != nullptr; }

}  // namespace veltoifc_Common
