// Moves the values of one identifier between the runtime and the bridge in
// batches: reading walks the identifier's non-default values with the runtime's
// multi-value iterator, writing queues values (and new set elements) and hands
// them over in one call when the batch is full or the caller commits. Element
// names and numbers are cached per handler, so each distinct element costs one
// runtime call; calendar elements convert to dates and back.
//
// Runtime failures are recorded in the handler (m_lastError, m_errorMessage,
// m_continuableError), never thrown; the transfer decides what to make of them.
// Conversion errors of values (text that is no number, invalid UTF-8) are thrown
// by the variant, before anything is queued.
//
// The data members are public: the transfer loops read the counters and use
// m_value as the value holder of a column.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto-api-wrapper/VeltoHandle.h"

// Hash of names that looks up std::string / std::wstring keys by string_view
// without building a key.
template <class Char>
struct VeltoNameHash {
    using is_transparent = void;
    size_t operator()(std::basic_string_view<Char> name) const noexcept {
        return std::hash<std::basic_string_view<Char>>{}(name);
    }
};
template <class Char>
using VeltoNameMap = std::unordered_map<std::basic_string<Char>, int, VeltoNameHash<Char>, std::equal_to<>>;

// size: capacity of a batch (values, element numbers and tuples per runtime
// call); strSize: per-value string capacity the batch's string area is sized
// for. This system uses the defaults only.
template <int size = 1024, int strSize = 1024>
class VeltoIOHandler {
    static_assert(size > 0 && strSize > 0);
    static constexpr int kMaxDim = veltoifc_2_21::MaxDimension;
    static constexpr int kStringArea = size * strSize;

public:
    // The batch buffers, one block per active handler (about 150 KiB: texts live
    // in the handler, not in the block). Blocks come from a process-wide pool,
    // which keeps at most kKeptBlocks of them between transfers and frees the rest.
    struct ArrayData {
        static constexpr size_t kKeptBlocks = 16;
        int m_elements[size];          // element numbers waiting to join the set
        int m_tuples[size * kMaxDim];  // tuple of value i at i * dimension (packed)
        VeltoValueExt m_values[size];  // values; texts point into the handler's buffers

        // With a block: puts it back at the end of the free list (or frees it
        // when the list is full), returns null. Without: takes the block at the
        // front, or a new zero-filled one.
        static ArrayData* GetOrReleaseArrayData(ArrayData* data) {
            std::deque<ArrayData*>& free = FreeList();
            if (data != nullptr) {
                if (free.size() < kKeptBlocks)
                    free.push_back(data);
                else
                    delete data;
                return nullptr;
            }
            if (free.empty()) return new ArrayData();
            ArrayData* block = free.front();
            free.pop_front();
            return block;
        }
        static size_t FreeBlocks() { return FreeList().size(); }

