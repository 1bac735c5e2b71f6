// Single values of identifiers and the element lists of sets, one runtime call per
// value.
#include <algorithm>
#include <cmath>
#include <limits>

#include "velto-api-wrapper/VeltoFactory.h"
#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"

namespace py = pybind11;

namespace {
constexpr int StorageDouble = 1;
constexpr int StorageInt = 2;
constexpr int StorageString = 4;
constexpr int ValueBufferSize = 512;     // text values (read again whole when longer)
constexpr int ElementBufferSize = 1024;  // element names
constexpr int ElementNotInDomain = 124;

// The tuple handed to the runtime: the caller's element numbers, padded with zeros
// (no element) up to the largest dimension, so that the runtime never reads past
// the caller's values whatever the identifier's dimension. An empty tuple
// addresses a scalar and passes a null pointer.
class RuntimeTuple {
public:
    explicit RuntimeTuple(const std::vector<int>& tuple) : m_empty(tuple.empty()) {
        if (tuple.size() > static_cast<size_t>(veltoifc_2_21::MaxDimension))
            throw py::value_error("a tuple holds at most " + std::to_string(veltoifc_2_21::MaxDimension) +
                                  " element numbers, got " + std::to_string(tuple.size()));
        std::copy(tuple.begin(), tuple.end(), m_elements);
    }
    int* get() { return m_empty ? nullptr : m_elements; }

private:
    int m_elements[veltoifc_2_21::MaxDimension] = {};
    bool m_empty;
};
}  // namespace

VeltoAPI::value_variant VeltoAPI::get_value(const std::wstring& current_identifier_name, std::vector<int>& tuple) {
    identifier_info& info = get_identifier_info(current_identifier_name);
    RuntimeTuple runtime_tuple(tuple);
    int* at = runtime_tuple.get();
    try {
        if (info.storage_type == StorageString) {
            return read_text(ValueBufferSize, true, [&](auto* text) {
                veltoifc_2_21::VeltoValueType<wchar_t> value{};
                value.String = *text;
                handle_error(velto->ValueRetrieveS(info.data_handle, at, &value));
                *text = value.String;
            });
        }
        veltoifc_2_21::VeltoValueType<wchar_t> value{};
        handle_error(velto->ValueRetrieveN(info.data_handle, at, &value));
        if (info.storage_type == StorageDouble) return value.Double;
        if (info.storage_type == StorageInt) return value.Int;
        throw std::runtime_error("Invalid identifier type");
    } catch (const velto_exception& e) {
        // Nothing stored at that tuple: the storage type's default.
        if (e.error_code() != ElementNotInDomain) throw;
        if (info.storage_type == StorageString) return std::wstring();
        if (info.storage_type == StorageDouble) return 0.0;
        if (info.storage_type == StorageInt) return 0;
        throw;
    }
}

int integer_value(double number, double whole, const std::wstring& identifier) {
    if (!std::isfinite(number) || whole < std::numeric_limits<int32_t>::min() ||
        whole > std::numeric_limits<int32_t>::max())
        throw py::value_error("cannot store " + py::str(py::float_(number)).cast<std::string>() +
                              " in the integer identifier " + VeltoFactory::___convert(identifier));
    return static_cast<int>(whole);
}

void VeltoAPI::add_value(const std::wstring& current_identifier_name, std::vector<int>& tuple, value_variant value,
                         py::dict& options) {
    identifier_info& info = get_identifier_info(current_identifier_name);
    RuntimeTuple runtime_tuple(tuple);
    veltoifc_2_21::VeltoValueType<wchar_t> record{};
    switch (info.storage_type) {
    case StorageString: {
        std::wstring& text = std::get<std::wstring>(value);
        record.String.Length = static_cast<int>(text.size());
        record.String.buf = text.data();
        break;
    }
    case StorageDouble:
        record.Double = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
        break;
    case StorageInt:
        if (std::holds_alternative<double>(value)) {
            const double number = std::get<double>(value);
            record.Int = integer_value(number, std::trunc(number), current_identifier_name);
        } else {
            record.Int = std::get<int>(value);
        }
        break;
    default:
        throw std::runtime_error("Invalid type assigned to identifier");
    }
    bool update = options.contains("update") && options["update"].cast<bool>();
    int* at = runtime_tuple.get();
    if (!update) {
        // Before emptying: a tuple the identifier cannot hold (an element outside
        // its domain) fails here, so a refused value costs no stored data.
        wchar_t probe_text[1] = {};
        veltoifc_2_21::VeltoValueType<wchar_t> probe{};
        probe.String = {1, probe_text};
        handle_error(info.storage_type == StorageString ? velto->ValueRetrieveS(info.data_handle, at, &probe)
                                                        : velto->ValueRetrieveN(info.data_handle, at, &probe));
        handle_error(velto->IdentifierEmpty(info.data_handle));
    }
    if (info.storage_type == StorageString)
        handle_error(velto->ValueAssignS(info.data_handle, at, &record));
    else
        handle_error(velto->ValueAssignN(info.data_handle, at, &record));
}

py::list VeltoAPI::get_set_values(const std::wstring& current_identifier_name) {
    py::list names;
    identifier_info& info = get_identifier_info(current_identifier_name);
    handle_error(velto->ValueResetHandle(info.data_handle));
    int card = get_identifier_size(info.data_handle);
    std::wstring buffer(ElementBufferSize, L'\0');
    for (int ordinal = 1; ordinal <= card; ++ordinal) {
        veltoifc_2_21::VeltoStringType<wchar_t> text{ElementBufferSize, buffer.data()};
        buffer[0] = 0;
        velto->SetOrdinalToName(info.data_handle, ordinal, &text);
        int length = std::max(0, std::min(text.Length, ElementBufferSize) - 1);
        names.append(py::cast(std::wstring_view(buffer.data(), static_cast<size_t>(length))));
    }
    return names;
}

std::vector<int> VeltoAPI::add_set_values(const std::wstring& current_identifier_name,
                                          const std::vector<std::wstring>& data) {
    std::vector<int> element_number(data.size(), 0);
    identifier_info& info = get_identifier_info(current_identifier_name);
    // Emptying anything but a set would lose its values for nothing: the elements
    // could not be added afterwards.
    if (info.velto_type != RootSetType && info.velto_type != SubsetType)
        throw std::runtime_error("Identifier " + VeltoFactory::___convert(current_identifier_name) + " is not a set");
    handle_error(velto->IdentifierEmpty(info.data_handle));
    for (size_t i = 0; i < data.size(); ++i)
        handle_error(velto->SetAddElement(info.data_handle, data[i].c_str(), &element_number[i]));
    return element_number;
}

int VeltoAPI::data_version(const std::wstring& current_identifier_name) {
    identifier_info& info = get_identifier_info(current_identifier_name);
    int version = 0;
    handle_error(velto->IdentifierDataVersion(info.data_handle, &version));
    return version;
}

void VeltoAPI::identifier_empty(int identifier_handle) { handle_error(velto->IdentifierEmpty(identifier_handle)); }

int VeltoAPI::get_identifier_cardinality(int identifier_handle) {
    int full = 0, sliced = 0;
    handle_error(velto->AttributeDimension(identifier_handle, &full, &sliced));
    return full;
}

void VeltoAPI::reset_identifier(int identifier_handle) { handle_error(velto->ValueResetHandle(identifier_handle)); }

int VeltoAPI::get_setelement_number(int meh, const std::wstring& name) {
    int number = 0, is_created = 0;
    handle_error(velto->SetElementNumber(meh, name.c_str(), 0, &number, &is_created));
    return number;
}
