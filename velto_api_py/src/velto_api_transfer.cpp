// Whole identifiers between the runtime and Arrow tables or Python dictionaries.
//
// Writing is TableWrite's (table_write.h): two passes, bad input raising before
// the model changes, a replace restored when the runtime refuses part of it.
//
// Reading one numeric identifier is TableRead's (table_read.h); any other read
// merges the identifiers' value streams, which arrive in ascending tuple order,
// into rows (merge_rows). A dictionary is read straight from the runtime's
// values, and written through TableWrite like an Arrow table.
#include <arrow/array.h>
#include <arrow/compute/api.h>
#include <arrow/python/pyarrow.h>
#include <pybind11/detail/exception_translation.h>
#include <pybind11/pybind11.h>
#include <datetime.h>  // after Python.h

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "arrow4cxx/ArrowTable.h"
#include "velto_api_py/arrow_input.h"
#include "velto_api_py/python_cells.h"
#include "velto_api_py/saved_values.h"
#include "velto_api_py/table_read.h"
#include "velto_api_py/table_write.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"

namespace py = pybind11;

namespace {

void add_writers(arrow4cxx::ArrowTable& table, std::vector<ColumnMapping>& colMap) {
    for (size_t n = 0; n < colMap.size(); ++n) {
        ColumnMapping& c = colMap[n];
        c.colWriter = table.getWritableColumn(
            arrow4cxx::ColumnInfo{static_cast<int>(n), c.arrowType, c.arrowType, VeltoFactory::___convert(c.colName)},
            arrow4cxx::ArrowValue(0, -1));
    }
}

}  // namespace

// ---- dates of calendar cells -------------------------------------------------

void import_datetime() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
}

bool date_of(py::handle given, tm& date) {
    import_datetime();
    if (!PyDate_Check(given.ptr())) return false;
    PyObject* object = given.ptr();
    date = tm{};
    date.tm_year = PyDateTime_GET_YEAR(object);
    date.tm_mon = PyDateTime_GET_MONTH(object);
    date.tm_mday = PyDateTime_GET_DAY(object);
    if (PyDateTime_Check(object)) {
        date.tm_hour = PyDateTime_DATE_GET_HOUR(object);
        date.tm_min = PyDateTime_DATE_GET_MINUTE(object);
        date.tm_sec = PyDateTime_DATE_GET_SECOND(object);
    }
    return true;
}

py::object datetime_of(VeltoIOHandler<>& calendar, int element) {
    import_datetime();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (element == 0) return py::none();
    if (calendar.CalendarElementToDate(element, year, month, day, hour, minute, second) != 1)
        ThrowVeltoFailure(L"reading the date of element " + std::to_wstring(element) + L" of " + calendar.Name());
    PyObject* value = PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, 0);
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

namespace {

// The Python object of each element of each column of a transfer, made once:
// the element's name, or its start as datetime.datetime in a calendar.
class ElementObjects {
public:
    explicit ElementObjects(std::vector<ColumnMapping>& columns) : m_columns(columns), m_objects(columns.size()) {}

    py::object get(size_t column, int element) {
        auto& cache = m_objects[column];
        auto it = cache.find(element);
        if (it == cache.end()) it = cache.emplace(element, make(m_columns[column], element)).first;
        return it->second;
    }

private:
    static py::object make(ColumnMapping& c, int element) {
        VeltoIOHandler<>& set = c.elementSet();
        if (c.isCalendar && set.IsCalendar()) {
            py::object date = datetime_of(set, element);
            if (!date.is_none()) return date;
        }
        return py::str(c.elementName(element));
    }

