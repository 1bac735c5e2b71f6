// The value holder of the wrapper classes: one value of an identifier, the
// element tuple it belongs to and a string buffer the runtime can write into,
// with the conversions between the runtime's storage types (real, integer,
// truth value, text) and between text and numbers. Also the string-size
// constants and storage codes that handles, batches and the tabular transfer
// share.
//
// A variant is built once and reused for every value of an identifier: setting,
// converting and reading values allocates nothing unless a text is longer than
// any the variant held before. Texts are never cut: the buffer grows to the
// length of the text, past MaxStringSize if need be.
#pragma once

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto-api-wrapper/VeltoFactory.h"
#include "veltoifc/VeltoCodes.h"

// String buffer sizes, in wide characters.
const int DefaultStringSize = 1024;  // the size every variant of this system starts with
const int MediumStringSize = 8192;
const int LongStringSize = 65536;
const int MaxStringSize = 1048576;  // also the string area of one batch (VeltoIOHandler)

inline int LimitStringSize(int x) { return std::min(std::max(x, DefaultStringSize), MaxStringSize); }

// The runtime's storage codes (VeltoCodes.h). Handle: the variant holds no
// value, and every conversion leaves it untouched.
using veltoifc_2_21::VeltoStorageType;

using VeltoValue = veltoifc_2_21::VeltoValueType<wchar_t>;
using VeltoString = iVeltoW::String;

// The runtime's value widened to hold 64-bit integers: integer and truth values
// live in Int64 (its low half overlaps VeltoVal.Int and VeltoVal.String.Length),
// reals in VeltoVal.Double, texts in VeltoVal.String.
union VeltoValueTypeExt {
    VeltoValue VeltoVal;
    int64_t Int64;
};
using VeltoValueExt = VeltoValueTypeExt;
static_assert(sizeof(VeltoValueExt) == sizeof(VeltoValue), "batches pass VeltoValueExt arrays as runtime values");

// Optional element-name normaliser supplied from outside; every caller in this
// system passes none.
class NormalizerCLass {
public:
    virtual ~NormalizerCLass() = default;
    virtual std::wstring Normalize(std::wstring_view name) const = 0;
};
using NormalizerPtr = NormalizerCLass*;

// Copies characters (each widened to the destination type) up to the source's
// terminator or n - 1 of them, then terminates; n <= 0 writes nothing.
template <class Src, class Dst>
Dst* ___stringncpy(Dst* dest, const Src* orig, int n) {
    if (n <= 0) return dest;
    int i = 0;
    for (; i < n - 1 && orig[i] != 0; ++i) dest[i] = static_cast<Dst>(orig[i]);
    dest[i] = 0;
    return dest;
}

// Length of a text handed to the runtime, read as the runtime reads it: up to
// the first terminator, and no further than Length characters when Length > 0.
// Texts written by the runtime (Length = length + 1) and by a variant
// (Length = length) both read right.
inline size_t VeltoTextLength(const VeltoString& s) {
    if (s.buf == nullptr || s.Length == 0) return 0;
    if (s.Length < 0) return std::wcslen(s.buf);
    return ::wcsnlen(s.buf, static_cast<size_t>(s.Length));
}

// A failed runtime call the wrapper classes cannot record for later: what was
// being done, the runtime's code and its message.
class VeltoFailure : public std::runtime_error {
public:
    VeltoFailure(const std::string& what, int code, std::string message)
        : std::runtime_error(what), m_code(code), m_message(std::move(message)) {}
    int code() const { return m_code; }
    const std::string& message() const { return m_message; }

private:
    int m_code;
    std::string m_message;
};

// The runtime's record of the calling thread's last failed call: its code (0
// when there is none) and message.
inline int VeltoLastError(std::wstring& message) {
    int code = 0;
    message.assign(veltoifc_2_21::ErrorBufSize, L'\0');
    getVelto()->APILastError(&code, message.data(), veltoifc_2_21::ErrorBufSize);
    message.resize(std::wcslen(message.c_str()));
    return code;
}
inline std::wstring VeltoLastFailure() {
    std::wstring message;
    const int code = VeltoLastError(message);
    return code == 0 ? std::wstring() : message + L" (error " + std::to_wstring(code) + L")";
}

