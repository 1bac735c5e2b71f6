// Function types as text, so that two entry lists declared in different
// translation units, with different but equivalent type names (the binding's
// String and the runtime's VeltoStringType), can be compared. Each translation
// unit names its own structs by specialising TypeText.
#pragma once

#include <map>
#include <set>
#include <string>

template <class T>
struct TypeText;

#define ENTRY_TYPE_TEXT(type, text)               \
    template <>                                   \
    struct TypeText<type> {                       \
        static std::string get() { return text; } \
    };
ENTRY_TYPE_TEXT(void, "void")
ENTRY_TYPE_TEXT(bool, "bool")
ENTRY_TYPE_TEXT(short, "short")
ENTRY_TYPE_TEXT(int, "int")
ENTRY_TYPE_TEXT(double, "double")
ENTRY_TYPE_TEXT(wchar_t, "wchar_t")

template <class T>
struct TypeText<T*> {
    static std::string get() { return TypeText<T>::get() + "*"; }
};
template <class T>
struct TypeText<const T> {
    static std::string get() { return "const " + TypeText<T>::get(); }
};
template <class R, class... A>
struct TypeText<R(A...)> {
    static std::string get() {
        std::string text = TypeText<R>::get() + "(";
        ((text += TypeText<A>::get() + ", "), ...);
        return text + ")";
    }
};

// Exported symbol -> function type.
using EntryTypes = std::map<std::string, std::string>;

// The binding's operations that forward to an entry unchanged, and the symbols
// of those written by hand (whose parameters differ from the entry's on purpose).
struct BindingEntries {
    EntryTypes forwarded;
    std::set<std::string> special;
};
BindingEntries binding_entries();
// Every entry point the embedded runtime exports.
EntryTypes runtime_entries();