    std::vector<ColumnMapping>& m_columns;
    std::vector<std::unordered_map<int, py::object>> m_objects;
};

// The Python value of the value `value` of identifier column `column`: a float
// for numbers, an element for element parameters, a str for texts.
py::object value_object(ElementObjects& elements, size_t column, const ColumnMapping& c, VeltoVariant& value) {
    switch (c.veltoType) {
    case NumericParameterType:
    case VariableType: return py::float_(value.asConvertedDouble());
    case ElementParameterType: {
        const int element = static_cast<int>(value.asConvertedValue(VeltoStorageType::Int).Int64);
        return element == 0 ? py::none() : elements.get(column, element);  // no element: missing
    }
    case StringParameterType: return py::str(value.asStringA());
    default: return py::none();
    }
}

// ---- dictionary keys and values into table cells ------------------------------

std::string repr_of(py::handle object) { return cell_repr(object); }

// The text of a cell of column `c`: a str (or bytes of UTF-8); anything else is a
// TypeError naming the column and what it takes.
std::string text_of(const ColumnMapping& c, py::handle object) {
    if (py::isinstance<py::bytes>(object)) {
        std::string text = object.cast<std::string>();
        try {
            veltoifc_2_21::utf::to_wide(text);
        } catch (const std::range_error& e) {
            throw py::value_error((c.veltoType == IndexType ? "elements of index " : "values of ") +
                                  VeltoFactory::___convert(c.idName) + " are texts; " + repr_of(object) +
                                  " is not: " + e.what());
        }
        return text;
    }
    if (py::isinstance<py::str>(object)) return object.cast<std::string>();
    throw py::type_error((c.veltoType == IndexType ? "elements of index " : "values of ") +
                         VeltoFactory::___convert(c.idName) + " are texts; got " + cell_type_name(object) + " " +
                         cell_repr(object));
}

// A cell of an element column: the element's name (str or bytes), or for a
// calendar a datetime/date or the name of one of its slots (a name that is no
// slot raises BadMoment, as a moment outside the calendar does when the table
// is written).
void append_element_cell(ColumnMapping& c, int row, py::handle object) {
    if (!c.colWriter || object.is_none()) return;  // a missing cell stays null
    if (c.transferType != Transfer::TM) {
        c.colWriter->append(row, text_of(c, object));
        return;
    }
    tm date{};
    if (!date_of(object, date)) {
        const int element = c.slotNamed(text_of(c, object));
        if (c.elementSet().CalendarElementToDate(element, date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour,
                                                 date.tm_min, date.tm_sec) != 1)
            ThrowVeltoFailure(L"reading the date of element " + std::to_wstring(element) + L" of " +
                              c.elementSet().Name());
    }
    c.colWriter->append(row, date);
}

// A value of a calendar element parameter, as the name of its slot: a moment's
// slot (BadMoment when none holds it), or the text as given (a slot name, or an
// empty text: no element). The column is text, so that an empty text (written:
// the default) stays apart from a missing value (skipped).
void append_slot_name(ColumnMapping& c, int row, py::handle object) {
    tm date{};
    if (date_of(object, date))
        c.colWriter->append(row, c.elementName(c.slotOf(date)));
    else
        c.colWriter->append(row, text_of(c, object));
}

// A value cell; None is a missing value (the cell stays null and the write
// skips it).
void append_value_cell(ColumnMapping& c, int row, py::handle object) {
    if (!c.colWriter || object.is_none()) return;
    switch (c.veltoType) {
    case NumericParameterType:
    case VariableType: {
        if (!PyNumber_Check(object.ptr()) || PyUnicode_Check(object.ptr()) || PyBytes_Check(object.ptr()))
            throw py::type_error("identifier " + VeltoFactory::___convert(c.idName) + " holds numbers; got " +
                                 cell_type_name(object) + " " + cell_repr(object));
        const double number = PyFloat_AsDouble(object.ptr());
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (c.id->IsBinary()) {
            c.colWriter->append(row, binary_value(number, c.idName));
        } else if (c.transferType == Transfer::Int) {
            c.colWriter->append(row, integer_value(number, c.idName));
        } else {
            c.colWriter->append(row, number);
        }
        break;
    }
    case ElementParameterType:
        if (c.transferType == Transfer::TM)
            append_slot_name(c, row, object);
        else
            append_element_cell(c, row, object);
        break;
    case StringParameterType: c.colWriter->append(row, text_of(c, object)); break;
    default: break;
    }
}

}  // namespace

namespace {

// What plain_cell keeps of an object it cannot make plain: its type's name and
// its repr, taken before the runtime lock, for the error that refuses it.
struct OpaqueCell {
    std::string type;
    std::string repr;
};
constexpr const char* kOpaqueCell = "veltopy.opaque_cell";

const OpaqueCell* opaque_of(py::handle cell) {
    if (!PyCapsule_CheckExact(cell.ptr()) || !PyCapsule_IsValid(cell.ptr(), kOpaqueCell)) return nullptr;
    return static_cast<const OpaqueCell*>(PyCapsule_GetPointer(cell.ptr(), kOpaqueCell));
}

py::object opaque_cell(py::handle cell) {
    auto made = std::make_unique<OpaqueCell>();
    made->type = py::type::of(cell).attr("__name__").cast<std::string>();
    try {
        made->repr = py::repr(cell).cast<std::string>();
    } catch (const py::error_already_set&) {
        made->repr = "<" + made->type + " object>";
    }
    PyObject* capsule = PyCapsule_New(made.get(), kOpaqueCell, [](PyObject* self) {
        delete static_cast<OpaqueCell*>(PyCapsule_GetPointer(self, kOpaqueCell));
    });
    if (capsule == nullptr) throw py::error_already_set();
    static_cast<void>(made.release());
    return py::reinterpret_steal<py::object>(capsule);
}

}  // namespace

