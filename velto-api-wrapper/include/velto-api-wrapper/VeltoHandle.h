// One identifier of the model reached through a runtime handle: opened by name
// (or wrapping a handle someone else owns), with the attributes the data
// transfer asks about: type, dimension, storage, name, element range and
// whether it is, or takes values in, a calendar.
#pragma once

#include <string>
#include <vector>

#include "velto-api-wrapper/VeltoDomain.h"

class VeltoHandle {
public:
    int m_handle = 0;                  // the handle in use; 0 when opening failed
    int m_rangeHandle = 0;             // element range set (type 31), opened on first need; owned
    VeltoRootDomain m_calendarDomain;  // root calendar when the calendar was found through a subset
    int m_createdHandle = 0;           // opened by this object; owned
    std::wstring m_name;
    std::vector<int> m_slicing = std::vector<int>(veltoifc_2_21::MaxDimension, 0);
    int m_type = 0;
    size_t m_fullDimension = 0;
    size_t m_dimension = 0;  // after slicing: the tuple length used everywhere
    VeltoStorageType m_storageType = VeltoStorageType::Handle;
    int m_isCalendarValued = -1;  // calendar test cache: -1 unknown, 0 no, else SetIsCalendar's answer
    bool m_isBinary = false;      // stored as Binary (0 or 1), which m_storageType shows as Int

    // Opens the identifier by name. A name the runtime does not know leaves the
    // handle at 0 and the attributes at their initial values (type 0, dimension
    // 0, storage Handle); the runtime's last error then still tells why.
    explicit VeltoHandle(std::wstring name, int* slicing = nullptr, int flags = 0) : m_name(std::move(name)) {
        CreateHandle(nullptr, slicing, flags);
        if (m_handle == 0) return;
        try {
            DetermineAttributes();
        } catch (...) {
            ReleaseVeltoHandle(m_createdHandle);  // the destructor of an unfinished object does not run
            throw;
        }
    }

    // Wraps a handle owned elsewhere: nothing is created or released.
    explicit VeltoHandle(int handle, int* /*slicing*/ = nullptr, int /*flags*/ = 0) : m_handle(handle) {
        if (m_handle != 0) DetermineAttributes();
    }

    VeltoHandle(const VeltoHandle&) = delete;
    VeltoHandle& operator=(const VeltoHandle&) = delete;

    ~VeltoHandle() {
        ReleaseVeltoHandle(m_createdHandle);
        ReleaseVeltoHandle(m_rangeHandle);
    }

    // Opens the handle with the bridge's OpenFlags always set. A failure
    // that leaves no error code behind counts as success.
    int CreateHandle(int* domain, int* slicing, int flags) {
        flags |= veltoifc_2_21::OpenFlags;
        iVeltoW* velto = getVelto();
        const int rc = velto->IdentifierHandleCreate(Name().c_str(), domain, slicing, flags, &m_createdHandle);
        if (rc != 1) {
            int code = 0;
            wchar_t message[DefaultStringSize];
            velto->APILastError(&code, message, DefaultStringSize);
            if (code != 0) {
                m_createdHandle = 0;
                return rc;
            }
        }
        m_handle = m_createdHandle;
        return rc;
    }

    // Type, dimensions, slicing and storage (Binary is kept as Int). A failed
    // call throws (ThrowVeltoFailure) naming the identifier: an identifier whose
    // attributes are unknown cannot be read or written correctly.
    int DetermineAttributes() {
        iVeltoW* velto = getVelto();
        const std::wstring what = L"reading the attributes of " + Name();
        CheckVelto(velto->AttributeType(m_handle, &m_type), what);
        int full = 0, sliced = 0;
        CheckVelto(velto->AttributeDimension(m_handle, &full, &sliced), what);
        m_fullDimension = static_cast<size_t>(std::max(full, 0));
        m_dimension = static_cast<size_t>(std::max(sliced, 0));
        CheckVelto(velto->AttributeSlicing(m_handle, m_slicing.data()), what);
        m_storageType = DetermineVeltoStorageType(m_handle);
        m_isBinary = m_storageType == VeltoStorageType::Binary;
        if (m_isBinary) m_storageType = VeltoStorageType::Int;
        return 1;
    }

