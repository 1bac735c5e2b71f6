// Reading through VeltoIOHandler: batch sizes and the end of a walk, scalars,
// texts longer than a batch slot, and a failing read.
#include <string>
#include <vector>

#include "WrapperFixture.h"

namespace wrapper_test {
namespace {

// ReadTest adds two helpers. StoreLabels gives the Label identifier values to read, and ReadTexts
// drains a handler's walk into plain strings.
class ReadTest : public WrapperTest {
protected:
    // Stores texts at n1, n2, ... of Label with the runtime's own single assign.
    static void StoreLabels(const std::vector<std::wstring>& texts) {
        // The texts are assigned through the runtime's own single assign, not through a handler,
        // so what the reads return does not depend on the write path tested elsewhere.
        const int label = Open(L"Label");
        for (size_t k = 0; k < texts.size(); ++k) {
            // texts[k] goes to element n(k+1), so the first text lands at n1, the second at n2,
            // and so on.
            int tuple[1] = {Element(L"N", L"n" + std::to_wstring(k + 1))};
            VeltoValue v{};
            v.String.buf = const_cast<wchar_t*>(texts[k].c_str());
            v.String.Length = static_cast<int>(texts[k].size());
            // A fatal gtest assertion inside a void helper returns only from the helper. The loop
            // stops at the first refused assign, but the calling test keeps running.
            ASSERT_EQ(Velto().ValueAssignS(label, tuple, &v), 1) << LastErrorText();
        }
    }

