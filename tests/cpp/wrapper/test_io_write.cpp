// Writing through VeltoIOHandler: full batches, set membership, element names
// and their caches, the batch-block pool, long texts, failed flushes and error
// capture, calendar conversions.
#include <algorithm>
#include <string>
#include <vector>

#include "WrapperFixture.h"

namespace wrapper_test {
namespace {

// WriteTest adds Put, which queues one value through a handler's own reusable Value() variant.
class WriteTest : public WrapperTest {
protected:
    // Queues `value` at element n<k> of N through the handler's own variant.
    template <class V>
    static bool Put(Handler& h, int k, const V& value, bool autoCommit = true) {
        // Only tuple position 0 is set, so Put suits one-dimensional identifiers such as Load and
        // Label. Any other position keeps whatever an earlier call left there.
        h.Value().setTuple(0, Element(L"N", L"n" + std::to_wstring(k)));
        h.Value().setAsValue(value);
        // With autoCommit true, ValueAssign may send the batch once it is full.
        return h.ValueAssign(autoCommit);
    }
};

// The batch holds 1024 values. The first 1023 stay queued, the 1024th triggers exactly one multi
// assign, and the 1025th starts a new batch that only the destructor sends.
TEST_F(WriteTest, AFullBatchGoesInOneMultiAssign) {
    CallCounter multi("VeltoValueAssignMultiW");
    {
        Handler load(L"Load");
        for (int k = 1; k <= 1023; ++k) Put(load, k, double(k));
        EXPECT_EQ(multi(), 0);
        Put(load, 1024, 1024.0);
        EXPECT_EQ(multi(), 1);
        EXPECT_EQ(Card(L"Load"), 1024);
        EXPECT_EQ(NumberAt(L"Load", {Element(L"N", L"n1024")}), 1024.0);
        Put(load, 1025, 1025.0);
        EXPECT_EQ(multi(), 1);
        EXPECT_EQ(load.ValuesWaiting(), 1) << "the 1025th value starts a new batch";
    }
    EXPECT_EQ(multi(), 2) << "the destructor flushes what is queued";
    EXPECT_EQ(Card(L"Load"), 1025);
}

// Even without auto-commit, the handler sends a full batch before queuing the next value.
// ValuesWaiting therefore never exceeds BatchCapacity, and 1030 values become 1024 flushed plus 6
// sent by Commit.
TEST_F(WriteTest, ABatchNeverOutgrowsItsCapacityWithoutAutoCommit) {
    CallCounter multi("VeltoValueAssignMultiW");
    Handler load(L"Load");
    for (int k = 1; k <= 1030; ++k) {
        Put(load, k, double(k), false);
        ASSERT_LE(load.ValuesWaiting(), load.BatchCapacity());
    }
    EXPECT_EQ(multi(), 1) << "the full batch went out before the 1025th value";
    EXPECT_TRUE(load.Commit());
    EXPECT_EQ(Card(L"Load"), 1030);
}

// A membership value of 1 goes out as an element add and never touches the value batch. A value of
// 0 removes Berlin through the value batch. Each case builds its own handler and commits
// separately.
TEST_F(WriteTest, MembershipOneAddsTheElementAndOtherValuesGoThroughTheValueBatch) {
    struct Case {
        const wchar_t* element;
        int64_t value;
        long long elementCalls, valueCalls;
        bool memberAfter;
    };
    const Case cases[] = {
        {L"Berlin", 0, 0, 1, false},
        {L"Zürich", 1, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(___convert(std::wstring(c.element)));
        CallCounter elementCalls("VeltoSetAddElementRecursiveMulti");
        CallCounter valueCalls("VeltoValueAssignMultiW");
        Handler capitals(L"Capitals");
        capitals.Value().setTuple(0, Element(L"Cities", c.element));
        capitals.Value().setAsValue(c.value);
        capitals.ValueAssign(false);
        EXPECT_TRUE(capitals.Commit()) << capitals.ErrorMessage();
        EXPECT_EQ(elementCalls(), c.elementCalls);
        EXPECT_EQ(valueCalls(), c.valueCalls);
        // Element on Capitals returns 0 for a non-member, so a non-zero result means the element
        // is in the set.
        EXPECT_EQ(Element(L"Capitals", c.element) != 0, c.memberAfter);
    }
}

TEST_F(WriteTest, ElementNamesAreNormalisedBeforeTheRuntimeSeesThem) {
    struct Case {
        const char* name;
        std::wstring given, stored;
    };
    // The wide literals are split after each hex escape because a \x escape keeps consuming hex
    // digits. Written as one literal, "\x01b" would become a single character. Each control
    // character inside a name becomes one space, and those around it are dropped.
    const Case cases[] = {
        {"white space around", L"\t Word\n", L"Word"},
        {"byte-order marks around", L"\uFEFFMarked \uFEFF", L"Marked"},
        {"255 characters", std::wstring(255, L'x'), std::wstring(255, L'x')},
        {"control characters inside",
         L"a\x01"
         L"b\x1f"
         L"c",
         L"a b c"},
        {"control characters around",
         L"\x01"
         L"lead\x02",
         L"lead"},
        {"already clean", L"Plain", L"Plain"},
    };
    Handler cities(L"Cities");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name read back is the normalised one, and Commit then makes the element a member
        // under that name.
        const int element = cities.AddSetElement(std::wstring_view(c.given));
        ASSERT_NE(element, 0) << cities.ErrorMessage();
        EXPECT_EQ(cities.GetSetElementNameA(element), ___convert(c.stored));
        EXPECT_TRUE(cities.Commit());
        EXPECT_EQ(Element(L"Cities", c.stored), element) << "the element joined the set";
    }
    // A name of only white space trims to nothing: it returns 0 and sets LastError instead of
    // throwing.
    EXPECT_EQ(cities.AddSetElement(std::wstring_view(L" \t\n")), 0) << "nothing left of the name";
    EXPECT_NE(cities.LastError(), 0);

    // A longer name is refused whole, never cut to another element's name.
    CallCounter numbers("VeltoSetElementNumberW");
    // After trimming, the name is 256 characters, one more than the 255 accepted above. It throws
    // std::invalid_argument before any VeltoSetElementNumberW call.
    EXPECT_THROW(cities.AddSetElement(std::wstring_view(L" " + std::wstring(256, L'y') + L" ")), std::invalid_argument);
    EXPECT_EQ(numbers(), 0);
}

TEST_F(WriteTest, NameLookupsAskTheRuntimeOncePerDistinctElement) {
    Handler cities(L"Cities");
    CallCounter numbers("VeltoSetElementNumberW");
    CallCounter names("VeltoSetElementToNameW");
    const int berlin = cities.AddSetElement(std::string_view("Berlin"));
    EXPECT_EQ(cities.AddSetElement(std::string_view("Berlin")), berlin);
    EXPECT_EQ(cities.AddSetElement(std::wstring_view(L"Berlin")), berlin);
    EXPECT_EQ(cities.AddSetElement(std::string_view(" Berlin ")), berlin) << "trimmed to the same element";
    // Four requests for Berlin, through narrow and wide views and with surrounding spaces, cost
    // two number lookups.
    EXPECT_EQ(numbers(), 2) << "one per distinct text";
    EXPECT_EQ(cities.GetSetElementNameA(berlin), "Berlin");
    EXPECT_EQ(cities.GetSetElementNameA(berlin), "Berlin");
    // Element 0 yields an empty name without a runtime call, so names() stays at 1 from the two
    // repeated Berlin lookups.
    EXPECT_EQ(cities.GetSetElementNameA(0), "");
    EXPECT_EQ(names(), 1);
    // A UTF-8 narrow name resolves to the same element as its wide spelling.
    EXPECT_EQ(cities.AddSetElement(std::string_view("Zürich")), Element(L"Cities", L"Zürich"));
}

// With onlyExisting set, lookups go through VeltoSetNameToElementW and nothing is created. Found
// names are cached, but a miss is asked again each time, which gives 3 lookups for three requests.
TEST_F(WriteTest, OnlyExistingFindsMembersAndAddsNothing) {
    const int amsterdam = Element(L"Cities", L"Amsterdam");
    Handler capitals(L"Capitals");
    CallCounter lookups("VeltoSetNameToElementW");
    CallCounter creations("VeltoSetElementNumberW");
    EXPECT_EQ(capitals.AddSetElement(std::string_view("Amsterdam"), true), amsterdam);
    EXPECT_EQ(capitals.AddSetElement(std::string_view("Zürich"), true), 0) << "in Cities, not in Capitals";
    EXPECT_EQ(capitals.AddSetElement(std::string_view("Zürich"), true), 0);
    EXPECT_EQ(lookups(), 3) << "a name not found is asked again";
    EXPECT_EQ(creations(), 0);
    EXPECT_TRUE(capitals.Commit());
    // Capitals keeps its two members, because the lookups queued nothing to add.
    EXPECT_EQ(Card(L"Capitals"), 2);
}

TEST_F(WriteTest, InvalidUtf8NamesFailBeforeTheRuntimeIsAsked) {
    Handler cities(L"Cities");
    CallCounter numbers("VeltoSetElementNumberW");
    // Invalid UTF-8 throws std::range_error before the runtime is asked, and no narrow name is
    // left in the cache.
    EXPECT_THROW(cities.AddSetElement(std::string_view("bad \xc3")), std::range_error);
    EXPECT_EQ(numbers(), 0);
    EXPECT_TRUE(cities.CachedUtf8Names() == 0);
}

TEST_F(WriteTest, PoolBlocksComeBackInTheOrderTheyWereReleased) {
    using Block = Handler::ArrayData;
    // GetOrReleaseArrayData(nullptr) takes a block off the free list, and passing a block returns
    // it. Draining first means only this test's releases decide the order; the last line puts the
    // drained blocks back.
    std::vector<Block*> drained;  // empty the free list so that the order is ours
    while (Block::FreeBlocks() > 0) drained.push_back(Block::GetOrReleaseArrayData(nullptr));
    const Block* first = nullptr;
    const Block* second = nullptr;
    {
        auto a = std::make_unique<Handler>(L"Load");
        auto b = std::make_unique<Handler>(L"Count");
        first = a->BatchBlock();
        second = b->BatchBlock();
        ASSERT_NE(first, nullptr);
        ASSERT_NE(first, second);
        // a is released before b, so a's block is the first one freed.
        a.reset();
        b.reset();
    }
    Handler c(L"Label");
    Handler d(L"Grid");
    // Blocks are handed out first-released, first-reused: c gets a's block and d gets b's.
    EXPECT_EQ(c.BatchBlock(), first);
    EXPECT_EQ(d.BatchBlock(), second);
    for (Block* block : drained) Block::GetOrReleaseArrayData(block);
}

TEST_F(WriteTest, ThePoolKeepsABoundedNumberOfBlocks) {
    using Block = Handler::ArrayData;
    {
        // Forty handlers each hold a block at once. When the scope ends, the pool keeps
        // kKeptBlocks of them and frees the rest.
        std::vector<std::unique_ptr<Handler>> many;  // a transfer of 40 columns
        for (int k = 0; k < 40; ++k) many.push_back(std::make_unique<Handler>(L"Load"));
    }
    EXPECT_EQ(Block::FreeBlocks(), Block::kKeptBlocks) << "the other blocks were freed";
}

// Texts of any length, including 2000000 characters, travel in the one multi assign. No single
// VeltoValueAssignW call is made for the long ones.
TEST_F(WriteTest, LongTextsAreWrittenWholeInTheBatch) {
    std::vector<std::string> texts;
    for (size_t length : {size_t{1023}, size_t{1024}, size_t{5000}, size_t{2000000}}) {
        std::string t(length, 'a');
        t.back() = 'z';
        texts.push_back(t);
    }
    CallCounter multi("VeltoValueAssignMultiW");
    CallCounter single("VeltoValueAssignW");
    Handler label(L"Label");
    for (size_t k = 0; k < texts.size(); ++k) Put(label, int(k) + 1, texts[k], false);
    EXPECT_TRUE(label.Commit()) << label.ErrorMessage();
    EXPECT_EQ(multi(), 1);
    EXPECT_EQ(single(), 0);
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k].size());
        EXPECT_EQ(TextAt(L"Label", {Element(L"N", L"n" + std::to_wstring(k + 1))}), ___convert(texts[k]));
    }
}

