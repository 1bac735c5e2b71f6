// UTF-8 <-> wide conversion of VeltoFactory: round trips, the conversion error
// (which writes nothing on the error stream), and conversion into a caller's string
// without allocating once it is large enough.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "velto-api-wrapper/VeltoFactory.h"

namespace {

// The byte string is the UTF-8 form of the wide text, as the two assertions require, including a
// character outside the basic plane and U+FEFF in the middle of the text, which is kept in both
// directions.
TEST(Utf8Conversion, RoundTripsEveryPlane) {
    const std::wstring wide = L"Zürich € \U0001D11E \uFEFF end";
    const std::string utf8 = "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9d\x84\x9e \xef\xbb\xbf end";
    EXPECT_EQ(VeltoFactory::___convert(wide), utf8);
    EXPECT_EQ(VeltoFactory::___convert(utf8), wide);
    EXPECT_EQ(VeltoFactory::___convert(std::string()), L"");
}

// Each malformed input throws std::range_error, and stderr stays empty; a wchar_t above 0x10FFFF
// makes the opposite direction throw as well.
TEST(Utf8Conversion, InvalidInputRaisesTheRangeErrorAndWritesNothing) {
    const std::string invalid[] = {"\xff", "cut \xc3", "overlong \xc0\xaf", "lone \x80"};
    for (const std::string& text : invalid) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStderr();
        EXPECT_THROW(VeltoFactory::___convert(text), std::range_error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    std::wstring beyond = L"x";
    beyond += static_cast<wchar_t>(0x110000);
    EXPECT_THROW(VeltoFactory::___convert(beyond), std::range_error);
}

TEST(Utf8Conversion, MessagesLeaveInvalidPartsOut) {
    namespace utf = veltoifc_2_21::utf;
    // The Lenient policy drops each invalid piece and keeps the rest, which leaves the double
    // spaces here; in the other direction the surrogate and 0x110000 are dropped, giving "ab",
    // while the default policy throws.
    EXPECT_EQ(utf::to_wide("cut \xc3 and \xff end", utf::Policy::Lenient), L"cut  and  end");
    std::wstring wide = L"a";
    wide += static_cast<wchar_t>(0xD800);  // a surrogate is no code point
    wide += static_cast<wchar_t>(0x110000);
    wide += L"b";
    EXPECT_EQ(utf::to_utf8(wide, utf::Policy::Lenient), "ab");
    EXPECT_THROW(utf::to_utf8(wide), std::range_error);
}

TEST(Utf8Conversion, ConvertsIntoACallersStringWithoutReallocating) {
    std::wstring wide;
    std::string utf8;
    // The first pair of calls grows both strings to fit the long text; converting the shorter text
    // afterwards reuses that storage, as the unchanged data() pointers show.
    ___convert(std::string_view("a longer text to size the buffers"), wide);
    ___convert(std::wstring_view(wide), utf8);
    const wchar_t* wideData = wide.data();
    const char* utf8Data = utf8.data();
    ___convert(std::string_view("Zürich"), wide);
    ___convert(std::wstring_view(wide), utf8);
    EXPECT_EQ(wide, L"Zürich");
    EXPECT_EQ(utf8, "Zürich");
    EXPECT_EQ(wide.data(), wideData);
    EXPECT_EQ(utf8.data(), utf8Data);
}

}  // namespace
