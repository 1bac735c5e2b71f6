#include "veltoifc/iVeltoFactory.h"

#include <dlfcn.h>

namespace veltoifc_2_21 {
namespace {

// A probe: the library is opened and closed again at once; the interface object
// opens it for keeps.
bool Try(const std::string& candidate) {
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

}  // namespace

iVeltoFactory& iVeltoFactory::Singleton() {
    static iVeltoFactory factory;
    return factory;
}

std::shared_ptr<iVeltoT<wchar_t>> iVeltoFactory::CreateUnicodeInterface(bool usedInExternalVeltoDLL,
                                                                        const char* dllSearchPath) {
    std::string path;
    if (GetVeltoDllPath(usedInExternalVeltoDLL, dllSearchPath, path) == FOUND_LIB_314)
        return CreateSharedVeltoW_uni_314(path.c_str());
    return {};
}

int iVeltoFactory::GetVeltoDllPath(bool usedInExternalVeltoDLL, const char* dllSearchPath,
                                   std::string& dllPath) {
    if (usedInExternalVeltoDLL) {
        int found = FindLibVeltoInCurrentModules(dllPath);
        if (found != FOUND_NONE) return found;
    }
    return FindLibVeltoViaTrialAndError(dllSearchPath, dllPath);
}

int iVeltoFactory::FindLibVeltoInCurrentModules(std::string& dllPath) {
    dllPath = "libvelto3.so";
    if (Try(dllPath)) return FOUND_LIB_314;
    dllPath = "libvelto.so";
    if (Try(dllPath)) return FOUND_LIB_313ASC;
    dllPath.clear();
    return FOUND_NONE;
}

int iVeltoFactory::FindLibVeltoViaTrialAndError(const char* dllSearchPath, std::string& dllPath) {
    if (dllSearchPath != nullptr) {
        dllPath = std::string(dllSearchPath) + "/libvelto3.so";
        if (Try(dllPath)) return FOUND_LIB_314;
        dllPath = std::string(dllSearchPath) + "/libvelto.so";
        if (Try(dllPath)) return FOUND_LIB_313ASC;
        return FOUND_NONE;
    }
    dllPath += "libvelto3.so";
    if (Try(dllPath)) return FOUND_LIB_314;
    dllPath = "libvelto.so";
    if (Try(dllPath)) return FOUND_LIB_313ASC;
    return FOUND_NONE;
}

std::string ConvertLibVeltoToDLLMsgHub(const std::string& dllPath) {
    auto pos = dllPath.find("libvelto");
    if (pos == std::string::npos) throw std::runtime_error("libvelto not found");
    return dllPath.substr(0, pos) + "libMsgHub.so";
}

}  // namespace veltoifc_2_21
