// Single values of identifiers and the element lists of sets, one runtime call per
// value.
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/python_cells.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"
#include "velto_api_py/saved_values.h"
#include "velto-api-wrapper/VeltoIOHandler.h"

namespace py = pybind11;

namespace {
using Storage = veltoifc_2_21::VeltoStorageType;
using veltoifc_2_21::ElementNotFoundError;

// The tuple handed to the runtime: the caller's element numbers, padded with zeros
// (no element) up to the largest dimension, so that the runtime never reads past
// the caller's values whatever the identifier's dimension. An empty tuple
// addresses a scalar and passes a null pointer.
class RuntimeTuple {
public:
    // Emptiness is recorded before the copy because get() must tell a scalar's empty tuple apart
    // from a real one. The zero-initialised array already holds the padding.
    explicit RuntimeTuple(const std::vector<int>& tuple) : m_empty(tuple.empty()) {
        // This check comes before the copy, since more than MaxDimension numbers would write past
        // m_elements.
        if (tuple.size() > static_cast<size_t>(veltoifc_2_21::MaxDimension))
            throw py::value_error("a tuple holds at most " + std::to_string(veltoifc_2_21::MaxDimension) +
                                  " element numbers, got " + std::to_string(tuple.size()));
        std::copy(tuple.begin(), tuple.end(), m_elements);
    }
    // The pointer points into this object. The RuntimeTuple must therefore outlive every runtime
    // call given it, as the locals in get_value and add_value do.
    int* get() { return m_empty ? nullptr : m_elements; }

private:
    int m_elements[veltoifc_2_21::MaxDimension] = {};
    bool m_empty;
};
}  // namespace

// Checks a tuple against the identifier's domain before any read or write. The count must equal
// the number of domain sets, each number must be positive, and each must have a name in its set.
// Failures raise ValueError showing the tuple, but a runtime failure other than element-not-found
// goes to handle_error instead.
void VeltoAPI::check_tuple(const std::wstring& name, const identifier_info& info, const std::vector<int>& tuple) {
    IdentifierDomain& domain = identifier_domain(name, info);
    auto refuse = [&](const std::string& why) {
        std::string shown = "(";
        for (size_t i = 0; i < tuple.size(); ++i) shown += (i ? ", " : "") + std::to_string(tuple[i]);
        // The tuple is written the way Python writes it: one number gets a trailing comma, as in
        // (7,), while (3, 5) and () do not.
        shown += tuple.size() == 1 ? ",)" : ")";
        throw py::value_error("tuple " + shown + " for identifier " + VeltoFactory::___convert(name) +
                              " of dimension " + std::to_string(domain.sets.size()) + ": " + why);
    };
    // Example: the tuple (3, 5) for a one-set identifier is refused with "it has 2 element
    // numbers". An empty tuple passes only when the domain has no sets.
    if (tuple.size() != domain.sets.size())
        refuse("it has " + std::to_string(tuple.size()) + " element number" + (tuple.size() == 1 ? "" : "s"));
    for (size_t i = 0; i < tuple.size(); ++i) {
        // Zero and negative numbers are refused here, before any runtime call sees them.
        if (tuple[i] <= 0) refuse("element numbers start at 1");
        // Any element of the set's root has a name; a number without one names nothing.
        wchar_t first[2];
        // Only the call's success matters here; the name written into this two-character buffer is
        // never used.
        veltoifc_2_21::VeltoStringType<wchar_t> text{2, first};
        if (velto->SetElementToName(domain.sets[i], tuple[i], &text) == 1) continue;
        int code = 0;
        // Only the error code is requested; the null buffer with length 0 asks for no message
        // text.
        velto->APILastError(&code, nullptr, 0);
        // Status 0 marks a failed call (1 means success throughout this code), so handle_error
        // raises the runtime's own error for this other failure.
        if (code != ElementNotFoundError) handle_error(0);
        refuse("element " + std::to_string(tuple[i]) + " does not exist in its set");
    }
}