py::object exact_cell(py::handle cell) {
    import_datetime();
    PyObject* o = cell.ptr();
    if (cell.is_none() || PyUnicode_CheckExact(o) || PyBytes_CheckExact(o) || PyBool_Check(o) || PyLong_CheckExact(o) ||
        PyFloat_CheckExact(o) || PyDateTime_CheckExact(o) || PyDate_CheckExact(o))
        return py::reinterpret_borrow<py::object>(cell);
    // pandas' NaT and NA stay themselves (NaT is a datetime of its own): they mark
    // a missing cell, and their repr is pandas' fixed text.
    if (pandas_missing(cell)) return py::reinterpret_borrow<py::object>(cell);
    PyObject* made = nullptr;
    if (PyUnicode_Check(o))
        made = PyUnicode_FromObject(o);  // a copy, without __str__
    else if (PyBytes_Check(o))
        made = PyBytes_FromStringAndSize(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o));
    else if (PyLong_Check(o))
        made = PyNumber_Index(o);  // an exact int, without __index__
    else if (PyFloat_Check(o))
        made = PyFloat_FromDouble(PyFloat_AS_DOUBLE(o));
    else if (PyDateTime_Check(o))
        made = PyDateTime_FromDateAndTime(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o),
                                          PyDateTime_DATE_GET_HOUR(o), PyDateTime_DATE_GET_MINUTE(o),
                                          PyDateTime_DATE_GET_SECOND(o), PyDateTime_DATE_GET_MICROSECOND(o));
    else if (PyDate_Check(o))
        made = PyDate_FromDate(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o));
    else if (PyTuple_Check(o)) {
        py::tuple items(PyTuple_GET_SIZE(o));
        for (size_t k = 0; k < items.size(); ++k)
            items[k] = exact_cell(PyTuple_GET_ITEM(o, static_cast<Py_ssize_t>(k)));
        return items;
    } else
        return opaque_cell(cell);
    if (made == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(made);
}

py::object plain_cell(py::handle cell) {
    import_datetime();
    PyObject* o = cell.ptr();
    if (cell.is_none() || PyUnicode_Check(o) || PyBytes_Check(o) || PyBool_Check(o) || PyLong_Check(o) ||
        PyFloat_Check(o) || (PyDate_Check(o) && !PyDateTime_Check(o)))
        return exact_cell(cell);
    if (PyDateTime_Check(o)) {
        py::object moment = py::reinterpret_borrow<py::object>(cell);
        if (!moment.attr("tzinfo").is_none() && !moment.attr("utcoffset")().is_none())
            moment = moment.attr("astimezone")(py::module_::import("datetime").attr("timezone").attr("utc"))
                         .attr("replace")(py::arg("tzinfo") = py::none());
        return exact_cell(moment);  // naive by now: its fields are its moment
    }
    // A numpy datetime64 (pandas keeps moments so): its microseconds, as a datetime.
    if (py::hasattr(cell, "dtype") && py::hasattr(cell, "astype") &&
        py::str(cell.attr("dtype").attr("kind")).cast<std::string>() == "M")
        return plain_cell(cell.attr("astype")("datetime64[us]").attr("item")());
    if (PyNumber_Check(o)) {
        PyObject* number = PyIndex_Check(o) ? PyNumber_Index(o) : PyNumber_Float(o);
        if (number == nullptr) throw py::error_already_set();
        return exact_cell(py::reinterpret_steal<py::object>(number));
    }
    return opaque_cell(cell);
}

std::string cell_type_name(py::handle cell) {
    if (const OpaqueCell* opaque = opaque_of(cell)) return opaque->type;
    const char* name = Py_TYPE(cell.ptr())->tp_name;  // a builtin's: no code runs
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr ? name : dot + 1;
}

std::string cell_repr(py::handle cell) {
    if (const OpaqueCell* opaque = opaque_of(cell)) return opaque->repr;
    if (PyTuple_Check(cell.ptr())) {
        const Py_ssize_t size = PyTuple_GET_SIZE(cell.ptr());
        std::string text = "(";
        for (Py_ssize_t k = 0; k < size; ++k) text += (k > 0 ? ", " : "") + cell_repr(PyTuple_GET_ITEM(cell.ptr(), k));
        return text + (size == 1 ? ",)" : ")");
    }
    return py::repr(cell).cast<std::string>();  // a builtin's
}

// The class name first: any other value costs no lookup.
bool pandas_missing(py::handle value) {
    const std::string_view name = Py_TYPE(value.ptr())->tp_name;
    if (name != "NAType" && name != "NaTType") return false;
    return py::str(py::type::handle_of(value).attr("__module__")).cast<std::string>().starts_with("pandas");
}

namespace {

// `data` with every key (a tuple of elements for any iterable other than a
// text) and value made plain (plain_cell); pandas' NA and NaT values are missing
// values (None). Converting runs the caller's code (__float__, __iter__, a time
// zone's utcoffset): never under the runtime lock.
py::dict plain_dict(const py::dict& data) {
    import_datetime();  // PyDate_Check below
    py::dict plain;
    for (auto [key, value] : data) {
        py::object k;
        if (PyTuple_Check(key.ptr()) ||
            (!PyUnicode_Check(key.ptr()) && !PyBytes_Check(key.ptr()) && !PyDate_Check(key.ptr()) &&
             !PyNumber_Check(key.ptr()) && py::hasattr(key, "__iter__"))) {
            py::list items;
            for (py::handle item : key) items.append(pandas_missing(item) ? py::none() : plain_cell(item));
            k = py::tuple(items);
        } else {
            k = pandas_missing(key) ? py::none() : plain_cell(key);
        }
        plain[k] = pandas_missing(value) ? py::none() : plain_cell(value);
    }
    return plain;
}

[[noreturn]] void refuse_key(py::handle key, size_t got, size_t dimension, const std::wstring& identifier) {
    throw std::runtime_error("Key " + repr_of(key) + " has " + std::to_string(got) + " elements, but identifier " +
                             VeltoFactory::___convert(identifier) + " has dimension " + std::to_string(dimension));
}

// The general read: several identifiers, calendar indices, element and text values.
std::shared_ptr<arrow::Table> merge_rows(TransferColumns& t, bool categorical, InterruptCheck& interrupted);

// Rows of a read between two looks for Ctrl-C.
constexpr int kRowsBetweenChecks = 1 << 12;

// ---- writes --------------------------------------------------------------------------

// A pyarrow.RecordBatchReader, pulled batch by batch through its own Python
// method, read_next_batch(): an exception its source raises (a generator's, for
// one made with from_batches) arrives as itself, where the Arrow C stream would
// give only its text. Each pull takes the interpreter lock back and releases
// the runtime lock, since the source may run any Python code; the batch met
// last is kept until the next pull (or the end of the write), so that the Python
// objects an Arrow buffer may own are released with the interpreter lock held.
class PythonStream : public TableWrite::Stream {
public:
    explicit PythonStream(py::object reader) : m_reader(std::move(reader)) {
        auto schema = arrow::py::unwrap_schema(m_reader.attr("schema").ptr());
        if (!schema.ok()) throw std::runtime_error("cannot read the stream: " + schema.status().ToString());
        m_schema = *schema;
    }