// The one way the wrapper classes report such a failure: VeltoFailure
// "<what>: <message> (error <code>)".
[[noreturn]] inline void ThrowVeltoFailure(const std::wstring& what) {
    std::wstring message;
    const int code = VeltoLastError(message);
    const std::wstring failure =
        code == 0 ? L"the runtime call failed" : message + L" (error " + std::to_wstring(code) + L")";
    throw VeltoFailure(___convert(what + L": " + failure), code, ___convert(message));
}
inline void CheckVelto(int status, const std::wstring& what) {
    if (status != 1) ThrowVeltoFailure(what);
}

// One step of a multi read: the next values of `handle` in tuple order, up to
// `room` of them, into `tuples` and `values`; how many came (0 past the end).
// Any other failure raises, as `what`.
inline int NextVeltoValues(int handle, int room, int* tuples, VeltoValue* values, const std::wstring& what) {
    int n = room;
    if (getVelto()->ValueNextMultiN(handle, &n, tuples, values) != 1) {
        std::wstring message;
        if (VeltoLastError(message) != veltoifc_2_21::NoFurtherValueError) ThrowVeltoFailure(what);
        return 0;
    }
    return n > 0 ? n : 0;
}

// The identifier's storage as the runtime reports it; throws when it cannot.
inline VeltoStorageType DetermineVeltoStorageType(int handle) {
    int storage = 0;
    CheckVelto(getVelto()->AttributeStorage(handle, &storage),
               L"reading the storage of handle " + std::to_wstring(handle));
    return static_cast<VeltoStorageType>(storage);
}

class VeltoVariant {
public:
    int m_tuple[veltoifc_2_21::MaxDimension];  // element numbers, one per domain position
    VeltoValueExt val;                         // the value, read as m_storage says
    VeltoValueExt convertedVal;                // result of asConvertedValue
    std::wstring m_internalBuf;                // owned string storage
    VeltoStorageType m_storage;
    wchar_t* m_bufPtr;  // the string buffer in use: m_internalBuf's data or the creator's buffer
    int m_bufSize;      // capacity of m_bufPtr in characters, terminator included
    size_t m_dimension;
    std::wstring m_normalizedString;  // a name passed through a normaliser
    std::string m_string;             // UTF-8 copy of the text (asStringA, setAsValue)
    std::wstring m_wideScratch;       // text arriving as UTF-8, converted

    explicit VeltoVariant(VeltoStorageType storage = VeltoStorageType::String, int size = DefaultStringSize,
                          int dimension = 0)
        : m_tuple{},
          val{},
          convertedVal{},
          m_storage(storage),
          m_bufPtr(nullptr),
          m_bufSize(0),
          m_dimension(static_cast<size_t>(std::max(dimension, 0))) {
        Init(nullptr, LimitStringSize(size));
    }

    // A text variant writing into the caller's buffer of `size` characters (it
    // moves to a buffer of its own only for a text that does not fit).
    VeltoVariant(wchar_t* buf, int size)
        : m_tuple{},
          val{},
          convertedVal{},
          m_storage(VeltoStorageType::String),
          m_bufPtr(nullptr),
          m_bufSize(0),
          m_dimension(0) {
        Init(buf, size);
    }

    // m_bufPtr may point into the variant itself: variants stay where they are built.
    VeltoVariant(const VeltoVariant&) = delete;
    VeltoVariant& operator=(const VeltoVariant&) = delete;

    void Init(wchar_t* initBuf, int initSize) {
        if (initBuf == nullptr) {
            setStringSize(initSize);
            return;
        }
        m_bufPtr = initBuf;
        m_bufSize = initSize;
        val.VeltoVal.String.buf = initBuf;
        val.VeltoVal.String.Length = initSize;
    }

    void setStringSize(int size) {
        m_bufSize = LimitStringSize(size);
        m_internalBuf.assign(static_cast<size_t>(m_bufSize), L'\0');
        m_bufPtr = m_internalBuf.data();
        resetAsValue();
    }

