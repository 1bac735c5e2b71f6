// VeltoAPI life cycle and error reporting.
#include "velto_api_py/velto_api.h"

#include <unistd.h>

#include <cmath>
#include <cwchar>
#include <iostream>

#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/call_locks.h"
#include "velto_api_py/velto_exception.h"
#include "veltoifc/iVeltoFactory.h"

namespace py = pybind11;

// Loads the runtime first, because opening a project needs it. With an empty bin path no project
// is opened and velto_in_the_lead is set, so close() and the destructor later leave the project
// and the runtime alone. m_process keeps the creating pid so later calls can tell they run in a
// forked child. The Python project object becomes the current one only after everything else has
// succeeded.
VeltoAPI::VeltoAPI(const std::string& velto_bin_path, const std::wstring& project_command,
                   py::object velto_project_self, bool with_idex_restriction)
    : m_with_index_restriction(with_idex_restriction), m_process(static_cast<long>(getpid())) {
    init_velto(velto_bin_path);
    if (!velto_bin_path.empty())
        open_project(project_command);
    else
        velto_in_the_lead = true;
    set_current_project(velto_project_self);
}

VeltoAPI::~VeltoAPI() {
    // In a forked child, let_go sets m_closed without any runtime call, so the cleanup block below
    // is skipped there.
    if (!m_closed && m_process != static_cast<long>(getpid())) let_go();
    if (!m_closed) {
        try {
            release_handles();
            // Only a project this object opened itself is closed, and only then is the runtime
            // pointer dropped.
            if (!velto_in_the_lead) {
                close_project();
                velto.reset();
            }
        } catch (...) {
            // A destructor must not throw, so any failure while deleting handles or closing
            // becomes a ResourceWarning.
            warn(PyExc_ResourceWarning, "Error deleting handles");
        }
        // Each create increments these counters and each successful delete decrements them, so a
        // nonzero count here means handles outlived release_handles.
        if (data_handles_count != 0)
            warn(PyExc_ResourceWarning, std::to_string(data_handles_count) + " data handles were not deleted");
        if (procedure_handles_count != 0)
            warn(PyExc_ResourceWarning,
                 std::to_string(procedure_handles_count) + " procedure handles were not deleted");
    }
    // Runs on every path, also after close() or let_go, so the stored reference to the project
    // object is always dropped.
    set_current_project(py::none());
}

// Deletes handles in a fixed order: domain set handles first, then the single-value targets
// (cleared, not deleted here), then each catalogue entry's data and procedure handles. A failed
// delete only warns, so one bad handle does not keep the others alive.
void VeltoAPI::release_handles() {
    for (auto& [name, domain] : m_domains) {
        for (int handle : domain.sets) {
            try {
                delete_handle(handle);
            } catch (const velto_exception& e) {
                warn(PyExc_ResourceWarning, std::string("Error deleting handle: ") + e.what());
            }
        }
    }
    m_domains.clear();
    m_items.clear();  // their handlers delete their handles
    for (auto& [name, info] : all_model_identifiers_map) {
        if (info.data_handle != -1) {
            try {
                handle_error(velto->IdentifierHandleDelete(info.data_handle));
                --data_handles_count;
            } catch (const velto_exception& e) {
                warn(PyExc_ResourceWarning, std::string("Error deleting handle: ") + e.what());
            }
            // Reset to -1 even when the delete failed, so no later call deletes the same handle
            // twice; the counter keeps the failure and the destructor reports it.
            info.data_handle = -1;
        }
        if (info.procedure_handle != -1) {
            try {
                handle_error(velto->ProcedureHandleDelete(info.procedure_handle));
                --procedure_handles_count;
            } catch (const velto_exception& e) {
                warn(PyExc_ResourceWarning, std::string("Error deleting procedure handle: ") + e.what());
            }
            info.procedure_handle = -1;
        }
    }
}

