#include "veltoifc/iVeltoFactory.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace veltoifc_2_21 {
namespace {

// Why the latest search on this thread could not load a candidate that exists
// (see lastLoadError()).
thread_local std::string t_lastLoadError;

// A probe: the library is opened and closed again at once; the interface object
// opens it for keeps. A candidate named by a path that exists but does not load
// (not a library, a missing dependency ...) is a runtime found but unusable,
// which a caller must not report as "not found": the first such failure of a
// search, its most preferred candidate, is kept with the loader's reason. A bare
// name is left out: the loader's search path cannot be asked whether it was there.
bool Try(const std::string& candidate) {
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        std::error_code ec;
        if (t_lastLoadError.empty() && candidate.find('/') != std::string::npos &&
            std::filesystem::exists(candidate, ec))
            t_lastLoadError = "the runtime library was found at " + candidate + " but could not be loaded: " +
                              (reason != nullptr ? reason : "the dynamic loader gave no reason");
        return false;
    }
    dlclose(handle);
    return true;
}

}  // namespace

std::string lastLoadError() { return t_lastLoadError; }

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

int iVeltoFactory::GetVeltoDllPath(bool usedInExternalVeltoDLL, const char* dllSearchPath, std::string& dllPath) {
    t_lastLoadError.clear();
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
