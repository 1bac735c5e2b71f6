/*
 * Reads one numeric identifier whose indices are all text columns into an Arrow table. serves
 * checks that a column mapping has this shape. read calls read_values, which pulls tuples and
 * values from the runtime in batches and splits the tuples into one element-number vector per
 * index position. element_column then turns each vector into a string array or, when categorical,
 * a dictionary array built by set_dictionary over the whole set. The numeric values are moved into
 * Arrow buffers as the last column.
 */
#include "velto_api_py/table_read.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "velto-api-wrapper/VeltoFactory.h"

namespace {

// Values asked of the runtime per call.
constexpr int kBatch = 1 << 16;

// Turns Arrow's Result into a shared buffer and throws on allocation failure, so callers never
// receive a null buffer.
std::shared_ptr<arrow::Buffer> allocate(int64_t bytes) {
    auto buffer = arrow::AllocateBuffer(bytes);
    if (!buffer.ok()) throw std::runtime_error("cannot allocate a column: " + buffer.status().ToString());
    return std::shared_ptr<arrow::Buffer>(std::move(*buffer));
}

}  // namespace

// Builds the set's names in read order, plus a position table from element number to ordinal,
// holding -1 for numbers not read. Elements read as 7, 3, 9 give position[7]=0, position[3]=1 and
// position[9]=2.
SetDictionary set_dictionary(ColumnMapping& column) {
    iVeltoW* velto = getVelto();
    VeltoIOHandler<>& set = column.elementSet();
    const int handle = set.GetHandle();
    int count = 0;
    CheckVelto(velto->ValueCard(handle, &count), L"counting the elements of " + set.Name());
    // The members in ascending element numbers, which is set order, in calls
    // of up to kBatch.
    CheckVelto(velto->ValueResetHandle(handle), L"preparing to read " + set.Name());
    // Room for the counted elements plus one batch, since each call may write up to kBatch
    // elements at data()+read.
    std::vector<int> elements(static_cast<size_t>(std::max(count, 0)) + kBatch);
    std::vector<VeltoValue> membership(kBatch);
    size_t read = 0;
    while (const int n =
               NextVeltoValues(handle, kBatch, elements.data() + read, membership.data(), L"reading " + set.Name())) {
        read += static_cast<size_t>(n);
        // Before each call read is at most count, so no call can write past count + kBatch. Once
        // read exceeds count, further calls are pointless because the check below throws anyway.
        if (read > static_cast<size_t>(count)) break;  // room for one more call at most
    }
    if (read != static_cast<size_t>(count))
        throw std::runtime_error("the runtime counted " + std::to_string(count) + " elements of " +
                                 VeltoFactory::___convert(set.Name()) + " but gave " + std::to_string(read));
    SetDictionary result;
    arrow::StringBuilder names;
    for (size_t ordinal = 0; ordinal < read; ++ordinal) {
        const int element = elements[ordinal];
        // Element numbers must be positive; 0 or a negative number is refused.
        if (element <= 0) throw std::runtime_error("the runtime gave element number " + std::to_string(element));
        if (static_cast<size_t>(element) >= result.position.size())
            result.position.resize(static_cast<size_t>(element) + 1, -1);
        result.position[static_cast<size_t>(element)] = static_cast<int32_t>(ordinal);
        if (!names.Append(column.elementName(element)).ok()) throw std::runtime_error("cannot build a dictionary");
    }
    if (!names.Finish(&result.names).ok()) throw std::runtime_error("cannot build a dictionary");
    return result;
}

// Requires exactly one value column and at least one index column. The value column must be a
// non-set Double or Int identifier whose dimension equals the number of index columns, and every
// index column must transfer as strings. For example, a two-dimensional real with two text index
// columns qualifies.
bool TableRead::serves(const std::vector<ColumnMapping>& columns, const std::vector<int>& indexMap,
                       const std::vector<int>& idMap) {
    if (idMap.size() != 1 || indexMap.empty()) return false;
    const ColumnMapping& value = columns[static_cast<size_t>(idMap[0])];
    if (value.isSet || (value.transferType != Transfer::Double && value.transferType != Transfer::Int)) return false;
    if (value.id->Dimension() != indexMap.size()) return false;
    for (int k : indexMap)
        if (columns[static_cast<size_t>(k)].transferType != Transfer::String) return false;
    return true;
}