// Safe to call more than once. In a forked child it only lets go of the parent's handles and makes
// no runtime call.
void VeltoAPI::close() {
    if (m_closed) return;
    if (m_process != static_cast<long>(getpid())) return let_go();
    // A stream being written gives up the runtime between two batches: closing
    // then would leave it half done. Close waits for it (the busy timeout).
    RuntimeLock::instance().check_close();
    // check_close can wait for a stream, so another thread may have finished closing meanwhile.
    if (m_closed) return;  // closed by another thread meanwhile
    // Set before the handles are released, so a concurrent or repeated close returns at the checks
    // above.
    m_closed = true;
    release_handles();
    set_current_project(py::none());
    if (velto_in_the_lead) return;
    // The handle is cleared before ProjectClose, so a failed close never leaves this object
    // holding a handle it would try again.
    const int handle = velto_project_handle;
    velto_project_handle = 0;
    if (handle == 0) return;
    // A status of 1 means success here, as in handle_error.
    if (velto->ProjectClose(handle, 0) == 1) return;
    unclosed_project = handle;  // closed by the next object before it opens its own
    // handle_error(0) always throws, carrying the runtime's last recorded error for the failed
    // close.
    handle_error(0);
}

// Returns one entry per name, in the same order. A name that a stream is currently replacing gives
// an empty optional instead of a count; an unknown name raises from get_identifier_info.
std::vector<std::optional<int>> VeltoAPI::value_counts(const std::vector<std::wstring>& names) {
    std::vector<std::optional<int>> counts;
    counts.reserve(names.size());
    for (const std::wstring& name : names) {
        if (RuntimeLock::instance().replacing(name)) {
            counts.emplace_back();
            continue;
        }
        identifier_info& info = get_identifier_info(name);
        int count = 0;
        handle_error(velto->ValueCard(info.data_handle, &count));
        counts.emplace_back(count);
    }
    return counts;
}

void VeltoAPI::set_busy_timeout(double seconds) {
    // The negated comparison also rejects NaN, and isfinite rejects infinity: -1 and inf raise,
    // while 0 and 2.5 are kept.
    if (!(seconds >= 0.0) || !std::isfinite(seconds))
        throw py::value_error("busy_timeout is a number of seconds, 0 or more; got " + std::to_string(seconds));
    m_busy_timeout = seconds;
}

// Called before work on the project; it tells apart a closed object from one inherited through
// fork().
void VeltoAPI::check_open() const {
    if (m_closed) throw std::runtime_error("the project is closed: this VeltoAPI was closed with close()");
    if (m_process != static_cast<long>(getpid()))
        throw std::runtime_error("this model was opened in process " + std::to_string(m_process) +
                                 "; after fork() open it again in this process (close this one first)");
}

// Used in a forked child: it marks every handle as gone and clears the domains and targets without
// asking the runtime to delete anything. The counters are zeroed so no "not deleted" warnings
// follow.
void VeltoAPI::let_go() {
    m_closed = true;
    for (auto& [name, info] : all_model_identifiers_map) info.data_handle = info.procedure_handle = -1;
    m_domains.clear();
    // The single-value calls' handlers would delete the parent's handles as
    // they go: the child leaves them (and their memory) as they are.
    for (auto& [name, target] : m_items) static_cast<void>(target.release());
    m_items.clear();
    data_handles_count = procedure_handles_count = 0;
    set_current_project(py::none());
    // The parent's project handle is kept in unclosed_project, so open_project tries to close it
    // before this process opens its own project.
    if (!velto_in_the_lead && velto_project_handle != 0) unclosed_project = velto_project_handle;
    velto_project_handle = 0;
}

void VeltoAPI::init_velto(const std::string& velto_bin_path) {
    // The factory receives the same pointer even when it is null, before the check below.
    velto = veltoifc_2_21::createUnicodeInterface(true, velto_bin_path.c_str());
    VeltoFactory::setVelto(velto);
    if (!velto) {
        // A library that exists but does not load says why (the loader's reason).
        const std::string why = veltoifc_2_21::lastLoadError();
        if (!why.empty()) throw std::runtime_error(why);
        throw std::runtime_error("No \"libvelto3.so\" runtime was found in the directory '" + velto_bin_path +
                                 "', nor already loaded in the process or on the loader's search path");
    }
}