// Reads one value after the read check, tuple validation and padding. Strings come back through
// read_text and numbers through ValueRetrieveN, then are converted by storage type: Int and Binary
// both return an int, and any other type raises runtime_error.
VeltoAPI::value_variant VeltoAPI::get_value(const std::wstring& current_identifier_name, std::vector<int>& tuple) {
    RuntimeLock::instance().check_read(current_identifier_name);
    identifier_info& info = get_identifier_info(current_identifier_name);
    check_tuple(current_identifier_name, info, tuple);
    RuntimeTuple runtime_tuple(tuple);
    int* at = runtime_tuple.get();
    try {
        if (info.storage() == Storage::String) {
            // The buffer that read_text passes in is lent to the runtime through value.String, and
            // whatever the runtime leaves there is copied back.
            return read_text([&](auto* text) {
                veltoifc_2_21::VeltoValueType<wchar_t> value{};
                value.String = *text;
                handle_error(velto->ValueRetrieveS(info.data_handle, at, &value));
                *text = value.String;
            });
        }
        veltoifc_2_21::VeltoValueType<wchar_t> value{};
        handle_error(velto->ValueRetrieveN(info.data_handle, at, &value));
        // ValueRetrieveN fills one record; the storage type decides which of its members is read.
        if (info.storage() == Storage::Double) return value.Double;
        if (info.storage() == Storage::Int || info.storage() == Storage::Binary) return value.Int;
        throw std::runtime_error("Invalid identifier type");
    } catch (const velto_exception& e) {
        // Nothing stored at that tuple: the storage type's default.
        if (e.error_code() != ElementNotFoundError) throw;
        if (info.storage() == Storage::String) return std::wstring();
        if (info.storage() == Storage::Double) return 0.0;
        if (info.storage() == Storage::Int || info.storage() == Storage::Binary) return 0;
        // Storage types without a default here, such as Handle, rethrow the runtime's error.
        throw;
    }
}

// Converts any object with __index__ to a 32-bit int. Floats fail in PyNumber_Index, which raises
// its own TypeError. Example: 2**31 = 2147483648 exceeds 2147483647 and raises OverflowError,
// showing the number's repr.
int int32_of(py::handle number) {
    PyObject* index = PyNumber_Index(number.ptr());
    if (index == nullptr) throw py::error_already_set();
    // Stealing the new reference releases it on every exit, including the throws below.
    const py::object whole = py::reinterpret_steal<py::object>(index);
    int overflow = 0;
    // The overflow flag catches numbers beyond long long, such as 2**70, which no Python error
    // would report.
    const long long value = PyLong_AsLongLongAndOverflow(whole.ptr(), &overflow);
    // -1 is also a valid result, so only an error actually set marks a failure.
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw std::overflow_error("the element number " + py::repr(whole).cast<std::string>() +
                                  " is outside the 32-bit range of element numbers");
    return static_cast<int>(value);
}

// Rounds first and range-checks the rounded value. So 2147483647.4 is stored as 2147483647, while
// 2147483647.5 rounds to 2147483648 and is refused. 2.5 becomes 3 and -2.5 becomes -3; NaN and
// infinities are refused by the isfinite test.
int integer_value(double number, const std::wstring& identifier) {
    const double whole = std::round(number);  // halves away from zero
    if (!std::isfinite(number) || whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max())
        throw py::value_error("cannot store " + py::str(py::float_(number)).cast<std::string>() +
                              " in the integer identifier " + VeltoFactory::___convert(identifier));
    return static_cast<int>(whole);
}

// Returns at once when the text has no NUL; otherwise it raises ValueError prefixed with what.
void refuse_nul(std::wstring_view text, const std::string& what) {
    if (text.find(L'\0') == std::wstring_view::npos) return;
    // Shown as Python writes it (\x00), without Python: transfers call this
    // with the interpreter lock released.
    std::string shown = "'";
    for (char c : VeltoFactory::___convert(std::wstring(text)))
        shown += c == '\0' ? std::string("\\x00") : std::string(1, c);
    shown += "'";
    throw py::value_error(what + ": the text " + shown +
                          " holds U+0000, which the runtime cannot hold in a text (it would end it there)");
}

// The comparison is exact: 0.0 and 1.0 pass, but 0.5, 2 and 1.0000001 are refused, and the cast
// below is exact.
int binary_value(double number, const std::wstring& identifier) {
    if (number != 0.0 && number != 1.0)
        throw py::value_error("cannot store " + py::str(py::float_(number)).cast<std::string>() +
                              " in the binary identifier " + VeltoFactory::___convert(identifier) +
                              ": its values are 0 and 1");
    return static_cast<int>(number);
}

