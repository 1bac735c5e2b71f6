#include "velto_api_py/arrow_input.h"

#include <arrow/array.h>
#include <arrow/c/bridge.h>
#include <arrow/compute/api.h>
#include <arrow/array/validate.h>
#include <arrow/python/pyarrow.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace py = pybind11;
using arrow::Type;

namespace {

const char* kind_name(CellKind kind) {
    switch (kind) {
    case CellKind::Text: return "text";
    case CellKind::Element: return "text";
    case CellKind::Integer: return "a 32-bit integer";
    case CellKind::Binary: return "a binary value";
    case CellKind::Real: return "a real number";
    case CellKind::Calendar: return "a calendar date";
    default: return "nothing";
    }
}

bool is_number(Type::type id) {
    return arrow::is_integer(id) || arrow::is_floating(id) || arrow::is_decimal(id) || id == Type::BOOL;
}

bool is_text(Type::type id) { return id == Type::STRING || id == Type::LARGE_STRING || id == Type::STRING_VIEW; }

bool is_moment(Type::type id) { return id == Type::TIMESTAMP || id == Type::DATE32 || id == Type::DATE64; }

// Whether the column's own type is read directly in `kind`.
bool readable_as(Type::type id, CellKind kind) {
    switch (kind) {
    case CellKind::Text: return id == Type::STRING || id == Type::LARGE_STRING;
    case CellKind::Element: return is_text(id);
    case CellKind::Integer:
    case CellKind::Binary: return arrow::is_integer(id);
    case CellKind::Real: return id == Type::DOUBLE || id == Type::FLOAT;
    case CellKind::Calendar:  // moments, or the names of time slots
        return is_moment(id) || id == Type::STRING || id == Type::LARGE_STRING;
    default: return true;
    }
}

// The type a column of type `type` is converted to for `kind` (for a dictionary
// column, the type it is decoded to); null when no conversion serves.
std::shared_ptr<arrow::DataType> conversion_target(const arrow::DataType& type, CellKind kind) {
    const Type::type id = type.id();
    switch (kind) {
    case CellKind::Calendar:
        if (id == Type::STRING_VIEW) return arrow::utf8();
        if (id == Type::DICTIONARY) {
            const auto& values = static_cast<const arrow::DictionaryType&>(type).value_type();
            if (is_text(values->id()) || arrow::is_base_binary_like(values->id())) return arrow::utf8();
            if (is_moment(values->id())) return values;  // pandas categoricals of datetimes
        }
        return nullptr;
    case CellKind::Text:
    case CellKind::Element:
        if (id == Type::STRING_VIEW || arrow::is_integer(id)) return arrow::utf8();
        if (id == Type::DICTIONARY) {
            auto value_id = static_cast<const arrow::DictionaryType&>(type).value_type()->id();
            if (is_text(value_id) || arrow::is_integer(value_id)) return arrow::utf8();
        }
        return nullptr;
    case CellKind::Integer:
    case CellKind::Binary: return is_number(id) ? arrow::int32() : nullptr;
    case CellKind::Real: return is_number(id) ? arrow::float64() : nullptr;
    default: return nullptr;
    }
}

// A column of a type no conversion serves (no `detail`) is a TypeError, as a
// value of the wrong type in a dictionary is; one whose values do not convert
// without loss (the conversion's `detail`) is a ValueError.
[[noreturn]] void refuse(const arrow::Field& field, CellKind kind, const std::string& detail) {
    const std::string message = "Column '" + field.name() + "' of Arrow type " + field.type()->ToString() +
                                " cannot be read as " + kind_name(kind) + (detail.empty() ? "" : ": " + detail);
    if (detail.empty()) throw py::type_error(message);
    throw py::value_error(message);
}

// Integer columns wider than 32 bits are read as they are once their values are
// known to fit.
void check_fits_int32(const arrow::Field& field, const std::shared_ptr<arrow::ChunkedArray>& column) {
    const Type::type id = column->type()->id();
    if (id == Type::INT8 || id == Type::INT16 || id == Type::INT32 || id == Type::UINT8 || id == Type::UINT16) return;
    auto min_max = arrow::compute::MinMax(column);
    if (!min_max.ok()) refuse(field, CellKind::Integer, min_max.status().message());
    const auto& pair = min_max->scalar_as<arrow::StructScalar>();
    if (!pair.value[0]->is_valid) return;  // no values at all
    auto as_int64 = [&](const std::shared_ptr<arrow::Scalar>& s) -> std::pair<bool, int64_t> {
        if (id == Type::UINT64) {
            uint64_t v = static_cast<const arrow::UInt64Scalar&>(*s).value;
            return {v <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()), static_cast<int64_t>(v)};
        }
        auto cast = s->CastTo(arrow::int64());
        return {cast.ok(), cast.ok() ? static_cast<const arrow::Int64Scalar&>(**cast).value : 0};
    };
    for (const auto& bound : pair.value) {
        auto [ok, v] = as_int64(bound);
        if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            refuse(field, CellKind::Integer, "the value " + bound->ToString() + " does not fit 32 bits");
    }
}

