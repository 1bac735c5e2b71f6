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

// A terminated input string; a null pointer fails with kInvalidArgument naming `what`.
std::wstring_view read_name(const wchar_t* text, const wchar_t* what);

// Out-parameter check shared by every entry: null fails with kInvalidArgument.
template <class T>
T& out_ref(T* p, const wchar_t* what) {
  if (p == nullptr) fail(kInvalidArgument, std::wstring(L"null pointer passed for ") + what);
  return *p;
}
}  // namespace velto
