// Single values addressed by element names: what `p[a, b]`, `p[a, b] = v`, `in`
// and `del` of the model objects come down to. Each call looks its elements up
// in the runtime (one call per index, membership included) and reads or writes
// one value through handles kept for the project's life: nothing is read whole,
// no handle is opened per call.
#include <pybind11/pybind11.h>
#include <datetime.h>  // after Python.h

#include <cwchar>

#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/call_locks.h"
#include "velto_api_py/python_cells.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"

namespace py = pybind11;

namespace {
using Storage = veltoifc_2_21::VeltoStorageType;
using veltoifc_2_21::ElementNotFoundError;

// Converts a runtime wide string to UTF-8 for Python messages and strings.
std::string utf8(const std::wstring& text) { return VeltoFactory::___convert(text); }

// Of cells made plain before the runtime lock (python_cells.h): no code of the
// caller's runs.
std::string repr_of(py::handle object) { return cell_repr(object); }

std::string type_name(py::handle object) { return cell_type_name(object); }

// The runtime's code of the failure its last call recorded.
int last_code() {
    // A null buffer of size 0 asks only for the error code, not the message.
    int code = 0;
    getVelto()->APILastError(&code, nullptr, 0);
    return code;
}

// A str or bytes as UTF-8; a str no text can carry (a lone surrogate) raises
// ValueError naming `what`.
std::string utf8_of(py::handle cell, const std::string& what) {
    // Bytes are passed through unchanged; their UTF-8 validity is checked later, when they are
    // converted to a wide string.
    if (PyBytes_Check(cell.ptr())) return cell.cast<std::string>();
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(cell.ptr(), &size);
    if (text == nullptr) {
        PyErr_Clear();
        throw py::value_error(what + ": " + repr_of(cell) + " is no text the runtime can hold (a lone surrogate)");
    }
    return std::string(text, static_cast<size_t>(size));
}

// A name as the runtime takes it, by the element-name rule of every path
// (VeltoIOHandler::NormalizeElementName: control characters, U+0000 among them,
// read as blanks, blanks trimmed, at most 255 characters). A text that can name
// no element (bytes that are not UTF-8, a lone surrogate, a name too long)
// raises ValueError naming `what` and saying why.
std::wstring element_text(py::handle cell, const std::string& what) {
    // Conversion and normalization report bad text through range_error and a name that is too long
    // through invalid_argument. Both become ValueError, with the part of the message that fits
    // each case.
    const std::string text = utf8_of(cell, what);
    std::wstring name;
    try {
        name = VeltoFactory::___convert(text);
        VeltoIOHandler<>::NormalizeElementName(name);
    } catch (const std::range_error& e) {
        throw py::value_error(what + ": " + repr_of(cell) + " is no element name: " + e.what());
    } catch (const std::invalid_argument& e) {  // too long: the message quotes its beginning
        throw py::value_error(what + ": " + e.what());
    }
    return name;
}

// element_text for a lookup: false (no element can have it) instead of raising.
bool lookup_text(py::handle cell, std::wstring& name) {
    // Passes an empty what, since the message is thrown away.
    try {
        name = element_text(cell, {});
    } catch (const py::value_error&) {
        return false;
    }
    return true;
}

// A one-element key shows just its cell, so ('a',) reads as 'a'.
std::string key_text(const py::tuple& key) {
    if (key.size() == 1) return repr_of(key[0]);
    return repr_of(key);
}
}  // namespace