    private:
        static std::deque<ArrayData*>& FreeList() {
            static auto* list = new std::deque<ArrayData*>();  // outlives every handler
            return *list;
        }
    };

private:
    VeltoHandle m_handle;
    bool m_init;                      // take a batch block at construction
    VeltoDeclarationDomain m_domain;  // filled on the first name lookup
    VeltoRangeDomain m_rangeDomain;   // filled on the first element-value name lookup
    int m_realStrSize;                // per-value string capacity of a batch slot
    int m_realReadSize = size;        // upper bound of a read request
    int m_setReadSize = size;         // size of the next read request
    int m_realWriteSize = size;       // batch capacity for writing
    ArrayData* m_data = nullptr;
    int m_read = 0;               // values in the current read batch; -1 once the walk ended
    int m_next = 0;               // next unread value of the read batch
    int m_elemWritten = 0;        // element numbers waiting
    int m_written = 0;            // values waiting
    int m_totalWritten = 0;       // both, since the last flush: the flush trigger
    bool m_isChar = false;        // the identifier stores texts
    std::wstring m_errorMessage;  // "name: message (error code)" of the last runtime failure
    int m_lastError = 0;
    VeltoVariant m_value;                   // the handler's value holder: the identifier's storage and dimension
    bool m_continuableError = true;         // false once a failure arrived that does not allow going on
    VeltoNameMap<wchar_t> m_addedElements;  // element name as given -> number
    VeltoNameMap<char> m_addedElementsA;    // the same for UTF-8 names
    // Number -> UTF-8 name: a table indexed by the number for the small positive
    // numbers runtimes issue (a read looks a name up for every cell), a map for
    // anything else.
    std::vector<std::string> m_knownElementsA;
    std::unordered_map<int, std::string> m_knownElementsAFar;
    static constexpr int kDirectElementNames = 1 << 20;
    std::unordered_map<int, std::wstring> m_rangeElementNames;  // element-range number -> name
    std::deque<std::wstring> m_longTexts;  // the texts queued in the batch, reused from batch to batch
    size_t m_longUsed = 0;
    std::vector<wchar_t> m_readArea;  // room for one read batch of texts, taken on the first read
    std::vector<int> m_newMembers;    // elements named through AddSetElement, joining at the next flush
    int64_t m_valuesAccepted = 0;     // values of batches the runtime accepted whole
    std::wstring m_nameScratch;       // element name being normalised
    std::wstring m_wideScratch;       // UTF-8 element name converted

public:
    // Opens the identifier. One that fails to open keeps handle 0 and no batch
    // block; its dimension reads 0, so reads and writes take the scalar path and
    // fail in the runtime, recorded like any failure.
    explicit VeltoIOHandler(const std::wstring& identifier, int strSize_ = DefaultStringSize, bool init = true,
                            int flags = 0)
        : m_handle(identifier, nullptr, flags),
          m_init(init),
          m_realStrSize(std::min(LimitStringSize(strSize_), kStringArea)) {
        if (GetHandle() != 0) FillMembers();
    }

    VeltoIOHandler(const VeltoIOHandler&) = delete;
    VeltoIOHandler& operator=(const VeltoIOHandler&) = delete;

    // What the runtime last refused: its code (0: nothing), the text
    // "name: message (error code)", and whether the transfer may go on after it.
    int LastError() const { return m_lastError; }
    const std::wstring& ErrorMessage() const { return m_errorMessage; }
    bool CanContinue() const { return m_continuableError; }
    // Values of batches the runtime accepted whole, since construction.
    int64_t ValuesAccepted() const { return m_valuesAccepted; }
    // What waits for the next flush: values, element numbers, and both together
    // (the flush trigger), and how many values a batch holds.
    int ValuesWaiting() const { return m_written; }
    int ElementsWaiting() const { return m_elemWritten; }
    int WaitingTotal() const { return m_totalWritten; }
    int BatchCapacity() const { return m_realWriteSize; }
    // The batch block in use (null when none), and the UTF-8 names looked up so far.
    const ArrayData* BatchBlock() const { return m_data; }
    size_t CachedUtf8Names() const { return m_addedElementsA.size(); }

    // Flushes what is still queued and returns the block to the pool.
    ~VeltoIOHandler() {
        if (m_data == nullptr) return;
        try {
            Commit();
        } catch (const std::exception& e) {
            VeltoFactory::report(std::string("Error flushing queued values: ") + e.what());
        }
        ArrayData::GetOrReleaseArrayData(m_data);
        m_data = nullptr;
    }

