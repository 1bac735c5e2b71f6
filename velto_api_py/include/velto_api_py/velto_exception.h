// A failed runtime call: the runtime's error code and its message in UTF-8.
#pragma once

#include <Python.h>

#include <exception>
#include <string>

class velto_exception : public std::exception {
public:
    // Converts the wide texts to UTF-8, silently dropping code points that UTF-8
    // cannot carry (surrogates, values above U+10FFFF). Never throws.
    // `message` is the whole text (what()); `runtime_message` the runtime's own
    // words, which Python sees as VeltoError.message.
    velto_exception(int error_code, const std::wstring& message, const std::wstring& runtime_message = {});

    const char* what() const noexcept override { return m_error_message.c_str(); }
    int error_code() const { return m_error_code; }
    const std::string& runtime_message() const { return m_runtime_message; }

private:
    int m_error_code;
    std::string m_error_message;
    std::string m_runtime_message;
};

// Raises a velto_exception (and the wrapper's VeltoFailure) in Python as the
// package's VeltoError (or the subclass for its code), with .code and .message;
// and makes the wrapper's diagnostics (VeltoFactory::report) ResourceWarnings.
void register_velto_errors();

// The core never writes to standard error: what it cannot raise (a failure met
// in a destructor or while releasing handles) becomes a Python warning of
// `category` (ResourceWarning for what could not be released), issued when the
// calling thread holds the interpreter lock and the interpreter is not shutting
// down, and dropped otherwise. An exception being raised meanwhile is kept; a
// warning that the filters turn into an error goes to sys.unraisablehook.
void warn(PyObject* category, const std::string& text);
