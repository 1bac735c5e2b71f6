// Column roles of a tabular transfer, the identifiers' shared index domain, and
// the conversion of single cells.
#include "velto_api_py/ColumnMapping.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "velto_api_py/velto_api.h"
#include "velto_api_py/velto_exception.h"

namespace py = pybind11;

namespace {

// True for root sets, subsets, element parameters and indices: the identifiers whose cells hold
// element names or slots rather than plain values. createColumnMapping stores the result as isSet.
bool is_set_type(int t) { return t == RootSetType || t == SubsetType || t == ElementParameterType || t == IndexType; }
}  // namespace

// Always throws ElementNotFoundError. The set named in the message is chosen in order: setName
// when an index's range was found in the catalogue, else the range handler of an element
// parameter, else the identifier itself, as for a plain set. The text is widened under the lenient
// policy, and the message ends with "index X" for an index column or "values of X" for any other.
void ColumnMapping::missingElement(std::string_view text) const {
    const std::wstring& set = !setName.empty() ? setName : range ? range->Name() : id->Name();
    throw velto_exception(veltoifc_2_21::ElementNotFoundError,
                          L"Element '" + veltoifc_2_21::utf::to_wide(text, veltoifc_2_21::utf::Policy::Lenient) +
                              L"' not found in set " + set + L" (" +
                              (veltoType == IndexType ? L"index " : L"values of ") + idName + L")");
}

// What a written cell holds: nothing for a plain set, Binary for an integer transfer of a binary
// identifier, and otherwise the cell kind value_kind gives for the transfer type.
CellKind ColumnMapping::cellKind() const {
    if (plainSet) return CellKind::None;  // a set's column takes part in no write
    if (transferType == Transfer::Int && id->IsBinary()) return CellKind::Binary;
    return value_kind(transferType).cell;
}

namespace {
// Prints the tm fields exactly as the calendar calls fill them, with no offset added to year or
// month, zero-padded to four and two digits; snprintf truncates at the 64-byte buffer.
std::string format_moment(const tm& date) {
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%04d-%02d-%02d %02d:%02d:%02d", date.tm_year, date.tm_mon, date.tm_mday,
                  date.tm_hour, date.tm_min, date.tm_sec);
    return formatted;
}
}  // namespace

// The range only adds to a refusal's message: a runtime that cannot tell it
// shortens the message, and the refusal stands.
std::string ColumnMapping::slotRange() {
    // Builds " of <set> (first slot A, last slot B)" when the calendar's size and both end slots
    // can be read, and " of <set> (a calendar)" otherwise.
    VeltoIOHandler<>& set = elementSet();
    std::string range = " of " + VeltoFactory::___convert(set.Name()) + " (";
    int slots = 0;
    tm first{}, last{};
    // Slots are numbered 1..slots. Each of the three calls must report 1, and an empty calendar
    // (slots == 0) falls to the short form without reading any date.
    if (getVelto()->ValueCard(set.GetCalendarHandle(), &slots) == 1 && slots > 0 &&
        set.CalendarElementToDate(1, first.tm_year, first.tm_mon, first.tm_mday, first.tm_hour, first.tm_min,
                                  first.tm_sec) == 1 &&
        set.CalendarElementToDate(slots, last.tm_year, last.tm_mon, last.tm_mday, last.tm_hour, last.tm_min,
                                  last.tm_sec) == 1)
        return range + "first slot " + format_moment(first) + ", last slot " + format_moment(last) + ")";
    return range + "a calendar)";
}

// Gives the number of the calendar slot that holds `date`. A set that is no calendar is a
// runtime_error. InvalidDateError from the runtime becomes element 0 and so a BadMoment; any other
// failure code becomes a VeltoFailure carrying the code and the runtime's message.
int ColumnMapping::slotOf(const tm& date) {
    VeltoIOHandler<>& set = elementSet();
    int element = 0;
    if (!set.IsCalendar()) throw std::runtime_error(VeltoFactory::___convert(set.Name()) + " is no calendar");
    if (set.DateToCalendarElement(date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec,
                                  element) != 1) {
        // Invalid date fields are the input's fault; anything else is the runtime's.
        std::wstring message;
        const int code = VeltoLastError(message);
        if (code != veltoifc_2_21::InvalidDateError)
            throw VeltoFailure(VeltoFactory::___convert(L"finding the slot of a moment in " + set.Name() + L": " +
                                                        message + L" (error " + std::to_wstring(code) + L")"),
                               code, VeltoFactory::___convert(message));
        element = 0;
    }
    // Element 0 arrives here either from an invalid date or from a valid moment that lies outside
    // every slot; both are reported with the calendar's range appended.
    if (element == 0) throw BadMoment("the moment " + format_moment(date) + " is in no time slot" + slotRange());
    return element;
}