// pandas exports the levels of an unnamed row index as columns named
// "__index_level_<n>__"; they name no identifier. (Named index levels keep their
// names and take part as columns.)
// Column i of `table`, a dictionary column of element names, with dictionaries
// whose values are read directly (text or view text); dictionaries of integers
// become their decimal texts. The indices stay as they are.
std::shared_ptr<arrow::Table> conform_dictionaries(std::shared_ptr<arrow::Table> table, int i) {
    const auto& field = *table->schema()->field(i);
    const auto& type = static_cast<const arrow::DictionaryType&>(*field.type());
    const Type::type value_id = type.value_type()->id();
    if (is_text(value_id)) return table;
    if (!arrow::is_integer(value_id)) refuse(field, CellKind::Element, "");
    const auto target = arrow::dictionary(type.index_type(), arrow::utf8());
    arrow::ArrayVector chunks;
    for (const auto& chunk : table->column(i)->chunks()) {
        const auto& encoded = static_cast<const arrow::DictionaryArray&>(*chunk);
        auto names = arrow::compute::Cast(*encoded.dictionary(), arrow::utf8(), arrow::compute::CastOptions::Safe());
        if (!names.ok()) refuse(field, CellKind::Element, names.status().message());
        auto rebuilt = arrow::DictionaryArray::FromArrays(target, encoded.indices(), *names);
        if (!rebuilt.ok()) refuse(field, CellKind::Element, rebuilt.status().message());
        chunks.push_back(*rebuilt);
    }
    auto replaced = table->SetColumn(i, arrow::field(field.name(), target),
                                     std::make_shared<arrow::ChunkedArray>(std::move(chunks), target));
    if (!replaced.ok()) refuse(field, CellKind::Element, replaced.status().message());
    return *replaced;
}

// A dictionary column decoded to `target`: each chunk's dictionary converted
// once, then taken by its indices (null indices stay null). Arrow's cast of a
// dictionary column takes from the dictionary first, which it cannot do for
// view text (polars' Categorical and Enum).
std::shared_ptr<arrow::ChunkedArray> decoded(const arrow::Field& field, const arrow::ChunkedArray& column,
                                             CellKind kind, const std::shared_ptr<arrow::DataType>& target) {
    arrow::ArrayVector chunks;
    for (const auto& chunk : column.chunks()) {
        const auto& encoded = static_cast<const arrow::DictionaryArray&>(*chunk);
        auto values = arrow::compute::Cast(*encoded.dictionary(), target, arrow::compute::CastOptions::Safe());
        if (!values.ok()) refuse(field, kind, values.status().message());
        auto taken = arrow::compute::Take(**values, *encoded.indices());
        if (!taken.ok()) refuse(field, kind, taken.status().message());
        chunks.push_back(*taken);
    }
    return std::make_shared<arrow::ChunkedArray>(std::move(chunks), target);
}

std::shared_ptr<arrow::Table> without_unnamed_index(std::shared_ptr<arrow::Table> table) {
    for (int i = table->num_columns() - 1; i >= 0; --i) {
        const std::string& name = table->schema()->field(i)->name();
        if (name.starts_with("__index_level_") && name.ends_with("__")) {
            auto removed = table->RemoveColumn(i);
            if (removed.ok()) table = *removed;
        }
    }
    return table;
}

}  // namespace

py::object arrow_data(const py::object& data) {
    py::module_ pyarrow = py::module_::import("pyarrow");
    if (arrow::py::is_table(data.ptr()) || py::isinstance(data, pyarrow.attr("RecordBatchReader"))) return data;
    // pandas frames go through the package's conversion, which keeps NaN a value.
    py::object frame = py::module_::import("veltopy._tables").attr("pandas_table")(data);
    if (!frame.is_none()) return frame;
    if (!py::hasattr(data, "__arrow_c_stream__"))
        throw py::type_error(
            "expected a pyarrow.Table or an object exporting the Arrow stream interface (__arrow_c_stream__), "
            "got " +
            py::type::of(data).attr("__name__").cast<std::string>());
    return pyarrow.attr("table")(data);
}

