// arrow4cxx::Exception: each message form is derived from the other with the
// binding's UTF conversion (veltoifc/Utf.h, header only), as the bridge's
// exceptions are.
#include "arrow4cxx/Exception.h"

#include "veltoifc/Utf.h"

namespace arrow4cxx {

namespace {

// Characters that cannot be converted are left out.
std::string convert(const std::wstring& text) {
  return veltoifc_2_21::utf::to_utf8(text, veltoifc_2_21::utf::Policy::Lenient);
}
std::wstring convert(const std::string& text) {
  return veltoifc_2_21::utf::to_wide(text, veltoifc_2_21::utf::Policy::Lenient);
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
    if (m_impl->m_MessageA.empty()) m_impl->m_MessageA = convert(m_impl->m_MessageW);
  } catch (...) {  // out of memory: an empty text beats terminating
  }
  return m_impl->m_MessageA.c_str();
}

const wchar_t* Exception::whatW() const noexcept {
  try {
    if (m_impl->m_MessageW.empty()) m_impl->m_MessageW = convert(m_impl->m_MessageA);
  } catch (...) {
  }
  return m_impl->m_MessageW.c_str();
}

}  // namespace arrow4cxx
