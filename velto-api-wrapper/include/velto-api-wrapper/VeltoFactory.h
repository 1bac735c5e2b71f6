// The process-wide holder of the runtime interface through which every wrapper
// class reaches the runtime, and the UTF-8 <-> wide (UTF-32) text conversion.
#pragma once

#include <codecvt>
#include <cwchar>
#include <iostream>
#include <locale>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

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

    // Conversions into a string the caller keeps: its capacity is reused, so a loop
    // converting value after value allocates only when a text is longer than any
    // before it. The same facet as getConvertor(), the same failure: the line on
    // the error stream, then std::range_error.
    static void ___convert(std::wstring_view wide, std::string& out) {
        out.resize(wide.size() * 4);  // UTF-8 needs at most 4 bytes per code point
        std::mbstate_t state{};
        const wchar_t* fromNext = wide.data();
        char* toNext = out.data();
        const auto rc = facet().out(state, wide.data(), wide.data() + wide.size(), fromNext,
                                    out.data(), out.data() + out.size(), toNext);
        if (rc != std::codecvt_base::ok && !(rc == std::codecvt_base::noconv && wide.empty())) {
            out.clear();
            std::wcerr << L"Error converting string '" << wide << L"' to UTF-8" << std::endl;
            throw std::range_error("wstring_convert::to_bytes");
        }
        out.resize(static_cast<size_t>(toNext - out.data()));
    }

    static void ___convert(std::string_view utf8, std::wstring& out) {
        out.resize(utf8.size());  // never more code points than bytes
        std::mbstate_t state{};
        const char* fromNext = utf8.data();
        wchar_t* toNext = out.data();
        const auto rc = facet().in(state, utf8.data(), utf8.data() + utf8.size(), fromNext,
                                   out.data(), out.data() + out.size(), toNext);
        if (rc != std::codecvt_base::ok && !(rc == std::codecvt_base::noconv && utf8.empty())) {
            out.clear();
            std::cerr << "Error converting string '" << utf8 << "' to UTF-16" << std::endl;
            throw std::range_error("wstring_convert::from_bytes");
        }
        out.resize(static_cast<size_t>(toNext - out.data()));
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

private:
    using Facet = std::codecvt_utf8<wchar_t, 0x10FFFF>;
    static const Facet& facet() {
        static const Facet* f = new Facet();  // like the convertor, kept until exit
        return *f;
    }

public:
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
inline void ___convert(std::wstring_view wide, std::string& out) { VeltoFactory::___convert(wide, out); }
inline void ___convert(std::string_view utf8, std::wstring& out) { VeltoFactory::___convert(utf8, out); }