// Builds the per-identifier access state once and caches it in m_items for later calls. A target's
// handle is the catalogue's data handle, which release_handles deletes. An identifier declared as
// p(i, i) is refused, because one element per index could not say which position it names. For
// values that are not elements, the default attribute is kept as text or as a number, so stored()
// can tell a real value from the default.
VeltoAPI::ItemTarget& VeltoAPI::item_target(const std::wstring& name) {
    if (auto it = m_items.find(name); it != m_items.end()) return *it->second;
    identifier_info& info = get_identifier_info(name);
    const int type = info.velto_type;
    if (type != NumericParameterType && type != ElementParameterType && type != StringParameterType &&
        type != VariableType)
        throw py::type_error(utf8(name) + " is no parameter or variable: it holds no values by element");
    auto target = std::make_unique<ItemTarget>();
    target->name = name;
    target->handle = info.data_handle;
    target->storage = info.storage();
    target->element_valued = type == ElementParameterType;
    std::vector<std::wstring> indexNames;
    getSharedIndexDomain({name}, indexNames);
    for (size_t k = 0; k < indexNames.size(); ++k)
        for (size_t l = 0; l < k; ++l)
            if (indexNames[k] == indexNames[l])
                throw py::value_error(utf8(name) + " repeats index " + utf8(indexNames[k]) +
                                      ": its values cannot be named by element per index");
    TransferColumns& t = target->columns;
    createColumnMapping(with_domain_first({name}, indexNames), t.indexNames, t.colMap, t.indexMap, t.idMap);
    if (!target->element_valued) {
        const std::wstring text = get_attribute(info.me_handle, veltoifc_2_21::DefaultAttribute);
        if (target->storage == Storage::String) {
            target->default_text = text;
        } else if (!text.empty()) {
            wchar_t* end = nullptr;
            // An unparsable default gives wcstod's 0; an empty default leaves default_number as it
            // was set when the target was built.
            target->default_number = std::wcstod(text.c_str(), &end);
        }
    }
    return *m_items.emplace(name, std::move(target)).first->second;
}

// Fills tuple with one element per index of the key. Returns -1 when every cell names an element;
// in lookup mode (add false) it returns the position of the first cell that names none, or the
// dimension when the key has the wrong length. In add mode the problems raise instead, and missing
// elements are added.
int VeltoAPI::item_tuple(ItemTarget& target, const py::tuple& key, bool add, int* tuple) {
    const size_t dimension = target.columns.indexMap.size();
    if (key.size() != dimension) {
        if (!add) return static_cast<int>(dimension);
        std::string indices;
        for (const std::wstring& index : target.columns.indexNames)
            indices += (indices.empty() ? "" : ", ") + utf8(index);
        throw py::key_error(utf8(target.name) + " takes " + std::to_string(dimension) + " element" +
                            (dimension == 1 ? "" : "s") + (dimension ? " (" + indices + ")" : " (a scalar: use [()])") +
                            ", got " + key_text(key));
    }
    // Every cell is looked up before anything changes; the elements to add wait.
    std::vector<std::pair<size_t, std::wstring>> new_names;
    std::vector<size_t> new_members;
    for (size_t k = 0; k < dimension; ++k) {
        ColumnMapping& c = target.index(k);
        VeltoIOHandler<>& set = c.elementSet();
        const bool calendar = c.transferType == Transfer::TM;
        py::handle cell = key[k];
        tm date{};
        int element = 0;
        // Checked before the text and date tests, so NaT never reaches date_of.
        if (pandas_missing(cell)) {  // NaT (or NA): no moment, no element
            if (!add) return static_cast<int>(k);
            throw py::value_error(utf8(target.name) + ": index " + utf8(c.idName) + " is given " + repr_of(cell) +
                                  ", a missing value: every key names an element of each index");
        }
        if (PyUnicode_Check(cell.ptr()) || PyBytes_Check(cell.ptr())) {
            std::wstring name;
            // A lookup of a text no element can have finds nothing; a write refuses it.
            if (!add && !lookup_text(cell, name)) return static_cast<int>(k);
            if (add) name = element_text(cell, utf8(target.name) + ": index " + utf8(c.idName));
            if (name.empty()) {
                if (!add) return static_cast<int>(k);
                throw py::value_error(utf8(target.name) + ": index " + utf8(c.idName) + " is given " + repr_of(cell) +
                                      ", which names no element");
            }
            // A name that is already an element is used directly.
            if (getVelto()->SetNameToElement(set.GetHandle(), name.c_str(), &element) == 1) {
                tuple[k] = element;
                continue;
            }
            // Only "not found" may lead to an addition; any other runtime failure raises.
            if (last_code() != ElementNotFoundError) handle_error(0);
            if (calendar && add) {  // a calendar takes no new names
                try {
                    c.slotNamed(utf8(name));
                } catch (const BadMoment& e) {
                    throw e.with_target(utf8(target.name));
                }
            }
            if (!add) return static_cast<int>(k);
            new_names.emplace_back(k, name);
            continue;
        }
        // A moment is turned into the calendar's slot element first; then membership in this
        // index's set is checked, because the set may be only a subset of the calendar.
        if (date_of(cell, date)) {
            if (!calendar)
                throw py::type_error(utf8(target.name) + ": index " + utf8(c.idName) +
                                     " takes element names (str), got " + type_name(cell) + " " + repr_of(cell));
            try {
                element = c.slotOf(date);
            } catch (const BadMoment& e) {
                if (!add) return static_cast<int>(k);
                throw e.with_target(utf8(target.name));
            }
            tuple[k] = element;
            int ordinal = 0;  // a subset of the calendar may lack the slot
            if (getVelto()->SetElementToOrdinal(set.GetHandle(), element, &ordinal) == 1) continue;
            if (last_code() != ElementNotFoundError) handle_error(0);
            if (!add) return static_cast<int>(k);
            new_members.push_back(k);
            continue;
        }
        throw py::type_error(utf8(target.name) + ": index " + utf8(c.idName) + " takes element names (str)" +
                             (calendar ? " or moments" : "") + ", got " + type_name(cell) + " " + repr_of(cell));
    }
    // Additions happen only after every cell has been checked, first the new names and then the
    // existing calendar slots missing from a subset.
    for (auto& [k, name] : new_names)
        handle_error(
            getVelto()->SetAddElementRecursive(target.index(k).elementSet().GetHandle(), name.c_str(), &tuple[k]));
    for (size_t k : new_members)
        handle_error(getVelto()->SetAddElementRecursiveMulti(target.index(k).elementSet().GetHandle(), 1, &tuple[k]));
    return -1;
}

