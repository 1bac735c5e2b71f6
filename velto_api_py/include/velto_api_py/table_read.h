// The read of one numeric identifier into an Arrow table, straight from the
// runtime's multi reads into the columns' buffers: each distinct element's
// UTF-8 name is looked up once, and a text column is filled by copying names
// into its data buffer (or, with `categorical`, a dictionary column: the names
// met, in the order met, as the dictionary and one int32 index per row).
// Works on C++ data only: its caller may release the interpreter lock.
// Identifiers of other kinds, calendar indices and several identifiers at
// once take the general row merge of copyVeltoToDataframe.
#pragma once

#include <arrow/table.h>

#include <memory>
#include <vector>

#include "velto_api_py/ColumnMapping.h"
#include "velto_api_py/call_locks.h"

// The elements of the set that names `column`'s cells, in set order, as the
// dictionary of a categorical column: their names, and each element number's
// position among them (-1 for numbers not in the set).
struct SetDictionary {
    std::shared_ptr<arrow::Array> names;
    std::vector<int32_t> position;
};
SetDictionary set_dictionary(ColumnMapping& column);

class TableRead {
public:
    // Whether the columns are those of one numeric identifier over text-named indices.
    static bool serves(const std::vector<ColumnMapping>& columns, const std::vector<int>& indexMap,
                       const std::vector<int>& idMap);
    TableRead(std::vector<ColumnMapping>& columns, const std::vector<int>& indexMap, int valueColumn, bool categorical);
    // Asks `interrupted` for Ctrl-C between the runtime's multi reads.
    std::shared_ptr<arrow::Table> read(InterruptCheck& interrupted);

private:
    void read_values(InterruptCheck& interrupted);
    std::shared_ptr<arrow::Array> element_column(ColumnMapping& column, const std::vector<int>& elements);

    std::vector<ColumnMapping>& m_columns;
    const std::vector<int>& m_indexMap;
    ColumnMapping& m_value;
    bool m_categorical;
    int64_t m_rows = 0;
    std::vector<std::vector<int>> m_elements;  // per index: the element of every row
    std::vector<double> m_reals;
    std::vector<int32_t> m_integers;
};