// Throws only when the handler recorded a message, with the handler's last code. Otherwise it
// returns, so that each caller can go on to raise its own, more specific error.
void ColumnMapping::raiseRefusal(VeltoIOHandler<>& set) {
    if (!set.ErrorMessage().empty())
        throw velto_exception(set.LastError(), L"The runtime refused part of the transfer: " + set.ErrorMessage(),
                              set.ErrorMessage());
}

// Slots are only looked up by name: the second argument is true, so a name never adds a slot. An
// empty name gives 0 without calling the runtime. A refusal the runtime recorded wins over
// BadMoment.
int ColumnMapping::slotNamed(std::string_view name) {
    VeltoIOHandler<>& set = elementSet();
    const int element = name.empty() ? 0 : set.AddSetElement(name, true, false);
    if (element == 0) raiseRefusal(set);
    if (element == 0)
        throw BadMoment("'" + std::string(name) + "' is neither a moment nor the name of a time slot" + slotRange());
    return element;
}

// Turns a name into an element number of the element set. An empty name is missing, never looked
// up. For a TM column the name must name an existing slot. Otherwise the name is added only when
// not checking and the column may extend its set. callerKeeps selects ElementNumberOf instead of
// AddSetElement. An unchecked unknown name returns 0.
int ColumnMapping::elementOf(std::string_view name, bool checking, bool callerKeeps) {
    if (name.empty()) {
        if (checking) missingElement("");
        return 0;
    }
    if (transferType == Transfer::TM) return slotNamed(name);
    VeltoIOHandler<>& set = elementSet();
    // For example, checking=false with extend == Extend gives false, and the name may be added;
    // every other combination only looks names up.
    const bool onlyExisting = checking || extend != Extend;
    const int element =
        callerKeeps ? set.ElementNumberOf(name, onlyExisting) : set.AddSetElement(name, onlyExisting, false);
    // A name the runtime could not number (or look up) stops the transfer
    // before any other is numbered, so that a repeat numbers them in the same
    // order.
    if (element == 0) raiseRefusal(set);
    // Reached only when no refusal was recorded, so the runtime simply knows no such element.
    if (element == 0 && checking) missingElement(name);
    return element;
}

// Text columns (String, or TM read as text) are numbered by name; a null text pointer means a
// missing cell. The length is clamped at 0 so a negative length cannot become a huge size_t.
// Non-text TM cells are converted through slotOf. Every other transfer type gives 0.
int ColumnMapping::getElementFromRow(int row, bool checking) {
    if (transferType == Transfer::String || (transferType == Transfer::TM && textCells)) {
        const char* text = nullptr;
        const int length = colReader ? colReader->getValue(row, &text) : 0;
        if (text == nullptr) {  // a missing cell
            if (checking) missingElement("");
            return 0;
        }
        return elementOf(std::string_view(text, static_cast<size_t>(std::max(length, 0))), checking);
    }
    if (transferType == Transfer::TM) {
        double seconds = 0;
        tm* date = nullptr;
        // A column without a reader counts as missing, like a cell the reader reports absent.
        if (!colReader || !colReader->getValue(row, seconds, &date)) {
            if (checking) missingElement("");
            return 0;
        }
        return slotOf(*date);
    }
    return 0;
}

// Sorts a cell into Missing (no reader, a null text, or a reader reporting no value), Empty (text
// of length 0), or Present. Non-text cells are never Empty.
ColumnMapping::Cell ColumnMapping::cellAt(int row) {
    if (!colReader) return Cell::Missing;
    if (transferType == Transfer::String || (transferType == Transfer::TM && textCells)) {
        const char* text = nullptr;
        const int length = colReader->getValue(row, &text);
        return text == nullptr ? Cell::Missing : length == 0 ? Cell::Empty : Cell::Present;
    }
    double seconds = 0;
    tm* date = nullptr;
    return colReader->getValue(row, seconds, &date) ? Cell::Present : Cell::Missing;
}

