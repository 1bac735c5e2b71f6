// Locating the runtime library and creating the interface object over it.
//
// Search (GetVeltoDllPath): with usedInExternalVeltoDLL, the bare names
// "libvelto3.so" then "libvelto.so" are tried first, which finds a runtime that is
// already loaded into the process, on the loader's path or beside this module;
// then dllSearchPath + "/libvelto3.so" and dllSearchPath + "/libvelto.so". Every
// probe opens the candidate and closes it again at once. Only a "libvelto3.so"
// runtime yields an interface. A candidate that exists but does not load is
// reported by lastLoadError(). A non-empty dllSearchPath must hold a runtime,
// and when one is loaded in the process already, the same one (one runtime per
// process): otherwise nothing is found and lastLoadError() says why.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "veltoifc/iVelto.h"

namespace veltoifc_2_21 {

enum { FOUND_NONE = 0, FOUND_LIB_314 = 1, FOUND_LIB_313ASC = 2 };

class iVeltoFactory {
public:
    static iVeltoFactory& Singleton();

    // Searches anew at every call; an empty pointer when no "libvelto3.so" runtime
    // was found.
    std::shared_ptr<iVeltoT<wchar_t>> CreateUnicodeInterface(bool usedInExternalVeltoDLL, const char* dllSearchPath);

    int GetVeltoDllPath(bool usedInExternalVeltoDLL, const char* dllSearchPath, std::string& dllPath);
    int FindLibVeltoInCurrentModules(std::string& dllPath);
    int FindLibVeltoViaTrialAndError(const char* dllSearchPath, std::string& dllPath);

private:
    iVeltoFactory() = default;
};

// "/opt/rt/libvelto3.so" -> "/opt/rt/libMsgHub.so"; "libvelto3.so" -> "libMsgHub.so".
// Throws std::runtime_error("libvelto not found") for a path without "libvelto".
std::string ConvertLibVeltoToDLLMsgHub(const std::string& dllPath);

std::shared_ptr<iVeltoT<wchar_t>> CreateSharedVeltoW_uni_314(const char* dllName);

std::shared_ptr<iVeltoT<wchar_t>> createUnicodeInterface(bool usedInExternalVeltoDLL, const char* dllNameHint);

// Why the latest search on the calling thread (GetVeltoDllPath, and so
// CreateUnicodeInterface and createUnicodeInterface) could not load a candidate
// file that exists: "the runtime library was found at <path> but could not be
// loaded: <the dynamic loader's reason (dlerror)>". The empty interface pointer
// cannot tell "found but unusable" from "not found", so a caller that got none
// asks here, on the same thread, before searching again. Only candidates named
// by a path (those in the search folder) are reported, and of those the first
// that failed, the most preferred. Empty when there was no such failure, which
// is always the case after a search that found a "libvelto3.so" runtime.
std::string lastLoadError();

}  // namespace veltoifc_2_21