    VeltoHandle& GetVeltoHandle() { return m_handle; }
    int GetHandle() const { return m_handle.Handle(); }
    int GetCalendarHandle() const { return m_handle.CalendarHandle(); }
    const std::wstring& Name() { return m_handle.Name(); }
    int Type() const { return m_handle.Type(); }
    VeltoStorageType StorageType() const { return m_handle.StorageType(); }
    bool IsBinary() const { return m_handle.IsBinary(); }
    size_t Dimension() const { return m_handle.Dimension(); }
    bool IsCalendar() { return m_handle.IsCalendar(); }
    bool IsCalendarValued() { return m_handle.IsCalendarValued(); }
    bool IsSimpleSet() const {
        const int t = Type();
        using namespace veltoifc_2_21;
        return t == RootSetType || t == SubsetType || t == IndexType;
    }
    // Empties the identifier in the runtime (queued values stay queued).
    int Empty() { return m_handle.Empty(); }
    // Forgets everything queued and not yet flushed (a transfer that is given up).
    void Discard() {
        m_newMembers.clear();
        m_elemWritten = m_written = m_totalWritten = 0;
        m_longUsed = 0;
    }
    // The batch holds as many values and elements as one flush takes.
    bool IsBatchFull() const { return m_totalWritten >= m_realWriteSize; }

    VeltoVariant& Value() { return m_value; }
    int asInt() const { return m_value.asInt(); }
    int64_t asConvertedInt() { return m_value.asConvertedInt(); }
    double asDouble(int precision = 0) const { return m_value.asDouble(precision); }
    double asConvertedDouble() { return m_value.asConvertedDouble(); }
    const wchar_t* asString(NormalizerPtr normalizer = nullptr) { return m_value.asString(normalizer); }
    VeltoValueExt& asValue() { return m_value.asValue(); }
    int tuple(size_t i) const { return m_value.tuple(i); }
    void setTuple(size_t i, int el) { m_value.setTuple(i, el); }

    // ---- reading -------------------------------------------------------------

    // The next value and its tuple into `value`, which takes the identifier's
    // storage and dimension; false once the walk has ended (no further value or
    // a runtime failure, recorded). A scalar yields its value when it holds one
    // (the runtime stores no value equal to the default), and nothing when it
    // holds none, as an identifier with dimensions yields only stored values.
    // With `tuple`, the value at or after that tuple is searched instead. Texts
    // arrive whole, however long.
    bool ValueNext(VeltoVariant& value, int* tuple = nullptr) {
        if (m_read < 0) return false;
        value.StorageType() = StorageType();
        value.Dimension() = Dimension();
        if (Dimension() == 0) {
            m_read = -1;
            int stored = 0;
            if (getVelto()->ValueCard(GetHandle(), &stored) != 1) {
                ReadVeltoError();
                return false;
            }
            return stored > 0 && RetrieveValue(value, nullptr);
        }
        if (m_next == m_read && !Refill(tuple)) return false;
        CopyEntry(m_next++, value);
        return true;
    }

    // ---- writing -------------------------------------------------------------

    // Queues one value at `tuple`; a scalar's is assigned at once. A set's
    // membership value of exactly 1 is queued as an element to add (its sets
    // above gain it too); any other value goes through the value batch. With
    // autoCommit the batch is flushed when it is full; without, the caller
    // commits when IsBatchFull() (index sets first). Either way a batch never
    // outgrows its capacity: a full batch is flushed before anything is queued.
    // A text longer than its slot travels whole in the same batch, in its own
    // buffer. False when a flush made here failed.
    bool ValueAssign(int* tuple, VeltoValueExt& value, bool autoCommit) {
        if (Dimension() == 0) return ScalarAssign(value);
        ArrayData& d = Block();
        bool ok = true;
        if (IsBatchFull()) ok = Commit();
        if (IsSimpleSet() && value.Int64 == 1) {
            d.m_elements[m_elemWritten++] = tuple[0];
        } else {
            const size_t dim = Dimension();
            std::copy_n(tuple, dim, d.m_tuples + static_cast<size_t>(m_written) * dim);
            if (m_isChar)
                QueueText(m_written, value.VeltoVal.String);
            else
                d.m_values[m_written] = value;
            ++m_written;
        }
        ++m_totalWritten;
        if (autoCommit && IsBatchFull()) ok = Commit() && ok;
        return ok;
    }

    // The variant's value, converted to the identifier's storage, at its tuple.
    bool ValueAssign(VeltoVariant& value, bool autoCommit) {
        if (Dimension() == 0) return ScalarAssign(value);
        return ValueAssign(value.tuple(), value.asConvertedValue(StorageType()), autoCommit);
    }
    bool ValueAssign(bool autoCommit) { return ValueAssign(m_value, autoCommit); }