    // Room for a text of `length` characters and its terminator. Grows (at least
    // doubling) into the variant's own buffer; the previous content is not kept.
    void ensureStringCapacity(size_t length) {
        if (length < static_cast<size_t>(m_bufSize)) return;
        if (length >= static_cast<size_t>(INT_MAX)) throw std::length_error("text too long for the runtime");
        const size_t capacity =
            std::min(std::max(length + 1, 2 * static_cast<size_t>(m_bufSize)), static_cast<size_t>(INT_MAX));
        m_internalBuf.assign(capacity, L'\0');
        m_bufPtr = m_internalBuf.data();
        m_bufSize = static_cast<int>(capacity);
        if (m_storage == VeltoStorageType::String) val.VeltoVal.String.buf = m_bufPtr;
    }

    // Ready to be filled by the runtime: a text value gets the whole buffer as
    // capacity, any other value is zeroed.
    VeltoValue* resetAsValue() {
        if (m_storage == VeltoStorageType::String) {
            val.VeltoVal.String.buf = m_bufPtr;
            if (m_bufPtr != nullptr && m_bufSize > 0) m_bufPtr[0] = 0;
            val.VeltoVal.String.Length = m_bufSize;
            m_string.clear();
        } else {
            val.Int64 = 0;
        }
        return &val.VeltoVal;
    }
    VeltoVariant& reset() {
        resetAsValue();
        return *this;
    }
    VeltoString* resetAsString() { return &resetAsValue()->String; }

    // Lets the runtime write this variant through `call(VeltoValue*)` and, when it
    // reports a text longer than the buffer (Length beyond the capacity), grows
    // the buffer to the reported length and calls again, so that no text arrives
    // cut. Returns the runtime's status.
    template <class Call>
    int fillFromRuntime(Call&& call) {
        int rc = call(resetAsValue());
        for (int attempt = 0; attempt < 3 && rc == 1 && textDidNotFit(); ++attempt) {
            ensureStringCapacity(static_cast<size_t>(val.VeltoVal.String.Length) - 1);
            rc = call(resetAsValue());
        }
        return rc;
    }
    bool textDidNotFit() const {
        return m_storage == VeltoStorageType::String && val.VeltoVal.String.Length > m_bufSize;
    }

    int* tuple() { return m_tuple; }
    int tuple(size_t i) const { return m_tuple[i]; }
    int operator[](size_t i) const { return m_tuple[i]; }
    void setTuple(size_t i, int el) { m_tuple[i] = el; }
    VeltoStorageType& StorageType() { return m_storage; }
    size_t& Dimension() { return m_dimension; }

    // A real variant takes n as a real; any other becomes an integer variant.
    void setAsInt(int64_t n) {
        if (m_storage == VeltoStorageType::Double) {
            val.VeltoVal.Double = static_cast<double>(n);
            return;
        }
        val.Int64 = n;
        m_storage = VeltoStorageType::Int;
    }

    // The setAsValue family keeps the storage and converts into it.
    template <std::integral T>
    void setAsValue(T n) {
        const auto v = static_cast<int64_t>(n);
        switch (m_storage) {
        case VeltoStorageType::Double: val.VeltoVal.Double = static_cast<double>(v); break;
        case VeltoStorageType::Int: val.Int64 = v; break;
        case VeltoStorageType::Binary: val.Int64 = v != 0 ? 1 : 0; break;
        case VeltoStorageType::String: setNumberText(val, "%lld", static_cast<long long>(v)); break;
        case VeltoStorageType::Handle: break;
        }
    }

    void setAsValue(double d) {
        switch (m_storage) {
        case VeltoStorageType::Double: val.VeltoVal.Double = d; break;
        case VeltoStorageType::Int: val.Int64 = std::llround(d); break;
        case VeltoStorageType::Binary: val.Int64 = truth(d); break;
        case VeltoStorageType::String: setNumberText(val, "%g", d); break;
        case VeltoStorageType::Handle: break;
        }
    }

