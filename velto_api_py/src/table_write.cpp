#include "velto_api_py/table_write.h"

#include <arrow/array.h>
#include <arrow/memory_pool.h>
#include <arrow/util/hashing.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <stdexcept>

#include "arrow4cxx/ArrowTable.h"
#include "velto_api_py/arrow_input.h"
#include "velto_api_py/velto_exception.h"
#include "velto-api-wrapper/VeltoFactory.h"

namespace py = pybind11;

namespace {

// How much of what pass 1 resolved (tuples and element values) a table write
// keeps for pass 2; later slices are resolved again (every name is known by then).
constexpr size_t kKeptResolvedBytes = size_t{32} << 20;
// Rows checked or written between two looks for Ctrl-C (tens of milliseconds of
// work); a slice's values of one column go to the runtime in one call, so its
// store sorts and merges whole slices. Larger slices write large tables faster
// but hold more memory while they are written (the runtime's sort buffers and
// the call's tuples and values, about 80 bytes a row for three indices).
constexpr int64_t kSliceRows = 1 << 18;

// Element names are read from the arrays themselves, which may be text, view
// text or dictionary-encoded.
CellKind cell_kind(const ColumnMapping& c) {
    const CellKind kind = c.cellKind();
    return kind == CellKind::Text && c.isSet ? CellKind::Element : kind;
}

// A name as a Python literal ('a', or "it's"), for messages that show a tuple
// as Python would.
std::string quoted(const std::string& name) {
    const char quote = name.find('\'') != std::string::npos && name.find('"') == std::string::npos ? '"' : '\'';
    std::string text(1, quote);
    for (char c : name) {
        if (c == '\\' || c == quote) text += '\\';
        text += c;
    }
    return text + quote;
}

}  // namespace

// ---- distinct tuples -----------------------------------------------------------------

// The tuples of a write's rows, in row order, and which of them are distinct.
// A tuple is packed into 64-bit words as the runtime's store packs its keys:
// one word when the positions' fields fit (each field as wide as the largest
// element met at its position needs; a larger element widens it, and the keys
// kept are packed again), 32 bits a position, two to a word, otherwise. Every
// row's key is kept (written in order), so that a repeat's earlier row is
// found by a scan, and the keys are packed again from them when a field
// widens. Whether a key is new is asked of a bitmap over every key the fields
// can hold when it is small (at most 2^kDenseBits bits, and at most 64 bits a
// row: two indices of a few thousand elements each), of a hash table
// otherwise (open addressing with linear probing over the keys, at most 5/8
// full, its slots fetched ahead a block of rows at a time). Both are sized
// once per table, or batch of a stream: nothing is allocated per row.
class TupleSet {
public:
    explicit TupleSet(size_t width) : m_width(width), m_needed(width, 1), m_plan(plan_of(m_needed)) {}

    // Room for `rows` more rows, their number known ahead (a table's).
    void expect(size_t rows) { m_expected = std::max(m_expected, m_rows + rows); }

    // Adds the tuples of `rows` rows (tuples[r * width ...], every element at
    // least 1), rows m_rows on of the write. Returns the index (among `rows`)
    // of the first row whose tuple an earlier row had, with that earlier row
    // in `earlier`; -1 when every tuple is new.
    int64_t add(const int* tuples, size_t rows, int64_t& earlier) {
        expect(rows);
        widen(tuples, rows);
        prepare_lookup();
        const size_t words = m_plan.words;
        const size_t first = m_rows;
        m_keys.resize((m_rows + rows) * words);
        uint64_t* keys = m_keys.data() + first * words;
        for (size_t r = 0; r < rows; ++r) pack(m_plan, tuples + r * m_width, keys + r * words);
        m_rows += rows;
        int64_t at = -1;
        if (!m_bitmap.empty()) {
            uint64_t* bits = m_bitmap.data();
            for (size_t r = 0; r < rows; ++r) {
                const uint64_t k = keys[r];
                const uint64_t bit = uint64_t{1} << (k & 63);
                uint64_t& word = bits[k >> 6];
                if ((word & bit) != 0) {
                    at = static_cast<int64_t>(r);
                    break;
                }
                word |= bit;
            }
        } else {
            at = words == 1 ? insert<true>(keys, rows) : insert<false>(keys, rows);
        }
        if (at < 0) return -1;
        // The earlier row: the first with the same key.
        const uint64_t* key = keys + static_cast<size_t>(at) * words;
        for (size_t r = 0;; ++r) {
            if (std::equal(key, key + words, m_keys.data() + r * words)) {
                earlier = static_cast<int64_t>(r);
                return at;
            }
        }
    }

private:
    static constexpr size_t kBlock = 16;  // rows whose slots are fetched ahead together
    static constexpr int kDenseBits = 26;

