// The kinds of value a tabular transfer moves, and the one table that relates
// the numberings the layers use for them: the column's transfer type
// (Transfer::Type), the arrow4cxx column code a new column is made with, the
// kind of cell an incoming column must be converted to (CellKind), and the
// runtime storage that leads to each.
#pragma once

#include "arrow4cxx/IArrowTable.h"
#include "veltoifc/VeltoCodes.h"

namespace Transfer {
// How a column's cells are read and written.
enum Type : int { None = 0, String = 1, Int = 2, Bool = 3, Double = 4, TM = 5 };
}  // namespace Transfer

// The kind of cell a column's role reads.
enum class CellKind {
    None,      // the column takes part in nothing
    Text,      // text values
    Element,   // element names (of index columns and element values): text, view text or a dictionary of them
    Integer,   // values of identifiers stored as 32-bit integers
    Binary,    // values of binary identifiers: 0 and 1
    Real,      // values of identifiers stored as reals
    Calendar,  // calendar elements, as dates or timestamps
};

struct ValueKind {
    Transfer::Type transfer;
    int column;     // arrow4cxx code: the Velto-side kind and the Arrow type of a column written
    CellKind cell;  // what an incoming column is converted to
    veltoifc_2_21::VeltoStorageType storage;  // the numeric storage that gives this kind (Handle: none)
};

inline constexpr ValueKind kValueKinds[] = {
    {Transfer::None, arrow4cxx::ARROW4CXX_NONE_TYPE, CellKind::None, veltoifc_2_21::VeltoStorageType::Handle},
    {Transfer::String, arrow4cxx::ARROW4CXX_STRING_TYPE, CellKind::Text, veltoifc_2_21::VeltoStorageType::String},
    {Transfer::Int, arrow4cxx::ARROW4CXX_INT_TYPE, CellKind::Integer, veltoifc_2_21::VeltoStorageType::Int},
    {Transfer::Bool, arrow4cxx::ARROW4CXX_BOOL_TYPE, CellKind::Binary, veltoifc_2_21::VeltoStorageType::Handle},
    {Transfer::Double, arrow4cxx::ARROW4CXX_DOUBLE_TYPE, CellKind::Real, veltoifc_2_21::VeltoStorageType::Double},
    {Transfer::TM, arrow4cxx::ARROW4CXX_CALENDAR_TYPE, CellKind::Calendar, veltoifc_2_21::VeltoStorageType::Handle},
};

// The row of `transfer` in kValueKinds.
constexpr const ValueKind& value_kind(Transfer::Type transfer) {
    for (const ValueKind& kind : kValueKinds)
        if (kind.transfer == transfer) return kind;
    return kValueKinds[0];
}

// The transfer type of numeric values held in `storage`. Binary values travel
// as integers (0 and 1), checked as CellKind::Binary on the way in.
constexpr Transfer::Type numeric_transfer(veltoifc_2_21::VeltoStorageType storage) {
    if (storage == veltoifc_2_21::VeltoStorageType::Binary) return Transfer::Int;
    for (const ValueKind& kind : kValueKinds)
        if (kind.storage == storage && kind.transfer != Transfer::String) return kind.transfer;
    return Transfer::Double;
}