    bool ScalarAssign(VeltoVariant& value) { return ScalarAssign(value.asConvertedValue(StorageType())); }
    bool ScalarAssign(VeltoValueExt& value) {
        const int status = getVelto()->ValueAssignN(GetHandle(), nullptr, &value.VeltoVal);
        if (status != 1) ReadVeltoError();
        return status == 1;
    }

    // Writes `n` numeric values at once, tuple i at tuples + i * Dimension(),
    // after flushing what is queued (so that the values find their elements):
    // one runtime call, accounted and recorded as a flushed batch is. Texts
    // cannot be written this way (their buffers are the handler's). True when
    // everything was accepted.
    bool AssignMulti(int n, int* tuples, VeltoValue* values) {
        if (!Commit()) return false;
        if (n <= 0) return true;
        const int status = getVelto()->ValueAssignMultiN(GetHandle(), n, tuples, values);
        if (status == 1) {
            m_valuesAccepted += n;
            return true;
        }
        ReadVeltoError();
        return false;
    }

    // Flushes the batch: the elements named through AddSetElement and the new
    // members queued as values first (SetAddElementRecursiveMulti), then the
    // values (ValueAssignMultiN), so a value finds the elements queued with it.
    // When adding the elements fails, the values queued with them are dropped
    // and the failure is recorded. True when everything was accepted.
    bool Commit() {
        bool ok = true;
        if (!m_newMembers.empty()) {
            ok = getVelto()->SetAddElementRecursiveMulti(GetHandle(), static_cast<int>(m_newMembers.size()),
                                                         m_newMembers.data()) == 1;
            m_newMembers.clear();
        }
        if (m_data != nullptr) {
            iVeltoW* velto = getVelto();
            if (ok && m_elemWritten > 0) {
                ok = velto->SetAddElementRecursiveMulti(GetHandle(), m_elemWritten, m_data->m_elements) == 1;
            }
            m_elemWritten = 0;
            if (m_written > 0) {
                if (ok) {
                    VeltoValue* values = &m_data->m_values[0].VeltoVal;
                    const int status = Dimension() > 0
                                           ? velto->ValueAssignMultiN(GetHandle(), m_written, m_data->m_tuples, values)
                                           : velto->ValueAssignN(GetHandle(), nullptr, values);
                    ok = status == 1;
                    if (ok) m_valuesAccepted += m_written;
                }
                m_written = 0;
            }
        }
        m_totalWritten = 0;
        m_longUsed = 0;
        if (!ok) ReadVeltoError();
        return ok;
    }

    // Fetches the runtime's last error. Codes 145 and 124 are harmless and leave
    // no message; any other code becomes "name: message (error code)", and
    // unless it is 164 or 125 the transfer cannot go on (m_continuableError).
    void ReadVeltoError() {
        m_lastError = 0;
        m_errorMessage.clear();
        wchar_t message[veltoifc_2_21::ErrorBufSize];  // room for the runtime's longest message
        message[0] = 0;
        getVelto()->APILastError(&m_lastError, message, -1);
        // NoFurtherValueError and ElementNotFoundError are harmless; after
        // OutsideDomainError and ValueOutOfRangeError the transfer may go on.
        using namespace veltoifc_2_21;
        if (m_lastError == NoFurtherValueError || m_lastError == ElementNotFoundError) {
            m_continuableError = true;
            return;
        }
        if (m_lastError == 0) return;
        m_continuableError =
            m_continuableError && (m_lastError == OutsideDomainError || m_lastError == ValueOutOfRangeError);
        m_errorMessage = Name() + L": " + message + L" (error " + std::to_wstring(m_lastError) + L")";
    }

    // ---- elements --------------------------------------------------------------