    // Where each position lives in a key: bits [shift, shift + width of limit) of word `word`.
    struct Plan {
        std::vector<int> shift;
        std::vector<size_t> word;
        std::vector<uint32_t> limit;
        size_t words = 1;
        int bits = 0;  // of one word's fields
    };
    // Fields as `needed` says (bits per position), in one word when they fit.
    static Plan plan_of(const std::vector<int>& needed) {
        const size_t width = needed.size();
        Plan plan{std::vector<int>(width, 0), std::vector<size_t>(width, 0), std::vector<uint32_t>(width, 0xFFFFFFFFu),
                  1, 0};
        for (int bits : needed) plan.bits += bits;
        if (plan.bits <= 64) {
            int shift = 0;
            for (size_t p = width; p-- > 0;) {  // the first position highest
                plan.shift[p] = shift;
                plan.limit[p] = needed[p] >= 32 ? 0xFFFFFFFFu : (uint32_t{1} << needed[p]) - 1;
                shift += needed[p];
            }
        } else {
            for (size_t p = 0; p < width; ++p) {
                plan.word[p] = p / 2;
                plan.shift[p] = p % 2 == 0 ? 32 : 0;
            }
            plan.words = (width + 1) / 2;
            plan.bits = 64;
        }
        return plan;
    }

    void pack(const Plan& plan, const int* tuple, uint64_t* key) const {
        if (plan.words == 1) {
            uint64_t k = 0;
            for (size_t p = 0; p < m_width; ++p) k |= uint64_t{static_cast<uint32_t>(tuple[p])} << plan.shift[p];
            *key = k;
            return;
        }
        std::fill_n(key, plan.words, 0);
        for (size_t p = 0; p < m_width; ++p)
            key[plan.word[p]] |= uint64_t{static_cast<uint32_t>(tuple[p])} << plan.shift[p];
    }
    void unpack(const Plan& plan, const uint64_t* key, int* tuple) const {
        for (size_t p = 0; p < m_width; ++p)
            tuple[p] = static_cast<int>(static_cast<uint32_t>(key[plan.word[p]] >> plan.shift[p]) & plan.limit[p]);
    }
    size_t home(const uint64_t* key, size_t words) const {
        uint64_t h = key[0];
        for (size_t w = 1; w < words; ++w) h = ((h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ULL) ^ key[w];
        return static_cast<size_t>((h * 0x9E3779B97F4A7C15ULL) >> m_hashShift);
    }

    // Elements too large for their fields: wider fields, the keys kept packed
    // again, and the lookup made anew.
    void widen(const int* tuples, size_t rows) {
        std::vector<uint32_t> largest(m_width, 0);
        for (size_t r = 0; r < rows; ++r, tuples += m_width)
            for (size_t p = 0; p < m_width; ++p) largest[p] = std::max(largest[p], static_cast<uint32_t>(tuples[p]));
        bool fits = true;
        for (size_t p = 0; p < m_width; ++p) {
            fits = fits && largest[p] <= m_plan.limit[p];
            m_needed[p] = std::max(m_needed[p], static_cast<int>(std::bit_width(largest[p])));
        }
        if (fits) return;
        const Plan old = std::exchange(m_plan, plan_of(m_needed));
        std::vector<uint64_t> keys(m_rows * m_plan.words);
        std::vector<int> tuple(m_width);
        for (size_t r = 0; r < m_rows; ++r) {
            unpack(old, &m_keys[r * old.words], tuple.data());
            pack(m_plan, tuple.data(), &keys[r * m_plan.words]);
        }
        m_keys.swap(keys);
        m_bitmap.clear();
        m_slots.clear();
        m_capacity = 0;
    }

    // The bitmap or the hash table, holding the keys kept, with room for the rows expected.
    void prepare_lookup() {
        const bool dense =
            m_plan.bits <= kDenseBits && (uint64_t{1} << m_plan.bits) <= std::max<uint64_t>(64 * m_expected, 1 << 16);
        m_keys.reserve(m_expected * m_plan.words);
        if (dense) {
            if (!m_bitmap.empty()) return;
            m_slots = {};
            m_capacity = 0;
            m_bitmap.assign((size_t{1} << m_plan.bits) / 64 + 1, 0);
            for (size_t r = 0; r < m_rows; ++r) m_bitmap[m_keys[r] >> 6] |= uint64_t{1} << (m_keys[r] & 63);
            return;
        }
        m_bitmap.clear();
        size_t capacity = std::max<size_t>(m_capacity, 1024);
        while (m_expected * 8 > capacity * 5) capacity *= 2;
        if (capacity == m_capacity) return;
        const size_t words = m_plan.words;
        m_slots.assign(capacity * words, 0);
        m_capacity = capacity;
        m_hashShift = 64 - std::countr_zero(capacity);
        for (size_t r = 0; r < m_rows; ++r) {  // the keys kept are distinct
            const uint64_t* key = &m_keys[r * words];
            size_t p = home(key, words);
            while (m_slots[p * words] != 0) p = (p + 1) & (m_capacity - 1);
            std::copy_n(key, words, &m_slots[p * words]);
        }
    }

    // The keys of `rows` rows into the hash table; the first already there, or -1.
    template <bool OneWord>
    int64_t insert(const uint64_t* keys, size_t rows) {
        const size_t words = OneWord ? 1 : m_plan.words;
        const size_t mask = m_capacity - 1;
        size_t homes[kBlock];
        for (size_t start = 0; start < rows; start += kBlock) {
            const size_t n = std::min(kBlock, rows - start);
            for (size_t i = 0; i < n; ++i) {
                homes[i] = OneWord ? static_cast<size_t>((keys[start + i] * 0x9E3779B97F4A7C15ULL) >> m_hashShift)
                                   : home(keys + (start + i) * words, words);
                __builtin_prefetch(&m_slots[homes[i] * words], 1);
            }
            for (size_t i = 0; i < n; ++i) {
                const uint64_t* key = keys + (start + i) * words;
                for (size_t p = homes[i];; p = (p + 1) & mask) {
                    uint64_t* slot = &m_slots[p * words];
                    if (slot[0] == 0) {
                        std::copy_n(key, words, slot);
                        break;
                    }
                    if (std::equal(key, key + words, slot)) return static_cast<int64_t>(start + i);
                }
            }
        }
        return -1;
    }

    size_t m_width;
    std::vector<int> m_needed;  // per position: the bits its largest element met needs
    Plan m_plan;
    size_t m_rows = 0;               // the rows added so far
    size_t m_expected = 0;           // the rows expected in all
    std::vector<uint64_t> m_keys;    // per row: its key (m_plan.words words)
    std::vector<uint64_t> m_bitmap;  // a bit per key the fields can hold, or empty
    std::vector<uint64_t> m_slots;   // the hash table: m_capacity slots of a key each
    size_t m_capacity = 0;
    int m_hashShift = 64;
};

// ---- element numbers ---------------------------------------------------------------

ElementNumbers::ElementNumbers(ColumnMapping& column, bool checking, bool values)
    : m_column(column), m_checking(checking), m_values(values), m_slots(kFirstSlots), m_rest(kFirstSlots) {}

// A missing index cell is refused by `checking` (later, by the row check,
// anyway); a missing element value is skipped, whatever `checking` says.
int ElementNumbers::missing() { return m_values ? 0 : m_column.elementOf(std::string_view(), m_checking); }

ElementNumbers::Key ElementNumbers::key_of(std::string_view name) {
    const char* p = name.data();
    const auto n = static_cast<uint32_t>(name.size());
    Key key;
    key.length = n;
    auto load8 = [](const char* at) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    };
    auto load4 = [](const char* at) {
        uint32_t word;
        std::memcpy(&word, at, 4);
        return uint64_t{word};
    };
    if (n >= 8) {
        key.head = load8(p);
        key.tail = load8(p + n - 8);
    } else if (n >= 4) {
        key.head = load4(p) | load4(p + n - 4) << 32;
    } else if (n > 0) {
        key.head = uint64_t{static_cast<uint8_t>(p[0])} | uint64_t{static_cast<uint8_t>(p[n / 2])} << 8 |
                   uint64_t{static_cast<uint8_t>(p[n - 1])} << 16;
    }
    if (n > kInlineBytes) {
        key.hash = arrow::internal::ComputeStringHash<0>(p, static_cast<int64_t>(n));
        return key;
    }
    // A multiplicative mix of the words and the length (murmur's finaliser).
    uint64_t h = key.head * 0x9E3779B97F4A7C15ULL ^ (key.tail + n) * 0xC2B2AE3D27D4EB4FULL;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    key.hash = h;
    return key;
}

