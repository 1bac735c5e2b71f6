// The one UTF-8 <-> UTF-32 (wchar_t) conversion of the binding and the layers
// above it. Two policies: Strict, for data, raises std::range_error at the
// first invalid sequence or code point; Lenient, for messages (which must never
// fail to be shown), leaves invalid parts out. The conversions write into a
// string the caller keeps, so a loop converting value after value allocates
// only when a text is longer than any before it.
#pragma once

#include <boost/locale/utf.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace veltoifc_2_21::utf {

enum class Policy { Strict, Lenient };

inline bool valid_code_point(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

inline void to_utf8(std::wstring_view wide, std::string& out, Policy policy = Policy::Strict) {
    using Traits = boost::locale::utf::utf_traits<char>;
    out.resize(wide.size() * 4);  // at most 4 bytes per code point
    char* next = out.data();
    for (wchar_t c : wide) {
        const auto code = static_cast<char32_t>(c);
        if (!valid_code_point(code)) {
            if (policy == Policy::Lenient) continue;
            out.clear();
            throw std::range_error("the text holds the invalid code point " + std::to_string(code));
        }
        next = Traits::encode(code, next);
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

inline void to_wide(std::string_view utf8, std::wstring& out, Policy policy = Policy::Strict) {
    using Traits = boost::locale::utf::utf_traits<char>;
    out.resize(utf8.size());  // never more code points than bytes
    wchar_t* next = out.data();
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    while (p != end) {
        const char* const start = p;
        const boost::locale::utf::code_point code = Traits::decode(p, end);
        if (code == boost::locale::utf::illegal || code == boost::locale::utf::incomplete) {
            if (policy == Policy::Lenient) {
                p = start + 1;  // drop one byte and read on from the next
                continue;
            }
            out.clear();
            throw std::range_error("the text is not valid UTF-8 at byte " + std::to_string(start - utf8.data()));
        }
        *next++ = static_cast<wchar_t>(code);
    }
    out.resize(static_cast<size_t>(next - out.data()));
}

inline std::string to_utf8(std::wstring_view wide, Policy policy = Policy::Strict) {
    std::string out;
    to_utf8(wide, out, policy);
    return out;
}

inline std::wstring to_wide(std::string_view utf8, Policy policy = Policy::Strict) {
    std::wstring out;
    to_wide(utf8, out, policy);
    return out;
}

}  // namespace veltoifc_2_21::utf