// valueColumn indexes into columns, and categorical selects dictionary output for every index
// column.
TableRead::TableRead(std::vector<ColumnMapping>& columns, const std::vector<int>& indexMap, int valueColumn,
                     bool categorical)
    : m_columns(columns),
      m_indexMap(indexMap),
      m_value(columns[static_cast<size_t>(valueColumn)]),
      m_categorical(categorical) {}

void TableRead::read_values(InterruptCheck& interrupted) {
    VeltoIOHandler<>& handler = *m_value.id;
    const size_t dimension = handler.Dimension();
    iVeltoW* velto = getVelto();
    CheckVelto(velto->ValueResetHandle(handler.GetHandle()), L"preparing to read " + m_value.idName);
    // One batch's tuples, laid out flat with dimension ints per row.
    std::vector<int> tuples(static_cast<size_t>(kBatch) * dimension);
    std::vector<VeltoValue> values(kBatch);
    // One vector per index position, filled column-wise from the batched tuples.
    m_elements.assign(dimension, {});
    const bool real = m_value.transferType == Transfer::Double;
    // Room for every value at once.
    int count = 0;
    // The counted values size every output vector once, so the appends below do not reallocate.
    CheckVelto(velto->ValueCard(handler.GetHandle(), &count), L"counting the values of " + m_value.idName);
    const auto room = static_cast<size_t>(std::max(count, 0));
    for (std::vector<int>& column : m_elements) column.reserve(room);
    if (real)
        m_reals.reserve(room);
    else
        m_integers.reserve(room);
    for (;;) {
        // interrupted is called before each batch is read.
        interrupted();
        const int n =
            NextVeltoValues(handler.GetHandle(), kBatch, tuples.data(), values.data(), L"reading " + m_value.idName);
        if (n == 0) break;
        // Transposes the batch: row i's k-th index goes to m_elements[k][start+i]. With dimension
        // 2 and tuples {4,9,5,9}, position 0 gets 4 and 5, and position 1 gets 9 and 9.
        for (size_t k = 0; k < dimension; ++k) {
            std::vector<int>& column = m_elements[k];
            const size_t start = column.size();
            column.resize(start + static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                column[start + static_cast<size_t>(i)] = tuples[static_cast<size_t>(i) * dimension + k];
        }
        for (int i = 0; i < n; ++i) {
            if (real)
                m_reals.push_back(values[static_cast<size_t>(i)].Double);
            else
                m_integers.push_back(values[static_cast<size_t>(i)].Int);
        }
        m_rows += n;
    }
}

std::shared_ptr<arrow::Array> TableRead::element_column(ColumnMapping& column, const std::vector<int>& elements) {
    // Each distinct element's UTF-8 name once; the columns are then filled
    // straight into their buffers.
    std::vector<int32_t> slot;  // element -> its entry in `names`, -1 while unknown
    std::vector<std::string> names;
    // Returns the entry for an element, fetching its name on first sight only; later rows with the
    // same element reuse the slot.
    auto entry = [&](int element) -> int32_t {
        if (element <= 0) throw std::runtime_error("the runtime gave element number " + std::to_string(element));
        if (static_cast<size_t>(element) >= slot.size()) slot.resize(static_cast<size_t>(element) + 1, -1);
        int32_t& known = slot[static_cast<size_t>(element)];
        if (known < 0) {
            known = static_cast<int32_t>(names.size());
            names.push_back(column.elementName(element));
        }
        return known;
    };
    const int64_t rows = static_cast<int64_t>(elements.size());
    if (m_categorical) {
        // Every element of the set, in set order, as the dictionary; one index per
        // row, straight from the element numbers.
        SetDictionary dictionary = set_dictionary(column);
        auto indices = allocate(rows * static_cast<int64_t>(sizeof(int32_t)));
        auto* out = reinterpret_cast<int32_t*>(indices->mutable_data());
        for (int64_t i = 0; i < rows; ++i) {
            const auto element = static_cast<size_t>(elements[static_cast<size_t>(i)]);
            // Elements outside the position table, or mapped to -1, are not members of the set and
            // are refused.
            out[i] = element < dictionary.position.size() ? dictionary.position[element] : -1;
            if (out[i] < 0)
                throw std::runtime_error("the runtime gave element " + std::to_string(element) +
                                         ", which is not in the set of column " +
                                         VeltoFactory::___convert(column.colName));
        }
        auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
        auto index_array = std::make_shared<arrow::Int32Array>(rows, indices);
        // The dictionary covers every set member, including members no row uses.
        return std::make_shared<arrow::DictionaryArray>(type, index_array, dictionary.names);
    }
    // The offsets first (every name looked up once), then the names copied in.
    auto offsets = allocate((rows + 1) * static_cast<int64_t>(sizeof(int32_t)));
    auto* offset = reinterpret_cast<int32_t*>(offsets->mutable_data());
    int64_t bytes = 0;
    offset[0] = 0;
    for (int64_t i = 0; i < rows; ++i) {
        bytes += static_cast<int64_t>(names[static_cast<size_t>(entry(elements[static_cast<size_t>(i)]))].size());
        // Arrow's string arrays use int32 offsets, so more than INT32_MAX bytes of names cannot be
        // represented.
        if (bytes > INT32_MAX)
            throw std::runtime_error("the names of column " + VeltoFactory::___convert(column.colName) +
                                     " take more than 2 GiB; read it with categorical=True");
        offset[i + 1] = static_cast<int32_t>(bytes);
    }
    // At least one byte, so a column of only empty names still gets a buffer.
    auto data = allocate(std::max<int64_t>(bytes, 1));
    char* text = reinterpret_cast<char*>(data->mutable_data());
    for (int64_t i = 0; i < rows; ++i) {
        // entry() already filled slot for every row in the offset pass, so the lookup here cannot
        // miss.
        const std::string& name =
            names[static_cast<size_t>(slot[static_cast<size_t>(elements[static_cast<size_t>(i)])])];
        std::memcpy(text + offset[i], name.data(), name.size());
    }
    return std::make_shared<arrow::StringArray>(rows, offsets, data);
}

std::shared_ptr<arrow::Table> TableRead::read(InterruptCheck& interrupted) {
    read_values(interrupted);
    std::vector<std::shared_ptr<arrow::Field>> fields;
    std::vector<std::shared_ptr<arrow::Array>> arrays;
    for (size_t k = 0; k < m_indexMap.size(); ++k) {
        ColumnMapping& column = m_columns[static_cast<size_t>(m_indexMap[k])];
        arrays.push_back(element_column(column, m_elements[k]));
        // Each index vector is released as soon as its column is built, which lowers peak memory.
        m_elements[k] = {};
        fields.push_back(arrow::field(VeltoFactory::___convert(column.colName), arrays.back()->type()));
    }
    // The values' vectors become the column's buffer as they are.
    if (m_value.transferType == Transfer::Double)
        arrays.push_back(std::make_shared<arrow::DoubleArray>(m_rows, arrow::Buffer::FromVector(std::move(m_reals))));
    else
        arrays.push_back(std::make_shared<arrow::Int32Array>(m_rows, arrow::Buffer::FromVector(std::move(m_integers))));
    fields.push_back(arrow::field(VeltoFactory::___convert(m_value.colName), arrays.back()->type()));
    // Every column has m_rows rows: one per value the runtime returned.
    return arrow::Table::Make(arrow::schema(fields), arrays, m_rows);
}