    static bool is_stream(const py::object& data) {
        return py::isinstance(data, py::module_::import("pyarrow").attr("RecordBatchReader"));
    }

    const std::shared_ptr<arrow::Schema>& schema() const { return m_schema; }

    std::shared_ptr<arrow::RecordBatch> next() override {
        return interpreter::with([&] { return without_runtime([&] { return pull(); }); });
    }

private:
    std::shared_ptr<arrow::RecordBatch> pull() {
        m_current.reset();
        py::object batch;
        try {
            batch = m_reader.attr("read_next_batch")();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_StopIteration)) throw;
        }
        // A source in C (DuckDB's, say) runs no Python code that would see a signal.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (!batch) return nullptr;
        auto unwrapped = arrow::py::unwrap_batch(batch.ptr());
        if (!unwrapped.ok()) throw std::runtime_error("cannot read the stream: " + unwrapped.status().ToString());
        if (!(*unwrapped)->schema()->Equals(*m_schema, false))
            throw py::value_error("a batch of the stream has the schema " + (*unwrapped)->schema()->ToString() +
                                  ", not the stream's: " + m_schema->ToString());
        m_current = *unwrapped;
        return m_current;
    }

    py::object m_reader;
    std::shared_ptr<arrow::Schema> m_schema;
    std::shared_ptr<arrow::RecordBatch> m_current;
};

// Raises the exception being handled as a Python exception, with `note` added
// to it (add_note): it keeps its class and arguments, whoever raised it.
[[noreturn]] void raise_with_note(const std::string& note) {
    py::object error;
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.value().attr("add_note")(note);
        throw;
    } catch (...) {
        py::detail::try_translate_exceptions();  // as the call itself would raise it
    }
    py::error_already_set raised;
    raised.value().attr("add_note")(note);
    throw raised;
}

// Runs `work` (the writes' write()s) without the interpreter lock. When it
// stops after the identifiers changed, what became of them (restored, or how
// much was merged) is added as a note to what stopped it; once it went through,
// a Ctrl-C is no more its business (InterruptCheck::after_commit).
template <class Work>
void run_writes(const std::vector<TableWrite*>& writes, Work&& work) {
    try {
        interpreter::without(work);
    } catch (...) {
        std::string outcome;
        for (const TableWrite* write : writes)
            if (const std::string said = write->outcome(); !said.empty())
                outcome += (outcome.empty() ? "" : "; ") + said;
        if (outcome.empty()) throw;
        raise_with_note(outcome);
    }
    InterruptCheck::after_commit();
}
template <class Work>
void run_write(TableWrite& write, Work&& work) {
    run_writes({&write}, std::forward<Work>(work));
}

}  // namespace

// ---- options -----------------------------------------------------------------------

TransferOptions TransferOptions::from(const py::dict& options) {
    static constexpr std::pair<const char*, bool TransferOptions::*> kOptions[] = {
        {"checking", &TransferOptions::checking},
        {"unique", &TransferOptions::unique},
        {"update", &TransferOptions::update},
    };
    auto known = [](const char* last) {
        std::string names;
        for (size_t i = 0; i < std::size(kOptions); ++i)
            names += std::string(i == 0                         ? ""
                                 : i + 1 == std::size(kOptions) ? last
                                                                : ", ") +
                     "'" + kOptions[i].first + "'";
        return names;
    };
    TransferOptions result;
    for (auto [key, value] : options) {
        if (!py::isinstance<py::str>(key))
            throw py::type_error("option names are texts (" + known(", ") + "); got " + repr_of(key));
        const std::string name = key.cast<std::string>();
        bool* target = nullptr;
        for (const auto& [known_name, member] : kOptions)
            if (name == known_name) target = &(result.*member);
        if (target == nullptr)
            throw py::value_error("unknown option '" + name + "'; the options are " + known(" and "));
        const bool truth_value =
            value.is_none() || PyBool_Check(value.ptr()) ||
            (PyNumber_Check(value.ptr()) && !PyUnicode_Check(value.ptr()) && !PyBytes_Check(value.ptr()));
        if (!truth_value)
            throw py::type_error("option '" + name + "' must be True or False, got " +
                                 py::type::of(value).attr("__name__").cast<std::string>() + " " + repr_of(value));
        const int truth = PyObject_IsTrue(value.ptr());
        if (truth < 0) throw py::error_already_set();
        *target = truth != 0;
    }
    return result;
}

