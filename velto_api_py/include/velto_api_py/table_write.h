// One write of whole identifiers from Arrow data: a table, validated whole
// before anything changes, or a stream of record batches, validated and written
// batch by batch without ever being held whole.
//
// The columns are mapped to identifiers and the options read once, at
// construction (with the interpreter lock held); write() then works on C++
// data only, so its callers release the interpreter lock around it. A stream's
// source is pulled through TableWrite::Stream, which takes the interpreter lock
// back and releases the runtime lock while the source runs.
//
// Per batch, pass 1 resolves every index cell to an element number (new names
// get numbers, which changes no set) and converts and checks every value that
// can be refused; pass 2 adds the new elements to their sets and writes the
// values. Both passes go slice by slice, asking for Ctrl-C between slices. A
// replace first keeps a copy of the identifiers' values and empties them; when
// the runtime refuses any part of the write, a later batch of a stream is
// refused, the source fails or Ctrl-C stops the write, the copy is written back.
// A merge that stops half-way says how many rows and values it wrote: in the
// runtime's refusal, or in outcome() for the caller to add.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <pybind11/pybind11.h>

#include <climits>
#include <memory>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto_api_py/ColumnMapping.h"
#include "velto_api_py/call_locks.h"
#include "velto_api_py/saved_values.h"
#include "velto_api_py/velto_api.h"

// The element numbers of one column's names. Each distinct name is looked up
// in the set once per transfer (a flat hash table over the names, after a check
// against the previous cell's name); a dictionary-encoded chunk costs one lookup
// per dictionary entry in use and an array lookup per row. A name of up to 16
// bytes is kept as two words that, with its length, are the name (hashed and
// compared without touching its bytes again); longer names are hashed with
// Arrow's string hash and copied into the table: batches may come and go.
class ElementNumbers {
public:
    // An empty name in a column of element values: no element, written as such
    // (the default, which removes a stored value).
    static constexpr int kNoElement = -1;
    // `values`: the column holds element values, whose empty names are
    // kNoElement; in an index column an empty name is a missing cell.
    ElementNumbers(ColumnMapping& column, bool checking, bool values = false);
    // The elements of the rows of `chunk` (text, view text or a dictionary of
    // them) into out[0], out[stride], ...: 0 for a missing cell. With a gate,
    // row i is looked up only when gate[i * gateStride] is not 0 (its tuple is
    // complete); the others get 0.
    void resolve(const arrow::Array& chunk, int* out, size_t stride, const int* gate = nullptr, size_t gateStride = 0);

private:
    // A name as the table compares it: for up to 16 bytes `head` and `tail`
    // hold its bytes (overlapping loads), so that equal keys are equal names.
    struct Key {
        uint64_t head = 0;
        uint64_t tail = 0;
        uint64_t hash = 0;
        uint32_t length = 0;
        bool operator==(const Key&) const = default;
    };
    static constexpr uint32_t kInlineBytes = 16;
    [[gnu::always_inline]] static inline Key key_of(std::string_view name);

    int number(std::string_view name);
    int number(std::string_view name, const Key& key);
    bool skipped(int64_t row) const {
        return m_gate != nullptr && m_gate[static_cast<size_t>(row) * m_gateStride] == 0;
    }
    int missing();
    template <class ArrayT>
    void resolve_names(const ArrayT& names, int* out, size_t stride);
    void resolve_dictionary(const arrow::DictionaryArray& chunk, int* out, size_t stride);

    // The names met, in open addressing with linear probing (at most a
    // quarter full up to kSparseSlots slots, half full beyond). A probe reads
    // 16 bytes a slot (a name of up to 8 bytes is its head and length); the
    // rest of a slot's key, read for longer names and when the table grows,
    // lies beside it in m_rest, and names longer than kInlineBytes in m_names.
    static constexpr uint32_t kFree = UINT32_MAX;  // the length of a free slot
    struct Slot {
        uint64_t head = 0;
        uint32_t length = kFree;
        int number = 0;
    };
    struct Rest {
        uint64_t tail = 0;
        uint64_t hash = 0;
        uint32_t offset = 0;
    };
    static constexpr size_t kFirstSlots = 1024;
    static constexpr size_t kSparseSlots = size_t{1} << 16;

    static constexpr int kUnknown = INT_MIN;  // a dictionary entry not looked up yet
    ColumnMapping& m_column;
    bool m_checking;
    bool m_values;
    std::vector<Slot> m_slots;
    std::vector<Rest> m_rest;
    std::string m_names;
    size_t m_used = 0;
    std::vector<int> m_dictionaryNumbers;  // per dictionary entry of the current chunk; kUnknown: not looked up
    const int* m_gate = nullptr;
    size_t m_gateStride = 0;
};

// The distinct tuples of a write, each with the first row that named it.
class TupleSet;

