// One column of a tabular transfer: which identifier it names, the handler that
// moves that identifier's values, and how a single cell becomes an element number
// or a value and back.
//
// A column is an index column (it names a domain index; its cells are elements of
// the index's set) or an identifier column (its cells are the identifier's
// values). The set that names a column's elements is the identifier's element
// range when it has one (element parameters), else the identifier itself.
#pragma once

#include <pybind11/pybind11.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "arrow4cxx/ArrowReadColumns.h"
#include "arrow4cxx/ArrowWriteColumns.h"
#include "velto-api-wrapper/VeltoIOHandler.h"
#include "velto_api_py/value_kinds.h"

// A moment (or a text) that names no time slot of a calendar: a ValueError
// whose text names the moment, the calendar and its first and last slot. The
// transfers put the identifiers written in front (with_target).
class BadMoment : public pybind11::value_error {
public:
    using pybind11::value_error::value_error;
    // The same error, its text led by "<target>: ".
    BadMoment with_target(const std::string& target) const { return BadMoment(target + ": " + what()); }
};

// What to do with an element a set does not have; this system always extends.
enum ExtendType : int { Extend = 0, Filter = 1, Error = 2 };

class ColumnMapping {
public:
    std::wstring idName;
    int veltoType = 0;  // the identifier's type code (IdentifierType)
    std::shared_ptr<VeltoIOHandler<>> id;
    std::shared_ptr<VeltoIOHandler<>> range;
    std::wstring colName;
    std::wstring setName;  // the set of an index column's elements (its range), for messages
    int arrowType = 0;     // arrow4cxx code of the column's kind (value_kind(transferType).column)
    std::shared_ptr<arrow4cxx::ReadableColumn> colReader;
    std::shared_ptr<arrow4cxx::WritableColumn> colWriter;
    bool dataAvailable = false;
    bool isSet = false;     // the cells are elements of a set (sets, indices, element parameters)
    bool plainSet = false;  // a root set or subset: its values are its membership
    bool isCalendar = false;
    Transfer::Type transferType = Transfer::None;
    ExtendType extend = Extend;
    // The cells of a calendar column are texts: slot names, looked up (a
    // calendar takes no new names), rather than moments.
    bool textCells = false;

    // The element number of the cell at `row`; 0 for an empty or missing cell or
    // an element the set lacks when not `checking` (without `checking` a missing
    // name is added to the set). With `checking`, such a cell raises
    // UnknownElementError naming the element and the column. A calendar cell
    // (a moment, or the name of a slot) that names no slot raises BadMoment
    // whatever `checking` says: a calendar takes no new elements.
    int getElementFromRow(int row, bool checking);
    // The kind of cell the column's role reads (None: it takes part in no write).
    CellKind cellKind() const;
    // The element number of the name `name` (UTF-8), with the same rules. The
    // set's handler keeps the numbers it looked up, unless the caller keeps
    // them itself (`callerKeeps`: each call asks the runtime).
    int elementOf(std::string_view name, bool checking, bool callerKeeps = false);
    // The slot of a calendar column's set that holds the moment `date` (full
    // year, month 1 to 12); BadMoment when none does.
    int slotOf(const tm& date);
    // The slot named `name` in a calendar column's set; BadMoment when none is.
    int slotNamed(std::string_view name);
    // The cell's value into `value` (converted to its storage); non-zero when the
    // cell holds one. An element value given as an empty text names no element:
    // it is the value 0 (the default, which removes a stored value), never
    // skipped like a missing cell; a missing element value is skipped whatever
    // `checking` says.
    int getValueFromRow(int row, VeltoVariant& value, bool checking);
    // What the cell at `row` holds: nothing (a null, or no column), an empty
    // text, or anything else.
    enum class Cell { Missing, Empty, Present };
    Cell cellAt(int row);
    // Reads the value cell at `row` as the write will (elements resolved, the
    // value converted to the identifier's storage) and throws for one the
    // identifier cannot take: std::invalid_argument for a binary value other
    // than 0 or 1, the conversion's error for text that is no number.
    void checkValueFromRow(int row, bool checking);
    // The UTF-8 name of `element` in the set naming this column's elements;
    // throws std::runtime_error with the runtime's reason when it has none.
    const std::string& elementName(int element);
    // Writes element `element` (its name, or its date for a calendar) at `row`.
    void appendElementToRow(int row, int element);
    // Writes the value held by the identifier handler at `row`.
    void appendValueToRow(int row);

    // The handler of the set that names this column's elements.
    VeltoIOHandler<>& elementSet() { return range ? *range : *id; }

private:
    [[noreturn]] void missingElement(std::string_view text) const;
    // Raises velto_exception when `set` recorded a failure of the runtime.
    static void raiseRefusal(VeltoIOHandler<>& set);
    // " (calendar <name>: first slot <moment>, last slot <moment>)"
    std::string slotRange();
};

// The failures the columns' handlers recorded, "; "-separated (codes 124 and
// 145 are not recorded: they only mean "no such element" and "no further
// value"), and the code of the first (0 for none).
std::wstring recorded_failures(const std::vector<ColumnMapping>& columns);
int recorded_code(const std::vector<ColumnMapping>& columns);
// Raises velto_exception "The runtime refused part of the transfer: <failures><more>".
[[noreturn]] void refuse_transfer(int code, const std::wstring& failures, const std::wstring& more = {});
// Raises as refuse_transfer when a handler recorded a failure.
void raise_recorded_failures(const std::vector<ColumnMapping>& columns);