// ---- Arrow tables ------------------------------------------------------------------

void VeltoAPI::add_values_dataframe_arrow(const std::wstring& current_identifier_name, const py::object& data,
                                          py::dict& options) {
    write_arrow(data, py::dict(), TransferOptions::from(options), &current_identifier_name);
}

void VeltoAPI::multi_add_values_dataframe_arrow(const py::object& data, py::dict& options) {
    copyDataframeToVelto(data, py::dict(), options);
}

py::object VeltoAPI::get_values_dataframe_arrow(const std::wstring& current_identifier_name,
                                                const std::vector<std::wstring>& /*column_mapping*/, bool categorical) {
    return read_arrow({current_identifier_name}, categorical);
}

void VeltoAPI::copyDataframeToVelto(const py::object& data, const py::dict& mapping, const py::dict& options) {
    write_arrow(data, mapping, TransferOptions::from(options), nullptr);
}

// `data`: a pyarrow.Table or RecordBatchReader (arrow_data).
bool VeltoAPI::write_set_table(const py::object& data, const TransferOptions& options, const std::wstring* required) {
    py::object schema = data.attr("schema");
    std::vector<std::string> names;
    for (py::handle name : schema.attr("names")) names.push_back(name.cast<std::string>());
    std::vector<std::wstring> sets;
    for (const std::string& name : names) {
        const std::wstring wide = VeltoFactory::___convert(name);
        auto found = all_model_identifiers_map.find(wide);
        if (found == all_model_identifiers_map.end()) continue;
        const int type = get_identifier_info(wide).velto_type;
        if (type == RootSetType || type == SubsetType) sets.push_back(wide);
    }
    if (sets.empty()) return false;
    if (names.size() != 1 || (required != nullptr && *required != sets[0]))
        throw py::value_error("the column " + VeltoFactory::___convert(sets[0]) +
                              " names a set: a set's elements are written from a table of their own, with that "
                              "one column");
    // A stream is read whole here (its source runs without the runtime lock),
    // and checked before pyarrow reads its cells.
    py::list cells = without_runtime([&] {
        py::object table = py::hasattr(data, "read_all") ? data.attr("read_all")() : data;
        auto unwrapped = arrow::py::unwrap_table(table.ptr());
        if (!unwrapped.ok()) throw std::runtime_error("cannot read the table: " + unwrapped.status().ToString());
        validate_columns(**unwrapped, nullptr, VeltoFactory::___convert(sets[0]));
        return py::list(table.attr("column")(0).attr("to_pylist")());
    });
    std::vector<std::wstring> elements;
    elements.reserve(cells.size());
    for (size_t row = 0; row < cells.size(); ++row) {
        py::handle cell = cells[row];
        if (!py::isinstance<py::str>(cell))
            throw py::value_error("row " + std::to_string(row) + ": the set " + VeltoFactory::___convert(sets[0]) +
                                  " takes element names; got " + py::repr(cell).cast<std::string>());
        elements.push_back(cell.cast<std::wstring>());
    }
    add_set_values(sets[0], elements, options.update);
    return true;
}

void VeltoAPI::write_arrow(const py::object& given, const py::dict& mapping, const TransferOptions& options,
                           const std::wstring* required) {
    // The caller's object may run Python code of any kind as it is read.
    const py::object data = without_runtime([&] { return arrow_data(given); });
    if (mapping.empty() && write_set_table(data, options, required)) return;
    std::optional<PythonStream> stream;
    std::shared_ptr<arrow::Table> table;
    without_runtime([&] {
        if (PythonStream::is_stream(data))
            stream.emplace(data);
        else
            table = table_from_python(data);
    });
    const std::shared_ptr<arrow::Schema> schema = stream ? stream->schema() : table->schema();
    if (required != nullptr) {
        const std::string name = VeltoFactory::___convert(*required);
        if (schema->GetAllFieldIndices(name).empty())
            throw std::runtime_error("Identifier " + name + " not present in dataframe");
    }
    TableWrite write(*this, *schema, mapping, options);
    InterruptCheck interrupted;
    // The write works on C++ data only: other Python threads run meanwhile.
    run_write(write, [&] {
        if (stream)
            write.write(*stream, interrupted);
        else
            write.write(table, interrupted);
    });
}

