// The module `veltopy._core`: registers its classes in order and delegates every
// method to the classes themselves. The package `veltopy` re-exports them.
#include <arrow/compute/initialize.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl_bind.h>
#include <pthread.h>

#include <tuple>
#include <type_traits>

#include "velto_api_py/folder_entries.h"
#include "velto_api_py/call_locks.h"
#include "velto_api_py/identifier_info.h"
#include "velto_api_py/python_cells.h"
#include "velto_api_py/set_mappings.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"
#include "velto-api-wrapper/VeltoFactory.h"

namespace py = pybind11;

// These containers cross to Python as the bound types registered below, by reference, instead of
// being converted into new lists and dicts. The macros must come before any use of these types in
// this file.
PYBIND11_MAKE_OPAQUE(std::vector<int>)
PYBIND11_MAKE_OPAQUE(std::unordered_map<std::wstring, mappings>)
PYBIND11_MAKE_OPAQUE(std::unordered_map<std::wstring, identifier_info>)

namespace {

// A path argument: str, bytes or any os.PathLike, as os.fspath gives it.
std::string fspath(const py::object& path) {
    // os.fspath yields str or bytes, and pybind11 casts either to std::string.
    return py::module_::import("os").attr("fspath")(path).cast<std::string>();
}

void init_identifier_info(py::module_& m) {
    // Every field is read-only from Python.
    py::class_<identifier_info>(m, "identifier_info",
                                "A catalogue entry: the model node of an identifier or procedure and the runtime "
                                "handles and attributes learnt when it is first used (read-only).")
        .def_readonly("me_handle", &identifier_info::me_handle, "Model node handle.")
        .def_readonly("me_type", &identifier_info::me_type,
                      "Node type (MeType): 1 set, 4 index, 10-12 parameters, 20 variable, 100 procedure.")
        .def_readonly("data_handle", &identifier_info::data_handle, "Identifier handle for values; -1 until resolved.")
        .def_readonly("velto_type", &identifier_info::velto_type, "Identifier type code (AttributeType).")
        .def_readonly("dimension", &identifier_info::dimension, "As read when the entry was resolved.")
        .def_readonly("flags", &identifier_info::flags, "Handle flags.")
        .def_readonly("storage_type", &identifier_info::storage_type, "Storage: 1 double, 2 integer, 3 binary, 4 text.")
        .def_readonly("procedure_handle", &identifier_info::procedure_handle, "Procedure handle; -1 if none.")
        .def_readonly("procedure_args_types", &identifier_info::procedure_args_types,
                      "Argument-type codes of a procedure, one per declared argument.");
}

void init_mappings(py::module_& m) {
    py::class_<mappings>(m, "mappings", "A two-way table between the element names of one set and their numbers.")
        .def(py::init<>())
        .def("add", &mappings::add, py::arg("number"), py::arg("name"), "Records the pair in both directions.")
        .def("get_element", &mappings::get_element, py::arg("name"),
             "The number of `name`; IndexError for a name never added.")
        .def("get_name", &mappings::get_name, py::arg("number"),
             "The name of `number`; IndexError for a number never added.")
        .def("to_string", &mappings::to_string, "One line 'name : number' per name.");
}

// A bound member: it runs under the runtime lock, on an object that is not
// closed (RuntimeError otherwise).
// A write's options as the core reads them (plain True and False under their
// names), converted before the runtime lock is taken: a value's __bool__ may run
// the caller's code, and a refused option's text its __repr__.
py::dict plain_options(const py::dict& options) {
    // Options are parsed and refused here, outside the lock. Only the three keys the core reads
    // are kept in the returned dict.
    const TransferOptions parsed = TransferOptions::from(options);
    py::dict plain;
    plain["update"] = parsed.update;
    plain["checking"] = parsed.checking;
    plain["unique"] = parsed.unique;
    return plain;
}

// Whether the last of the arguments is a write's options (the methods taking
// options take them last, as a dict).
template <class... Args>
constexpr bool takes_options() {
    // The if constexpr keeps tuple_element from being instantiated for an empty pack. Only a last
    // parameter of exactly py::dict& matches, so a const py::dict& would not count as options.
    if constexpr (sizeof...(Args) == 0)
        return false;
    else
        return std::is_same_v<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>, py::dict&>;
}

// Args are deduced from the member pointer, so the lambda has the method's own parameter list and
// pybind11 converts the arguments to those types. Steps run in this order: options made plain, the
// wait for other transfers, the lock, the open check, and the call.
template <auto Method, class R, class... Args>
auto open_call_of(R (VeltoAPI::*)(Args...)) {
    return [](VeltoAPI& self, Args... args) -> R {
        if constexpr (takes_options<Args...>()) {
            // forward_as_tuple yields a reference to the lambda's own parameter, so assigning to
            // it replaces the dict the method receives.
            py::dict& options = std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
            options = plain_options(options);
        }
        CallWaitScope wait(self.busy_timeout(), self.closed_flag());
        VeltoAPI::CallLock lock;
        // Checked under the lock; close also runs under the same lock, so the object's state
        // cannot change between this check and the call.
        self.check_open();
        return (self.*Method)(std::forward<Args>(args)...);
    };
}
template <auto Method>
auto open_call() {
    return open_call_of<Method>(Method);
}

// A single value's key as the item calls take it: a tuple of plain cells (one
// element for a key that is no tuple), made before the runtime lock is taken,
// since converting may run the caller's code.
py::tuple plain_key(py::handle key) {
    // A key that is no tuple becomes a tuple of one cell. For example, "a" becomes ("a",), while
    // () stays empty, the key of a scalar.
    if (!PyTuple_Check(key.ptr())) return py::make_tuple(plain_cell(key));
    py::tuple cells(PyTuple_GET_SIZE(key.ptr()));
    for (size_t k = 0; k < cells.size(); ++k) cells[k] = plain_cell(py::reinterpret_borrow<py::tuple>(key)[k]);
    return cells;
}

// A bound item call: the key (and value) made plain, then the call under the
// runtime lock on an open object.
template <auto Method, class... Extra>
auto item_call() {
    // With no Extra the call takes only the name and key (get, has, pop). With one py::handle the
    // value is made plain as well, before the lock, and passed third.
    return [](VeltoAPI& self, const std::wstring& name, py::handle key, Extra... extra) {
        py::tuple cells = plain_key(key);
        CallWaitScope wait(self.busy_timeout(), self.closed_flag());
        if constexpr (sizeof...(Extra) == 0) {
            VeltoAPI::CallLock lock;
            self.check_open();
            return (self.*Method)(name, cells);
        } else {
            py::object value = plain_cell(extra...);
            VeltoAPI::CallLock lock;
            self.check_open();
            return (self.*Method)(name, cells, value);
        }
    };
}

void init_velto_api(py::module_& m) {
    py::class_<VeltoAPI>(m, "VeltoAPI",
                         "The bridge to one runtime and its open project: the model catalogue, single values, "
                         "procedures and whole identifiers to and from dictionaries and Arrow tables.")
        .def(py::init([](const py::object& velto_bin_path, const py::object& project_command,
                         py::object velto_project_self, bool with_idex_restriction) {
                 // Both paths go through fspath; the project command is then converted to a wide
                 // string.
                 return std::make_unique<VeltoAPI>(fspath(velto_bin_path),
                                                   VeltoFactory::___convert(fspath(project_command)),
                                                   std::move(velto_project_self), with_idex_restriction);
             }),
             py::arg("velto_bin_path"), py::arg("project_command"), py::arg("velto_project_self"),
             py::arg("with_idex_restriction"), py::call_guard<VeltoAPI::CallLock>(),
             "Loads the runtime from the folder `velto_bin_path` (empty: the runtime that already leads the "
             "process) and opens the project `project_command` (a model path). Paths may be str or os.PathLike. "
             "`velto_project_self` is the object get_current_velto_api() hands back.")
        .def("add_attribute", open_call<&VeltoAPI::add_attribute>(), py::arg("meh"), py::arg("name"), py::arg("idtype"),
             "Sets attribute `idtype` of model node `meh` to the text `name`.")
        .def("get_attribute", open_call<&VeltoAPI::get_attribute>(), py::arg("meh"), py::arg("attr_id"),
             "The text of attribute `attr_id` of model node `meh`, whole.")
        .def("create_procedure", open_call<&VeltoAPI::create_procedure_handle>(), py::arg("name"),
             "Opens a procedure: (handle, argument-type codes).")
        .def(
            "run_procedure",
            [](VeltoAPI& self, const std::wstring& name, py::kwargs& args) {
                py::kwargs exact;  // made before the runtime lock: no code of the caller's runs under it
                // Keys as well as values pass through exact_cell.
                for (auto [key, value] : args) exact[exact_cell(key)] = exact_cell(value);
                CallWaitScope wait(self.busy_timeout(), self.closed_flag());
                VeltoAPI::CallLock lock;
                self.check_open();
                return self.run_procedure(name, exact);
            },
            py::arg("name"),
            "Runs procedure `name` with the keyword arguments given, in the order given; the procedure's result.")
        .def(
            "run_procedure_arguments",
            [](VeltoAPI& self, const std::wstring& name, const py::list& values) {
                py::list exact;
                // One converted value per entry, in the caller's order.
                for (py::handle value : values) exact.append(exact_cell(value));
                CallWaitScope wait(self.busy_timeout(), self.closed_flag());
                VeltoAPI::CallLock lock;
                self.check_open();
                return self.run_procedure_arguments(name, exact);
            },
            py::arg("name"), py::arg("values"),
            "Runs procedure `name` with one value per declared argument in declared order (None leaves an "
            "optional argument out and stands for an output argument); (result, values the output and inout "
            "arguments received, None for the others).")
        .def("create_identifier", open_call<&VeltoAPI::create_identifier_handle>(), py::arg("name"),
             "Opens a new identifier handle on `name`.")
        .def("data_version", open_call<&VeltoAPI::data_version>(), py::arg("current_identifier_name"),
             "The identifier's data version: it grows with every change of its values.")
        .def("get_value", open_call<&VeltoAPI::get_value>(), py::arg("current_identifier_name"), py::arg("tuple"),
             "The value at `tuple` (an int_vector of element numbers, empty for a scalar); the default when none "
             "is stored.")
        .def("add_value", open_call<&VeltoAPI::add_value>(), py::arg("current_identifier_name"), py::arg("tuple"),
             py::arg("value"), py::arg("options"),
             "Writes one value at `tuple`. Without options['update'] the identifier then holds only this value "
             "(atomically); with it the value is merged in.")
        .def("get_item", item_call<&VeltoAPI::get_item>(), py::arg("name"), py::arg("key"),
             "The value of identifier `name` at `key`: element names (a tuple of them for several indices, one "
             "for one index, () for a scalar; datetimes or slot names for calendar indices). float, int (integer "
             "and binary storage), str, or an element parameter's element (its name; its start over a calendar; "
             "'' for none); the default where nothing is stored. UnknownElementError for an element not in its "
             "set; KeyError for a key of the wrong length.")
        .def("has_item", item_call<&VeltoAPI::has_item>(), py::arg("name"), py::arg("key"),
             "Whether identifier `name` stores a value at `key` (False also for elements the sets lack).")
        .def("set_item", item_call<&VeltoAPI::set_item, py::handle>(), py::arg("name"), py::arg("key"),
             py::arg("value"),
             "Merges `value` in at `key`: checked first, then names the index sets (and an element parameter's "
             "range) lack are added, then it is stored. The default removes the stored value.")
        .def("pop_item", item_call<&VeltoAPI::pop_item>(), py::arg("name"), py::arg("key"),
             "Removes the value stored at `key` and returns it; KeyError when none is stored.")
        .def("value_count", open_call<&VeltoAPI::value_count>(), py::arg("name"),
             "The number of values identifier `name` stores (the elements of a set).")
        .def("value_counts", open_call<&VeltoAPI::value_counts>(), py::arg("names"),
             "The number of values of each identifier named (the elements of a set), read at once and never "
             "waiting for a transfer of another thread: None for one whose values a replace in progress is "
             "rewriting.")
        .def("get_set_values", open_call<&VeltoAPI::get_set_values>(), py::arg("current_identifier_name"),
             "The names of a set's elements, in order.")
        .def("add_set_values", open_call<&VeltoAPI::add_set_values>(), py::arg("current_identifier_name"),
             py::arg("data"), py::kw_only(), py::arg("update") = false,
             "Makes the set hold exactly the elements named in `data` (values over elements that stay are kept); "
             "with update=True adds them to the elements it holds. Their numbers.")
        .def("remove_set_values", open_call<&VeltoAPI::remove_set_values>(), py::arg("current_identifier_name"),
             py::arg("data"),
             "Removes the elements named in `data` from the set (with every value stored at them); names it "
             "does not hold are passed over.")
        .def("calendar_slot", open_call<&VeltoAPI::calendar_slot>(), py::arg("set_name"), py::arg("moment"),
             "The start of the time slot of calendar `set_name` that holds `moment` (a datetime or date); None "
             "when no slot does.")
        .def("get_values", open_call<&VeltoAPI::get_values>(), py::arg("current_identifier_name"),
             "Every value of an identifier as a dict keyed by element names (tuples of names for several "
             "indices, () for a scalar; calendar elements as datetimes).")
        .def("get_values_dataframe_arrow", open_call<&VeltoAPI::get_values_dataframe_arrow>(),
             py::arg("current_identifier_name"), py::arg("column_mapping"), py::kw_only(),
             py::arg("categorical") = false,
             "Every value of an identifier as a pyarrow.Table: one column per domain index, then the values. "
             "`column_mapping` is not used. With categorical=True the index columns are dictionary-encoded "
             "(the element names met, in the order met, as the dictionary).")
        .def(
            "get_values_dataframe_arrow_multi",
            [](VeltoAPI& api, const std::vector<std::wstring>& identifiers, bool categorical) {
                // The names were already converted to std::wstring by pybind11 before this body
                // runs, so nothing is left to convert before the lock.
                CallWaitScope wait(api.busy_timeout(), api.closed_flag());
                VeltoAPI::CallLock lock;
                api.check_open();
                return api.read_arrow(identifiers, categorical);
            },
            py::arg("identifiers"), py::kw_only(), py::arg("categorical") = false,
            "Several identifiers over one domain as one pyarrow.Table: the index columns, then one column per "
            "identifier; a row for every tuple where any of them has a value, in the runtime's tuple order, with "
            "nulls where one has none.")
        .def("add_values_dataframe_arrow", open_call<&VeltoAPI::add_values_dataframe_arrow>(),
             py::arg("current_identifier_name"), py::arg("data"), py::arg("options"),
             "Writes every identifier column of `data`: a pyarrow.Table or any object exporting the Arrow stream "
             "interface, read whole and checked before anything changes; a pyarrow.RecordBatchReader is written "
             "batch by batch. A table of one column naming a set writes the set's elements. Options: 'update' (merge "
             "instead of replace), 'checking' (refuse unknown elements), 'unique' (refuse two rows for one tuple, "
             "naming both; without it the later row's value wins).")
        .def("multi_add_values_dataframe_arrow", open_call<&VeltoAPI::multi_add_values_dataframe_arrow>(),
             py::arg("data"), py::arg("options"),
             "Writes every identifier column of `data`, as add_values_dataframe_arrow.")
        .def(
            "add_values_several",
            [](VeltoAPI& self, const py::list& items, py::dict& options, bool versions) {
                // Each (name, data) pair taken apart before the runtime lock: a
                // sequence of the caller's runs its own code as it is read.
                py::list pairs;
                for (py::handle item : items) {
                    // An item that is not a two-element pair fails its cast here, before any lock
                    // is taken.
                    auto [name, data] = item.cast<std::pair<std::wstring, py::object>>();
                    pairs.append(py::make_tuple(name, data));
                }
                py::dict plain = plain_options(options);
                CallWaitScope wait(self.busy_timeout(), self.closed_flag());
                VeltoAPI::CallLock lock;
                self.check_open();
                return self.add_values_several(pairs, plain, versions);
            },
            py::arg("items"), py::arg("options"), py::kw_only(), py::arg("versions") = false,
            "Writes several identifiers as one: `items` is a list of (name, data) pairs, data a dict as add_values "
            "takes or a table as add_values_dataframe_arrow takes. Every one is checked before anything changes; "
            "without 'update', should the runtime refuse any of them, every one keeps its previous values. With "
            "versions=True, the data version of each identifier written, read before the write lets them go (no "
            "other call changes them in between), as a dict {name: version}; None otherwise.")
        .def(
            "close",
            [](VeltoAPI& self) {
                // No closed flag is passed and check_open is not called, so a closed object still
                // reaches self.close().
                CallWaitScope wait(self.busy_timeout(), nullptr);
                VeltoAPI::CallLock lock;
                self.close();
            },
            "Closes the project now, whatever else holds this object; every later call raises RuntimeError. A "
            "transfer of another thread finishes first (close waits for it, as any call, for at most "
            "busy_timeout seconds). A second close does nothing. In a child process of fork() it touches no "
            "runtime state: the child's copy of the project is closed when a model is opened there.")
        .def_property_readonly("closed", &VeltoAPI::closed, "Whether close() was called.")
        .def_property("busy_timeout", &VeltoAPI::busy_timeout, &VeltoAPI::set_busy_timeout,
                      "Seconds (a float, 0 or more; 30 by default) a call waits for identifiers a transfer of "
                      "another thread holds (a replace being read, anything being written, any transfer for a "
                      "procedure) before it raises RuntimeError naming that transfer.")
        .def("add_values", open_call<&VeltoAPI::add_values>(), py::arg("current_identifier_name"), py::arg("data"),
             py::arg("options"),
             "Writes a dict keyed as get_values returns it. Options: 'update', 'checking', 'unique'.")
        .def("identifier_empty", open_call<&VeltoAPI::identifier_empty>(), py::arg("identifier_handle"),
             "Removes every value of the identifier behind a handle.")
        .def("get_identifier_cardinality", open_call<&VeltoAPI::get_identifier_cardinality>(),
             py::arg("identifier_handle"), "The dimension of the identifier behind a handle.")
        .def("get_domain", open_call<&VeltoAPI::get_domain>(), py::arg("name"),
             "The index names of the identifier's domain, in order (empty for sets, indices and scalars).")
        .def("get_exposed_identifiers", open_call<&VeltoAPI::get_exposed_identifiers>(), py::arg("set_name"),
             "The names of the elements of a set.")
        .def("get_model_nodes", open_call<&VeltoAPI::get_model_nodes>(),
             "The nodes walk_model met below the roots, in model order: (name, node type) pairs.")
        .def("get_model_name", open_call<&VeltoAPI::get_model_name>(), "The model's own name (that of root 0).")
        .def("walk_model", open_call<&VeltoAPI::walk_model>(), py::arg("root"),
             "Catalogues every node under `root` (0: the model), then the libraries.")
        .def("get_identifier_info", open_call<&VeltoAPI::get_identifier_info>(), py::arg("name"),
             py::return_value_policy::copy, "The catalogue entry of `name`, resolved on first use.")
        .def_static("get_current_velto_api", &VeltoAPI::get_current_velto_api,
                    "The project object of the latest construction; None once it is gone.");
}

}  // namespace

