// The process-wide holder of the runtime interface through which every wrapper
// class reaches the runtime, and the UTF-8 <-> wide (UTF-32) text conversion.
#pragma once

#include <codecvt>
#include <iostream>
#include <locale>
#include <memory>
#include <string>

#include "veltoifc/iVelto.h"

using veltoifc_2_21::iVeltoT;
using veltoifc_2_21::iVeltoW;

class VeltoFactory {
public:
    VeltoFactory() = delete;

    // Set once the runtime is loaded; replacing it affects every wrapper object.
    static inline std::shared_ptr<iVeltoT<wchar_t>> instance;

// std::wstring_convert is deprecated, but it is the one standard UCS-4 <-> UTF-8
// converter that reports invalid input by std::range_error.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    using Convertor = std::wstring_convert<std::codecvt_utf8<wchar_t, 0x10FFFF>, wchar_t>;

    // Created on first use and kept until process exit. Not thread-safe: callers
    // hold the interpreter lock.
    static Convertor& getConvertor() {
        static Convertor* convertor = new Convertor();
        return *convertor;
    }

    static std::string ___convert(const std::wstring& wide) {
        try {
            return getConvertor().to_bytes(wide);
        } catch (...) {
            std::wcerr << L"Error converting string '" << wide << L"' to UTF-8" << std::endl;
            throw;
        }
    }

    static std::wstring ___convert(const std::string& utf8) {
        try {
            return getConvertor().from_bytes(utf8);
        } catch (...) {
            std::cerr << "Error converting string '" << utf8 << "' to UTF-16" << std::endl;
            throw;
        }
    }
#pragma GCC diagnostic pop

    static std::shared_ptr<iVeltoT<wchar_t>> getVelto() { return instance; }
    static void setVelto(std::shared_ptr<iVeltoT<wchar_t>>& velto) { instance = velto; }
};

// The raw interface held by VeltoFactory::instance; both arguments are ignored.
inline iVeltoW* getVelto(bool /*usedInExternalVeltoDLL*/ = true, const char* /*dllNameHint*/ = nullptr) {
    return VeltoFactory::instance.get();
}

inline std::string ___convert(const std::wstring& wide) { return VeltoFactory::___convert(wide); }
inline std::wstring ___convert(const std::string& utf8) { return VeltoFactory::___convert(utf8); }
