// Whole identifiers between the runtime and Arrow tables or Python dictionaries.
//
// Writing reads a table row by row: each index cell becomes an element number
// (added to its set unless "checking"), each value cell is queued in its
// identifier's batch; index sets are flushed before the values that use them.
// Reading merges the identifiers' value streams, which arrive in ascending tuple
// order, into rows. Dictionaries travel through the same tables.
//
// Runtime failures recorded by the handlers during a transfer are raised once
// everything that could be flushed is flushed: values the runtime accepted stay.
#include <arrow/python/pyarrow.h>
#include <pybind11/pybind11.h>
#include <datetime.h>  // after Python.h

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "arrow4cxx/ArrowTable.h"
#include "velto_api_py/arrow_input.h"
#include "velto_api_py/velto_api.h"

namespace py = pybind11;

namespace {

struct TransferColumns {
    std::vector<std::wstring> indexNames;
    std::vector<ColumnMapping> colMap;
    std::vector<int> indexMap;
    std::vector<int> idMap;
};

bool option(const py::dict& options, const char* key) { return options.contains(key) && options[key].cast<bool>(); }

CellKind cell_kind(const ColumnMapping& c) {
    switch (c.transferType) {
    case Transfer::String: return CellKind::Text;
    case Transfer::TM: return CellKind::Calendar;
    case Transfer::Int: return CellKind::Integer;
    case Transfer::Double: return CellKind::Real;
    default: return CellKind::None;
    }
}

// Raises the runtime failures the handlers recorded (codes 124 and 145 are not
// recorded: they only mean "no such element" and "no further value").
void raise_recorded_failures(const std::vector<ColumnMapping>& colMap) {
    std::wstring failures;
    for (const ColumnMapping& c : colMap) {
        for (const auto* handler : {c.id.get(), c.range.get()}) {
            if (handler == nullptr || handler->m_errorMessage.empty()) continue;
            if (failures.find(handler->m_errorMessage) != std::wstring::npos) continue;  // one handler per set
            failures += (failures.empty() ? L"" : L"; ") + handler->m_errorMessage;
        }
    }
    if (!failures.empty())
        throw std::runtime_error("The runtime refused part of the transfer: " + VeltoFactory::___convert(failures));
}

// The columns of a table being built: the identifier's domain indices first,
// then the names given.
std::vector<std::wstring> with_domain_first(std::vector<std::wstring> names, const std::vector<std::wstring>& indexNames) {
    for (auto it = indexNames.rbegin(); it != indexNames.rend(); ++it)
        if (std::find(names.begin(), names.end(), *it) == names.end()) names.insert(names.begin(), *it);
    return names;
}

void add_writers(arrow4cxx::ArrowTable& table, std::vector<ColumnMapping>& colMap) {
    for (size_t n = 0; n < colMap.size(); ++n) {
        ColumnMapping& c = colMap[n];
        c.colWriter = table.getWritableColumn(
            arrow4cxx::ColumnInfo{static_cast<int>(n), c.veltoType, c.arrowType, VeltoFactory::___convert(c.colName)},
            arrow4cxx::ArrowValue(0, -1));
    }
}

py::object finish_and_wrap(arrow4cxx::ArrowTable& table, int rows) {
    table.FinishTable(rows);
    PyObject* wrapped = arrow::py::wrap_table(table.getTable());
    if (wrapped == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(wrapped);
}

// ---- dates of calendar cells -------------------------------------------------

void import_datetime() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw py::error_already_set();
    }
}

// A datetime.datetime or datetime.date as a broken-down time (full year, month
// 1 to 12); the wall-clock fields are taken as they are, a time zone is not
// applied. False for any other object.
bool date_of(py::handle object, tm& date) {
    import_datetime();
    if (!PyDate_Check(object.ptr())) return false;
    date = tm{};
    date.tm_year = PyDateTime_GET_YEAR(object.ptr());
    date.tm_mon = PyDateTime_GET_MONTH(object.ptr());
    date.tm_mday = PyDateTime_GET_DAY(object.ptr());
    if (PyDateTime_Check(object.ptr())) {
        date.tm_hour = PyDateTime_DATE_GET_HOUR(object.ptr());
        date.tm_min = PyDateTime_DATE_GET_MINUTE(object.ptr());
        date.tm_sec = PyDateTime_DATE_GET_SECOND(object.ptr());
    }
    return true;
}