int ElementNumbers::number(std::string_view name) {
    if (name.empty()) return m_values ? kNoElement : missing();
    return number(name, key_of(name));
}

int ElementNumbers::number(std::string_view name, const Key& key) {
    size_t mask = m_slots.size() - 1;
    size_t p = key.hash & mask;
    for (;; p = (p + 1) & mask) {
        const Slot& slot = m_slots[p];
        if (slot.length == kFree) break;
        if (slot.head != key.head || slot.length != key.length) continue;
        if (key.length <= 8) return slot.number;  // head and length are the name
        const Rest& rest = m_rest[p];
        if (rest.tail == key.tail &&
            (key.length <= kInlineBytes || std::memcmp(m_names.data() + rest.offset, name.data(), name.size()) == 0))
            return slot.number;
    }
    // A name met for the first time: looked up in the set (which may raise:
    // nothing is kept then), then kept.
    const int element = m_column.elementOf(name, m_checking, true);
    // At most a quarter full while the table fits the caches (a probe then
    // mostly ends at its first slot), half full beyond.
    if ((m_used + 1) * (m_slots.size() <= kSparseSlots ? 4 : 2) > m_slots.size()) {
        std::vector<Slot> oldSlots(m_slots.size() * 2);
        std::vector<Rest> oldRest(m_rest.size() * 2);
        oldSlots.swap(m_slots);
        oldRest.swap(m_rest);
        mask = m_slots.size() - 1;
        for (size_t i = 0; i < oldSlots.size(); ++i) {
            if (oldSlots[i].length == kFree) continue;
            size_t q = oldRest[i].hash & mask;
            while (m_slots[q].length != kFree) q = (q + 1) & mask;
            m_slots[q] = oldSlots[i];
            m_rest[q] = oldRest[i];
        }
        for (p = key.hash & mask; m_slots[p].length != kFree;) p = (p + 1) & mask;
    }
    const bool kept = key.length > kInlineBytes;
    m_slots[p] = Slot{key.head, key.length, element};
    m_rest[p] = Rest{key.tail, key.hash, kept ? static_cast<uint32_t>(m_names.size()) : 0};
    if (kept) m_names.append(name);
    ++m_used;
    return element;
}

