#include "veltoifc/iVeltoFactory.h"

#include <dlfcn.h>
#include <link.h>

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

namespace {

// The file of the runtime library already loaded in the process; empty when
// none is.
std::string LoadedRuntime() {
    for (const char* name : {"libvelto3.so", "libvelto.so"}) {
        void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        const link_map* map = nullptr;
        std::string path = name;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr &&
            map->l_name[0] != '\0')
            path = map->l_name;
        dlclose(handle);
        return path;
    }
    return {};
}

// One runtime per process: a folder named for the runtime must hold one, and
// when a runtime is loaded already (checkLoaded: the search would take it),
// that same one. Otherwise the reason, for
// lastLoadError().
std::string FolderMismatch(const std::string& folder, bool checkLoaded) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string inFolder;
    for (const char* name : {"libvelto3.so", "libvelto.so"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (fs::exists(candidate, ec)) {
            inFolder = candidate.string();
            break;
        }
    }
    if (inFolder.empty())
        return "the folder '" + folder + "' holds no runtime library (libvelto3.so)" +
               (fs::is_directory(folder, ec) ? "" : ": it does not exist");
    const std::string loaded = checkLoaded ? LoadedRuntime() : std::string();
    if (loaded.empty() || fs::equivalent(loaded, inFolder, ec)) return {};
    return "a runtime from the folder '" + fs::path(loaded).parent_path().string() +
           "' is already loaded in this process, which holds one runtime; the runtime in the folder '" + folder +
           "' cannot be loaded beside it";
}

}  // namespace

int iVeltoFactory::GetVeltoDllPath(bool usedInExternalVeltoDLL, const char* dllSearchPath, std::string& dllPath) {
    t_lastLoadError.clear();
    if (dllSearchPath != nullptr && dllSearchPath[0] != '\0') {
        t_lastLoadError = FolderMismatch(dllSearchPath, usedInExternalVeltoDLL);
        if (!t_lastLoadError.empty()) return FOUND_NONE;
    }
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
