// UTF-8 <-> UTF-32 conversion for arrow4cxx::Exception. The layer has no other
// use for wide text, so the two small converters live here rather than in a
// shared library.
#include "arrow4cxx/Exception.h"

#include <cstdint>

namespace arrow4cxx {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isScalarValue(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::string toUtf8(const std::wstring& in) {
  std::string out;
  out.reserve(in.size());
  for (wchar_t wc : in) {
    char32_t c = static_cast<char32_t>(wc);
    if (!isScalarValue(c)) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes UTF-8; a malformed, overlong or truncated sequence yields one U+FFFD
// for its lead byte and decoding resumes at the next byte.
std::wstring fromUtf8(const std::string& in) {
  std::wstring out;
  out.reserve(in.size());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  while (p < end) {
    const unsigned char lead = *p;
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, min = 0x10000;
    } else {
      extra = -1;
    }
    bool ok = extra >= 0 && end - p > extra;
    for (int k = 1; ok && k <= extra; ++k) {
      ok = (p[k] & 0xC0) == 0x80;
      c = (c << 6) | (p[k] & 0x3F);
    }
    ok = ok && c >= min && isScalarValue(c);
    out += static_cast<wchar_t>(ok ? c : kReplacement);
    p += ok ? extra + 1 : 1;
  }
  return out;
}

}  // namespace

struct Exception::Impl {
  std::string m_MessageA;
  std::wstring m_MessageW;
};

Exception::Exception(const char* errMessage, bool /*logMessage*/)
    : m_impl(std::make_unique<Impl>(Impl{errMessage ? errMessage : "", {}})) {}

Exception::Exception(const wchar_t* errMessage, bool /*logMessage*/)
    : m_impl(std::make_unique<Impl>(Impl{{}, errMessage ? errMessage : L""})) {}

Exception::Exception(const std::string& errMessage, bool logMessage)
    : Exception(errMessage.c_str(), logMessage) {}

Exception::Exception(const Exception& other)
    : std::exception(other), m_impl(std::make_unique<Impl>(*other.m_impl)) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) *m_impl = *other.m_impl;
  return *this;
}

Exception::~Exception() = default;

const char* Exception::what() const noexcept {
  try {
    if (m_impl->m_MessageA.empty()) m_impl->m_MessageA = toUtf8(m_impl->m_MessageW);
  } catch (...) {  // out of memory: an empty text beats terminating
  }
  return m_impl->m_MessageA.c_str();
}

const wchar_t* Exception::whatW() const noexcept {
  try {
    if (m_impl->m_MessageW.empty()) m_impl->m_MessageW = fromUtf8(m_impl->m_MessageA);
  } catch (...) {
  }
  return m_impl->m_MessageW.c_str();
}

}  // namespace arrow4cxx