template <class ArrayT>
void ElementNumbers::resolve_names(const ArrayT& names, int* out, size_t stride) {
    const int64_t rows = names.length();
    const bool nulls = names.null_count() > 0;
    std::string_view previous;
    Key previousKey;
    int previousNumber = -1;
    for (int64_t i = 0; i < rows; ++i, out += stride) {
        if (skipped(i)) {
            *out = 0;
            continue;
        }
        if (nulls && names.IsNull(i)) {
            *out = missing();
            continue;
        }
        const std::string_view name = names.GetView(i);
        if (name.empty()) {
            *out = m_values ? kNoElement : missing();
            continue;
        }
        // Runs of one name (sorted data) skip the table.
        const Key key = key_of(name);
        if (previousNumber < 0 || !(key == previousKey) || (key.length > kInlineBytes && name != previous)) {
            previousNumber = number(name, key);
            previousKey = key;
            previous = name;
        }
        *out = previousNumber;
    }
}

void ElementNumbers::resolve_dictionary(const arrow::DictionaryArray& chunk, int* out, size_t stride) {
    const arrow::Array& dictionary = *chunk.dictionary();
    m_dictionaryNumbers.assign(static_cast<size_t>(dictionary.length()), kUnknown);
    auto entry_number = [&](int64_t entry) {
        if (dictionary.IsNull(entry)) return missing();
        switch (dictionary.type_id()) {
        case arrow::Type::STRING: return number(static_cast<const arrow::StringArray&>(dictionary).GetView(entry));
        case arrow::Type::LARGE_STRING:
            return number(static_cast<const arrow::LargeStringArray&>(dictionary).GetView(entry));
        case arrow::Type::STRING_VIEW:
            return number(static_cast<const arrow::StringViewArray&>(dictionary).GetView(entry));
        default: throw std::runtime_error("a dictionary of element names must hold texts");
        }
    };
    const int64_t rows = chunk.length();
    const bool nulls = chunk.null_count() > 0;
    for (int64_t i = 0; i < rows; ++i, out += stride) {
        if (skipped(i)) {
            *out = 0;
            continue;
        }
        if (nulls && chunk.IsNull(i)) {
            *out = missing();
            continue;
        }
        const int64_t entry = chunk.GetValueIndex(i);
        if (entry < 0 || entry >= dictionary.length())
            throw std::runtime_error("dictionary index " + std::to_string(entry) + " is out of range");
        int& known = m_dictionaryNumbers[static_cast<size_t>(entry)];
        if (known == kUnknown) known = entry_number(entry);
        *out = known;
    }
}

void ElementNumbers::resolve(const arrow::Array& chunk, int* out, size_t stride, const int* gate, size_t gateStride) {
    m_gate = gate;
    m_gateStride = gateStride;
    switch (chunk.type_id()) {
    case arrow::Type::STRING: resolve_names(static_cast<const arrow::StringArray&>(chunk), out, stride); break;
    case arrow::Type::LARGE_STRING:
        resolve_names(static_cast<const arrow::LargeStringArray&>(chunk), out, stride);
        break;
    case arrow::Type::STRING_VIEW: resolve_names(static_cast<const arrow::StringViewArray&>(chunk), out, stride); break;
    case arrow::Type::DICTIONARY:
        resolve_dictionary(static_cast<const arrow::DictionaryArray&>(chunk), out, stride);
        break;
    default:  // a column of nulls only
        for (int64_t i = 0; i < chunk.length(); ++i, out += stride) *out = skipped(i) ? 0 : missing();
    }
}

// ---- one batch -----------------------------------------------------------------------

struct TableWrite::Batch {
    std::shared_ptr<arrow::Table> rows;  // conformed, one chunk per column
    arrow4cxx::ArrowTable readers;       // for the columns read cell by cell
    int64_t firstRow = 0;                // the row of the whole data the batch starts at
    int64_t length = 0;
    std::vector<int> tuples;                 // length x width; tuple[0] == 0: no tuple
    std::vector<std::vector<int>> elements;  // per value column of element names