// The start of calendar element `element` of `calendar` as datetime.datetime;
// None when the element has no date.
py::object datetime_of(VeltoIOHandler<>& calendar, int element) {
    import_datetime();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (element == 0 || calendar.CalendarElementToDate(element, year, month, day, hour, minute, second) != 1)
        return py::none();
    PyObject* value = PyDateTime_FromDateAndTime(year, month, day, hour, minute, second, 0);
    if (value == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(value);
}

// Caches one Python object per element number of a column.
class ElementObjects {
public:
    template <class Make>
    py::object get(int element, Make&& make) {
        auto it = m_objects.find(element);
        if (it == m_objects.end()) it = m_objects.emplace(element, make()).first;
        return it->second;
    }

private:
    std::unordered_map<int, py::object> m_objects;
};

// ---- dictionary keys and values into table cells ------------------------------

std::string text_of(py::handle object) { return object.cast<std::string>(); }

// A cell of an element column: the element's name (str or bytes), or for a
// calendar a datetime/date or the name of one of its elements. An unknown
// calendar element is left empty, or raises with `checking`.
void append_element_cell(ColumnMapping& c, int row, py::handle object, bool checking) {
    if (!c.colWriter) return;
    if (c.transferType != Transfer::TM) {
        c.colWriter->append(row, text_of(object));
        return;
    }
    tm date{};
    if (!date_of(object, date)) {
        const std::string name = text_of(object);
        VeltoIOHandler<>& calendar = c.elementSet();
        const int element = calendar.AddSetElement(std::string_view(name), true, false);
        if (element == 0) {
            if (checking)
                throw std::runtime_error("Element '" + name + "' not found in set with index " +
                                         VeltoFactory::___convert(c.idName));
            return;
        }
        calendar.CalendarElementToDate(element, date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour, date.tm_min,
                                       date.tm_sec);
    }
    c.colWriter->append(row, date);
}

void append_value_cell(ColumnMapping& c, int row, py::handle object, bool checking) {
    if (!c.colWriter) return;
    switch (c.veltoType) {
    case NumericParameterType:
    case VariableType: {
        const double number = PyFloat_AsDouble(object.ptr());
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        if (c.transferType == Transfer::Int) {
            // Rounded half away from zero.
            c.colWriter->append(row, integer_value(number, std::round(number), c.idName));
        } else {
            c.colWriter->append(row, number);
        }
        break;
    }
    case ElementParameterType:
        append_element_cell(c, row, object, checking);
        break;
    case StringParameterType:
        c.colWriter->append(row, text_of(object));
        break;
    default:
        break;
    }
}

std::string repr_of(py::handle object) { return py::repr(object).cast<std::string>(); }

}  // namespace

// ---- Arrow tables ------------------------------------------------------------------

void VeltoAPI::add_values_dataframe_arrow(const std::wstring& current_identifier_name, const py::object& data,
                                          py::dict& options) {
    auto table = table_from_python(data);
    const std::string name = VeltoFactory::___convert(current_identifier_name);
    if (table->schema()->GetAllFieldIndices(name).empty())
        throw std::runtime_error("Identifier " + name + " not present in dataframe");
    copyTableToVelto(std::move(table), py::dict(), options);
}

void VeltoAPI::multi_add_values_dataframe_arrow(const py::object& data, py::dict& options) {
    copyDataframeToVelto(data, py::dict(), options);
}

py::object VeltoAPI::get_values_dataframe_arrow(const std::wstring& current_identifier_name,
                                                const std::vector<std::wstring>& /*column_mapping*/) {
    py::list names;
    names.append(py::cast(current_identifier_name));
    return copyVeltoToDataframe(names, py::dict(), py::dict());
}

void VeltoAPI::copyDataframeToVelto(const py::object& data, const py::dict& mapping, const py::dict& options) {
    copyTableToVelto(table_from_python(data), mapping, options);
}