// Writes one value. With update it is assigned over the existing data. Without update, the tuple
// is probed, the identifier's values are saved, the identifier is emptied and then holds only this
// value, and the saved values come back if the empty or assign fails.
void VeltoAPI::add_value(const std::wstring& current_identifier_name, std::vector<int>& tuple, value_variant value,
                         py::dict& options) {
    RuntimeLock::instance().check_write(current_identifier_name);
    identifier_info& info = get_identifier_info(current_identifier_name);
    check_tuple(current_identifier_name, info, tuple);
    RuntimeTuple runtime_tuple(tuple);
    veltoifc_2_21::VeltoValueType<wchar_t> record{};
    const bool text_given = std::holds_alternative<std::wstring>(value);
    // Text must go to String storage and numbers to any other storage. Handle storage skips this
    // test and is refused by the switch's default case.
    if (text_given != (info.storage() == Storage::String) && info.storage() != Storage::Handle) {
        const std::string name = VeltoFactory::___convert(current_identifier_name);
        throw py::type_error(text_given ? "cannot store a text in the numeric identifier " + name
                                        : "cannot store a number in the text identifier " + name);
    }
    switch (info.storage()) {
    case Storage::String: {
        std::wstring& text = std::get<std::wstring>(value);
        refuse_nul(text, "identifier " + VeltoFactory::___convert(current_identifier_name));
        // record.String points into value, a by-value parameter, so the buffer lives until
        // add_value returns.
        record.String.Length = static_cast<int>(text.size());
        record.String.buf = text.data();
        break;
    }
    case Storage::Double:
        // An int given for a Double identifier widens exactly, so 3 becomes 3.0.
        record.Double = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
        break;
    case Storage::Int:
        // A float goes through integer_value for rounding and the range check; an int is stored
        // unchanged.
        record.Int = std::holds_alternative<double>(value)
                         ? integer_value(std::get<double>(value), current_identifier_name)
                         : std::get<int>(value);
        break;
    case Storage::Binary:
        // Ints are widened so one rule covers both kinds: 1 and 1.0 are accepted, 2 is refused.
        record.Int = binary_value(
            std::holds_alternative<double>(value) ? std::get<double>(value) : static_cast<double>(std::get<int>(value)),
            current_identifier_name);
        break;
    default: throw std::runtime_error("Invalid type assigned to identifier");
    }
    const bool update = TransferOptions::from(options).update;
    int* at = runtime_tuple.get();
    if (!update) {
        // Before emptying: a tuple the identifier cannot hold (an element outside
        // its domain) fails here, so a refused value costs no stored data.
        wchar_t probe_text[1] = {};
        veltoifc_2_21::VeltoValueType<wchar_t> probe{};
        probe.String = {1, probe_text};
        handle_error(info.storage() == Storage::String ? velto->ValueRetrieveS(info.data_handle, at, &probe)
                                                       : velto->ValueRetrieveN(info.data_handle, at, &probe));
    }
    // Both paths use this lambda, so update and replace choose the same String or numeric assign
    // call.
    auto assign = [&] {
        return info.storage() == Storage::String ? velto->ValueAssignS(info.data_handle, at, &record)
                                                 : velto->ValueAssignN(info.data_handle, at, &record);
    };
    if (update) {
        handle_error(assign());
        return;
    }
    // A replace is atomic: should the runtime refuse the value, the identifier
    // gets its previous values back before the error is raised.
    const std::vector<SavedValues> saved{SavedValues(current_identifier_name)};
    // A failed empty skips the assign, and its status reaches handle_error below.
    int status = velto->IdentifierEmpty(info.data_handle);
    if (status == 1) status = assign();
    if (status == 1) return;
    try {
        handle_error(status);  // reads the runtime's reason before the restore makes calls of its own
    } catch (const velto_exception& e) {
        // An empty result means every value came back. Otherwise the text is appended to the
        // original message, which keeps its error code.
        const std::wstring unrestored = SavedValues::restore_all(saved);
        if (unrestored.empty()) throw;
        throw velto_exception(e.error_code(),
                              VeltoFactory::___convert(std::string(e.what())) +
                                  L"; restoring the previous values failed too: " + unrestored,
                              VeltoFactory::___convert(e.runtime_message()));
    } catch (...) {
        SavedValues::restore_all(saved);  // the runtime's reason could not be read: that error is raised
        throw;
    }
}