    // What pass 1 resolved, in bytes: what keeping the batch for pass 2 costs.
    size_t resolvedBytes() const {
        size_t bytes = tuples.size() * sizeof(int);
        for (const std::vector<int>& numbers : elements) bytes += numbers.size() * sizeof(int);
        return bytes;
    }
};

TableWrite::TableWrite(VeltoAPI& api, const arrow::Schema& schema, const py::dict& mapping, TransferOptions options)
    : m_options(options) {
    std::vector<std::wstring> identifierNames;
    for (const auto& field : schema.fields()) {
        py::str column(field->name());
        identifierNames.push_back(
            VeltoFactory::___convert(mapping.contains(column) ? mapping[column].cast<std::string>() : field->name()));
    }
    api.createColumnMapping(identifierNames, m_indexNames, m_columns, m_indexMap, m_idMap);
    for (const ColumnMapping& c : m_columns) m_kinds.push_back(cell_kind(c));
    // Index columns may stand anywhere: each fills its own position of the tuple.
    for (int k : m_indexMap) {
        ColumnMapping& c = m_columns[static_cast<size_t>(k)];
        m_position.push_back(
            static_cast<size_t>(std::find(m_indexNames.begin(), m_indexNames.end(), c.colName) - m_indexNames.begin()));
        m_indexColumns.push_back(&c);
        m_indexElements.push_back(
            c.transferType == Transfer::String ? std::make_unique<ElementNumbers>(c, m_options.checking) : nullptr);
    }
    m_width = std::max<size_t>(m_indexNames.size(), 1);
    m_scalar = m_indexColumns.empty();
    for (int j : m_idMap) {
        ColumnMapping& c = m_columns[static_cast<size_t>(j)];
        const CellKind kind = m_kinds[static_cast<size_t>(j)];
        if (kind == CellKind::None) continue;
        ValueColumn v{&c, Source::Cell, false, nullptr};
        if (kind == CellKind::Element) {
            v.source = Source::Element;
            v.elements = std::make_unique<ElementNumbers>(c, m_options.checking, true);
        } else if (kind == CellKind::Real && c.id->Dimension() > 0 && c.id->StorageType() == VeltoStorageType::Double) {
            v.source = Source::Real;
        } else {
            v.checked = kind != CellKind::Real;  // reals of any storage are taken as they come
        }
        m_values.push_back(std::move(v));
        m_targets += (m_targets.empty() ? "" : ", ") + VeltoFactory::___convert(c.idName);
    }
    if (m_options.unique && !m_scalar) m_tuples = std::make_unique<TupleSet>(m_width);
    std::vector<std::wstring> written;
    for (const ValueColumn& v : m_values) written.push_back(v.column->idName);
    m_holding = std::make_unique<RuntimeLock::Holding>(
        std::move(written), m_options.update ? RuntimeLock::Holding::Merging : RuntimeLock::Holding::Replacing);
}

TableWrite::~TableWrite() = default;

std::unique_ptr<TableWrite::Batch> TableWrite::prepare(std::shared_ptr<arrow::Table> rows, int64_t firstRow) {
    auto batch = std::make_unique<Batch>();
    batch->rows = conform_columns(std::move(rows), m_kinds);
    batch->firstRow = firstRow;
    batch->length = batch->rows->num_rows();
    batch->readers.setTable(batch->rows);
    batch->readers.setSchema(batch->rows->schema());
    use_readers(*batch);
    return batch;
}

// The columns read cell by cell read `batch`; element names are resolved from
// the arrays themselves.
void TableWrite::use_readers(Batch& batch) {
    for (size_t i = 0; i < m_columns.size(); ++i) {
        ColumnMapping& c = m_columns[i];
        c.colReader = m_kinds[i] == CellKind::Element ? nullptr : batch.readers.getReadableColumn(static_cast<int>(i));
        if (m_kinds[i] == CellKind::Calendar)
            c.textCells = arrow::is_base_binary_like(batch.rows->column(static_cast<int>(i))->type()->id());
    }
}

// Pass 1 over one batch: every index cell resolved (numbers for new names),
// every value that can be refused converted and checked.
void TableWrite::check(Batch& batch) {
    try {
        resolve(batch);
    } catch (const BadMoment& bad) {
        throw bad.with_target(m_targets);
    }
}