void VeltoAPI::copyTableToVelto(std::shared_ptr<arrow::Table> table, const py::dict& mapping, const py::dict& options) {
    const bool update = option(options, "update");
    const bool checking = option(options, "checking");

    std::vector<std::wstring> identifierNames;
    for (const auto& field : table->schema()->fields()) {
        py::str column(field->name());
        identifierNames.push_back(
            VeltoFactory::___convert(mapping.contains(column) ? mapping[column].cast<std::string>() : field->name()));
    }
    TransferColumns t;
    createColumnMapping(identifierNames, t.indexNames, t.colMap, t.indexMap, t.idMap);

    // Every column is brought into the type its role reads before anything is written.
    std::vector<CellKind> kinds;
    for (const ColumnMapping& c : t.colMap) kinds.push_back(cell_kind(c));
    table = conform_columns(std::move(table), kinds);
    arrow4cxx::ArrowTable arrowTable;
    arrowTable.setTable(table);
    arrowTable.setSchema(table->schema());
    for (size_t i = 0; i < t.colMap.size(); ++i) t.colMap[i].colReader = arrowTable.getReadableColumn(static_cast<int>(i));

    // Columns that take part in nothing (plain sets) are left alone.
    if (!update)
        for (int j : t.idMap)
            if (t.colMap[j].transferType != Transfer::None) t.colMap[j].id->Empty();

    // Index columns may stand anywhere: each fills its own position of the tuple.
    std::vector<size_t> position;
    for (int k : t.indexMap)
        position.push_back(std::find(t.indexNames.begin(), t.indexNames.end(), t.colMap[k].colName) -
                           t.indexNames.begin());
    std::vector<int> tuple(std::max<size_t>(t.indexNames.size(), 1), 0);
    std::vector<ColumnMapping*> indexColumns, valueColumns;
    for (int k : t.indexMap) indexColumns.push_back(&t.colMap[k]);
    for (int j : t.idMap)
        if (t.colMap[j].transferType != Transfer::None) valueColumns.push_back(&t.colMap[j]);

    auto commit_indices = [&] {
        for (ColumnMapping* c : indexColumns) c->id->Commit();
    };
    const int rows = arrowTable.num_rows();
    for (int r = 0; r < rows; ++r) {
        bool complete = true;
        for (size_t k = 0; k < indexColumns.size(); ++k) {
            const int element = indexColumns[k]->getElementFromRow(r, checking);
            tuple[position[k]] = element;
            complete = complete && element != 0;
        }
        if (!complete) continue;  // a missing or unknown index element: no tuple to store at
        for (ColumnMapping* c : valueColumns) {
            VeltoIOHandler<>& handler = *c->id;
            if (!c->getValueFromRow(r, handler.m_value, checking)) continue;
            handler.ValueAssign(tuple.data(), handler.m_value.asConvertedValue(handler.StorageType()), false);
            if (handler.IsBatchFull()) {
                commit_indices();
                if (c->range) c->range->Commit();
                handler.Commit();
            }
        }
    }
    commit_indices();
    for (ColumnMapping* c : valueColumns) {
        if (c->range) c->range->Commit();
        c->id->Commit();
    }
    raise_recorded_failures(t.colMap);
}

py::object VeltoAPI::copyVeltoToDataframe(const py::list& identifierList, const py::dict& /*mapping*/,
                                          const py::dict& /*options*/) {
    std::vector<std::wstring> identifierNames;
    for (py::handle item : identifierList) identifierNames.push_back(VeltoFactory::___convert(item.cast<std::string>()));
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain(identifierNames, indexNames);
    identifierNames = with_domain_first(std::move(identifierNames), indexNames);

    TransferColumns t;
    createColumnMapping(identifierNames, t.indexNames, t.colMap, t.indexMap, t.idMap);
    arrow4cxx::ArrowTable table;
    add_writers(table, t.colMap);

    std::vector<ColumnMapping*> valueColumns;
    for (int j : t.idMap) {
        ColumnMapping& c = t.colMap[j];
        c.id->m_value.reset();
        c.dataAvailable = c.id->ValueNext(c.id->m_value);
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
            const VeltoVariant& mine = c->id->m_value;
            const VeltoVariant& best = current->id->m_value;
            for (size_t i = 0; i < c->id->Dimension(); ++i) {
                if (mine.tuple(i) == best.tuple(i)) continue;
                if (mine.tuple(i) < best.tuple(i)) current = c;
                break;
            }
        }
        if (current == nullptr) break;
        for (size_t k = 0; k < t.indexMap.size(); ++k) {
            const int element = current->id->m_value.tuple(k);
            t.colMap[t.indexMap[k]].appendElementToRow(row, element);
            bound.push_back(element);
        }
        for (ColumnMapping* c : valueColumns) {
            if (!c->dataAvailable) continue;
            const size_t n = std::min(c->id->Dimension(), bound.size());
            bool matches = true;
            for (size_t i = 0; i < n && matches; ++i) matches = c->id->m_value.tuple(i) <= bound[i];
            if (!matches) continue;
            c->appendValueToRow(row);
            c->id->m_value.reset();
            c->dataAvailable = c->id->ValueNext(c->id->m_value);
        }
        ++row;
        bound.clear();
    }
    raise_recorded_failures(t.colMap);
    return finish_and_wrap(table, row);
}

// ---- dictionaries ------------------------------------------------------------------

void VeltoAPI::add_values(const std::wstring& current_identifier_name, py::dict& data, py::dict& options) {
    py::object table = copyDictToDataFrame(current_identifier_name, data, py::dict(), options);
    copyDataframeToVelto(table, py::dict(), options);
}