// Lists element names by ordinal, 1 through the count from get_identifier_size, so an empty set
// gives an empty list. Index identifiers are accepted here, though add_set_values refuses them.
py::list VeltoAPI::get_set_values(const std::wstring& current_identifier_name) {
    RuntimeLock::instance().check_read(current_identifier_name);
    py::list names;
    identifier_info& info = get_identifier_info(current_identifier_name);
    if (info.velto_type != RootSetType && info.velto_type != SubsetType && info.velto_type != IndexType)
        throw py::value_error("Identifier " + VeltoFactory::___convert(current_identifier_name) +
                              " is not a set; its values are read with get_values");
    handle_error(velto->ValueResetHandle(info.data_handle));
    const int card = get_identifier_size(info.data_handle);
    for (int ordinal = 1; ordinal <= card; ++ordinal)
        names.append(py::cast(
            read_text([&](auto* text) { handle_error(velto->SetOrdinalToName(info.data_handle, ordinal, text)); })));
    return names;
}

std::vector<int> VeltoAPI::add_set_values(const std::wstring& current_identifier_name,
                                          const std::vector<std::wstring>& data, bool update) {
    RuntimeLock::instance().check_write(current_identifier_name);
    identifier_info& info = get_identifier_info(current_identifier_name);
    // Emptying anything but a set would lose its values for nothing: the elements
    // could not be added afterwards.
    if (info.velto_type != RootSetType && info.velto_type != SubsetType)
        throw std::runtime_error("Identifier " + VeltoFactory::___convert(current_identifier_name) + " is not a set");
    // Every name is checked and numbered before the set changes (numbering a new
    // name changes no set); the elements then join in one call, which the runtime
    // takes whole or refuses whole, and only then do the others leave.
    VeltoIOHandler<> set(current_identifier_name, DefaultStringSize, false);
    // A handle of 0 means the set could not be opened.
    if (set.GetHandle() == 0) ThrowVeltoFailure(L"opening " + current_identifier_name);
    std::vector<int> element_number(data.size(), 0);
    for (size_t i = 0; i < data.size(); ++i) {
        element_number[i] = set.AddSetElement(std::wstring_view(data[i]));
        // 0 is the failure result. With a message set, the runtime's error is raised; without one,
        // the name is refused as invalid.
        if (element_number[i] != 0) continue;
        if (!set.ErrorMessage().empty()) throw velto_exception(set.LastError(), set.ErrorMessage(), set.ErrorMessage());
        throw py::value_error("invalid element name '" + VeltoFactory::___convert(data[i]) + "' for set " +
                              VeltoFactory::___convert(current_identifier_name) + ": nothing is left of it");
    }
    set.Discard();  // the numbers join below, as members of this set only
    try {
        handle_error(velto->SetAddElementMulti(info.data_handle, static_cast<int>(element_number.size()),
                                               element_number.data()));
    } catch (const velto_exception& e) {
        // Only a subset's element-not-found error gets a message naming the element; any other
        // error is rethrown unchanged.
        if (e.error_code() != ElementNotFoundError || info.velto_type != SubsetType) throw;
        refuse_outside_parent(current_identifier_name, info, data, element_number, e);
    }
    // With update, existing members stay, and the returned numbers match data position by
    // position.
    if (update) return element_number;
    std::vector<int> leaving;
    // The sorted copy lets each current member be checked by binary search. Example: with members
    // {1, 2, 3} and new numbers {3, 4}, the loop collects 1 and 2 to leave.
    std::vector<int> staying(element_number);
    std::sort(staying.begin(), staying.end());
    set.Value().reset();
    while (set.ValueNext(set.Value())) {
        // The member's element number is the first entry of its tuple.
        const int member = set.Value().tuple(0);
        if (!std::binary_search(staying.begin(), staying.end(), member)) leaving.push_back(member);
        set.Value().reset();
    }
    // The loop also stops on a failed ValueNext; a non-empty message marks that case as an error
    // rather than the end.
    if (!set.ErrorMessage().empty()) throw velto_exception(set.LastError(), set.ErrorMessage(), set.ErrorMessage());
    // Deletion comes only after the add succeeded, so a refused add leaves the set's old members
    // in place.
    if (!leaving.empty())
        handle_error(velto->SetDeleteElementMulti(info.data_handle, static_cast<int>(leaving.size()), leaving.data()));
    return element_number;
}