// Fills `value` from the row and returns nonzero when the row supplies a value. For set-like
// columns the return value is the element number, so 0 means none.
int ColumnMapping::getValueFromRow(int row, VeltoVariant& value, bool checking) {
    switch (transferType) {
    case Transfer::String:
    case Transfer::TM:
        if (isSet) {
            // Only element parameters take this path. For plain sets and indices an empty text
            // goes on to elementOf, which treats it as missing, or as an error when checking.
            if (!plainSet && veltoType != IndexType) {  // an element value
                const Cell cell = cellAt(row);
                if (cell == Cell::Missing) return 0;  // skipped, whatever `checking` says
                if (cell == Cell::Empty) {
                    value.setAsInt(0);  // an empty text names no element: the default, written
                    return 1;
                }
            }
            const int element = getElementFromRow(row, checking);
            value.setAsInt(element);
            return element;
        }
        // Other text identifiers: a NUL byte anywhere in the cell is refused through refuse_nul
        // before the value is stored.
        if (transferType == Transfer::String) {
            // An empty text is a value (the default, which clears the cell's
            // tuple); a missing cell is none.
            const char* text = nullptr;
            const int length = colReader ? colReader->getValue(row, &text) : 0;
            const std::string_view cell(text != nullptr ? text : "", static_cast<size_t>(std::max(length, 0)));
            if (cell.find('\0') != std::string_view::npos)
                refuse_nul(VeltoFactory::___convert(std::string(cell)),
                           "identifier " + VeltoFactory::___convert(idName));
            // The value is set even for a missing cell (an empty view); only the return value
            // tells the two apart.
            value.setAsValue(cell);
            return text != nullptr ? 1 : 0;
        }
        return 0;
    // A missing number leaves 0 in `value`, and the reader's result decides whether the row
    // counts.
    case Transfer::Int: {
        int64_t number = 0;
        const int found = colReader ? colReader->getValue(row, number) : 0;
        value.setAsValue(number);
        return found;
    }
    case Transfer::Double: {
        double number = 0;
        const int found = colReader ? colReader->getValue(row, number) : 0;
        value.setAsValue(number);
        return found;
    }
    default: return 0;
    }
}

// Reads the row into the identifier handler's own value, skips rows that supply none, and for
// binary storage requires the value converted to that storage to be 0 or 1. For example, 2 raises
// invalid_argument.
void ColumnMapping::checkValueFromRow(int row, bool checking) {
    VeltoIOHandler<>& handler = *id;
    if (!getValueFromRow(row, handler.Value(), checking)) return;
    const VeltoValueExt& value = handler.Value().asConvertedValue(handler.StorageType());
    if (handler.IsBinary() && value.Int64 != 0 && value.Int64 != 1)
        throw std::invalid_argument("identifier " + VeltoFactory::___convert(idName) + " is binary: the value " +
                                    std::to_string(value.Int64) + " is neither 0 nor 1");
}

// Element 0 yields the runtime's empty name without error. An empty name for any other number
// counts as a failure: the runtime's error is read and included in the runtime_error.
const std::string& ColumnMapping::elementName(int element) {
    VeltoIOHandler<>& set = elementSet();
    const std::string& name = set.GetSetElementNameA(element, nullptr, false);
    if (name.empty() && element != 0) {
        set.ReadVeltoError();
        throw std::runtime_error(
            "Cannot read the name of element " + std::to_string(element) + " of " +
            VeltoFactory::___convert(set.Name()) +
            (set.ErrorMessage().empty() ? std::string() : ": " + VeltoFactory::___convert(set.ErrorMessage())));
    }
    return name;
}

// Element 0 appends nothing, leaving the cell null. A calendar column writes the slot's date and a
// text set column writes the name; any other combination appends nothing.
void ColumnMapping::appendElementToRow(int row, int element) {
    if (!colWriter || element == 0) return;  // no element: a missing cell (null)
    VeltoIOHandler<>& set = elementSet();
    if (transferType == Transfer::TM && isCalendar) {
        tm date{};
        if (set.CalendarElementToDate(element, date.tm_year, date.tm_mon, date.tm_mday, date.tm_hour, date.tm_min,
                                      date.tm_sec) != 1) {
            set.ReadVeltoError();
            throw std::runtime_error("Cannot read the date of element " + std::to_string(element) + " of " +
                                     VeltoFactory::___convert(set.Name()) + ": " +
                                     VeltoFactory::___convert(set.ErrorMessage()));
        }
        colWriter->append(row, date);
    } else if (transferType == Transfer::String && isSet) {
        colWriter->append(row, elementName(element));
    }
}

