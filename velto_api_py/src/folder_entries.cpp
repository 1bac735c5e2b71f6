/*
 * Swaps two entries of one open folder in a single renameat2 exchange, run with the interpreter
 * released, answering false where the exchange is unsupported.
 */
#include "velto_api_py/folder_entries.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstdio>  // renameat2 (glibc 2.28 and newer)
#include <fcntl.h>

#include "velto_api_py/call_locks.h"

bool exchange_entries(int folder, const std::string& first, const std::string& second) {
    const int code = interpreter::without(
        [&] { return ::renameat2(folder, first.c_str(), folder, second.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno; });
    if (code == 0) return true;
    if (code == ENOSYS || code == EINVAL || code == ENOTSUP) return false;
    errno = code;
    const pybind11::bytes name(second);
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
    throw pybind11::error_already_set();
}