TEST_F(WriteTest, ALongTextKeepsItsPlaceAfterTheElementsItNeeds) {
    const std::string longText(5000, 'L');
    Handler set(L"N");
    Handler label(L"Label");
    // A new element, queued in the set's handler, carries a long text.
    label.Value().setTuple(0, set.AddSetElement(std::string_view("fresh")));
    label.Value().setAsValue(longText);
    label.ValueAssign(false);
    // The same tuple assigned twice in one batch: the later value wins.
    Put(label, 1, longText, false);
    Put(label, 1, std::string("short"), false);
    Put(label, 2, std::string("short"), false);
    Put(label, 2, longText, false);
    EXPECT_TRUE(set.Commit());
    EXPECT_TRUE(label.Commit()) << label.ErrorMessage();
    EXPECT_EQ(TextAt(L"Label", {Element(L"N", L"fresh")}), ___convert(longText));
    EXPECT_EQ(TextAt(L"Label", {Element(L"N", L"n1")}), L"short");
    EXPECT_EQ(TextAt(L"Label", {Element(L"N", L"n2")}), ___convert(longText));
}

TEST_F(WriteTest, AFailedElementFlushDropsItsValuesAndRecordsTheFailure) {
    Handler capitals(L"Capitals");
    for (const wchar_t* name : {L"Zürich", L"Berlin"}) {
        capitals.Value().setTuple(0, Element(L"Cities", name));
        // Zürich with 1 queues an element add, and Berlin with 0 queues a value. That gives one
        // waiting entry of each kind.
        capitals.Value().setAsValue(int64_t{name[0] == L'Z' ? 1 : 0});
        capitals.ValueAssign(false);
    }
    ASSERT_EQ(capitals.ElementsWaiting(), 1);
    ASSERT_EQ(capitals.ValuesWaiting(), 1);
    FailNext("VeltoSetAddElementRecursiveMulti", 900, L"out of memory");
    CallCounter values("VeltoValueAssignMultiW");
    // When the element flush fails, the queued value is dropped without being sent: values() stays
    // at 0 and nothing remains waiting.
    EXPECT_FALSE(capitals.Commit());
    EXPECT_EQ(values(), 0);
    EXPECT_EQ(capitals.ValuesWaiting(), 0);
    EXPECT_EQ(capitals.WaitingTotal(), 0);
    EXPECT_EQ(capitals.LastError(), 900);
    EXPECT_EQ(capitals.ErrorMessage(), L"Capitals: out of memory (error 900)");
    EXPECT_EQ(Element(L"Capitals", L"Berlin"), Element(L"Cities", L"Berlin")) << "the dropped removal was not sent";

    // The next batch starts empty: 1024 values make exactly one full flush.
    capitals.Value().setTuple(0, Element(L"Cities", L"Berlin"));
    capitals.Value().setAsValue(int64_t{0});
    for (int k = 1; k <= 1024; ++k) {
        capitals.ValueAssign(true);
        ASSERT_LE(capitals.ValuesWaiting(), capitals.BatchCapacity());
    }
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(capitals.ValuesWaiting(), 0);
    EXPECT_EQ(Element(L"Capitals", L"Berlin"), 0);
}