class TableWrite {
public:
    // Maps the columns of `schema` (renamed through `mapping`) to identifiers,
    // and holds those written until the write is destroyed (RuntimeLock::Holding:
    // a replace keeps other calls from reading or writing them, a merge from
    // writing them, while it releases the runtime lock between batches).
    TableWrite(VeltoAPI& api, const arrow::Schema& schema, const pybind11::dict& mapping, TransferOptions options);
    ~TableWrite();
    TableWrite(const TableWrite&) = delete;
    TableWrite& operator=(const TableWrite&) = delete;

    // The batches of a stream, one at a time (null at its end). next() is called
    // while writing: without the interpreter lock, holding the runtime lock.
    class Stream {
    public:
        virtual ~Stream() = default;
        virtual std::shared_ptr<arrow::RecordBatch> next() = 0;
    };

    // Every row is resolved and checked before the first is written.
    void write(std::shared_ptr<arrow::Table> table, InterruptCheck& interrupted);
    // Several writes as one (one table each): every table is checked before
    // anything changes, and should any of them stop (refused by the runtime,
    // or interrupted), every replace among them takes its previous values back.
    static void write_together(const std::vector<TableWrite*>& writes,
                               const std::vector<std::shared_ptr<arrow::Table>>& tables, InterruptCheck& interrupted);
    // Batch by batch: each batch is checked before it is written.
    void write(Stream& stream, InterruptCheck& interrupted);
    // After a write that stopped on anything but a refusal of the runtime (whose
    // error says it already): what became of the identifiers (the previous
    // values restored, or how much a merge wrote); empty when nothing changed.
    std::string outcome() const;

private:
    // How the cells of a value column reach the runtime.
    enum class Source {
        Real,     // float64 cells, read straight from their buffer, written in bulk
        Element,  // element names, resolved by ElementNumbers
        Cell,     // any other: cell by cell through the column's reader and the handler
    };
    struct ValueColumn {
        ColumnMapping* column;
        Source source;
        bool checked;  // its cells can be refused: pass 1 reads them
        std::unique_ptr<ElementNumbers> elements;
    };
    // One batch, conformed, with its readers and what pass 1 resolved.
    struct Batch;

    template <class Each>
    void for_each_slice(const std::shared_ptr<arrow::Table>& rows, int64_t firstRow, InterruptCheck& interrupted,
                        Each&& each);
    // Pass 1 over every row of `rows` (what it resolved is kept for pass 2,
    // within a budget), and pass 2 over the rows pass 1 checked.
    void check_rows(const std::shared_ptr<arrow::Table>& rows, InterruptCheck& interrupted);
    void write_checked_rows(InterruptCheck& interrupted);
    std::unique_ptr<Batch> prepare(std::shared_ptr<arrow::Table> rows, int64_t firstRow);
    void use_readers(Batch& batch);
    // Pass 1 (resolve), its moments refused in the name of the identifiers written.
    void check(Batch& batch);
    void resolve(Batch& batch);
    void write_rows(Batch& batch);
    // Pass 1 over every row of `rows`, then pass 2, slice by slice.
    void write_checked(const std::shared_ptr<arrow::Table>& rows, InterruptCheck& interrupted);
    // With the option "unique": a row whose tuple an earlier row of the write
    // had is refused, naming both rows.
    void refuse_repeated_tuples(const Batch& batch);
    void begin_writing();
    bool flush_elements();
    [[noreturn]] void give_up(const std::wstring& failure);
    void discard_queued();
    void abandon() noexcept;
    std::wstring written() const;

    TransferOptions m_options;
    std::vector<std::wstring> m_indexNames;
    std::vector<ColumnMapping> m_columns;
    std::vector<int> m_indexMap, m_idMap;
    std::vector<CellKind> m_kinds;
    std::vector<size_t> m_position;  // per index column: its place in the tuple
    std::vector<ColumnMapping*> m_indexColumns;
    std::vector<std::unique_ptr<ElementNumbers>> m_indexElements;
    std::vector<ValueColumn> m_values;
    std::string m_targets;  // the identifiers written, for messages
    size_t m_width = 1;
    bool m_scalar = true;
    bool m_started = false;    // the identifiers were emptied (a replace) and writing began
    bool m_explained = false;  // a refusal of the runtime raised, saying what became of the identifiers
    int64_t m_rowsWritten = 0;
    std::wstring m_unrestored;  // what abandon() could not restore
    std::vector<SavedValues> m_saved;
    std::unique_ptr<RuntimeLock::Holding> m_holding;
    // The rows being written (rows m_rowsFirst on of the whole write; pass 1
    // numbered m_rowsSeen rows so far) and what pass 1 kept of each slice.
    std::shared_ptr<arrow::Table> m_rows;
    int64_t m_rowsFirst = 0;
    int64_t m_rowsSeen = 0;
    std::vector<std::unique_ptr<Batch>> m_kept;
    // The tuples written so far, with the row of each (the option "unique").
    std::unique_ptr<TupleSet> m_tuples;
    // Bulk values of one column waiting for the runtime.
    std::vector<int> m_bulkTuples;
    std::vector<VeltoValue> m_bulkValues;
};
