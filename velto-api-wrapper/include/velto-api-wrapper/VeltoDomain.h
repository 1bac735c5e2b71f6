// The sets an identifier is indexed over (its declaration, root or call domain)
// or takes its values from (its element range), held as runtime handles, and
// element names looked up in them. A domain owns the handles the runtime issued
// for it and releases them when it is destroyed.
#pragma once

#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "velto-api-wrapper/VeltoVariant.h"

// Deletes a runtime handle its holder owns and zeroes it. Holders call it from
// their destructors, so nothing may escape: without an interface there is
// nothing left to release, and a handle the runtime refuses to delete is kept
// and deleted again with the next one released, until the runtime deletes it
// or no longer knows it.
inline void ReleaseVeltoHandle(int& handle) noexcept {
    static std::vector<int> refused;  // guarded by the interpreter lock, as every call into the runtime
    if (handle == 0) return;
    try {
        if (iVeltoW* velto = getVelto()) {
            auto deleted = [velto](int h) {
                if (velto->IdentifierHandleDelete(h) == 1) return true;
                int code = 0;
                velto->APILastError(&code, nullptr, 0);
                return code ==
                       veltoifc_2_21::InvalidHandleError;  // the runtime knows it no more (its project is closed)
            };
            std::erase_if(refused, deleted);
            if (!deleted(handle)) refused.push_back(handle);
        }
    } catch (const std::exception& e) {
        VeltoFactory::report("Error releasing identifier handle " + std::to_string(handle) + ": " + e.what());
    }
    handle = 0;
}

// The identifier's name into `name` (never cut); the runtime's status.
inline int ReadVeltoAttributeName(int handle, VeltoVariant& name) {
    return name.fillFromRuntime([&](VeltoValue* v) { return getVelto()->AttributeName(handle, &v->String); });
}

class VeltoDomain {
public:
    int m_domain[veltoifc_2_21::MaxDimension];  // domain set handles as the runtime returned them
    size_t m_fullDimension;                     // entries owned and released
    size_t m_dimension;                         // meaningful entries
    size_t m_offset;                            // m_fullDimension - m_dimension, added to every index
    VeltoVariant m_name;                        // name of the identifier the domain was taken from

    VeltoDomain() : m_domain{}, m_fullDimension(0), m_dimension(0), m_offset(0) {}
    VeltoDomain(const VeltoDomain&) = delete;
    VeltoDomain& operator=(const VeltoDomain&) = delete;

    virtual ~VeltoDomain() {
        for (size_t i = 0; i < m_fullDimension; ++i) ReleaseVeltoHandle(m_domain[i]);
    }

    // Dimensions and name of the identifier. Called once per domain object: a
    // second call would overwrite the handles of the first without releasing them.
    // A failed call throws (ThrowVeltoFailure) before any handle is taken.
    virtual void SetHandle(int handle) {
        if (handle == 0) return;
        int full = 0, dimension = 0;
        CheckVelto(getVelto()->AttributeDimension(handle, &full, &dimension),
                   L"reading the dimension of handle " + std::to_wstring(handle));
        CheckVelto(ReadVeltoAttributeName(handle, m_name), L"reading the name of handle " + std::to_wstring(handle));
        m_fullDimension = static_cast<size_t>(std::max(full, 0));
        m_dimension = static_cast<size_t>(std::max(dimension, 0));
        m_offset = m_fullDimension - std::min(m_dimension, m_fullDimension);
    }

    int* Domain() { return m_domain; }
    VeltoVariant& Name() { return m_name; }
    size_t FullDimension() const { return m_fullDimension; }
    size_t Dimension() const { return m_dimension; }
    size_t Offset() const { return m_offset; }
    int operator[](size_t i) const { return m_dimension == 0 ? 0 : m_domain[m_offset + i]; }

    // Name of element number `element` of the i-th domain set; empty when i is
    // beyond the domain or the set cannot name the element. The name is read into
    // a local buffer of 256 characters, or in full when it is longer.
    std::wstring ElementNameAtDim(size_t i, int element) const {
        if (i >= m_dimension) return {};
        wchar_t local[256];
        VeltoVariant name(local, static_cast<int>(std::size(local)));
        const int set = m_domain[m_offset + i];
        const int rc =
            name.fillFromRuntime([&](VeltoValue* v) { return getVelto()->SetElementToName(set, element, &v->String); });
        return rc == 1 ? std::wstring(name.asString()) : std::wstring();
    }

    // A runtime query filling the domain set handles of an identifier.
    using DomainQuery = int (iVeltoW::*)(int, int*);

protected:
    // The base part, then the domain query; every set handle it returned is
    // flagged with 4 (the runtime's mark for handles used as domain sets).
    void SetHandleWith(int handle, DomainQuery query) {
        VeltoDomain::SetHandle(handle);
        if (handle == 0) return;  // nothing to ask about
        iVeltoW* velto = getVelto();
        if ((velto->*query)(handle, m_domain) != 1) {
            m_fullDimension = m_dimension = m_offset = 0;  // the runtime issued no handle
            ThrowVeltoFailure(L"reading the domain of " + std::wstring(m_name.asString()));
        }
        for (size_t i = 0; i < m_dimension; ++i)
            CheckVelto(velto->AttributeFlagsSet(m_domain[m_offset + i], veltoifc_2_21::DomainSetFlag),
                       L"marking a domain set");
    }
};

// A domain filled by one runtime query.
template <VeltoDomain::DomainQuery Query>
class VeltoQueriedDomain : public VeltoDomain {
public:
    VeltoQueriedDomain() = default;
    explicit VeltoQueriedDomain(int handle) { VeltoQueriedDomain::SetHandle(handle); }
    void SetHandle(int handle) override { SetHandleWith(handle, Query); }
};

class VeltoDeclarationDomain : public VeltoQueriedDomain<&iVeltoW::AttributeDeclarationDomain> {
public:
    using VeltoQueriedDomain::VeltoQueriedDomain;
};

class VeltoRootDomain : public VeltoQueriedDomain<&iVeltoW::AttributeRootDomain> {
public:
    using VeltoQueriedDomain::VeltoQueriedDomain;
};

class VeltoCallDomain : public VeltoQueriedDomain<&iVeltoW::AttributeCallDomain> {
public:
    using VeltoQueriedDomain::VeltoQueriedDomain;
};

// The one set an element-valued identifier takes its values from. The runtime
// issues a new handle for it, which this domain owns and releases like the
// other domains do.
class VeltoRangeDomain : public VeltoDomain {
public:
    VeltoRangeDomain() = default;
    explicit VeltoRangeDomain(int handle) { VeltoRangeDomain::SetHandle(handle); }
    void SetHandle(int handle) override {
        if (handle == 0) return;
        CheckVelto(getVelto()->AttributeElementRange(handle, m_domain), L"opening the element range");
        if (m_domain[0] != 0) m_fullDimension = m_dimension = 1;
    }
};
