// Text crossing the runtime boundary: UTF-32 in and out of caller buffers, and
// UTF-8 (model files, paths) converted once at the edge.
#pragma once

#include <string>
#include <string_view>

#include "errors.h"
#include "velto-runtime/velto_runtime.h"

namespace velto {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Writes at most Length - 1 characters plus a terminator into out->buf and sets
// out->Length to the full length plus one, so the caller can retry with a larger
// buffer. A null buf or a capacity below 1 writes nothing.
void write_text(VeltoStringType* out, std::wstring_view text);

// Text of a value passed in: the characters up to the first NUL, at most Length
// of them when Length > 0; Length 0 is the empty text, Length < 0 reads up to
// the NUL. A null buf is the empty text.
std::wstring_view read_text(const VeltoStringType& in);

// The element-name rule, the one place that decides what an element name is.
// Every name that creates an element or looks one up goes through it, so that
// the same text names the same element on every path (README.md, "Element
// names"): every character below U+0020 becomes a space, then spaces and U+FEFF
// are trimmed from both ends; the result must have 1 to kMaxElementName
// characters. Names are never cut. The rule is idempotent: a stored name passes
// through unchanged.
constexpr size_t kMaxElementName = 255;

struct ElementName {
  std::wstring_view name;  // the normalised name: a view of the given text or of the scratch
  std::wstring problem;    // why the rule refuses the name; empty when it is valid
  bool valid() const { return problem.empty(); }
};

// Applies the rule to `given`. A name that is already normal is returned as a
// view of `given` without copying; otherwise the normalised text is built in
// `scratch`, which must outlive the result's use.
ElementName element_name(std::wstring_view given, std::wstring& scratch);

// Names the runtime joins into texts: node names (index names among them) and
// library prefixes in the lists of attributes 11 and 20 and in "prefix::name",
// procedure-argument names in attribute 40 ("total: double, scenario: string").
// A caller splits those texts at the separators, so no name may contain one.
constexpr std::wstring_view kListSeparator = L", ";          // between the entries of a list
constexpr std::wstring_view kArgumentTypeSeparator = L": ";  // between an argument and its type

// The name rule for those names: no U+0000, no kListSeparator, no blank (white
// space, another character below U+0020, or U+FEFF) at either end. Returns why
// the name is refused, or the empty text when it is accepted.
std::wstring name_problem(std::wstring_view name);
// The same for a procedure-argument name, which also may not contain
// kArgumentTypeSeparator.
std::wstring argument_name_problem(std::wstring_view name);

// A name in quotes for a message, with the characters below U+0020 escaped as
// in JSON (a NUL would end the message for a caller reading it as a C string).
std::wstring quote_name(std::wstring_view name);

// The beginning of a long text for a message: at most 40 characters, "..."
// marking a cut.
std::wstring excerpt(std::wstring_view text);

// A terminated input string; a null pointer fails with kInvalidArgument naming `what`.
std::wstring_view read_name(const wchar_t* text, const wchar_t* what);

// Out-parameter check shared by every entry: null fails with kInvalidArgument.
template <class T>
T& out_ref(T* p, const wchar_t* what) {
  if (p == nullptr) fail(kInvalidArgument, std::wstring(L"null pointer passed for ") + what);
  return *p;
}
}  // namespace velto
