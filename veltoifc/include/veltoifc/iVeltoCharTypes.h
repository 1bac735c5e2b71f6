// Text and value layouts that cross the runtime boundary.
#pragma once

namespace veltoifc_2_21 {

// A caller-owned text buffer. On input Length is the capacity of buf in
// characters; when the runtime has written a text, Length is its length plus one.
template <class CharType>
struct VeltoStringType {
    int Length;
    CharType* buf;
};

// One value: which member is meaningful follows from the identifier's storage
// type (Double or Int for numeric storage and element numbers, String for text).
template <class CharType>
union VeltoValueType {
    double Double;
    int Int;
    VeltoStringType<CharType> String;
};

static_assert(sizeof(VeltoStringType<wchar_t>) == 16);
static_assert(sizeof(VeltoValueType<wchar_t>) == 16);
static_assert(sizeof(wchar_t) == 4, "runtime text is UTF-32");

}  // namespace veltoifc_2_21
