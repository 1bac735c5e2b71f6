/*
 * Converts text between UTF-8 and wide strings, moves wide text through the caller's
 * length-carrying string buffers, and checks names. element_name() is the element-name rule: it
 * normalises a name and says why one is refused. name_problem() and argument_name_problem() refuse
 * other names outright instead of normalising them. quote_name() and excerpt() keep names in error
 * messages short and printable.
 */
#include "text.h"

#include <algorithm>
#include <boost/locale/encoding_utf.hpp>
#include <climits>
#include <cstdio>
#include <cwchar>

namespace velto {

std::wstring widen(std::string_view utf8) {
  return boost::locale::conv::utf_to_utf<wchar_t>(utf8.data(), utf8.data() + utf8.size());
}

std::string narrow(std::wstring_view wide) {
  return boost::locale::conv::utf_to_utf<char>(wide.data(), wide.data() + wide.size());
}

// Copies at most Length - 1 characters plus a terminator, then sets Length to the size the whole
// text needs, so a caller can see truncation: Length 4 and text "Plants" give "Pla" and Length 7.
void write_text(VeltoStringType* out, std::wstring_view text) {
  VeltoStringType& s = out_ref(out, L"text buffer");
  if (s.buf != nullptr && s.Length > 0) {
    size_t n = std::min<size_t>(static_cast<size_t>(s.Length) - 1, text.size());
    std::wmemcpy(s.buf, text.data(), n);
    s.buf[n] = L'\0';
  }
  s.Length = static_cast<int>(std::min<size_t>(text.size() + 1, INT_MAX));
}

// A negative Length means the buffer is NUL-terminated; otherwise the text ends at the first NUL
// within Length characters, or at Length.
std::wstring_view read_text(const VeltoStringType& in) {
  if (in.buf == nullptr || in.Length == 0) return {};
  if (in.Length < 0) return std::wstring_view(in.buf);
  const wchar_t* end = std::wmemchr(in.buf, L'\0', static_cast<size_t>(in.Length));
  return std::wstring_view(
      in.buf, end ? static_cast<size_t>(end - in.buf) : static_cast<size_t>(in.Length));
}

namespace {
bool trimmed_at_ends(wchar_t c) { return c == L' ' || c == L'\uFEFF'; }
}  // namespace

// The returned name may view scratch, so scratch must outlive it; scratch is written only when the
// given name has control characters. Example: "\tA " becomes " A ", then "A".
ElementName element_name(std::wstring_view given, std::wstring& scratch) {
  std::wstring_view name = given;
  // The c >= 0 test keeps negative values out where wchar_t is signed.
  const bool has_control =
      std::any_of(given.begin(), given.end(), [](wchar_t c) { return c >= 0 && c < 0x20; });
  if (has_control) {
    scratch.assign(given);
    for (wchar_t& c : scratch)
      if (c >= 0 && c < 0x20) c = L' ';
    name = scratch;
  }
  size_t begin = 0, end = name.size();
  while (begin < end && trimmed_at_ends(name[begin])) ++begin;
  while (end > begin && trimmed_at_ends(name[end - 1])) --end;
  name = name.substr(begin, end - begin);

  ElementName out{name, {}};
  // Empty input and input that trims to nothing get different messages; an empty problem means the
  // name is accepted.
  if (given.empty()) {
    out.problem = L"an element name cannot be empty";
  } else if (name.empty()) {
    out.problem = L"element name is blank: nothing is left of its " +
                  std::to_wstring(given.size()) + L" characters once white space is trimmed";
  } else if (name.size() > kMaxElementName) {
    out.problem = L"element name '" + excerpt(name) + L"' has " + std::to_wstring(name.size()) +
                  L" characters; at most " + std::to_wstring(kMaxElementName) + L" are allowed";
  }
  return out;
}

namespace {
// White space (Unicode's White_Space), the other characters below U+0020 and
// U+FEFF: what a caller trimming a name may take away.
bool blank(wchar_t c) {
  switch (c) {
    case L'\u0085':
    case L'\u00A0':
    case L'\u1680':
    case L'\u2028':
    case L'\u2029':
    case L'\u202F':
    case L'\u205F':
    case L'\u3000':
    case L'\uFEFF': return true;
    default: return (c >= 0 && c <= 0x20) || (c >= 0x2000 && c <= 0x200A);
  }
}
}  // namespace

// An empty result means the name is acceptable. Unlike element_name(), blanks at either end are
// refused, not trimmed, and blank() covers more characters than that trim.
std::wstring name_problem(std::wstring_view name) {
  if (name.find(L'\0') != std::wstring_view::npos) return L"it contains U+0000";
  if (name.find(kListSeparator) != std::wstring_view::npos)
    return L"it contains \"" + std::wstring(kListSeparator) + L"\", which separates names in lists";
  if (!name.empty() && (blank(name.front()) || blank(name.back())))
    return L"it begins or ends with a blank";
  return {};
}

std::wstring argument_name_problem(std::wstring_view name) {
  if (name.find(kArgumentTypeSeparator) != std::wstring_view::npos)
    return L"it contains \"" + std::wstring(kArgumentTypeSeparator) +
           L"\", which separates an argument from its type";
  return name_problem(name);
}

std::wstring quote_name(std::wstring_view name) {
  std::wstring out = L"'";
  for (wchar_t c : name) {
    if (c >= 0 && c < 0x20) {
      wchar_t code[8];
      std::swprintf(code, 8, L"\\u%04X", static_cast<unsigned>(c));
      out += code;
    } else {
      out += c;
    }
  }
  return out + L"'";
}

std::wstring excerpt(std::wstring_view text) {
  constexpr size_t kExcerpt = 40;
  if (text.size() <= kExcerpt) return std::wstring(text);
  return std::wstring(text.substr(0, kExcerpt)) + L"...";
}

std::wstring_view read_name(const wchar_t* text, const wchar_t* what) {
  // Failing here tells a null pointer apart from an empty name.
  if (text == nullptr) fail(kInvalidArgument, std::wstring(L"null pointer passed for ") + what);
  return std::wstring_view(text);
}

}  // namespace velto