    // Number of the element named `elName` in this set; 0 for an identifier that
    // is no set, an empty name, a name the runtime refuses, or (onlyExisting) an
    // element the set does not have. Unless isConst the name is normalised first
    // (NormalizeElementName; a name longer than the limit throws
    // std::invalid_argument); the caller's text is not changed.
    // Without onlyExisting the element's number is created if need be (which
    // changes no membership) and the element is queued to join the set (and the
    // sets above it) at the next flush, before any value. Numbers are cached
    // under the name as given; 0 is not cached, so a missing name is asked again.
    // useDisplayNames is accepted for the callers' sake: this system loads no
    // display names, so elements are always looked up by their names.
    int AddSetElement(std::wstring_view elName, bool onlyExisting = false, bool useDisplayNames = false,
                      bool isConst = false) {
        (void)useDisplayNames;
        if (!IsSimpleSet() || elName.empty()) return 0;
        if (auto it = m_addedElements.find(elName); it != m_addedElements.end()) return it->second;
        m_nameScratch.assign(elName);
        const int element = NumberScratchName(onlyExisting, !isConst);
        if (element != 0) m_addedElements.emplace(elName, element);
        return element;
    }

    // The same for a UTF-8 name, with a cache of its own that is searched without
    // building a string. Invalid UTF-8 throws std::range_error before the runtime
    // is asked.
    int AddSetElement(std::string_view elName, bool onlyExisting = false, bool useDisplayNames = false) {
        if (auto it = m_addedElementsA.find(elName); it != m_addedElementsA.end()) return it->second;
        ___convert(elName, m_wideScratch);
        const int element = AddSetElement(std::wstring_view(m_wideScratch), onlyExisting, useDisplayNames, false);
        if (element != 0) m_addedElementsA.emplace(elName, element);
        return element;
    }

    // AddSetElement for a UTF-8 name, cached nowhere: for callers that keep the
    // numbers of the names they met themselves (a bulk transfer meets each
    // distinct name once, and two caches of a million names cost more than the
    // lookups they save). Each call asks the runtime.
    int ElementNumberOf(std::string_view elName, bool onlyExisting) {
        if (!IsSimpleSet() || elName.empty()) return 0;
        ___convert(elName, m_nameScratch);
        return NumberScratchName(onlyExisting, true);
    }

    // UTF-8 name of element `elNo` of this set, cached; empty for element 0, for
    // an identifier that is no set, and for a number the set cannot name (asked
    // again next time). The reference is valid until the next call.
    const std::string& GetSetElementNameA(int elNo, NormalizerPtr normalizer = nullptr, bool useDisplayNames = false) {
        (void)useDisplayNames;
        static const std::string empty;
        if (elNo == 0 || !IsSimpleSet()) return empty;
        std::string* slot;
        if (elNo > 0 && elNo < kDirectElementNames) {
            if (static_cast<size_t>(elNo) >= m_knownElementsA.size())
                m_knownElementsA.resize(std::min<size_t>(
                    std::max<size_t>(static_cast<size_t>(elNo) + 1, m_knownElementsA.size() * 2), kDirectElementNames));
            slot = &m_knownElementsA[static_cast<size_t>(elNo)];
        } else {
            slot = &m_knownElementsAFar[elNo];
        }
        std::string& name = *slot;
        if (!name.empty()) return name;
        m_value.setTuple(0, elNo);
        ___convert(CurrentElementNameAtDim(0, normalizer), name);
        return name;
    }

    // Name of element m_value.tuple(i) in the i-th declaration-domain set.
    std::wstring CurrentElementNameAtDim(size_t i, NormalizerPtr normalizer = nullptr) {
        if (m_domain.Dimension() == 0) m_domain.SetHandle(GetHandle());
        std::wstring name = m_domain.ElementNameAtDim(i, m_value.tuple(i));
        return normalizer != nullptr ? normalizer->Normalize(name) : name;
    }