std::shared_ptr<arrow::Table> table_from_python(const py::object& data) {
    py::object table = arrow_data(data);
    if (!arrow::py::is_table(table.ptr())) table = table.attr("read_all")();  // a stream, whole
    auto unwrapped = arrow::py::unwrap_table(table.ptr());
    if (!unwrapped.ok()) throw std::runtime_error("cannot read the table: " + unwrapped.status().ToString());
    return without_unnamed_index(*unwrapped);
}

namespace {

// Whether the n + 1 offsets at `offsets` ascend from 0 or more to `limit` at
// most (the bytes of the data buffer): then every value lies inside it.
template <class Offset>
bool offsets_inside(const Offset* offsets, int64_t n, int64_t limit) {
    if (offsets[0] < 0 || static_cast<int64_t>(offsets[n]) > limit) return false;
    bool ascending = true;
    for (int64_t i = 0; i < n; ++i) ascending &= offsets[i] <= offsets[i + 1];  // no branch: vectorised
    return ascending;
}

// Whether every view, null slots included (Arrow's casts read those too), has
// a length of 0 or more and, when not inline, lies inside its data buffer.
bool views_inside(const arrow::ArrayData& data) {
    const auto* views = data.GetValues<arrow::BinaryViewType::c_type>(1);
    const int64_t buffers = static_cast<int64_t>(data.buffers.size()) - 2;
    for (int64_t i = 0; i < data.length; ++i) {
        const arrow::BinaryViewType::c_type& view = views[i];
        if (view.size() < 0) return false;
        if (view.is_inline()) continue;
        const int32_t buffer = view.ref.buffer_index;
        if (buffer < 0 || buffer >= buffers || view.ref.offset < 0) return false;
        const auto& bytes = data.buffers[static_cast<size_t>(buffer) + 2];
        if (!bytes || static_cast<int64_t>(view.ref.offset) + view.size() > bytes->size()) return false;
    }
    return true;
}

template <class Index>
bool indices_inside(const arrow::ArrayData& indices, int64_t entries) {
    const Index* at = indices.GetValues<Index>(1);
    const int64_t n = indices.length;
    const uint8_t* valid = indices.null_count != 0 ? indices.GetValues<uint8_t>(0, 0) : nullptr;
    bool inside = true;
    if (valid == nullptr) {
        for (int64_t i = 0; i < n; ++i)
            inside &= static_cast<int64_t>(at[i]) >= 0 && static_cast<int64_t>(at[i]) < entries;
        return inside;
    }
    for (int64_t i = 0; i < n; ++i)  // the index under a null is no entry
        inside &= !arrow::bit_util::GetBit(valid, indices.offset + i) ||
                  (static_cast<int64_t>(at[i]) >= 0 && static_cast<int64_t>(at[i]) < entries);
    return inside;
}

// The structure the core relies on when it reads `array`: Arrow's cheap
// validation (buffer sizes), then, for what is read by offsets or indices, that
// they stay inside: text and binary offsets, views, dictionary indices and the
// dictionary itself. Numbers and moments need no
// more than their buffer sizes.
arrow::Status validate_read(const arrow::Array& array) {
    ARROW_RETURN_NOT_OK(arrow::internal::ValidateArray(array));
    const arrow::ArrayData& data = *array.data();
    const int64_t n = data.length;
    // The readers trust the null count (no nulls: the validity bits are not
    // read); a count the bits disagree with would make what is written depend
    // on which one a reader believes.
    if (array.type_id() != Type::NA && data.null_count != arrow::kUnknownNullCount) {
        const int64_t nulls =
            data.buffers[0] ? n - arrow::internal::CountSetBits(data.buffers[0]->data(), data.offset, n) : 0;
        if (nulls != data.null_count)
            return arrow::Status::Invalid("a null count of ", data.null_count, " where the validity bits hold ", nulls);
    }
    auto data_bytes = [&] { return data.buffers.size() > 2 && data.buffers[2] ? data.buffers[2]->size() : 0; };
    auto outside = [] { return arrow::Status::Invalid("offsets outside the data or not ascending"); };
    switch (array.type_id()) {
    case Type::STRING:
    case Type::BINARY:
        if (n > 0 && !offsets_inside(data.GetValues<int32_t>(1), n, data_bytes())) return outside();
        return arrow::Status::OK();
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY:
        if (n > 0 && !offsets_inside(data.GetValues<int64_t>(1), n, data_bytes())) return outside();
        return arrow::Status::OK();
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW:
        if (!views_inside(data)) return arrow::Status::Invalid("views outside their data buffers");
        return arrow::Status::OK();
    case Type::DICTIONARY: {
        const auto& encoded = static_cast<const arrow::DictionaryArray&>(array);
        ARROW_RETURN_NOT_OK(validate_read(*encoded.dictionary()));
        const int64_t entries = encoded.dictionary()->length();
        const arrow::ArrayData& indices = *encoded.indices()->data();
        bool inside = true;
        switch (indices.type->id()) {
        case Type::INT8: inside = indices_inside<int8_t>(indices, entries); break;
        case Type::INT16: inside = indices_inside<int16_t>(indices, entries); break;
        case Type::INT32: inside = indices_inside<int32_t>(indices, entries); break;
        case Type::INT64: inside = indices_inside<int64_t>(indices, entries); break;
        case Type::UINT8: inside = indices_inside<uint8_t>(indices, entries); break;
        case Type::UINT16: inside = indices_inside<uint16_t>(indices, entries); break;
        case Type::UINT32: inside = indices_inside<uint32_t>(indices, entries); break;
        case Type::UINT64:
            // Beyond INT64_MAX an index reads as negative: outside.
            inside = indices_inside<int64_t>(indices, entries);
            break;
        default: return arrow::Status::Invalid("dictionary indices of type ", indices.type->ToString());
        }
        if (!inside) return arrow::Status::Invalid("dictionary indices outside the dictionary");
        return arrow::Status::OK();
    }
    default: return arrow::Status::OK();
    }
}

}  // namespace

