#include "velto_api_py/velto_exception.h"

#include <boost/locale/encoding_utf.hpp>

velto_exception::velto_exception(int error_code, const std::wstring& message)
    : m_error_code(error_code),
      m_error_message(boost::locale::conv::utf_to_utf<char>(message, boost::locale::conv::skip)) {}