    // Name of element `el` of the element range (element parameters), cached.
    const std::wstring& ElementValueName(int el) {
        if (m_rangeDomain.Dimension() == 0) m_rangeDomain.SetHandle(GetHandle());
        std::wstring& name = m_rangeElementNames[el];
        if (name.empty()) name = m_rangeDomain.ElementNameAtDim(0, el);
        return name;
    }

    // Calendar element <-> date (full year, month 1 to 12, day, hour, minute,
    // second), against the root calendar; 0 without a call when this is no calendar.
    int CalendarElementToDate(int el, int& year, int& month, int& day, int& hour, int& minute, int& second) {
        if (!IsCalendar()) return 0;
        return getVelto()->SetElementToDate(GetCalendarHandle(), el, &year, &month, &day, &hour, &minute, &second);
    }
    int DateToCalendarElement(const int& year, const int& month, const int& day, const int& hour, const int& minute,
                              const int& second, int& el) {
        if (!IsCalendar()) return 0;
        return getVelto()->SetDateToElement(GetCalendarHandle(), year, month, day, hour, minute, second, &el);
    }

    // The runtime's element-name rule, applied before a name is looked up so
    // that every path names the same element with the same text: every control
    // character (below U+0020) becomes a blank, then blanks and U+FEFF are
    // trimmed from both ends. A name longer than kMaxElementNameLength is never
    // cut: it throws std::invalid_argument naming it. (A name with nothing left
    // is empty: no element.) The rule is idempotent.
    static constexpr size_t kMaxElementNameLength = 255;
    static void NormalizeElementName(std::wstring& name) {
        for (wchar_t& c : name)
            if (c < 0x20) c = L' ';
        auto blank = [](wchar_t c) { return c == L' ' || c == 0xFEFF; };
        size_t end = name.size();
        while (end > 0 && blank(name[end - 1])) --end;
        size_t begin = 0;
        while (begin < end && blank(name[begin])) ++begin;
        name.erase(end).erase(0, begin);
        if (name.size() > kMaxElementNameLength) {
            std::string shown = ___convert(name.substr(0, 40));
            throw std::invalid_argument("element name '" + shown + "...' has " + std::to_string(name.size()) +
                                        " characters; at most " + std::to_string(kMaxElementNameLength) +
                                        " are allowed");
        }
    }

private:
    // The number of the element named m_nameScratch (normalised first unless
    // told otherwise), looked up or created as AddSetElement does; nothing cached.
    int NumberScratchName(bool onlyExisting, bool normalize) {
        if (normalize) NormalizeElementName(m_nameScratch);
        iVeltoW* velto = getVelto();
        int element = 0;
        if (onlyExisting) {
            // A name the set does not have (124) records nothing; any other
            // failure is recorded for the caller (ErrorMessage).
            if (velto->SetNameToElement(GetHandle(), m_nameScratch.c_str(), &element) != 1) {
                ReadVeltoError();
                return 0;
            }
        } else {
            int isCreated = 0;
            if (velto->SetElementNumber(GetHandle(), m_nameScratch.c_str(), 1, &element, &isCreated) != 1) {
                ReadVeltoError();
                return 0;
            }
            m_newMembers.push_back(element);
        }
        return element;
    }

    void FillMembers() {
        m_isChar = StorageType() == VeltoStorageType::String;
        if (m_isChar) {
            m_realWriteSize = std::clamp(kStringArea / m_realStrSize, 1, size);
            m_realReadSize = m_setReadSize = m_realStrSize <= 16384 ? std::min(64, size) : m_realWriteSize;
            m_value.setStringSize(m_realStrSize);
        }
        if (Dimension() != 0) CheckVelto(getVelto()->ValueResetHandle(GetHandle()), L"preparing to read " + Name());
        if (m_init) m_data = ArrayData::GetOrReleaseArrayData(nullptr);
        m_value.StorageType() = StorageType();
        m_value.Dimension() = Dimension();
        m_value.reset();
        if (Dimension() != 0) {
            m_read = m_next = 0;
            m_lastError = 0;
            m_errorMessage.clear();
        }
    }