// A scalar passes a null tuple. An element-valued result is 0 when no element is stored, which is
// returned as an empty str. A calendar range gives a datetime; other ranges give the element's
// name.
py::object VeltoAPI::item_value(ItemTarget& target, int* tuple) {
    int* at = target.columns.indexMap.empty() ? nullptr : tuple;
    if (target.storage == Storage::String) {
        return py::str(utf8(read_text([&](auto* text) {
            veltoifc_2_21::VeltoValueType<wchar_t> value{};
            value.String = *text;
            handle_error(velto->ValueRetrieveS(target.handle, at, &value));
            *text = value.String;
        })));
    }
    veltoifc_2_21::VeltoValueType<wchar_t> value{};
    handle_error(velto->ValueRetrieveN(target.handle, at, &value));
    if (target.element_valued) {
        if (value.Int == 0) return py::str("");
        VeltoIOHandler<>& range = target.values().elementSet();
        if (target.values().isCalendar) return datetime_of(range, value.Int);
        return py::str(utf8(
            read_text([&](auto* text) { handle_error(velto->SetElementToName(range.GetHandle(), value.Int, text)); })));
    }
    // Storage other than Double or String is returned as an int.
    if (target.storage == Storage::Double) return py::float_(value.Double);
    return py::int_(value.Int);
}