void TableWrite::resolve(Batch& batch) {
    const auto rows = static_cast<size_t>(batch.length);
    batch.tuples.assign(rows * m_width, 0);
    for (size_t k = 0; k < m_indexColumns.size(); ++k) {
        ColumnMapping& c = *m_indexColumns[k];
        const int index = static_cast<int>(&c - m_columns.data());
        int* out = batch.tuples.data() + m_position[k];
        if (m_indexElements[k]) {
            const auto& chunks = batch.rows->column(index)->chunks();
            for (const auto& chunk : chunks) {
                m_indexElements[k]->resolve(*chunk, out, m_width);
                out += static_cast<size_t>(chunk->length()) * m_width;
            }
        } else {
            for (size_t r = 0; r < rows; ++r, out += m_width)
                *out = c.getElementFromRow(static_cast<int>(r), m_options.checking);
        }
    }
    // Every row names its tuple whole: a missing (null) or empty index cell is
    // bad input, never a row left out.
    if (!m_scalar) {
        for (size_t r = 0; r < rows; ++r) {
            const int* tuple = batch.tuples.data() + r * m_width;
            const int* gap = std::find(tuple, tuple + m_width, 0);
            if (gap == tuple + m_width) continue;
            const std::wstring& index = m_indexNames[static_cast<size_t>(gap - tuple)];
            throw py::value_error("row " + std::to_string(batch.firstRow + static_cast<int64_t>(r)) +
                                  ": the index column " + VeltoFactory::___convert(index) +
                                  " holds no element (a null or empty cell); every row needs an element of "
                                  "every index");
        }
    }
    batch.elements.assign(m_values.size(), {});
    for (size_t v = 0; v < m_values.size(); ++v) {
        ValueColumn& value = m_values[v];
        if (value.source == Source::Element) {
            std::vector<int>& numbers = batch.elements[v];
            numbers.assign(rows, 0);
            // Only the rows that are written name elements.
            const int index = static_cast<int>(value.column - m_columns.data());
            int* out = numbers.data();
            const int* gate = m_scalar ? nullptr : batch.tuples.data();
            for (const auto& chunk : batch.rows->column(index)->chunks()) {
                value.elements->resolve(*chunk, out, 1, gate, m_width);
                out += chunk->length();
                if (gate != nullptr) gate += static_cast<size_t>(chunk->length()) * m_width;
            }
        } else if (value.checked) {
            for (size_t r = 0; r < rows; ++r) {
                if (!m_scalar && batch.tuples[r * m_width] == 0) continue;
                value.column->checkValueFromRow(static_cast<int>(r), m_options.checking);
            }
        }
    }
    // Creating an element's number may have failed (the name is then refused).
    if (const std::wstring failures = recorded_failures(m_columns); !failures.empty())
        refuse_transfer(recorded_code(m_columns), failures);
}

void TableWrite::refuse_repeated_tuples(const Batch& batch) {
    const std::string what = m_targets.empty() ? std::string("the table") : m_targets;
    if (m_scalar) {  // one tuple, the empty one: rows 0 and 1 are for it
        if (batch.firstRow + batch.length < 2) return;
        throw py::value_error(what +
                              ": rows 0 and 1 are both for the one value of a scalar, and a write takes one "
                              "value per tuple: drop one of them");
    }
    int64_t earlier = -1;
    const int64_t at = m_tuples->add(batch.tuples.data(), static_cast<size_t>(batch.length), earlier);
    if (at < 0) return;
    // The tuple by its elements' names, as Python shows a tuple of texts.
    const int* tuple = batch.tuples.data() + static_cast<size_t>(at) * m_width;
    std::vector<std::string> names(m_width);
    for (size_t k = 0; k < m_indexColumns.size(); ++k)
        names[m_position[k]] = quoted(m_indexColumns[k]->elementName(tuple[m_position[k]]));
    std::string shown = names[0];
    if (m_width > 1) {
        shown = "(" + shown;
        for (size_t p = 1; p < m_width; ++p) shown += ", " + names[p];
        shown += ")";
    }
    throw py::value_error(what + ": rows " + std::to_string(earlier) + " and " + std::to_string(batch.firstRow + at) +
                          " are both for " + shown + ", and a write takes one value per tuple: drop one of them");
}

bool TableWrite::flush_elements() {
    bool ok = true;
    for (ColumnMapping* c : m_indexColumns) ok = c->id->Commit() && ok;
    for (ValueColumn& v : m_values)
        if (v.column->range) ok = v.column->range->Commit() && ok;
    return ok;
}

void TableWrite::discard_queued() {
    for (ColumnMapping& c : m_columns) {
        c.id->Discard();
        if (c.range) c.range->Discard();
    }
}

// Before the first value: keep a copy (a replace) and empty the identifiers.
void TableWrite::begin_writing() {
    if (m_started) return;
    m_started = true;
    if (m_options.update) return;
    m_saved.reserve(m_values.size());
    for (ValueColumn& v : m_values) m_saved.emplace_back(v.column->idName);
    for (ValueColumn& v : m_values) {
        if (v.column->id->Empty() == 1) continue;
        v.column->id->ReadVeltoError();
        give_up(v.column->id->ErrorMessage().empty() ? v.column->idName + L": cannot be emptied"
                                                     : v.column->id->ErrorMessage());
    }
}