py::object VeltoAPI::add_values_several(const py::list& items, py::dict& options, bool versions) {
    const TransferOptions parsed = TransferOptions::from(options);
    std::vector<std::shared_ptr<arrow::Table>> tables;
    std::vector<std::unique_ptr<TableWrite>> writes;
    for (py::handle item : items) {
        auto [name_object, data] = item.cast<std::pair<py::object, py::object>>();
        const std::wstring name = name_object.cast<std::wstring>();
        std::shared_ptr<arrow::Table> table;
        if (py::isinstance<py::dict>(data)) {
            table = dict_to_table(name, py::reinterpret_borrow<py::dict>(data), parsed);
        } else {
            table = without_runtime([&] { return table_from_python(data); });  // may run Python code
            if (table->schema()->GetAllFieldIndices(VeltoFactory::___convert(name)).empty())
                throw std::runtime_error("Identifier " + VeltoFactory::___convert(name) + " not present in dataframe");
        }
        tables.push_back(std::move(table));
    }
    // The identifiers are held together: the call waits until all of them are
    // free, and then holds each (below) without letting the runtime go in
    // between, so that it never holds some while it waits for others.
    std::vector<std::wstring> columns;
    for (const auto& table : tables)
        for (const std::string& column : table->schema()->field_names())
            columns.push_back(VeltoFactory::___convert(column));
    RuntimeLock::instance().wait_free(columns,
                                      parsed.update ? RuntimeLock::Holding::Merging : RuntimeLock::Holding::Replacing);
    for (const auto& table : tables)
        writes.push_back(std::make_unique<TableWrite>(*this, *table->schema(), py::dict(), parsed));
    std::vector<TableWrite*> together;
    for (auto& write : writes) together.push_back(write.get());
    InterruptCheck interrupted;
    run_writes(together, [&] { TableWrite::write_together(together, tables, interrupted); });
    if (!versions) return py::none();
    // The writes still hold their identifiers (and this call the runtime).
    py::dict written;
    for (py::handle item : items) {
        const std::wstring name = py::reinterpret_borrow<py::tuple>(item)[0].cast<std::wstring>();
        written[py::cast(name)] = data_version(name);
    }
    return written;
}

py::object VeltoAPI::copyVeltoToDataframe(const py::list& identifierList, const py::dict& /*mapping*/,
                                          const py::dict& /*options*/) {
    std::vector<std::wstring> identifierNames;
    for (py::handle item : identifierList)
        identifierNames.push_back(VeltoFactory::___convert(item.cast<std::string>()));
    return read_arrow(std::move(identifierNames), false);
}

py::object VeltoAPI::read_arrow(std::vector<std::wstring> identifierNames, bool categorical) {
    RuntimeLock::Holding holding(identifierNames, RuntimeLock::Holding::Reading);
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain(identifierNames, indexNames);
    identifierNames = with_domain_first(std::move(identifierNames), indexNames);

    TransferColumns t;
    createColumnMapping(identifierNames, t.indexNames, t.colMap, t.indexMap, t.idMap);
    InterruptCheck interrupted;
    std::shared_ptr<arrow::Table> result;
    if (TableRead::serves(t.colMap, t.indexMap, t.idMap)) {
        TableRead read(t.colMap, t.indexMap, t.idMap[0], categorical);
        result = interpreter::without([&] { return read.read(interrupted); });
    } else {
        result = interpreter::without([&] { return merge_rows(t, categorical, interrupted); });
    }
    PyObject* wrapped = arrow::py::wrap_table(result);
    if (wrapped == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(wrapped);
}

namespace {
// The identifiers' value streams, which arrive in ascending tuple order, merged
// into rows, cell by cell through the column writers.
std::shared_ptr<arrow::Table> merge_rows(TransferColumns& t, bool categorical, InterruptCheck& interrupted) {
    arrow4cxx::ArrowTable table;
    add_writers(table, t.colMap);

    std::vector<ColumnMapping*> valueColumns;
    for (int j : t.idMap) {
        ColumnMapping& c = t.colMap[j];
        c.id->Value().reset();
        c.dataAvailable = c.id->ValueNext(c.id->Value());
        valueColumns.push_back(&c);
    }
    std::vector<int> bound;
    bound.reserve(t.indexMap.size());
    int row = 0;
    for (;;) {
        // The pending tuple with the smallest element numbers; ties keep the earlier column.
        ColumnMapping* current = nullptr;
        for (ColumnMapping* c : valueColumns) {
            if (!c->dataAvailable) continue;
            if (current == nullptr) {
                current = c;
                continue;
            }
            const VeltoVariant& mine = c->id->Value();
            const VeltoVariant& best = current->id->Value();
            for (size_t i = 0; i < c->id->Dimension(); ++i) {
                if (mine.tuple(i) == best.tuple(i)) continue;
                if (mine.tuple(i) < best.tuple(i)) current = c;
                break;
            }
        }
        if (current == nullptr) break;
        if (row % kRowsBetweenChecks == 0) interrupted();
        for (size_t k = 0; k < t.indexMap.size(); ++k) {
            const int element = current->id->Value().tuple(k);
            t.colMap[t.indexMap[k]].appendElementToRow(row, element);
            bound.push_back(element);
        }
        for (ColumnMapping* c : valueColumns) {
            if (!c->dataAvailable) continue;
            const size_t n = std::min(c->id->Dimension(), bound.size());
            bool matches = true;
            for (size_t i = 0; i < n && matches; ++i) matches = c->id->Value().tuple(i) <= bound[i];
            if (!matches) continue;
            c->appendValueToRow(row);
            c->id->Value().reset();
            c->dataAvailable = c->id->ValueNext(c->id->Value());
        }
        ++row;
        bound.clear();
    }
    raise_recorded_failures(t.colMap);
    table.FinishTable(row);
    std::shared_ptr<arrow::Table> result = table.getTable();
    if (!categorical) return result;
    for (int k : t.indexMap) {  // index columns as dictionaries: every element of their sets, in set order
        ColumnMapping& c = t.colMap[static_cast<size_t>(k)];
        if (c.transferType != Transfer::String) continue;
        SetDictionary dictionary = set_dictionary(c);
        auto positions = arrow::compute::IndexIn(result->column(k), arrow::compute::SetLookupOptions(dictionary.names));
        if (!positions.ok()) throw std::runtime_error("cannot encode a column: " + positions.status().ToString());
        arrow::ArrayVector chunks;
        for (const auto& chunk : positions->chunked_array()->chunks()) {
            auto encoded = arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int32(), arrow::utf8()), chunk,
                                                              dictionary.names);
            if (!encoded.ok()) throw std::runtime_error("cannot encode a column: " + encoded.status().ToString());
            chunks.push_back(*encoded);
        }
        auto column = std::make_shared<arrow::ChunkedArray>(chunks, arrow::dictionary(arrow::int32(), arrow::utf8()));
        auto replaced = result->SetColumn(k, arrow::field(result->field(k)->name(), column->type()), column);
        if (!replaced.ok()) throw std::runtime_error("cannot encode a column: " + replaced.status().ToString());
        result = *replaced;
    }
    return result;
}
}  // namespace