// A key of the wrong length first goes through add mode only so that the KeyError raised there
// describes the expected indices. The lookup that follows reports a missing element as
// ElementNotFoundError, naming the set or, if it has no name, the index's element set.
py::object VeltoAPI::get_item(const std::wstring& name, const py::tuple& key) {
    RuntimeLock::instance().check_read(name);
    ItemTarget& target = item_target(name);
    int tuple[veltoifc_2_21::MaxDimension] = {};
    if (key.size() != target.columns.indexMap.size()) item_tuple(target, key, true, tuple);  // raises KeyError
    if (const int missing = item_tuple(target, key, false, tuple); missing >= 0) {
        ColumnMapping& c = target.index(static_cast<size_t>(missing));
        const std::string message = utf8(name) + ": " + repr_of(key[static_cast<size_t>(missing)]) +
                                    " is no element of " + utf8(c.setName.empty() ? c.elementSet().Name() : c.setName) +
                                    " (index " + utf8(c.idName) + ")";
        throw velto_exception(ElementNotFoundError, VeltoFactory::___convert(message),
                              VeltoFactory::___convert(message));
    }
    return item_value(target, tuple);
}

// A key of the wrong length or with an unknown element gives false, not an error. A value equal to
// the default also counts as absent.
bool VeltoAPI::has_item(const std::wstring& name, const py::tuple& key) {
    RuntimeLock::instance().check_read(name);
    ItemTarget& target = item_target(name);
    int tuple[veltoifc_2_21::MaxDimension] = {};
    if (item_tuple(target, key, false, tuple) >= 0) return false;
    return target.stored(item_value(target, tuple));
}

// For a default of "3" on a numeric identifier, a stored 3.0 reports false; an element-valued
// identifier holds a value only when it is not the empty name.
bool VeltoAPI::ItemTarget::stored(const py::object& value) const {
    if (element_valued) return !py::isinstance<py::str>(value) || !value.cast<std::string>().empty();
    if (storage == Storage::String) return value.cast<std::wstring>() != default_text;
    return value.cast<double>() != default_number;
}

// The value is checked and converted before the key is looked at, so a value of the wrong type
// never adds elements to any index set.
void VeltoAPI::set_item(const std::wstring& name, const py::tuple& key, const py::handle& value) {
    RuntimeLock::instance().check_write(name);
    ItemTarget& target = item_target(name);
    const std::string what = "identifier " + utf8(name);
    // The value as the runtime stores it, checked before anything changes.
    veltoifc_2_21::VeltoValueType<wchar_t> record{};
    std::wstring text;
    const bool is_text = PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr());
    const bool is_number = !is_text && (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()));
    // Missing-value markers are refused; removal is done through pop_item, which writes the
    // default.
    if (value.is_none() || pandas_missing(value))
        throw py::type_error("cannot store " + repr_of(value) + " in " + what +
                             ": it marks a missing value; remove a value with del, or pop");
    if (target.element_valued) {
        ColumnMapping& values = target.values();
        VeltoIOHandler<>& range = values.elementSet();
        tm date{};
        int element = 0;
        // Only a calendar range takes moments; a date given to any other range falls through to
        // the text and type checks.
        if (values.isCalendar && date_of(value, date)) {
            try {
                element = values.slotOf(date);
            } catch (const BadMoment& e) {
                throw e.with_target(utf8(name));
            }
        } else if (is_text) {
            text = element_text(value, what);
            // An empty text names no element: the default, which removes the value.
            if (!text.empty() && getVelto()->SetNameToElement(range.GetHandle(), text.c_str(), &element) != 1) {
                if (last_code() != ElementNotFoundError) handle_error(0);
                if (values.isCalendar) {  // a calendar takes no new names
                    try {
                        values.slotNamed(utf8(text));
                    } catch (const BadMoment& e) {
                        throw e.with_target(utf8(name));
                    }
                }
                element = 0;
            }
        } else {
            throw py::type_error(what + " holds elements of " + utf8(range.Name()) + " (names" +
                                 (values.isCalendar ? " or moments" : "") + "), got " + type_name(value) + " " +
                                 repr_of(value));
        }
        int tuple[veltoifc_2_21::MaxDimension] = {};
        // The key is resolved and its missing elements added before the value's own element is
        // added to its range.
        item_tuple(target, key, true, tuple);
        if (element == 0 && !text.empty())
            handle_error(getVelto()->SetAddElementRecursive(range.GetHandle(), text.c_str(), &element));
        record.Int = element;
        // The element is written as an integer value at the resolved tuple, or with a null tuple
        // for a scalar.
        handle_error(velto->ValueAssignN(target.handle, target.columns.indexMap.empty() ? nullptr : tuple, &record));
        return;
    }
    if (target.storage == Storage::String) {
        if (!is_text)
            throw py::type_error("cannot store " + type_name(value) + " " + repr_of(value) + " in the text " + what);
        text = VeltoFactory::___convert(utf8_of(value, what));
        // Text containing U+0000 is refused by refuse_nul before the runtime receives it.
        refuse_nul(text, what);
        // The record points into text, which stays alive until the assignment below.
        record.String.Length = static_cast<int>(text.size());
        record.String.buf = text.data();
    } else {
        if (!is_number)
            throw py::type_error("cannot store " + type_name(value) + " " + repr_of(value) + " in the numeric " + what);
        // PyFloat_AsDouble also takes Python ints; an int too large for a double, such as 10**400,
        // sets an OverflowError, which is passed on.
        const double number = PyFloat_AsDouble(value.ptr());
        if (number == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        // The number is stored by storage type: Double keeps it as is, Binary goes through
        // binary_value, and the rest through integer_value.
        if (target.storage == Storage::Double)
            record.Double = number;
        else if (target.storage == Storage::Binary)
            record.Int = binary_value(number, name);
        else
            record.Int = integer_value(number, name);
    }
    int tuple[veltoifc_2_21::MaxDimension] = {};
    // As for elements, the key's missing elements are added only after the value has passed every
    // check.
    item_tuple(target, key, true, tuple);
    int* at = target.columns.indexMap.empty() ? nullptr : tuple;
    handle_error(target.storage == Storage::String ? velto->ValueAssignS(target.handle, at, &record)
                                                   : velto->ValueAssignN(target.handle, at, &record));
}