// Pass 2 over one batch: its new elements join their sets, then its values go.
void TableWrite::write_rows(Batch& batch) {
    if (!flush_elements()) give_up(recorded_failures(m_columns));
    const auto rows = static_cast<size_t>(batch.length);
    for (size_t v = 0; v < m_values.size(); ++v) {
        ValueColumn& value = m_values[v];
        VeltoIOHandler<>& handler = *value.column->id;
        const int index = static_cast<int>(value.column - m_columns.data());
        if (value.source == Source::Real) {
            // Straight from the float64 buffers, the whole slice in one call.
            const size_t dimension = handler.Dimension();
            const int capacity = static_cast<int>(std::max<int64_t>(batch.length, 1));
            if (m_bulkValues.size() < static_cast<size_t>(capacity)) m_bulkValues.resize(static_cast<size_t>(capacity));
            if (m_bulkTuples.size() < static_cast<size_t>(capacity) * dimension)
                m_bulkTuples.resize(static_cast<size_t>(capacity) * dimension);
            int waiting = 0;
            auto send = [&] {
                if (!handler.AssignMulti(waiting, m_bulkTuples.data(), m_bulkValues.data()))
                    give_up(recorded_failures(m_columns));
                waiting = 0;
            };
            size_t r = 0;
            auto take = [&](const auto& reals) {
                const auto* raw = reals.raw_values();
                const bool nulls = reals.null_count() > 0;
                for (int64_t i = 0; i < reals.length(); ++i, ++r) {
                    const int* tuple = batch.tuples.data() + r * m_width;
                    if (tuple[0] == 0 || (nulls && reals.IsNull(i))) continue;
                    std::copy_n(tuple, dimension, m_bulkTuples.data() + static_cast<size_t>(waiting) * dimension);
                    m_bulkValues[static_cast<size_t>(waiting)].Double = static_cast<double>(raw[i]);
                    if (++waiting == capacity) send();
                }
            };
            for (const auto& chunk : batch.rows->column(index)->chunks()) {
                if (chunk->type_id() == arrow::Type::DOUBLE)
                    take(static_cast<const arrow::DoubleArray&>(*chunk));
                else if (chunk->type_id() == arrow::Type::FLOAT)
                    take(static_cast<const arrow::FloatArray&>(*chunk));
                else  // a column of nulls only
                    r += static_cast<size_t>(chunk->length());
            }
            send();
            continue;
        }
        VeltoVariant& cell = handler.Value();
        const std::vector<int>* elements = value.source == Source::Element ? &batch.elements[v] : nullptr;
        for (size_t r = 0; r < rows; ++r) {
            int* tuple = batch.tuples.data() + r * m_width;
            if (!m_scalar && tuple[0] == 0) continue;
            if (elements != nullptr) {
                const int element = (*elements)[r];
                if (element == 0) continue;  // a missing cell
                cell.setAsInt(element == ElementNumbers::kNoElement ? 0 : element);
            } else if (!value.column->getValueFromRow(static_cast<int>(r), cell, m_options.checking)) {
                continue;
            }
            handler.ValueAssign(tuple, cell.asConvertedValue(handler.StorageType()), false);
            if (handler.IsBatchFull()) {
                flush_elements();
                handler.Commit();
            }
        }
        if (!handler.Commit()) give_up(recorded_failures(m_columns));
    }
    if (const std::wstring failures = recorded_failures(m_columns); !failures.empty()) give_up(failures);
}

// The runtime refused part of the write: a replace takes its copy back, a
// merge says what was written.
void TableWrite::give_up(const std::wstring& failure) {
    const int code = recorded_code(m_columns);
    discard_queued();
    m_explained = true;
    if (m_options.update) {
        std::wstring written = L" (values written before the failure:";
        for (const ValueColumn& v : m_values)
            written += L" " + v.column->idName + L" " + std::to_wstring(v.column->id->ValuesAccepted());
        refuse_transfer(code, failure, written + L")");
    }
    std::wstring unrestored;
    for (const SavedValues& copy : m_saved) {
        const std::wstring failed = copy.restore();
        if (!failed.empty()) unrestored += (unrestored.empty() ? L"" : L"; ") + failed;
    }
    m_saved.clear();  // restored: a later error must not restore again
    refuse_transfer(code, failure,
                    unrestored.empty() ? L"; the identifiers keep their previous values"
                                       : L"; restoring the previous values failed too: " + unrestored);
}

// `rows` in slices of kSliceRows rows, each as a table of one chunk per column,
// with the row (of the whole write) it starts at; a pending Ctrl-C stops
// between two slices.
template <class Each>
void TableWrite::for_each_slice(const std::shared_ptr<arrow::Table>& rows, int64_t firstRow,
                                InterruptCheck& interrupted, Each&& each) {
    arrow::TableBatchReader reader(*rows);
    reader.set_chunksize(kSliceRows);
    std::shared_ptr<arrow::RecordBatch> next;
    for (;;) {
        auto status = reader.ReadNext(&next);
        if (!status.ok()) throw std::runtime_error("cannot read the table: " + status.ToString());
        if (!next) break;
        auto slice = arrow::Table::FromRecordBatches({next});
        if (!slice.ok()) throw std::runtime_error("cannot read the table: " + slice.status().ToString());
        interrupted();
        each(*slice, firstRow);
        firstRow += next->num_rows();
    }
}

