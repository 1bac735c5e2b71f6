/*
 * Turns runtime failures into Python exceptions and runtime diagnostics into Python warnings.
 * register_velto_errors installs both: the factory's diagnostics hook goes through warn as a
 * ResourceWarning, and a pybind11 translator raises whatever veltopy.errors.error_for returns for
 * the failure's code. All text passes through the lenient UTF conversion, so invalid characters
 * are dropped rather than failing.
 */
#include "velto_api_py/velto_exception.h"

#include <pybind11/pybind11.h>

#include "velto-api-wrapper/VeltoFactory.h"
#include "velto-api-wrapper/VeltoVariant.h"

namespace py = pybind11;

namespace {
// Messages are shown whatever they hold: invalid characters are left out.
std::string utf8(const std::wstring& text) {
    return veltoifc_2_21::utf::to_utf8(text, veltoifc_2_21::utf::Policy::Lenient);
}

// Sets the package's error for `code` as the Python error being raised.
void set_error(int code, const char* text, const std::string& message) {
    py::object type = py::module_::import("veltopy.errors").attr("error_for")(code);
    py::object error = type(py::str(text), code, py::str(message));
    PyErr_SetObject(type.ptr(), error.ptr());
}
}  // namespace

velto_exception::velto_exception(int error_code, const std::wstring& message, const std::wstring& runtime_message)
    : m_error_code(error_code), m_error_message(utf8(message)), m_runtime_message(utf8(runtime_message)) {}

void warn(PyObject* category, const std::string& text) {
    // The C API needs a running interpreter and the GIL on this thread, so without them the
    // diagnostic is dropped.
    if (!Py_IsInitialized() || PyGILState_Check() == 0) return;
#if PY_VERSION_HEX >= 0x030D0000
    if (Py_IsFinalizing()) return;
#else
    if (_Py_IsFinalizing()) return;
#endif
    // Shown whatever it holds: invalid UTF-8 is left out.
    const std::string shown = utf8(veltoifc_2_21::utf::to_wide(text, veltoifc_2_21::utf::Policy::Lenient));
    // The pending exception is set aside for the warning and restored afterwards. A warning that
    // was turned into an error is reported as unraisable instead of replacing it.
    PyObject* raised = PyErr_GetRaisedException();
    if (PyErr_WarnEx(category, shown.c_str(), 1) != 0) PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(raised);
}

void register_velto_errors() {
    VeltoFactory::diagnostics = [](const std::string& text) { warn(PyExc_ResourceWarning, text); };
    py::register_exception_translator([](std::exception_ptr failure) {
        if (!failure) return;
        try {
            // Exceptions of any other type escape this try and go on to pybind11's next
            // translator.
            std::rethrow_exception(failure);
        } catch (const velto_exception& e) {
            set_error(e.error_code(), e.what(), e.runtime_message());
        } catch (const VeltoFailure& e) {
            set_error(e.code(), e.what(), e.message());
        }
    });
}