    int Handle() const { return m_handle; }
    int Type() const { return m_type; }
    size_t FullDimension() const { return m_fullDimension; }
    size_t Dimension() const { return m_dimension; }
    VeltoStorageType StorageType() const { return m_storageType; }
    bool IsBinary() const { return m_isBinary; }
    const std::vector<int>& Slicing() const { return m_slicing; }

    // The name given at construction, or else the runtime's, fetched once.
    const std::wstring& Name() {
        if (m_name.empty() && m_handle != 0) {
            VeltoVariant name;
            if (ReadVeltoAttributeName(m_handle, name) != 0) m_name = name.asString();
        }
        return m_name;
    }

    // Removes all of the identifier's values (a set's elements); the runtime's status.
    int Empty() { return getVelto()->IdentifierEmpty(m_handle); }

    // Name of the set an element parameter takes its values from; empty for
    // every other identifier.
    std::wstring ElementRange() {
        if (m_type != veltoifc_2_21::ElementParameterType) return {};
        OpenRange();
        VeltoVariant name;
        CheckVelto(ReadVeltoAttributeName(m_rangeHandle, name), L"reading the element range of " + Name());
        return name.asString();
    }

    // Whether this set (type 1, 2 or index 60) is a calendar or a subset of one.
    bool IsCalendar() {
        const int t = m_type;
        if (!(t <= veltoifc_2_21::SubsetType || t == veltoifc_2_21::IndexType)) return false;
        if (m_isCalendarValued >= 0) return m_isCalendarValued != 0;
        if (t == veltoifc_2_21::IndexType || t == veltoifc_2_21::SubsetType)
            TestCalendarThroughRoot(m_handle);
        else
            m_isCalendarValued = AskIsCalendar(m_handle);
        return m_isCalendarValued != 0;
    }

    // Whether this element parameter takes its values in a calendar (or a subset of one).
    bool IsCalendarValued() {
        if (m_type != veltoifc_2_21::ElementParameterType) return false;
        if (m_isCalendarValued >= 0) return m_isCalendarValued != 0;
        OpenRange();
        VeltoHandle range(m_rangeHandle);
        if (range.Type() == veltoifc_2_21::SubsetType)
            TestCalendarThroughRoot(m_rangeHandle);
        else
            m_isCalendarValued = AskIsCalendar(m_rangeHandle);
        return m_isCalendarValued != 0;
    }

    // The set date conversions are made against: the root calendar when the
    // identifier (or its range) is a subset of a calendar, else its own handle.
    int CalendarHandle() const { return m_calendarDomain[0] != 0 ? m_calendarDomain[0] : m_handle; }

private:
    void OpenRange() {
        if (m_rangeHandle == 0)
            CheckVelto(getVelto()->AttributeElementRange(m_handle, &m_rangeHandle),
                       L"opening the element range of " + Name());
    }

    // SetIsCalendar answers with its status: 0 is "no" only when the runtime
    // recorded no failure (a success clears the record).
    int AskIsCalendar(int set) {
        const int answer = getVelto()->SetIsCalendar(set);
        if (answer == 0 && !VeltoLastFailure().empty())
            ThrowVeltoFailure(L"asking whether " + Name() + L" is a calendar");
        return answer;
    }

    // A subset is a calendar when its root set is; the root is then kept for
    // date conversions.
    void TestCalendarThroughRoot(int set) {
        {
            VeltoRootDomain root(set);
            m_isCalendarValued = AskIsCalendar(root[0]);
        }
        if (m_isCalendarValued != 0) m_calendarDomain.SetHandle(set);
    }
};