// Writes the identifier handler's current value into the row according to the transfer type.
void ColumnMapping::appendValueToRow(int row) {
    if (!colWriter) return;
    VeltoVariant& v = id->Value();
    // A set's values are its membership: its cell is the member itself.
    auto element = [&] {
        // For a plain set the member is the tuple's first element. For an element parameter or
        // index the value itself, converted to an integer, is the element number.
        return plainSet ? v.tuple(0) : static_cast<int>(v.asConvertedValue(VeltoStorageType::Int).Int64);
    };
    switch (transferType) {
    case Transfer::String:
        if (isSet)
            appendElementToRow(row, element());
        else
            colWriter->append(row, v.asStringA());
        break;
    // The integer is cast through int32_t before it is appended.
    case Transfer::Int: colWriter->append(row, static_cast<int>(static_cast<int32_t>(v.asConvertedInt()))); break;
    case Transfer::TM:
        if (isSet) appendElementToRow(row, element());
        break;
    case Transfer::Double: colWriter->append(row, v.asConvertedDouble()); break;
    default: break;
    }
}

// Sets and indices yield an empty list; every other identifier yields the index names of its
// declaration domain.
std::vector<std::wstring> VeltoAPI::get_domain(const std::wstring& name) {
    IdentifierHandles handles(this, {name});
    const int type = get_identifier_type(handles[0]);
    if (type == RootSetType || type == SubsetType || type == IndexType) return {};
    return get_domain_names(get_declaration_domain(handles[0]));
}

// The first identifier that is no set or index fixes indexNames, and every later one must match it
// exactly. If all are sets or indices, indexNames stays empty.
void VeltoAPI::getSharedIndexDomain(const std::vector<std::wstring>& identifierNames,
                                    std::vector<std::wstring>& indexNames) {
    IdentifierHandles handles(this, identifierNames);
    indexNames.clear();
    bool first = true;
    for (size_t i = 0; i < handles.size(); ++i) {
        const int type = get_identifier_type(handles[i]);
        if (type == RootSetType || type == SubsetType || type == IndexType) continue;
        std::vector<std::wstring> names = get_domain_names(get_declaration_domain(handles[i]));
        // A table has one column per index name: an index used twice cannot be told apart.
        for (size_t k = 0; k < names.size(); ++k)
            if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(k), names[k]) !=
                names.begin() + static_cast<std::ptrdiff_t>(k))
                throw py::value_error("Identifier " + VeltoFactory::___convert(identifierNames[i]) + " uses index " +
                                      VeltoFactory::___convert(names[k]) +
                                      " twice in its domain: its values are read and written one at a time "
                                      "(get_value, add_value), not as a table or dictionary");
        if (first) {
            indexNames = std::move(names);
            first = false;
        } else if (names != indexNames) {
            throw std::runtime_error("Identifier " + VeltoFactory::___convert(identifierNames[i]) +
                                     " has different index domain than the first identifier");
        }
    }
}

// Puts each domain index that `names` lacks at the front. Walking indexNames backwards keeps
// domain order: names [p] with indices [i, j] becomes [j, p] and then [i, j, p]. Names already
// present stay where they are.
std::vector<std::wstring> with_domain_first(std::vector<std::wstring> names,
                                            const std::vector<std::wstring>& indexNames) {
    for (auto it = indexNames.rbegin(); it != indexNames.rend(); ++it)
        if (std::find(names.begin(), names.end(), *it) == names.end()) names.insert(names.begin(), *it);
    return names;
}