    // Every value of the identifier as its handler delivers them.
    static std::vector<std::wstring> ReadTexts(Handler& h) {
        std::vector<std::wstring> out;
        while (h.ValueNext(h.Value())) out.emplace_back(h.Value().asString());
        return out;
    }
};

// The expected call counts include the final call that delivers nothing. Grid's 2500 values arrive
// as 1024 + 1024 + 452, then one empty call, which makes four. Label's texts come 64 at a time.
// Load holds no values, but it still needs one call to find that out.
TEST_F(ReadTest, WalksInBatchesAndEndsAtTheFirstCallThatDeliversNone) {
    struct Case {
        const wchar_t* name;
        int values;
        long long calls;  // of VeltoValueNextMultiW
    };
    const Case cases[] = {
        {L"Grid", 2500, 4},  // 1024 + 1024 + 452 + none
        {L"Label", 100, 3},  // texts: 64 + 36 + none
        {L"Load", 0, 1},
    };
    // Every case shares this seeding, including Grid and Load, which never read Label.
    StoreLabels(std::vector<std::wstring>(100, L"text"));
    for (const Case& c : cases) {
        SCOPED_TRACE(___convert(std::wstring(c.name)));
        // A fresh counter is made in each case, so calls() counts only this identifier's walk.
        CallCounter calls("VeltoValueNextMultiW");
        Handler h(c.name);
        int count = 0;
        std::vector<int> previous;
        while (h.ValueNext(h.Value())) {
            ++count;
            const std::vector<int> tuple(h.Value().tuple(), h.Value().tuple() + h.Dimension());
            // std::vector's operator< compares element by element. The empty previous is less than
            // any non-empty tuple, so the first value always passes.
            EXPECT_LT(previous, tuple) << "values come in tuple order";
            if (h.Type() == 30) {
                // For type 30, each stored number encodes its own tuple. For example, tuple (3, 7)
                // must hold 307.0.
                EXPECT_EQ(h.asDouble(), 100.0 * tuple[0] + tuple[1]);
            }
            previous = tuple;
        }
        EXPECT_EQ(count, c.values);
        EXPECT_EQ(calls(), c.calls);
        // Asking again after the end must neither deliver a value nor reach the runtime. The
        // second calls() check proves that no further VeltoValueNextMultiW call was made.
        EXPECT_FALSE(h.ValueNext(h.Value())) << "a walk stays ended";
        EXPECT_EQ(calls(), c.calls);
        EXPECT_EQ(h.LastError(), 0) << "running out of values is no error";
    }
}

TEST_F(ReadTest, AScalarYieldsItsValueWhenItHoldsOne) {
    // Each scalar read that finds a value costs one VeltoValueRetrieveW call. The two reads below
    // account for the 2 checked later.
    CallCounter retrieves("VeltoValueRetrieveW");
    Handler rate(L"Rate");
    ASSERT_TRUE(rate.ValueNext(rate.Value()));
    EXPECT_EQ(rate.asDouble(), 3.5);
    // A scalar yields one value. The second ValueNext ends the walk.
    EXPECT_FALSE(rate.ValueNext(rate.Value()));
    Handler title(L"Title");
    ASSERT_TRUE(title.ValueNext(title.Value()));
    EXPECT_STREQ(title.asString(), L"base");
    EXPECT_EQ(retrieves(), 2);
    // A scalar at its default holds no value: it yields nothing, and that is no error.
    ASSERT_EQ(rate.Empty(), 1);
    Handler emptied(L"Rate");
    EXPECT_FALSE(emptied.ValueNext(emptied.Value()));
    EXPECT_EQ(emptied.LastError(), 0);
    EXPECT_TRUE(emptied.ErrorMessage().empty());
    // The count staying at 2 shows that the emptied scalar is recognised without another retrieve.
    EXPECT_EQ(retrieves(), 2);
}

TEST_F(ReadTest, TextsLongerThanTheirSlotAreReadAgainWhole) {
    std::vector<std::wstring> texts;
    // The lengths lie on both sides of 1024. Each text ends in 'z', so a read that is cut short or
    // padded differs at its last character.
    for (size_t length : {size_t{0}, size_t{1023}, size_t{1024}, size_t{5000}, size_t{2000000}}) {
        std::wstring t(length, L'a');
        if (length > 0) t.back() = L'z';
        texts.push_back(t);
    }
    StoreLabels(texts);
    // Erasing the empty text lines texts[k] up with read[k]: the values read are n2 to n5, in
    // order.
    texts.erase(texts.begin());  // the empty text is the default: not stored

    CallCounter retrieves("VeltoValueRetrieveW");
    Handler label(L"Label");
    const std::vector<std::wstring> read = ReadTexts(label);
    ASSERT_EQ(read.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(texts[k].size());
        EXPECT_EQ(read[k], texts[k]);
    }
    // The 1023-character text fits in its batch slot. Each of the three longer texts costs one
    // extra retrieve to fetch it whole.
    EXPECT_EQ(retrieves(), 3) << "only the texts of 1024 characters and more are read again";

    const std::wstring longTitle(3000, L'T');
    VeltoValue v{};
    v.String.buf = const_cast<wchar_t*>(longTitle.c_str());
    v.String.Length = static_cast<int>(longTitle.size());
    // A scalar takes a null tuple. Its 3000 characters exceed a slot, so it must also come back
    // whole through the reread path.
    ASSERT_EQ(Velto().ValueAssignS(Open(L"Title"), nullptr, &v), 1);
    Handler title(L"Title");
    EXPECT_EQ(ReadTexts(title), std::vector<std::wstring>{longTitle});
}

TEST_F(ReadTest, AFailingReadEndsTheWalkAndIsRecorded) {
    // With the trailing 1, the first batch of 1024 values still arrives, as count shows. The call
    // after it fails with code 901.
    FailNext("VeltoValueNextMultiW", 901, L"storage broken", 1);
    Handler grid(L"Grid");
    int count = 0;
    while (grid.ValueNext(grid.Value())) ++count;
    EXPECT_EQ(count, 1024);
    EXPECT_EQ(grid.LastError(), 901);
    // The recorded message has the form "<identifier>: <runtime text> (error <code>)".
    EXPECT_EQ(grid.ErrorMessage(), L"Grid: storage broken (error 901)");
    // Code 901 marks the handler as unable to continue. Compare the code table in the write tests.
    EXPECT_FALSE(grid.CanContinue());
}

}  // namespace
}  // namespace wrapper_test
