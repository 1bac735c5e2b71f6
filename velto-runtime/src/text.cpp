#include "text.h"

#include <algorithm>
#include <boost/locale/encoding_utf.hpp>
#include <climits>
#include <cwchar>

namespace velto {

std::wstring widen(std::string_view utf8) {
  return boost::locale::conv::utf_to_utf<wchar_t>(utf8.data(), utf8.data() + utf8.size());
}

std::string narrow(std::wstring_view wide) {
  return boost::locale::conv::utf_to_utf<char>(wide.data(), wide.data() + wide.size());
}

void write_text(VeltoStringType* out, std::wstring_view text) {
  VeltoStringType& s = out_ref(out, L"text buffer");
  if (s.buf != nullptr && s.Length > 0) {
    size_t n = std::min<size_t>(static_cast<size_t>(s.Length) - 1, text.size());
    std::wmemcpy(s.buf, text.data(), n);
    s.buf[n] = L'\0';
  }
  s.Length = static_cast<int>(std::min<size_t>(text.size() + 1, INT_MAX));
}

std::wstring_view read_text(const VeltoStringType& in) {
  if (in.buf == nullptr || in.Length == 0) return {};
  if (in.Length < 0) return std::wstring_view(in.buf);
  const wchar_t* end = std::wmemchr(in.buf, L'\0', static_cast<size_t>(in.Length));
  return std::wstring_view(in.buf, end ? static_cast<size_t>(end - in.buf)
                                       : static_cast<size_t>(in.Length));
}

std::wstring_view read_name(const wchar_t* text, const wchar_t* what) {
  if (text == nullptr) fail(kInvalidArgument, std::wstring(L"null pointer passed for ") + what);
  return std::wstring_view(text);
}

}  // namespace velto