TEST_F(WriteTest, RuntimeFailuresAreRecordedWithTheirWeight) {
    struct Case {
        int code;
        bool continuable;
        const wchar_t* message;
    };
    // These codes and their outcomes are taken as given. 145 and 124 leave the message empty even
    // though LastError is set. 164 and 125 record a message and stay continuable. 901 stops the
    // handler.
    const Case cases[] = {
        {145, true, L""},
        {124, true, L""},
        {164, true, L"Load: refused (error 164)"},
        {125, true, L"Load: refused (error 125)"},
        {901, false, L"Load: refused (error 901)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Handler load(L"Load");
        Put(load, 1, 2.0, false);
        FailNext("VeltoValueAssignMultiW", c.code, L"refused");
        EXPECT_FALSE(load.Commit());
        EXPECT_EQ(load.LastError(), c.code);
        EXPECT_EQ(load.ErrorMessage(), c.message);
        EXPECT_EQ(load.CanContinue(), c.continuable);
    }
}

TEST_F(WriteTest, ValuesConvertToTheIdentifiersStorage) {
    Handler count(L"Count");
    VeltoVariant text;
    text.setTuple(0, Element(L"N", L"n1"));
    text.setAsValue(std::string("41"));
    // The text "41" converts to Count's integer storage when it is queued. "41 apples" throws
    // std::runtime_error and is not queued, so one value waits.
    count.ValueAssign(text, false);
    text.setAsValue(std::string("41 apples"));
    EXPECT_THROW(count.ValueAssign(text, false), std::runtime_error);
    EXPECT_EQ(count.ValuesWaiting(), 1) << "a value that does not convert is not queued";
    Handler rate(L"Rate");
    VeltoVariant real(VeltoStorageType::Double);
    real.setAsValue(7.25);
    // A scalar has no batch: ValueAssign writes Rate at once, so it is readable without a Commit
    // on rate.
    EXPECT_TRUE(rate.ValueAssign(real, false)) << "a scalar is assigned at once";
    EXPECT_TRUE(count.Commit());
    EXPECT_EQ(NumberAt(L"Rate", {}), 7.25);
    Handler stored(L"Count");
    ASSERT_TRUE(stored.ValueNext(stored.Value()));
    EXPECT_EQ(stored.asInt(), 41);
}

TEST_F(WriteTest, CalendarElementsConvertToDatesAgainstTheRootCalendar) {
    struct Case {
        const wchar_t* name;
        bool calendar;
    };
    // Days, Weekdays and wd convert, and Cities returns 0. The element produced is always a Days
    // element, even for the other calendar sets.
    for (const Case c : {Case{L"Days", true}, Case{L"Weekdays", true}, Case{L"wd", true}, Case{L"Cities", false}}) {
        SCOPED_TRACE(___convert(std::wstring(c.name)));
        Handler h(c.name);
        int element = -1;
        EXPECT_EQ(h.DateToCalendarElement(2024, 1, 3, 0, 0, 0, element), c.calendar ? 1 : 0);
        int y = -1, mo = -1, d = -1, hh = -1, mi = -1, s = -1;
        EXPECT_EQ(h.CalendarElementToDate(Element(L"Days", L"2024-01-03"), y, mo, d, hh, mi, s), c.calendar ? 1 : 0);
        if (c.calendar) {
            EXPECT_EQ(element, Element(L"Days", L"2024-01-03"));
            EXPECT_EQ(std::vector<int>({y, mo, d, hh, mi, s}), std::vector<int>({2024, 1, 3, 0, 0, 0}));
        } else {
            // A 0 result leaves the output arguments at the -1 they were given.
            EXPECT_EQ(element, -1) << "outputs untouched";
            EXPECT_EQ(y, -1);
        }
    }
}

TEST_F(WriteTest, ElementValueNamesComeFromTheRange) {
    Handler home(L"HomeCity");
    CallCounter names("VeltoSetElementToNameW");
    const int zurich = Element(L"Cities", L"Zürich");
    // The range's element name is fetched once and then served from a cache, so names() counts 1
    // for two calls.
    EXPECT_EQ(home.ElementValueName(zurich), L"Zürich");
    EXPECT_EQ(home.ElementValueName(zurich), L"Zürich");
    EXPECT_EQ(names(), 1);
}

}  // namespace
}  // namespace wrapper_test