// The parent's name comes from SubsetOfAttribute. The first element with no ordinal in the parent
// gets a message naming it. If every element has an ordinal there, the original refusal is
// rethrown.
void VeltoAPI::refuse_outside_parent(const std::wstring& subset, const identifier_info& info,
                                     const std::vector<std::wstring>& names, const std::vector<int>& elements,
                                     const velto_exception& refusal) {
    // The runtime names the element by its number: the message names it by its name.
    const std::wstring parent = get_attribute(info.me_handle, veltoifc_2_21::SubsetOfAttribute);
    const int handle = get_identifier_info(parent).data_handle;
    for (size_t i = 0; i < elements.size(); ++i) {
        int ordinal = 0;
        if (velto->SetElementToOrdinal(handle, elements[i], &ordinal) == 1) continue;
        std::wstring message = L"'" + names[i] + L"' is no element of " + parent + L", of which " + subset +
                               L" is a subset: add it to " + parent + L" first";
        // The second argument prefixes the subset's name; the third is the bare message.
        throw velto_exception(refusal.error_code(), subset + L": " + message, message);
    }
    throw refusal;
}

// Names unknown to the set are skipped, and any other lookup failure raises. Example: removing [b,
// z] from {a, b} removes b only. All removals go in one SetDeleteElementMulti call, made only if
// something matched.
void VeltoAPI::remove_set_values(const std::wstring& current_identifier_name, const std::vector<std::wstring>& data) {
    RuntimeLock::instance().check_write(current_identifier_name);
    identifier_info& info = get_identifier_info(current_identifier_name);
    if (info.velto_type != RootSetType && info.velto_type != SubsetType)
        throw py::type_error("Identifier " + VeltoFactory::___convert(current_identifier_name) + " is not a set");
    std::vector<int> leaving;
    for (const std::wstring& name : data) {
        int element = 0;
        if (velto->SetNameToElement(info.data_handle, name.c_str(), &element) == 1) {
            leaving.push_back(element);
            continue;
        }
        int code = 0;
        velto->APILastError(&code, nullptr, 0);
        if (code != ElementNotFoundError) handle_error(0);
    }
    if (!leaving.empty())
        handle_error(velto->SetDeleteElementMulti(info.data_handle, static_cast<int>(leaving.size()), leaving.data()));
}

// Returns the runtime's data version for the identifier; no read check is made here.
int VeltoAPI::data_version(const std::wstring& current_identifier_name) {
    identifier_info& info = get_identifier_info(current_identifier_name);
    int version = 0;
    handle_error(velto->IdentifierDataVersion(info.data_handle, &version));
    return version;
}

// The write check applies only while the runtime lock is held; otherwise the identifier is emptied
// without one.
void VeltoAPI::identifier_empty(int identifier_handle) {
    RuntimeLock& runtime = RuntimeLock::instance();
    if (runtime.holding()) runtime.check_write(get_identifier_name(identifier_handle));
    handle_error(velto->IdentifierEmpty(identifier_handle));
}

// AttributeDimension reports two values; only the full one is returned.
int VeltoAPI::get_identifier_cardinality(int identifier_handle) {
    int full = 0, sliced = 0;
    handle_error(velto->AttributeDimension(identifier_handle, &full, &sliced));
    return full;
}

void VeltoAPI::reset_identifier(int identifier_handle) { handle_error(velto->ValueResetHandle(identifier_handle)); }

// is_created is filled in by the call but not used; only the element number is returned.
int VeltoAPI::get_setelement_number(int meh, const std::wstring& name) {
    int number = 0, is_created = 0;
    handle_error(velto->SetElementNumber(meh, name.c_str(), 0, &number, &is_created));
    return number;
}