// ---- calendars ---------------------------------------------------------------------

py::object VeltoAPI::calendar_slot(const std::wstring& set_name, const py::handle& moment) {
    TransferColumns t;
    createColumnMapping({set_name}, t.indexNames, t.colMap, t.indexMap, t.idMap);
    ColumnMapping& c = t.colMap[0];
    if (!c.isSet || !c.elementSet().IsCalendar())
        throw py::value_error("Identifier " + VeltoFactory::___convert(set_name) + " is no calendar");
    tm date{};
    const py::object plain = without_runtime([&] { return plain_cell(moment); });
    if (!date_of(plain, date)) throw py::type_error("a moment is a datetime or a date; got " + cell_type_name(plain));
    try {
        return datetime_of(c.elementSet(), c.slotOf(date));
    } catch (const BadMoment&) {
        return py::none();
    }
}

// ---- dictionaries ------------------------------------------------------------------

void VeltoAPI::add_values(const std::wstring& current_identifier_name, py::dict& data, py::dict& options) {
    const TransferOptions parsed = TransferOptions::from(options);
    std::shared_ptr<arrow::Table> table = dict_to_table(current_identifier_name, data, parsed);
    TableWrite write(*this, *table->schema(), py::dict(), parsed);
    InterruptCheck interrupted;
    run_write(write, [&] { write.write(table, interrupted); });
}

py::dict VeltoAPI::get_values(const std::wstring& current_identifier_name) {
    RuntimeLock::Holding holding({current_identifier_name}, RuntimeLock::Holding::Reading);
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain({current_identifier_name}, indexNames);
    TransferColumns t;
    createColumnMapping(with_domain_first({current_identifier_name}, indexNames), t.indexNames, t.colMap, t.indexMap,
                        t.idMap);
    ColumnMapping& c = t.colMap[t.idMap[0]];
    if (c.plainSet)
        throw py::value_error("Identifier " + VeltoFactory::___convert(current_identifier_name) +
                              " is a set: its elements are read with get_set_values");
    const size_t dimension = t.indexMap.size();

    // Keys are made once per element and position, from the runtime's names.
    ElementObjects elements(t.colMap);
    py::dict result;
    VeltoIOHandler<>& values = *c.id;
    VeltoVariant& value = values.Value();
    InterruptCheck interrupted;
    value.reset();
    for (size_t n = 1; values.ValueNext(value); ++n) {
        if (n % kRowsBetweenChecks == 0) interrupted();
        py::object key;
        if (dimension == 1) {
            key = elements.get(static_cast<size_t>(t.indexMap[0]), value.tuple(0));
        } else {
            py::tuple items(dimension);
            for (size_t k = 0; k < dimension; ++k)
                items[k] = elements.get(static_cast<size_t>(t.indexMap[k]), value.tuple(k));
            key = std::move(items);
        }
        result[key] = value_object(elements, static_cast<size_t>(t.idMap[0]), c, value);
        value.reset();
    }
    raise_recorded_failures(t.colMap);
    return result;
}