    // UTF-8 text. Invalid UTF-8 fails with the conversion's std::range_error for
    // every storage, and a text that is not a number with the runtime_error of
    // ___convertToInt / ___convertToDouble; either way the value stays as it was.
    void setAsValue(std::string_view utf8) {
        ___convert(utf8, m_wideScratch);
        switch (m_storage) {
        case VeltoStorageType::Double: val.VeltoVal.Double = parseDouble(m_wideScratch); break;
        case VeltoStorageType::Int: val.Int64 = parseInt(m_wideScratch); break;
        case VeltoStorageType::Binary: val.Int64 = utf8.empty() ? 0 : 1; break;
        case VeltoStorageType::String:
            m_string.assign(utf8);
            setText(m_wideScratch);
            break;
        case VeltoStorageType::Handle: break;
        }
    }

    // A text of any length into the variant's buffer; Length = its length.
    void setText(std::wstring_view text) {
        ensureStringCapacity(text.size());
        std::wmemcpy(m_bufPtr, text.data(), text.size());
        m_bufPtr[text.size()] = 0;
        val.VeltoVal.String.buf = m_bufPtr;
        val.VeltoVal.String.Length = static_cast<int>(text.size());
    }

    VeltoValueExt& asValue() { return val; }

    int asInt() const {
        if (m_storage == VeltoStorageType::Double) return static_cast<int>(std::lround(val.VeltoVal.Double));
        return val.VeltoVal.Int;
    }

    // Integer and truth values converted; a text reads as 0 (its descriptor holds
    // no number).
    double asDouble(int /*precision*/ = 0) const {
        switch (m_storage) {
        case VeltoStorageType::Int:
        case VeltoStorageType::Binary: return static_cast<double>(val.Int64);
        case VeltoStorageType::String: return 0.0;
        default: return val.VeltoVal.Double;
        }
    }

    const wchar_t* asString(NormalizerPtr normalizer = nullptr) {
        if (m_storage != VeltoStorageType::String) return nullptr;
        if (normalizer == nullptr) return val.VeltoVal.String.buf;
        m_normalizedString = normalizer->Normalize(textView());
        return m_normalizedString.c_str();
    }

    const std::string& asStringA() {
        static const std::string empty;
        if (m_storage != VeltoStorageType::String) return empty;
        ___convert(textView(), m_string);
        return m_string;
    }

    // val converted to `target` into convertedVal; val and the storage stay.
    // Numbers become text in the variant's own buffer.
    VeltoValueExt& asConvertedValue(VeltoStorageType target) {
        if (m_storage == VeltoStorageType::Handle || target == VeltoStorageType::Handle) return convertedVal;
        if (m_storage == VeltoStorageType::String) {
            switch (target) {
            case VeltoStorageType::Double: convertedVal.VeltoVal.Double = parseDouble(textView()); break;
            case VeltoStorageType::Int: convertedVal.Int64 = parseInt(textView()); break;
            case VeltoStorageType::Binary: convertedVal.Int64 = val.VeltoVal.String.buf != nullptr ? 1 : 0; break;
            default: convertedVal.VeltoVal.String = val.VeltoVal.String; break;
            }
        } else if (m_storage == VeltoStorageType::Double) {
            const double d = val.VeltoVal.Double;
            switch (target) {
            case VeltoStorageType::Double: convertedVal.VeltoVal.Double = d; break;
            case VeltoStorageType::Int: convertedVal.Int64 = std::llround(d); break;
            case VeltoStorageType::Binary: convertedVal.Int64 = truth(d); break;
            default: setNumberText(convertedVal, "%g", d); break;
            }
        } else {  // Int and Binary
            const int64_t n = val.Int64;
            switch (target) {
            case VeltoStorageType::Double: convertedVal.VeltoVal.Double = static_cast<double>(n); break;
            case VeltoStorageType::Int: convertedVal.Int64 = n; break;
            case VeltoStorageType::Binary: convertedVal.Int64 = n != 0 ? 1 : 0; break;
            default: setNumberText(convertedVal, "%lld", static_cast<long long>(n)); break;
            }
        }
        return convertedVal;
    }
    int64_t asConvertedInt() { return asConvertedValue(VeltoStorageType::Int).Int64; }
    double asConvertedDouble() { return asConvertedValue(VeltoStorageType::Double).VeltoVal.Double; }

