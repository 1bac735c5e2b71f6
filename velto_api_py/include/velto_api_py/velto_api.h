// VeltoAPI: the one object through which Python reaches the runtime. It loads the
// runtime, opens the project (unless the runtime already leads the process), keeps
// the identifier catalogue, and turns every runtime status into an exception in
// handle_error.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "velto_api_py/identifier_info.h"
#include "velto_api_py/set_mappings.h"
#include "veltoifc/iVelto.h"

class VeltoAPI {
public:
    // velto_bin_path: the runtime directory; empty when the runtime already runs
    // this process (it then leads: no project is opened or closed here).
    // project_command: passed to the runtime's ProjectOpen unchanged.
    // velto_project_self: the Python object standing for the project, handed back
    // by get_current_velto_api().
    VeltoAPI(const std::string& velto_bin_path, const std::wstring& project_command,
             pybind11::object velto_project_self, bool with_idex_restriction);
    ~VeltoAPI();
    VeltoAPI(const VeltoAPI&) = delete;
    VeltoAPI& operator=(const VeltoAPI&) = delete;
    VeltoAPI(VeltoAPI&&) = delete;
    VeltoAPI& operator=(VeltoAPI&&) = delete;

    // Loads the runtime and publishes its interface in VeltoFactory::instance.
    void init_velto(const std::string& velto_bin_path);
    void open_project(const std::wstring& command);
    // Never raises for a failed close; the handle becomes 0 in every case.
    void close_project();

    // The project object of the latest construction; None once any VeltoAPI was
    // destroyed or once that object is gone. TypeError before any construction.
    static pybind11::object get_current_velto_api();

    // Raises velto_exception with the runtime's code and message unless ret is 1.
    void handle_error(int ret);

    std::shared_ptr<veltoifc_2_21::iVeltoT<wchar_t>> velto;
    int velto_project_handle = 0;
    std::unordered_map<std::wstring, mappings, wstring_hash, std::equal_to<>> set_mappings;
    std::unordered_map<std::wstring, identifier_info> all_model_identifiers_map;
    int data_handles_count = 0;
    int procedure_handles_count = 0;
    bool m_with_index_restriction = false;
    bool velto_in_the_lead = false;

private:
    // The project object is referred to without keeping it alive, so that it and
    // its VeltoAPI never keep each other alive: through a weak reference where the
    // object supports one (a dead one reads as None), otherwise by a plain reference
    // (such objects cannot refer back to the VeltoAPI). A raw owned pointer that is
    // never released at process exit, when the interpreter may already be gone.
    static void set_current_project(pybind11::handle project);
    static inline PyObject* current_project = nullptr;
};