std::shared_ptr<arrow::Table> VeltoAPI::dict_to_table(const std::wstring& current_identifier_name, const py::dict& data,
                                                      const TransferOptions& /*options: unknown names are
                                                                              refused when the table is written*/) {
    const py::dict plain = without_runtime([&] { return plain_dict(data); });
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain({current_identifier_name}, indexNames);
    TransferColumns t;
    createColumnMapping(with_domain_first({current_identifier_name}, indexNames), t.indexNames, t.colMap, t.indexMap,
                        t.idMap);
    if (t.idMap.empty() || t.colMap[t.idMap[0]].plainSet)
        throw py::value_error("Identifier " + VeltoFactory::___convert(current_identifier_name) +
                              " holds no values of its own" +
                              (t.idMap.empty() ? "" : ": it is a set, whose elements are written with add_set_values"));
    ColumnMapping& valueColumn = t.colMap[t.idMap[0]];
    if (valueColumn.veltoType == ElementParameterType && valueColumn.transferType == Transfer::TM)
        valueColumn.arrowType = value_kind(Transfer::String).column;  // slot names (append_slot_name)
    arrow4cxx::ArrowTable table;
    add_writers(table, t.colMap);
    const size_t dimension = t.indexMap.size();

    // One row per entry: the key's elements, then the value.
    auto append_row = [&](py::handle key, py::handle value, int row) {
        if (dimension == 1) {
            // A name, or a tuple holding one name.
            py::handle name = key;
            if (py::isinstance<py::tuple>(key)) {
                const size_t n = py::reinterpret_borrow<py::tuple>(key).size();
                if (n != 1) refuse_key(key, n, dimension, current_identifier_name);
                name = py::reinterpret_borrow<py::tuple>(key)[0];
            }
            append_element_cell(t.colMap[t.indexMap[0]], row, name);
        } else {
            // A text is one name, never a sequence of one-letter names.
            if (py::isinstance<py::str>(key) || py::isinstance<py::bytes>(key))
                refuse_key(key, 1, dimension, current_identifier_name);
            py::tuple items = py::isinstance<py::tuple>(key) ? py::reinterpret_borrow<py::tuple>(key)
                                                             : py::tuple(py::reinterpret_borrow<py::object>(key));
            if (items.size() != dimension) refuse_key(key, items.size(), dimension, current_identifier_name);
            for (size_t i = 0; i < dimension; ++i) append_element_cell(t.colMap[t.indexMap[i]], row, items[i]);
        }
        append_value_cell(valueColumn, row, value);
    };
    int row = 0;
    try {
        for (auto [key, value] : plain) {
            append_row(key, value, row);
            ++row;
        }
    } catch (const BadMoment& bad) {
        throw bad.with_target(VeltoFactory::___convert(current_identifier_name));
    }
    table.FinishTable(row);
    return table.getTable();
}

py::object VeltoAPI::copyDictToDataFrame(const std::wstring& current_identifier_name, const py::dict& data,
                                         const py::dict& /*mapping*/, const py::dict& options) {
    auto table = dict_to_table(current_identifier_name, data, TransferOptions::from(options));
    PyObject* wrapped = arrow::py::wrap_table(table);
    if (wrapped == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(wrapped);
}

py::dict VeltoAPI::copyDataFrametoDict(const std::wstring& /*current_identifier_name*/, const py::object& data,
                                       const py::dict& /*mapping*/, const py::dict& /*options*/) {
    // A table of element names read into a dictionary: names the sets lack have
    // no element, and their rows are left out (a read adds nothing to a set).
    auto table = table_from_python(data);
    std::vector<std::wstring> identifierNames;
    for (const auto& field : table->schema()->fields())
        identifierNames.push_back(VeltoFactory::___convert(field->name()));
    TransferColumns t;
    createColumnMapping(identifierNames, t.indexNames, t.colMap, t.indexMap, t.idMap);
    std::vector<CellKind> kinds;
    std::string targets;
    for (const ColumnMapping& c : t.colMap) {
        kinds.push_back(c.cellKind());
        if (c.veltoType != IndexType) targets += (targets.empty() ? "" : ", ") + VeltoFactory::___convert(c.idName);
    }
    validate_columns(*table, &kinds, targets.empty() ? std::string("the table") : targets);
    table = conform_columns(std::move(table), kinds);
    arrow4cxx::ArrowTable arrowTable;
    arrowTable.setTable(table);
    arrowTable.setSchema(table->schema());
    for (size_t i = 0; i < t.colMap.size(); ++i) {
        t.colMap[i].colReader = arrowTable.getReadableColumn(static_cast<int>(i));
        t.colMap[i].extend = Filter;
    }

    ElementObjects elements(t.colMap);
    py::dict result;
    const int rows = arrowTable.num_rows();
    for (int r = 0; r < rows; ++r) {
        py::object key;
        bool complete = true;
        if (t.indexMap.size() == 1) {
            const int element = t.colMap[t.indexMap[0]].getElementFromRow(r, false);
            complete = element != 0;
            if (complete) key = elements.get(t.indexMap[0], element);
        } else {
            py::tuple items(t.indexMap.size());
            for (size_t k = 0; k < t.indexMap.size() && complete; ++k) {
                const int element = t.colMap[t.indexMap[k]].getElementFromRow(r, false);
                complete = element != 0;
                if (complete) items[k] = elements.get(t.indexMap[k], element);
            }
            key = std::move(items);
        }
        if (!complete) continue;
        for (int j : t.idMap) {
            ColumnMapping& c = t.colMap[j];
            VeltoVariant& value = c.id->Value();
            result[key] = c.getValueFromRow(r, value, false) ? value_object(elements, static_cast<size_t>(j), c, value)
                                                             : py::none();
        }
    }
    return result;
}