void TableWrite::check_rows(const std::shared_ptr<arrow::Table>& rows, InterruptCheck& interrupted) {
    // Once per table or batch, before anything reads its buffers.
    validate_columns(*rows, &m_kinds, m_targets.empty() ? std::string("the table") : m_targets);
    m_rows = rows;
    m_rowsFirst = m_rowsSeen;
    m_rowsSeen += rows->num_rows();
    m_kept.clear();
    if (m_tuples) m_tuples->expect(static_cast<size_t>(rows->num_rows()));
    size_t keptBytes = 0;
    for_each_slice(rows, m_rowsFirst, interrupted, [&](std::shared_ptr<arrow::Table> slice, int64_t firstRow) {
        auto batch = prepare(std::move(slice), firstRow);
        check(*batch);
        if (m_options.unique) refuse_repeated_tuples(*batch);
        const size_t bytes = batch->resolvedBytes();
        if (keptBytes + bytes <= kKeptResolvedBytes) {
            keptBytes += bytes;
            m_kept.push_back(std::move(batch));
        } else {
            m_kept.push_back(nullptr);  // resolved again in pass 2
        }
    });
}

void TableWrite::write_checked_rows(InterruptCheck& interrupted) {
    begin_writing();
    size_t position = 0;
    for_each_slice(m_rows, m_rowsFirst, interrupted, [&](std::shared_ptr<arrow::Table> slice, int64_t firstRow) {
        std::unique_ptr<Batch> batch = std::move(m_kept[position++]);
        if (!batch) {
            batch = prepare(std::move(slice), firstRow);
            check(*batch);
        } else {
            use_readers(*batch);
        }
        write_rows(*batch);
        m_rowsWritten += batch->length;
    });
    m_kept.clear();
    m_rows.reset();
}

void TableWrite::write_checked(const std::shared_ptr<arrow::Table>& rows, InterruptCheck& interrupted) {
    check_rows(rows, interrupted);  // pass 1 over everything first: bad input changes nothing
    write_checked_rows(interrupted);
}

void TableWrite::write(std::shared_ptr<arrow::Table> table, InterruptCheck& interrupted) {
    try {
        write_checked(table, interrupted);
    } catch (...) {
        abandon();
        throw;
    }
}

void TableWrite::write(Stream& stream, InterruptCheck& interrupted) {
    try {
        while (std::shared_ptr<arrow::RecordBatch> next = stream.next()) {
            auto rows = arrow::Table::FromRecordBatches({next});
            if (!rows.ok()) throw std::runtime_error("cannot read the stream: " + rows.status().ToString());
            write_checked(*rows, interrupted);
        }
        begin_writing();  // an empty stream still replaces: with nothing
    } catch (...) {
        abandon();
        throw;
    }
}

void TableWrite::write_together(const std::vector<TableWrite*>& writes,
                                const std::vector<std::shared_ptr<arrow::Table>>& tables, InterruptCheck& interrupted) {
    for (size_t i = 0; i < writes.size(); ++i) writes[i]->check_rows(tables[i], interrupted);
    for (size_t i = 0; i < writes.size(); ++i) {
        try {
            writes[i]->write_checked_rows(interrupted);
        } catch (...) {
            // Every replace among them, the one stopped and those written whole
            // before it, takes its previous values back.
            for (size_t j = 0; j <= i; ++j) writes[j]->abandon();
            throw;
        }
    }
}

// Anything else than a refusal already given up stops the write where it is: a
// replace takes its copy back.
void TableWrite::abandon() noexcept {
    discard_queued();
    for (const SavedValues& copy : m_saved) {
        std::wstring failed;
        try {
            failed = copy.restore();
        } catch (const std::exception& e) {
            failed = VeltoFactory::___convert(std::string(e.what()));
        }
        if (!failed.empty()) m_unrestored += (m_unrestored.empty() ? L"" : L"; ") + failed;
    }
    m_saved.clear();
}

std::wstring TableWrite::written() const {
    std::wstring values;
    for (const ValueColumn& v : m_values)
        values +=
            (values.empty() ? L"" : L", ") + v.column->idName + L" " + std::to_wstring(v.column->id->ValuesAccepted());
    return std::to_wstring(m_rowsWritten) + L" rows were written before the failure (values: " + values + L")";
}

std::string TableWrite::outcome() const {
    if (m_explained || !m_started || m_values.empty()) return {};
    if (m_options.update) return VeltoFactory::___convert(written());
    if (!m_unrestored.empty()) return "restoring the previous values failed: " + VeltoFactory::___convert(m_unrestored);
    return m_targets + (m_values.size() == 1 ? " keeps its" : " keep their") + " previous values";
}
