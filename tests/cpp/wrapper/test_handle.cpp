// Identifier handles and domains against the embedded runtime: attributes of
// each kind of identifier, the calendar tests and their cache, element names,
// and that every handle opened is released exactly once.
#include <functional>
#include <string>
#include <vector>

#include "WrapperFixture.h"

namespace wrapper_test {
namespace {

using S = VeltoStorageType;

class HandleTest : public WrapperTest {
protected:
    // Reads a handle's name through ReadVeltoAttributeName.
    static std::wstring NameOf(int handle) {
        VeltoVariant name;
        ReadVeltoAttributeName(handle, name);
        return name.asString();
    }
    // A successful AttributeType call is taken to mean the handle is still open; the tests use
    // this after a release to confirm the handle is gone.
    static bool IsOpen(int handle) {
        int type = 0;
        return Velto().AttributeType(handle, &type) == 1;
    }
};

TEST_F(HandleTest, OpensEachKindOfIdentifierWithItsAttributes) {
    struct Case {
        const wchar_t* name;
        int type;
        size_t dimension;
        S storage;
    };
    // Dimension and FullDimension agree for each of these identifiers. Flag reads as S::Int like
    // Count, and so do HomeCity and the index c; the type codes are the values the runtime
    // reports.
    const Case cases[] = {
        {L"Rate", 30, 0, S::Double}, {L"Grid", 30, 2, S::Double},  {L"Count", 30, 1, S::Int},
        {L"Flag", 30, 1, S::Int},    {L"Label", 32, 1, S::String}, {L"HomeCity", 31, 1, S::Int},
        {L"Cities", 1, 1, S::Int},   {L"Weekdays", 2, 1, S::Int},  {L"c", 60, 1, S::Int},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(___convert(std::wstring(c.name)));
        VeltoHandle h(c.name);
        EXPECT_NE(h.Handle(), 0);
        EXPECT_EQ(h.Type(), c.type);
        EXPECT_EQ(h.Dimension(), c.dimension);
        EXPECT_EQ(h.FullDimension(), c.dimension);
        EXPECT_EQ(h.StorageType(), c.storage);
        EXPECT_EQ(VeltoHandle(h.Handle()).Name(), c.name) << "a wrapped handle asks the runtime for its name";
    }
}

// When the open fails, Handle() is 0, Type and Dimension are 0, and StorageType is Handle; the two
// counters show that no type query and no delete happen. The runtime's last error still describes
// the failed open.
TEST_F(HandleTest, AnUnknownNameLeavesHandleZeroAndTheRuntimeReason) {
    CallCounter typeCalls("VeltoAttributeType");
    CallCounter deletes("VeltoIdentifierHandleDelete");
    {
        VeltoHandle h(L"NoSuchThing");
        EXPECT_EQ(h.Handle(), 0);
        EXPECT_EQ(h.Type(), 0);
        EXPECT_EQ(h.Dimension(), 0u);
        EXPECT_EQ(h.StorageType(), S::Handle);
        int code = 0;
        wchar_t message[veltoifc_2_21::ErrorBufSize] = {};
        Velto().APILastError(&code, message, -1);
        EXPECT_EQ(code, 120) << "the reason the open failed is still the last error";
        EXPECT_NE(std::wstring(message).find(L"NoSuchThing"), std::wstring::npos);
    }
    EXPECT_EQ(typeCalls(), 0);
    EXPECT_EQ(deletes(), 0);
}

// Only element parameters ask the runtime: Grid gives empty text without a call, and HomeCity's
// range handle is opened on the first call and kept, so the second call makes no further call.
TEST_F(HandleTest, ElementRangeNamesTheRangeSetOnlyForElementParameters) {
    CallCounter ranges("VeltoAttributeElementRange");
    VeltoHandle numeric(L"Grid");
    EXPECT_EQ(numeric.ElementRange(), L"");
    EXPECT_EQ(ranges(), 0);
    VeltoHandle element(L"HomeCity");
    EXPECT_EQ(element.ElementRange(), L"Cities");
    EXPECT_EQ(element.ElementRange(), L"Cities");
    EXPECT_EQ(ranges(), 1) << "the range handle is opened once";
}

TEST_F(HandleTest, CalendarTestsFindTheRootCalendar) {
    struct Case {
        const wchar_t* name;
        bool isCalendar;
        bool isCalendarValued;
        const wchar_t* calendarHandleName;  // what CalendarHandle() names
    };
    // Subsets and indices of the calendar resolve to the root Days. Deadline is calendar-valued
    // through its range Weekdays, so its CalendarHandle names Days; for the others CalendarHandle
    // names the identifier itself.
    const Case cases[] = {
        {L"Days", true, false, L"Days"},      {L"d", true, false, L"Days"},
        {L"Weekdays", true, false, L"Days"},  {L"wd", true, false, L"Days"},
        {L"Cities", false, false, L"Cities"}, {L"Capitals", false, false, L"Capitals"},
        {L"Deadline", false, true, L"Days"},  {L"HomeCity", false, false, L"HomeCity"},
        {L"Grid", false, false, L"Grid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(___convert(std::wstring(c.name)));
        VeltoHandle h(c.name);
        EXPECT_EQ(h.IsCalendar(), c.isCalendar);
        EXPECT_EQ(h.IsCalendarValued(), c.isCalendarValued);
        EXPECT_EQ(NameOf(h.CalendarHandle()), c.calendarHandleName);
    }
}

// Once IsCalendarValued has answered, asking again calls neither VeltoSetIsCalendar nor
// VeltoAttributeRootDomain. For Grid, IsCalendar leaves m_isCalendarValued at -1 and makes no
// VeltoSetIsCalendar call.
TEST_F(HandleTest, CalendarAnswersAreCachedAndNumbersDoNotTouchTheCache) {
    VeltoHandle deadline(L"Deadline");
    ASSERT_TRUE(deadline.IsCalendarValued());
    CallCounter asked("VeltoSetIsCalendar");
    CallCounter roots("VeltoAttributeRootDomain");
    EXPECT_TRUE(deadline.IsCalendarValued());
    EXPECT_EQ(asked() + roots(), 0);

    VeltoHandle grid(L"Grid");
    EXPECT_FALSE(grid.IsCalendar());
    EXPECT_EQ(grid.m_isCalendarValued, -1);
    EXPECT_EQ(asked(), 0);
}

TEST_F(HandleTest, DestructionReleasesExactlyTheHandlesItOwns) {
    struct Case {
        const char* name;
        std::function<std::vector<int>()> use;  // returns the runtime handles involved
        long long released;
    };
    // Each lambda's VeltoHandle is destroyed when the lambda returns, before the handles it
    // reported are checked. In the Deadline case the fourth release is the handle used by the
    // passing root query.
    const Case cases[] = {
        {"opened by name",
         [] {
             VeltoHandle h(L"Grid");
             return std::vector<int>{h.Handle()};
         },
         1},
        {"with its element range opened",
         [] {
             VeltoHandle h(L"HomeCity");
             h.ElementRange();
             return std::vector<int>{h.Handle(), h.m_rangeHandle};
         },
         2},
        {"with the root calendar of its range kept (and a passing root query)",
         [] {
             VeltoHandle h(L"Deadline");
             h.IsCalendarValued();
             return std::vector<int>{h.Handle(), h.m_rangeHandle, h.CalendarHandle()};
         },
         4},
        {"wrapping a handle owned elsewhere",
         [] {
             // A raw handle passed to the constructor is only borrowed: no delete is counted for
             // it, and it stays open until the project closes.
             const int raw = Open(L"Grid");
             VeltoHandle h(raw);
             EXPECT_EQ(h.Type(), 30);
             return std::vector<int>{};
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallCounter deletes("VeltoIdentifierHandleDelete");
        for (int handle : c.use()) EXPECT_FALSE(IsOpen(handle)) << handle;
        EXPECT_EQ(deletes(), c.released);
    }
}

TEST_F(HandleTest, DeclarationDomainNamesElementsAndReleasesItsSets) {
    CallCounter deletes("VeltoIdentifierHandleDelete");
    std::vector<int> sets;
    {
        // The domain holds one set handle per dimension; both are released when it leaves this
        // scope, which the count of 2 below confirms.
        VeltoDeclarationDomain domain(Open(L"Grid"));
        ASSERT_EQ(domain.Dimension(), 2u);
        EXPECT_EQ(std::wstring(domain.Name().asString()), L"Grid");
        sets = {domain[0], domain[1]};
        for (int set : sets) {
            int flags = 0;
            EXPECT_EQ(Velto().AttributeFlagsGet(set, &flags), 1);
            EXPECT_EQ(flags, 4);
        }
        EXPECT_EQ(domain.ElementNameAtDim(0, Element(L"I", L"i7")), L"i7");
        EXPECT_EQ(domain.ElementNameAtDim(1, Element(L"J", L"j3")), L"j3");
        // A dimension past the domain, or an element number the set does not have, gives empty
        // text rather than an error.
        EXPECT_EQ(domain.ElementNameAtDim(2, 1), L"") << "beyond the domain";
        EXPECT_EQ(domain.ElementNameAtDim(0, 999999), L"") << "an element the set does not have";
    }
    EXPECT_EQ(deletes(), 2);
    for (int set : sets) EXPECT_FALSE(IsOpen(set));
}

TEST_F(HandleTest, RootAndRangeDomainsReachTheirSetsAndReleaseThem) {
    CallCounter deletes("VeltoIdentifierHandleDelete");
    {
        const VeltoRootDomain root(Open(L"Weekdays"));
        EXPECT_EQ(NameOf(root[0]), L"Days");
        // The range domain of HomeCity is the set Cities, so a Cities element number resolves to
        // its name at dimension 0.
        const VeltoRangeDomain range(Open(L"HomeCity"));
        ASSERT_EQ(range.Dimension(), 1u);
        EXPECT_EQ(range.ElementNameAtDim(0, Element(L"Cities", L"Zürich")), L"Zürich");
    }
    EXPECT_EQ(deletes(), 2) << "the range set's handle is released like any domain set";
}

TEST_F(HandleTest, LongElementNamesArriveWhole) {
    // The longest name the runtime accepts, which just fills the 256-character buffer.
    const std::wstring longName(255, L'x');
    int element = 0, created = 0;
    // The element is created in N and then named through Load, whose domain is n; a truncated read
    // would lose its last character.
    ASSERT_EQ(Velto().SetElementNumber(Open(L"N"), longName.c_str(), 1, &element, &created), 1);
    const VeltoDeclarationDomain domain(Open(L"Load"));
    EXPECT_EQ(domain.ElementNameAtDim(0, element), longName);
}

}  // namespace
}  // namespace wrapper_test