// Tries to close a project that an earlier object could not close, then opens the new one and
// writes its handle into velto_project_handle.
void VeltoAPI::open_project(const std::wstring& command) {
    // A project an earlier object could not close may still hold the runtime: it
    // is closed first. Only when this project then cannot open is that the error.
    int close_code = 0;
    std::wstring close_failure;
    // The close error is read at once, because the ProjectOpen call below would replace the
    // runtime's last error.
    if (unclosed_project != 0 && velto->ProjectClose(unclosed_project, 0) != 1) {
        close_failure.assign(veltoifc_2_21::ErrorBufSize, L'\0');
        velto->APILastError(&close_code, close_failure.data(), veltoifc_2_21::ErrorBufSize);
        // Trims the buffer at its first NUL, so only the message text remains.
        close_failure.resize(std::wcslen(close_failure.c_str()));
    }
    // Success also forgets the earlier project, whatever became of it.
    if (velto->ProjectOpen(command.c_str(), &velto_project_handle) == 1) {
        unclosed_project = 0;
        return;
    }
    if (close_code != 0)
        throw velto_exception(close_code,
                              L"an earlier project could not be closed, and still cannot: Error code: " +
                                  std::to_wstring(close_code) + L", message: " + close_failure,
                              close_failure);
    // Reached when no earlier close failed: the error raised is ProjectOpen's own.
    handle_error(0);
}

// Used by the destructor: a failed close becomes a warning instead of an exception.
void VeltoAPI::close_project() {
    const int handle = velto_project_handle;
    velto_project_handle = 0;
    if (handle == 0) return;
    try {
        handle_error(velto->ProjectClose(handle, 0));
    } catch (const velto_exception& e) {
        // Remembered: the next object closes it before opening its own.
        unclosed_project = handle;
        warn(PyExc_ResourceWarning, std::string("Could not close the project properly: ") + e.what());
    }
}

// Turns a runtime status into an exception: 1 returns; any other value raises velto_exception with
// the runtime's last code and message. If even that error cannot be read, a runtime_error is
// raised instead.
void VeltoAPI::handle_error(int ret) {
    if (ret == 1) return;
    // Room for the runtime's longest message: the reason is never cut.
    std::wstring buffer(veltoifc_2_21::ErrorBufSize, L'\0');
    int code = 0;
    if (velto->APILastError(&code, buffer.data(), veltoifc_2_21::ErrorBufSize) != 1)
        throw std::runtime_error("Could not get error message");
    buffer.resize(std::wcslen(buffer.c_str()));
    throw velto_exception(code, L"Error code: " + std::to_wstring(code) + L", message: " + buffer, buffer);
}

// A weak reference keeps this object from holding the project object alive. Py_XSETREF stores the
// new reference and only then drops the old one.
void VeltoAPI::set_current_project(py::handle project) {
    PyObject* ref = nullptr;
    if (!project.is_none()) ref = PyWeakref_NewRef(project.ptr(), nullptr);
    if (ref == nullptr) {
        PyErr_Clear();  // None, or an object without weak references: refer to it plainly
        ref = Py_NewRef(project.ptr());
    }
    Py_XSETREF(current_project, ref);
}

// Returns the stored object itself when it is a plain reference, or calls the weak reference to
// get its target.
py::object VeltoAPI::get_current_velto_api() {
    if (current_project == nullptr) return {};  // empty: pybind11 reports a TypeError
    if (!PyWeakref_CheckRef(current_project)) return py::reinterpret_borrow<py::object>(current_project);
    return py::reinterpret_borrow<py::weakref>(current_project)();  // None once dead
}