// Set-up order matters: pyarrow and Arrow's compute functions first, then the thread and exit
// hooks, and finally the module's functions and classes.
PYBIND11_MODULE(_core, m) {
    // Transfers wrap and unwrap pyarrow tables: the Arrow Python bridge is set up
    // once, here.
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    // Column conversions use Arrow's cast kernels.
    if (auto status = arrow::compute::Initialize(); !status.ok())
        throw std::runtime_error("cannot initialise Arrow's compute functions: " + status.ToString());
    // Ctrl-C is seen in the main thread; at process exit, once the interpreter is
    // gone, no thread may work with the runtime any more.
    interpreter::remember_main_thread();
    // The captureless lambda converts to the plain function pointer Py_AtExit takes. A nonzero
    // return means the registration failed.
    if (Py_AtExit([] { RuntimeLock::instance().close(); }) != 0)
        throw std::runtime_error("cannot register the runtime's closing at exit");
    // A child of fork() has only the thread that forked: the runtime lock and
    // the transfers' holdings start afresh there (objects opened in the parent
    // refuse every call in the child).
    if (pthread_atfork(nullptr, nullptr, [] { RuntimeLock::reset_in_child(); }) != 0)
        throw std::runtime_error("cannot register the runtime lock's reset after fork()");

    // For the snapshot files: one step that swaps two entries of a folder.
    m.def(
        "_exchange_entries",
        [](int folder, const py::bytes& first, const py::bytes& second) {
            // The names stay bytes and are never decoded, so any name the file system allows can
            // be passed.
            return exchange_entries(folder, std::string(first), std::string(second));
        },
        py::arg("folder"), py::arg("first"), py::arg("second"),
        "Swaps the entries `first` and `second` (bytes) of the folder open as the descriptor `folder` in one step; "
        "False where the system or its file system has no such exchange, OSError for any other failure.");

    // py::prepend makes this checking constructor the first overload tried, ahead of those
    // bind_vector adds.
    py::bind_vector<std::vector<int>>(m, "int_vector")
        // Element numbers are 32-bit: one outside that range is an OverflowError
        // naming it, not a failed cast.
        .def(py::init([](const py::iterable& numbers) {
                 std::vector<int> checked;
                 for (py::handle number : numbers) checked.push_back(int32_of(number));
                 return checked;
             }),
             py::prepend(), py::arg("numbers"));
    // A list or tuple of element numbers serves wherever an int_vector is asked for.
    py::implicitly_convertible<py::list, std::vector<int>>();
    py::implicitly_convertible<py::tuple, std::vector<int>>();
    // The maps and classes are registered before VeltoAPI, whose methods take and return them.
    py::bind_map<std::unordered_map<std::wstring, mappings>>(m, "set_mappings");
    py::bind_map<std::unordered_map<std::wstring, identifier_info>>(m, "all_model_identifiers_map");
    // The runtime's exception types are registered before any class that can raise them.
    register_velto_errors();
    init_identifier_info(m);
    init_mappings(m);
    init_velto_api(m);
}
