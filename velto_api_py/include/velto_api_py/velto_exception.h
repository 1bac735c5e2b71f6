// A failed runtime call: the runtime's error code and its message in UTF-8.
#pragma once

#include <exception>
#include <string>

class velto_exception : public std::exception {
public:
    // Converts the wide message to UTF-8, silently dropping code points that UTF-8
    // cannot carry (surrogates, values above U+10FFFF). Never throws.
    velto_exception(int error_code, const std::wstring& message);

    const char* what() const noexcept override { return m_error_message.c_str(); }
    int error_code() const { return m_error_code; }

private:
    int m_error_code;
    std::string m_error_message;
};