// Removes and returns the value at the key by writing the default. It raises KeyError when the key
// names no element or only the default is stored.
py::object VeltoAPI::pop_item(const std::wstring& name, const py::tuple& key) {
    RuntimeLock::instance().check_write(name);
    ItemTarget& target = item_target(name);
    int tuple[veltoifc_2_21::MaxDimension] = {};
    if (key.size() != target.columns.indexMap.size()) item_tuple(target, key, true, tuple);  // raises KeyError
    // A key naming no element leaves stored empty, which raises the KeyError below.
    py::object stored = item_tuple(target, key, false, tuple) < 0 ? item_value(target, tuple) : py::object();
    if (!stored || !target.stored(stored)) throw py::key_error(utf8(name) + " holds no value at " + key_text(key));
    // Assigning the default removes the value.
    veltoifc_2_21::VeltoValueType<wchar_t> record{};
    std::wstring text = target.default_text;
    int* at = target.columns.indexMap.empty() ? nullptr : tuple;
    if (target.storage == Storage::String) {
        record.String.Length = static_cast<int>(text.size());
        record.String.buf = text.data();
        handle_error(velto->ValueAssignS(target.handle, at, &record));
    } else {
        // Element-valued identifiers take 0, meaning no element. An integer default is cut to int
        // by static_cast.
        if (target.element_valued)
            record.Int = 0;
        else if (target.storage == Storage::Double)
            record.Double = target.default_number;
        else
            record.Int = static_cast<int>(target.default_number);
        handle_error(velto->ValueAssignN(target.handle, at, &record));
    }
    return stored;
}

// Counts the stored values through the catalogue's data handle, after the read check for the name.
int VeltoAPI::value_count(const std::wstring& name) {
    RuntimeLock::instance().check_read(name);
    identifier_info& info = get_identifier_info(name);
    int count = 0;
    handle_error(velto->ValueCard(info.data_handle, &count));
    return count;
}