    // Tuple order for merging value streams: positions covered by `lb` only rank
    // this tuple after lb when it is greater there; the other positions compare
    // with `other` (a missing `other` ranks after this tuple). Positive, zero or
    // negative like a comparison.
    int comparePartialTuplesWithLBVector(const VeltoVariant* other, const std::vector<int>& lb) const {
        for (size_t i = 0; i < m_dimension; ++i) {
            if (i < lb.size()) {
                if (m_tuple[i] > lb[i]) return 1;
                continue;
            }
            if (other == nullptr) return -1;
            if (m_tuple[i] != other->m_tuple[i]) return m_tuple[i] - other->m_tuple[i];
        }
        return 0;
    }

    // Text to number with std::stoi / std::stod semantics (leading white space
    // and a sign allowed, nothing may follow); the exact words "true" and "false"
    // read as 1 and 0, the empty text as 0.
    static int ___convertToInt(const std::wstring& s) { return static_cast<int>(parseInt(s)); }
    static double ___convertToDouble(const std::wstring& s) { return parseDouble(s); }

private:
    std::wstring_view textView() const {
        const VeltoString& s = val.VeltoVal.String;
        return s.buf == nullptr ? std::wstring_view() : std::wstring_view(s.buf, VeltoTextLength(s));
    }

    static int64_t truth(double d) { return d != 0 || std::isnan(d) ? 1 : 0; }

    // printf of one number into the variant's buffer, described by `out`.
    template <class T>
    void setNumberText(VeltoValueExt& out, const char* format, T number) {
        char text[64];
        const int n = std::max(0, std::min(std::snprintf(text, sizeof text, format, number), 63));
        ensureStringCapacity(static_cast<size_t>(n));
        ___stringncpy(m_bufPtr, text, n + 1);
        out.VeltoVal.String.buf = m_bufPtr;
        out.VeltoVal.String.Length = n;
    }

    // One parse with std::sto* semantics over a text that need not be terminated;
    // false when the standard function would have thrown.
    template <class Number, class Parse>
    static bool parseNumber(std::wstring_view s, Number& out, size_t& pos, Parse parse) {
        wchar_t local[128];
        std::wstring longText;
        const wchar_t* text = local;
        if (s.size() < std::size(local)) {
            std::wmemcpy(local, s.data(), s.size());
            local[s.size()] = 0;
        } else {
            longText.assign(s);
            text = longText.c_str();
        }
        const int savedErrno = errno;
        errno = 0;
        wchar_t* end = nullptr;
        const bool ok = parse(text, &end, out) && end != text && errno != ERANGE;
        pos = static_cast<size_t>(end - text);
        if (errno == 0) errno = savedErrno;
        return ok;
    }

    template <class Number, class Parse>
    static Number parseText(std::wstring_view s, Parse parse, const char* target) {
        Number result{};
        size_t pos = 0;
        if (!parseNumber(s, result, pos, parse)) {
            result = 0;
            pos = (s == L"true" || s == L"false") ? s.size() : 0;
            if (s == L"true") result = 1;
        }
        if (pos != s.size()) {
            std::string utf8;
            ___convert(s, utf8);
            throw std::runtime_error("String value '" + utf8 + "' contains invalid characters for conversion to " +
                                     target);
        }
        return result;
    }

    static int64_t parseInt(std::wstring_view s) {
        return parseText<int64_t>(
            s,
            [](const wchar_t* text, wchar_t** end, int64_t& out) {
                const long v = std::wcstol(text, end, 10);
                out = v;
                return v >= INT_MIN && v <= INT_MAX;
            },
            "int");
    }

    static double parseDouble(std::wstring_view s) {
        return parseText<double>(
            s,
            [](const wchar_t* text, wchar_t** end, double& out) {
                out = std::wcstod(text, end);
                return true;
            },
            "double");
    }
};