// Builds one mapping per identifier, in the order given, and splits their positions into index
// columns and value columns. The shared domain is checked first, so a mismatch raises before any
// handle is opened.
void VeltoAPI::createColumnMapping(const std::vector<std::wstring>& identifierNames,
                                   std::vector<std::wstring>& indexNames, std::vector<ColumnMapping>& colMap,
                                   std::vector<int>& indexMap, std::vector<int>& idMap) {
    getSharedIndexDomain(identifierNames, indexNames);
    // Every domain index must also be a column of the table.
    for (const std::wstring& index : indexNames) {
        if (std::find(identifierNames.begin(), identifierNames.end(), index) == identifierNames.end())
            throw std::runtime_error("Domain index " + VeltoFactory::___convert(index) + " not present in table");
    }
    colMap.clear();
    colMap.reserve(identifierNames.size());
    for (const std::wstring& name : identifierNames) {
        ColumnMapping& c = colMap.emplace_back();
        c.idName = c.colName = name;
        // A handle number of 0 means the runtime could not open the identifier.
        c.id = std::make_shared<VeltoIOHandler<>>(name, DefaultStringSize, true, 0);
        if (c.id->GetHandle() == 0) ThrowVeltoFailure(L"opening " + name);
        const int t = c.id->Type();
        c.isSet = is_set_type(t);
        c.plainSet = t == RootSetType || t == SubsetType;
        if (c.isSet) {
            // A set-typed identifier with a named element range gets a second handler on that
            // range. An empty range name leaves range unset, and elementSet and missingElement
            // then use the identifier itself.
            const std::wstring& rangeName = c.id->GetVeltoHandle().ElementRange();
            if (!rangeName.empty()) {
                c.range = std::make_shared<VeltoIOHandler<>>(rangeName, DefaultStringSize, true, 0);
                if (c.range->GetHandle() == 0) ThrowVeltoFailure(L"opening " + rangeName);
            }
        }
        // The range name of an index is cached in m_indexRanges per index name. An index that is
        // neither cached nor catalogued keeps an empty setName.
        if (t == IndexType) {
            // The catalogue's node of the index (no handle opened for it), read once.
            auto known = m_indexRanges.find(name);
            auto node = all_model_identifiers_map.find(name);
            if (known == m_indexRanges.end() && node != all_model_identifiers_map.end())
                known =
                    m_indexRanges.emplace(name, get_attribute(node->second.me_handle, veltoifc_2_21::RangeAttribute))
                        .first;
            if (known != m_indexRanges.end()) c.setName = known->second;
        }
        c.isCalendar = c.id->IsCalendar() || c.id->IsCalendarValued();
        c.veltoType = t;
        c.extend = Extend;
        // Calendar columns become TM whatever their type. Numeric parameters and variables take
        // their transfer type from their storage. Element and string parameters, indices and plain
        // sets become String. Any other type leaves transferType unassigned here.
        if (c.isCalendar)
            c.transferType = Transfer::TM;
        else if (t == NumericParameterType || t == VariableType)
            c.transferType = numeric_transfer(c.id->StorageType());
        else if (t == ElementParameterType || t == StringParameterType || t == IndexType || c.plainSet)
            c.transferType = Transfer::String;
        c.arrowType = value_kind(c.transferType).column;
    }
    // Runs only after every handle is open. For example, columns (i, k, p) with p over i alone
    // refuse k.
    for (const ColumnMapping& c : colMap) {
        if (c.veltoType == IndexType && std::find(indexNames.begin(), indexNames.end(), c.colName) == indexNames.end())
            throw std::runtime_error("Index " + VeltoFactory::___convert(c.colName) +
                                     " is not in the index domain of the identifiers");
    }
    indexMap.clear();
    idMap.clear();
    // indexMap gets the positions of index columns; idMap gets all others, sets included.
    for (size_t j = 0; j < colMap.size(); ++j)
        (colMap[j].veltoType == IndexType ? indexMap : idMap).push_back(static_cast<int>(j));
}

// The failures the handlers recorded, "; "-separated (one handler per set).
// Codes 124 and 145 are not recorded: they only mean "no such element" and "no
// further value".
std::wstring recorded_failures(const std::vector<ColumnMapping>& columns) {
    std::wstring failures;
    for (const ColumnMapping& c : columns) {
        // Both the identifier's handler and its range handler are read. A message already
        // contained in the text collected so far is skipped, so repeats appear once.
        for (const auto* handler : {c.id.get(), c.range.get()}) {
            if (handler == nullptr || handler->ErrorMessage().empty()) continue;
            if (failures.find(handler->ErrorMessage()) != std::wstring::npos) continue;
            failures += (failures.empty() ? L"" : L"; ") + handler->ErrorMessage();
        }
    }
    return failures;
}

// The code of the first failure a handler recorded (0 for none).
int recorded_code(const std::vector<ColumnMapping>& columns) {
    // Handlers are visited in the same order as recorded_failures, so the code belongs to the
    // first message listed.
    for (const ColumnMapping& c : columns)
        for (const auto* handler : {c.id.get(), c.range.get()})
            if (handler != nullptr && !handler->ErrorMessage().empty()) return handler->LastError();
    return 0;
}

[[noreturn]] void refuse_transfer(int code, const std::wstring& failures, const std::wstring& more) {
    // Always throws. `more` extends only the message, while `failures` alone is also passed on
    // separately.
    throw velto_exception(code, L"The runtime refused part of the transfer: " + failures + more, failures);
}

void raise_recorded_failures(const std::vector<ColumnMapping>& columns) {
    // Returns quietly when no handler recorded anything.
    if (const std::wstring failures = recorded_failures(columns); !failures.empty())
        refuse_transfer(recorded_code(columns), failures);
}