void validate_columns(const arrow::Table& table, const std::vector<CellKind>* kinds, const std::string& target) {
    const arrow::Schema& schema = *table.schema();
    if (schema.num_fields() != table.num_columns())
        throw py::value_error(target + ": the table has " + std::to_string(table.num_columns()) +
                              " columns but its schema " + std::to_string(schema.num_fields()) +
                              "; nothing was written");
    for (int i = 0; i < table.num_columns(); ++i) {
        const arrow::Field& field = *schema.field(i);
        auto refuse_column = [&](const std::string& why) {
            throw py::value_error(target + ": column '" + field.name() + "' is not valid Arrow data (" + why +
                                  "); nothing was written");
        };
        const arrow::ChunkedArray& column = *table.column(i);
        if (column.length() != table.num_rows())
            refuse_column("it has " + std::to_string(column.length()) + " rows, the table " +
                          std::to_string(table.num_rows()));
        const bool read = kinds == nullptr || (static_cast<size_t>(i) < kinds->size() &&
                                               (*kinds)[static_cast<size_t>(i)] != CellKind::None);
        for (const auto& chunk : column.chunks()) {
            if (!chunk->type()->Equals(*field.type()))
                refuse_column("a chunk of type " + chunk->type()->ToString() + " in a column of type " +
                              field.type()->ToString());
            const arrow::Status status = read ? validate_read(*chunk) : arrow::internal::ValidateArray(*chunk);
            if (!status.ok()) refuse_column(status.message());
        }
    }
}

std::shared_ptr<arrow::Table> conform_columns(std::shared_ptr<arrow::Table> table, const std::vector<CellKind>& kinds) {
    for (int i = 0; i < table->num_columns() && i < static_cast<int>(kinds.size()); ++i) {
        const CellKind kind = kinds[i];
        const auto& field = *table->schema()->field(i);
        const auto& column = table->column(i);
        const Type::type id = column->type()->id();
        if (kind == CellKind::None || id == Type::NA) continue;
        if (kind == CellKind::Element && id == Type::DICTIONARY) {
            table = conform_dictionaries(std::move(table), i);
            continue;
        }
        if (readable_as(id, kind)) {
            if (kind == CellKind::Integer) check_fits_int32(field, column);
            continue;
        }
        auto target = conversion_target(*column->type(), kind);
        if (!target) refuse(field, kind, "");
        if (id == Type::DICTIONARY) {
            auto replaced =
                table->SetColumn(i, arrow::field(field.name(), target), decoded(field, *column, kind, target));
            if (!replaced.ok()) refuse(field, kind, replaced.status().message());
            table = *replaced;
            continue;
        }
        arrow::Datum source(column);
        if (kind == CellKind::Integer && (arrow::is_floating(id) || arrow::is_decimal(id))) {
            auto rounded = arrow::compute::Round(
                source, arrow::compute::RoundOptions(0, arrow::compute::RoundMode::HALF_TOWARDS_INFINITY));
            if (!rounded.ok()) refuse(field, kind, rounded.status().message());
            source = *rounded;
        }
        auto converted = arrow::compute::Cast(source, target, arrow::compute::CastOptions::Safe());
        if (!converted.ok()) refuse(field, kind, converted.status().message());
        auto replaced = table->SetColumn(i, arrow::field(field.name(), target), converted->chunked_array());
        if (!replaced.ok()) refuse(field, kind, replaced.status().message());
        table = *replaced;
    }
    return table;
}
