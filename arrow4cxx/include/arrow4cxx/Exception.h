// arrow4cxx::Exception: the one exception type of the Arrow table layer.
//
// Only ArrowTable::FinishTable throws it; column reads and appends report
// failure by return value instead. A message may be given in UTF-8 or as a wide
// (UTF-32) text; each form is derived from the other on first request and kept.
#pragma once

#include <exception>
#include <memory>
#include <string>

namespace arrow4cxx {

class Exception : public std::exception {
 public:
  // A null message gives an empty text. `logMessage` is accepted for callers
  // that pass it and has no effect: this layer writes no diagnostics.
  explicit Exception(const char* errMessage, bool logMessage = false);
  explicit Exception(const wchar_t* errMessage, bool logMessage = false);
  explicit Exception(const std::string& errMessage, bool logMessage = false);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  ~Exception() override;

  // The UTF-8 message. Wide characters that are no Unicode scalar value
  // (surrogates, values above U+10FFFF) are left out.
  const char* what() const noexcept override;
  // The wide message. Bytes that are not valid UTF-8 are left out.
  virtual const wchar_t* whatW() const noexcept;

 private:
  struct Impl;                   // m_MessageA and m_MessageW
  std::unique_ptr<Impl> m_impl;  // const members fill the missing form lazily
};

}  // namespace arrow4cxx
