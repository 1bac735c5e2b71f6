// The process-wide holder of the runtime interface through which every wrapper
// class reaches the runtime, and its names for the UTF-8 <-> wide (UTF-32) text
// conversion of veltoifc/Utf.h.
#pragma once

#include <codecvt>
#include <cwchar>
#include <locale>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "veltoifc/Utf.h"
#include "veltoifc/iVelto.h"

using veltoifc_2_21::iVeltoT;
using veltoifc_2_21::iVeltoW;

class VeltoFactory {
public:
    VeltoFactory() = delete;

    // Set once the runtime is loaded; replacing it affects every wrapper object.
    static inline std::shared_ptr<iVeltoT<wchar_t>> instance;

// std::wstring_convert is deprecated. The converter stays only because it is part
// of this class's published interface; nothing in this project calls it: every
// conversion goes through veltoifc/Utf.h.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    using Convertor = std::wstring_convert<std::codecvt_utf8<wchar_t, 0x10FFFF>, wchar_t>;
    static Convertor& getConvertor() {
        static Convertor* convertor = new Convertor();  // kept until process exit
        return *convertor;
    }
#pragma GCC diagnostic pop

    // Conversions into a string the caller keeps (veltoifc/Utf.h, strict): its
    // capacity is reused, so a loop converting value after value allocates only
    // when a text is longer than any before it. Invalid input raises
    // std::range_error saying where (and writes nothing anywhere).
    static void ___convert(std::wstring_view wide, std::string& out) { veltoifc_2_21::utf::to_utf8(wide, out); }

    static void ___convert(std::string_view utf8, std::wstring& out) { veltoifc_2_21::utf::to_wide(utf8, out); }

    // Where the wrapper's diagnostics go that no caller can be told (a failure
    // met in a destructor): to `diagnostics` when it is set (the Python module
    // makes them Python warnings), otherwise to the error stream.
    static inline void (*diagnostics)(const std::string& text) = nullptr;
    static void report(const std::string& text) {
        if (diagnostics != nullptr)
            diagnostics(text);
        else
            std::cerr << text << std::endl;
    }

    static std::string ___convert(const std::wstring& wide) {
        std::string out;
        ___convert(std::wstring_view(wide), out);
        return out;
    }

    static std::wstring ___convert(const std::string& utf8) {
        std::wstring out;
        ___convert(std::string_view(utf8), out);
        return out;
    }

    static std::shared_ptr<iVeltoT<wchar_t>> getVelto() { return instance; }
    static void setVelto(std::shared_ptr<iVeltoT<wchar_t>>& velto) { instance = velto; }
};

// The raw interface held by VeltoFactory::instance; both arguments are ignored.
inline iVeltoW* getVelto(bool /*usedInExternalVeltoDLL*/ = true, const char* /*dllNameHint*/ = nullptr) {
    return VeltoFactory::instance.get();
}

inline std::string ___convert(const std::wstring& wide) { return VeltoFactory::___convert(wide); }
inline std::wstring ___convert(const std::string& utf8) { return VeltoFactory::___convert(utf8); }
inline void ___convert(std::wstring_view wide, std::string& out) { VeltoFactory::___convert(wide, out); }
inline void ___convert(std::string_view utf8, std::wstring& out) { VeltoFactory::___convert(utf8, out); }
