// The module `veltopy._core`: registers its classes in order and delegates every
// method to the classes themselves. The package `veltopy` re-exports them.
#include <arrow/compute/initialize.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>

#include "velto_api_py/identifier_info.h"
#include "velto_api_py/set_mappings.h"
#include "velto_api_py/velto_api.h"

namespace py = pybind11;

PYBIND11_MAKE_OPAQUE(std::vector<int>)
PYBIND11_MAKE_OPAQUE(std::unordered_map<std::wstring, mappings>)
PYBIND11_MAKE_OPAQUE(std::unordered_map<std::wstring, identifier_info>)

namespace {

void init_identifier_info(py::module_& m) {
    py::class_<identifier_info>(m, "identifier_info")
        .def_readonly("me_handle", &identifier_info::me_handle)
        .def_readonly("me_type", &identifier_info::me_type)
        .def_readonly("data_handle", &identifier_info::data_handle)
        .def_readonly("velto_type", &identifier_info::velto_type)
        .def_readonly("dimension", &identifier_info::dimension)
        .def_readonly("flags", &identifier_info::flags)
        .def_readonly("storage_type", &identifier_info::storage_type)
        .def_readonly("procedure_handle", &identifier_info::procedure_handle)
        .def_readonly("procedure_args_types", &identifier_info::procedure_args_types);
}

void init_mappings(py::module_& m) {
    py::class_<mappings>(m, "mappings")
        .def(py::init<>())
        .def("add", &mappings::add)
        .def("get_element", &mappings::get_element)
        .def("get_name", &mappings::get_name)
        .def("to_string", &mappings::to_string);
}

void init_velto_api(py::module_& m) {
    py::class_<VeltoAPI>(m, "VeltoAPI")
        .def(py::init<const std::string&, const std::wstring&, py::object, bool>())
        .def("add_attribute", &VeltoAPI::add_attribute)
        .def("get_attribute", &VeltoAPI::get_attribute)
        .def("create_procedure", &VeltoAPI::create_procedure_handle)
        .def("run_procedure", &VeltoAPI::run_procedure)
        .def("create_identifier", &VeltoAPI::create_identifier_handle)
        .def("data_version", &VeltoAPI::data_version)
        .def("get_value", &VeltoAPI::get_value)
        .def("add_value", &VeltoAPI::add_value)
        .def("get_set_values", &VeltoAPI::get_set_values)
        .def("add_set_values", &VeltoAPI::add_set_values)
        .def("get_values", &VeltoAPI::get_values)
        .def("get_values_dataframe_arrow", &VeltoAPI::get_values_dataframe_arrow)
        .def("add_values_dataframe_arrow", &VeltoAPI::add_values_dataframe_arrow)
        .def("multi_add_values_dataframe_arrow", &VeltoAPI::multi_add_values_dataframe_arrow)
        .def("add_values", &VeltoAPI::add_values)
        .def("identifier_empty", &VeltoAPI::identifier_empty)
        .def("get_identifier_cardinality", &VeltoAPI::get_identifier_cardinality)
        .def("get_exposed_identifiers", &VeltoAPI::get_exposed_identifiers)
        .def("walk_model", &VeltoAPI::walk_model)
        .def("get_identifier_info", &VeltoAPI::get_identifier_info, py::return_value_policy::copy)
        .def_static("get_current_velto_api", &VeltoAPI::get_current_velto_api);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    // Transfers wrap and unwrap pyarrow tables: the Arrow Python bridge is set up
    // once, here.
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    // Column conversions use Arrow's cast kernels.
    if (auto status = arrow::compute::Initialize(); !status.ok())
        throw std::runtime_error("cannot initialise Arrow's compute functions: " + status.ToString());

    py::bind_vector<std::vector<int>>(m, "int_vector");
    py::bind_map<std::unordered_map<std::wstring, mappings>>(m, "set_mappings");
    py::bind_map<std::unordered_map<std::wstring, identifier_info>>(m, "all_model_identifiers_map");
    init_identifier_info(m);
    init_mappings(m);
    init_velto_api(m);
}