    // The batch block, taken from the pool when the handler was built without one.
    ArrayData& Block() {
        if (m_data == nullptr) m_data = ArrayData::GetOrReleaseArrayData(nullptr);
        return *m_data;
    }

    // Gives the first n text slots their part of the string area as capacity.
    void ResetValues(int n) {
        ArrayData& d = Block();
        if (m_isChar) {
            const size_t needed = static_cast<size_t>(m_realReadSize) * static_cast<size_t>(m_realStrSize);
            if (m_readArea.size() < needed) m_readArea.resize(needed);
            for (int i = 0; i < n; ++i) {
                d.m_values[i].VeltoVal.String.buf = m_readArea.data() + static_cast<size_t>(i) * m_realStrSize;
                d.m_values[i].VeltoVal.String.Length = m_realStrSize;
            }
        } else if (StorageType() == VeltoStorageType::Int) {
            std::fill_n(d.m_values, n, VeltoValueExt{});
        }
    }

    // The next read batch: the value at or after `tuple`, or the next
    // m_setReadSize values. False (walk ended) when the runtime delivered none.
    bool Refill(int* tuple) {
        ArrayData& d = Block();
        iVeltoW* velto = getVelto();
        VeltoValue* values = &d.m_values[0].VeltoVal;
        m_next = 0;
        int status;
        if (tuple != nullptr) {
            std::copy_n(tuple, Dimension(), d.m_tuples);
            ResetValues(1);
            status = velto->ValueResetHandle(GetHandle());
            if (status == 1) status = velto->ValueSearchN(GetHandle(), d.m_tuples, values);
            m_read = 1;
        } else {
            m_read = m_setReadSize;
            m_setReadSize = std::min(2 * m_setReadSize, m_realReadSize);
            ResetValues(m_read);
            status = velto->ValueNextMultiN(GetHandle(), &m_read, d.m_tuples, values);
        }
        if (status != 1 || (tuple == nullptr && m_read <= 0)) {
            ReadVeltoError();
            m_read = -1;
            return false;
        }
        return true;
    }

    // Entry i of the read batch into `value`. A text the runtime reported longer
    // than its slot is read again on its own, with room for all of it.
    void CopyEntry(int i, VeltoVariant& value) {
        const size_t dim = Dimension();
        std::copy_n(m_data->m_tuples + static_cast<size_t>(i) * dim, dim, value.tuple());
        const VeltoValueExt& entry = m_data->m_values[i];
        if (!m_isChar) {
            value.val = entry;
            return;
        }
        const VeltoString& text = entry.VeltoVal.String;
        if (text.Length > m_realStrSize) {
            value.ensureStringCapacity(static_cast<size_t>(text.Length) - 1);  // the reported length
            RetrieveValue(value, value.tuple());
        } else
            value.setText(std::wstring_view(text.buf, VeltoTextLength(text)));
    }

    // The value at `tuple` (null for a scalar) into `value`, texts whole.
    bool RetrieveValue(VeltoVariant& value, int* tuple) {
        const int status =
            value.fillFromRuntime([&](VeltoValue* v) { return getVelto()->ValueRetrieveN(GetHandle(), tuple, v); });
        if (status != 1) ReadVeltoError();
        return status == 1;
    }

    // A text into batch slot `slot`: copied whole into a buffer kept until the
    // flush, so it is neither cut nor sent ahead of the elements its tuple may
    // need. The buffers are reused by the next batches, so a steady stream of
    // texts allocates nothing once the first batch has sized them.
    void QueueText(int slot, const VeltoString& text) {
        const size_t n = VeltoTextLength(text);
        if (m_longUsed == m_longTexts.size()) m_longTexts.emplace_back();
        std::wstring& own = m_longTexts[m_longUsed++];
        own.assign(text.buf, n);
        wchar_t* target = own.data();
        m_data->m_values[slot].VeltoVal.String.buf = target;
        m_data->m_values[slot].VeltoVal.String.Length = static_cast<int>(n);
    }
};