py::dict VeltoAPI::get_values(const std::wstring& current_identifier_name) {
    py::list names;
    names.append(py::cast(current_identifier_name));
    py::object table = copyVeltoToDataframe(names, py::dict(), py::dict());
    return copyDataFrametoDict(current_identifier_name, table, py::dict(), py::dict());
}

py::object VeltoAPI::copyDictToDataFrame(const std::wstring& current_identifier_name, const py::dict& data,
                                         const py::dict& /*mapping*/, const py::dict& options) {
    const bool checking = option(options, "checking");
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain({current_identifier_name}, indexNames);
    TransferColumns t;
    createColumnMapping(with_domain_first({current_identifier_name}, indexNames), t.indexNames, t.colMap, t.indexMap,
                        t.idMap);
    if (t.idMap.empty())
        throw std::runtime_error("Identifier " + VeltoFactory::___convert(current_identifier_name) +
                                 " holds no values of its own");
    arrow4cxx::ArrowTable table;
    add_writers(table, t.colMap);
    ColumnMapping& valueColumn = t.colMap[t.idMap[0]];
    const size_t dimension = t.indexMap.size();

    int row = 0;
    for (auto [key, value] : data) {
        if (dimension == 1) {
            append_element_cell(t.colMap[t.indexMap[0]], row, key, checking);
        } else {
            py::tuple items = py::isinstance<py::tuple>(key) ? py::reinterpret_borrow<py::tuple>(key)
                                                           : py::tuple(py::reinterpret_borrow<py::object>(key));
            if (items.size() != dimension)
                throw std::runtime_error("Key " + repr_of(key) + " has " + std::to_string(items.size()) +
                                         " elements, but identifier " +
                                         VeltoFactory::___convert(current_identifier_name) + " has dimension " +
                                         std::to_string(dimension));
            for (size_t i = 0; i < dimension; ++i) append_element_cell(t.colMap[t.indexMap[i]], row, items[i], checking);
        }
        append_value_cell(valueColumn, row, value, checking);
        ++row;
    }
    return finish_and_wrap(table, row);
}

py::dict VeltoAPI::copyDataFrametoDict(const std::wstring& /*current_identifier_name*/, const py::object& data,
                                       const py::dict& /*mapping*/, const py::dict& options) {
    auto table = table_from_python(data);
    std::vector<std::wstring> identifierNames;
    for (const auto& field : table->schema()->fields()) identifierNames.push_back(VeltoFactory::___convert(field->name()));
    TransferColumns t;
    createColumnMapping(identifierNames, t.indexNames, t.colMap, t.indexMap, t.idMap);
    arrow4cxx::ArrowTable arrowTable;
    arrowTable.setTable(table);
    arrowTable.setSchema(table->schema());
    for (size_t i = 0; i < t.colMap.size(); ++i) t.colMap[i].colReader = arrowTable.getReadableColumn(static_cast<int>(i));
    const bool checking = option(options, "checking");

    // Names and dates are made once per element and column.
    std::vector<ElementObjects> keyObjects(t.colMap.size());
    auto element_object = [&](size_t column, int element) -> py::object {
        ColumnMapping& c = t.colMap[column];
        return keyObjects[column].get(element, [&]() -> py::object {
            VeltoIOHandler<>& set = c.elementSet();
            if (c.isCalendar && set.IsCalendar()) {
                py::object date = datetime_of(set, element);
                if (!date.is_none()) return date;
            }
            return py::str(set.GetSetElementNameA(element, nullptr, false));
        });
    };

    py::dict result;
    const int rows = arrowTable.num_rows();
    for (int r = 0; r < rows; ++r) {
        py::object key;
        if (t.indexMap.size() == 1) {
            key = element_object(t.indexMap[0], t.colMap[t.indexMap[0]].getElementFromRow(r, checking));
        } else {
            py::tuple items(t.indexMap.size());
            for (size_t k = 0; k < t.indexMap.size(); ++k)
                items[k] = element_object(t.indexMap[k], t.colMap[t.indexMap[k]].getElementFromRow(r, checking));
            key = std::move(items);
        }
        for (int j : t.idMap) {
            ColumnMapping& c = t.colMap[j];
            VeltoVariant& value = c.id->Value();
            if (!c.getValueFromRow(r, value, checking)) {
                result[key] = py::none();
                continue;
            }
            switch (c.veltoType) {
            case NumericParameterType:
            case VariableType: result[key] = py::float_(value.asDouble()); break;
            case ElementParameterType: result[key] = element_object(static_cast<size_t>(j), value.asInt()); break;
            case StringParameterType: result[key] = py::str(value.asStringA()); break;
            default: result[key] = py::none(); break;
            }
        }
    }
    return result;
}
