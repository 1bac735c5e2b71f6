// Value variant: text-to-number parsing, the conversion tables, setting values
// from numbers and text, texts longer than the buffer, and the partial tuple
// comparison of the merge. No runtime is involved.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "velto-api-wrapper/VeltoVariant.h"

namespace {

using S = VeltoStorageType;
using Input = std::variant<int64_t, double, std::string>;
using Expected = std::variant<int64_t, double, std::wstring>;
// A NaN value marks a text that must be refused in ParseCase, and a NaN input in the conversion
// tables.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Gives storage names for SCOPED_TRACE. Any value outside the five enumerators prints "?".
const char* StorageName(S s) {
    switch (s) {
    case S::Handle: return "Handle";
    case S::Double: return "Double";
    case S::Int: return "Int";
    case S::Binary: return "Binary";
    case S::String: return "String";
    }
    return "?";
}

// Puts `input` into `v` with storage `storage` the way callers do.
void Fill(VeltoVariant& v, S storage, const Input& input) {
    // StorageType() returns a reference, so the storage is set before reset and setAsValue. The
    // input is therefore converted into that storage.
    v.StorageType() = storage;
    v.reset();
    std::visit([&](const auto& x) { v.setAsValue(x); }, input);
}

// Reads `value` as a variant of storage `storage` holds it and compares.
void ExpectValue(const VeltoValueExt& value, S storage, const Expected& expected) {
    switch (storage) {
    case S::Double: EXPECT_EQ(value.VeltoVal.Double, std::get<double>(expected)); break;
    case S::String: {
        const VeltoString& s = value.VeltoVal.String;
        // The length comes from VeltoTextLength rather than the terminator, so a text cut short by
        // a terminator would not go unnoticed.
        EXPECT_EQ(std::wstring(s.buf, VeltoTextLength(s)), std::get<std::wstring>(expected));
        break;
    }
    // Int, Binary and Handle are all read through the 64-bit Int64 member.
    default: EXPECT_EQ(value.Int64, std::get<int64_t>(expected)); break;
    }
}

TEST(LimitStringSize, ClampsToTheBufferRange) {
    // Sizes of 0 or below fall back to 1024, sizes up to 1048576 are kept, and larger ones are
    // clamped: 2000000 becomes 1048576.
    const std::pair<int, int> cases[] = {{0, 1024}, {-1, 1024}, {5000, 5000}, {1048576, 1048576}, {2000000, 1048576}};
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(LimitStringSize(in), out);
    }
}

struct ParseCase {
    const wchar_t* text;
    double value;  // NaN: the text must be refused
};

template <class F>
void CheckParse(const std::vector<ParseCase>& cases, F parse, const std::string& target) {
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(___convert(std::wstring(c.text)));
        if (std::isnan(c.value)) {
            try {
                parse(c.text);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                // A refused text must throw exactly "String value '<text>' contains invalid
                // characters for conversion to <target>", with the text converted to UTF-8.
                EXPECT_EQ(std::string(e.what()), "String value '" + ___convert(std::wstring(c.text)) +
                                                     "' contains invalid characters for conversion to " + target);
            }
        } else {
            EXPECT_EQ(parse(c.text), c.value);
        }
    }
}

// Leading white space and a sign are accepted, but trailing white space is refused. The empty text
// gives 0, only the lowercase words true and false count, and values must fit a 32-bit int.
TEST(TextToNumber, IntegersFollowStoiAndTheTruthWords) {
    CheckParse(
        {{L"", 0},
         {L"true", 1},
         {L"false", 0},
         {L" 42", 42},
         {L"\t-7", -7},
         {L"+3", 3},
         {L"2147483647", INT_MAX},
         {L"-2147483648", INT_MIN},
         {L"42 ", kNaN},
         {L" ", kNaN},
         {L"2147483648", kNaN},
         {L"-2147483649", kNaN},
         {L"99999999999999999999", kNaN},
         {L"True", kNaN},
         {L"TRUE", kNaN},
         {L"1.5", kNaN},
         {L"4x", kNaN},
         {L"zwölf", kNaN}},
        [](const wchar_t* t) { return VeltoVariant::___convertToInt(t); }, "int");
}

// Hexadecimal and "inf" are accepted. Overflow (1e999) and underflow (1e-400) are refused, as are
// a decimal comma and capitalised truth words.
TEST(TextToNumber, RealsFollowStodAndTheTruthWords) {
    CheckParse(
        {{L"2.5", 2.5},
         {L" -0.5", -0.5},
         {L"1e3", 1000},
         {L"0x10", 16},
         {L"inf", std::numeric_limits<double>::infinity()},
         {L"", 0},
         {L"true", 1},
         {L"false", 0},
         {L"1e999", kNaN},
         {L"1e-400", kNaN},
         {L"2.5 ", kNaN},
         {L"2,5", kNaN},
         {L"False", kNaN}},
        [](const wchar_t* t) { return VeltoVariant::___convertToDouble(t); }, "double");
}

struct ConversionCase {
    S from;
    Input value;
    S to;
    Expected expected;
};

TEST(VariantConversion, FollowsTheStorageTable) {
    // Double to Int rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Any
    // non-zero number, NaN included, becomes Binary 1, and so does the non-empty text "no". Int
    // keeps all 64 bits.
    const ConversionCase cases[] = {
        {S::Double, 2.5, S::Double, 2.5},
        {S::Double, 2.5, S::Int, int64_t{3}},
        {S::Double, -2.5, S::Int, int64_t{-3}},
        {S::Double, 2.5, S::Binary, int64_t{1}},
        {S::Double, 0.0, S::Binary, int64_t{0}},
        {S::Double, kNaN, S::Binary, int64_t{1}},
        {S::Double, 2.5, S::String, std::wstring(L"2.5")},
        {S::Double, 1e20, S::String, std::wstring(L"1e+20")},
        {S::Int, int64_t{7}, S::Double, 7.0},
        {S::Int, int64_t{7}, S::String, std::wstring(L"7")},
        {S::Int, int64_t{5000000000}, S::Int, int64_t{5000000000}},
        {S::Int, int64_t{-5000000000}, S::String, std::wstring(L"-5000000000")},
        {S::Int, int64_t{0}, S::Binary, int64_t{0}},
        {S::Int, int64_t{-3}, S::Binary, int64_t{1}},
        {S::Binary, int64_t{1}, S::Double, 1.0},
        {S::String, std::string("12"), S::Int, int64_t{12}},
        {S::String, std::string(" 1e3"), S::Double, 1000.0},
        {S::String, std::string("no"), S::Binary, int64_t{1}},
        {S::String, std::string("Zürich"), S::String, std::wstring(L"Zürich")},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(std::string(StorageName(c.from)) + " -> " + StorageName(c.to));
        VeltoVariant v;
        Fill(v, c.from, c.value);
        ExpectValue(v.asConvertedValue(c.to), c.to, c.expected);
        // asConvertedValue writes its result into a separate value and leaves the variant's own
        // storage unchanged.
        EXPECT_EQ(v.StorageType(), c.from) << "the variant keeps its storage";
    }
}

TEST(VariantConversion, HandleOnEitherSideLeavesTheResultAlone) {
    VeltoVariant held(S::Handle);
    // When Handle is the source or the target, no conversion is done, and convertedVal keeps
    // whatever it held before, here 99.
    held.convertedVal.Int64 = 99;
    EXPECT_EQ(held.asConvertedValue(S::Int).Int64, 99);
    VeltoVariant text;
    text.setAsValue(std::string("12"));
    text.convertedVal.Int64 = 99;
    EXPECT_EQ(text.asConvertedValue(S::Handle).Int64, 99);
}

TEST(VariantConversion, TextThatIsNoNumberIsRefused) {
    VeltoVariant v;
    v.setAsValue(std::string("12 apples"));
    EXPECT_THROW(v.asConvertedValue(S::Int), std::runtime_error);
    // asConvertedDouble refuses the same text with the same exception type.
    EXPECT_THROW(v.asConvertedDouble(), std::runtime_error);
}

TEST(VariantSetValue, ConvertsIntoTheStorage) {
    // setAsValue converts the input into the current storage. The empty text becomes Binary 0,
    // while "0" becomes Binary 1 because it is non-empty. A Handle keeps 0 whatever value is
    // given.
    const ConversionCase cases[] = {
        {S::Double, int64_t{5}, S::Double, 5.0},
        {S::Double, std::string("1e3"), S::Double, 1000.0},
        {S::Int, 2.5, S::Int, int64_t{3}},
        {S::Int, -2.5, S::Int, int64_t{-3}},
        {S::Int, std::string(" 42"), S::Int, int64_t{42}},
        {S::Int, int64_t{1} << 40, S::Int, int64_t{1} << 40},
        {S::Binary, int64_t{7}, S::Binary, int64_t{1}},
        {S::Binary, 0.0, S::Binary, int64_t{0}},
        {S::Binary, kNaN, S::Binary, int64_t{1}},
        {S::Binary, std::string(""), S::Binary, int64_t{0}},
        {S::Binary, std::string("0"), S::Binary, int64_t{1}},
        {S::String, int64_t{5}, S::String, std::wstring(L"5")},
        {S::String, 2.5, S::String, std::wstring(L"2.5")},
        {S::String, std::string("Zürich"), S::String, std::wstring(L"Zürich")},
        {S::Handle, 2.5, S::Handle, int64_t{0}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(StorageName(c.from));
        VeltoVariant v;
        Fill(v, c.from, c.value);
        EXPECT_EQ(v.StorageType(), c.from);
        ExpectValue(v.val, c.from, c.expected);
    }
}

TEST(VariantSetValue, SetAsIntTurnsAnyButARealIntoAnInteger) {
    VeltoVariant text;
    // A default-constructed variant holds text. setAsInt switches it to Int, while a Double
    // storage stays Double and takes 5.0.
    text.setAsInt(5);
    EXPECT_EQ(text.StorageType(), S::Int);
    EXPECT_EQ(text.val.Int64, 5);
    VeltoVariant real(S::Double);
    real.setAsInt(5);
    EXPECT_EQ(real.StorageType(), S::Double);
    EXPECT_EQ(real.val.VeltoVal.Double, 5.0);
}

TEST(VariantSetValue, InvalidUtf8FailsAsAConversionErrorAndKeepsTheValue) {
    for (S storage : {S::Double, S::Int, S::Binary, S::String, S::Handle}) {
        SCOPED_TRACE(StorageName(storage));
        VeltoVariant v;
        Fill(v, storage, int64_t{1});
        const VeltoValueExt before = v.val;
        // For every storage, invalid UTF-8 throws std::range_error and val keeps the value it held
        // before the call.
        EXPECT_THROW(v.setAsValue(std::string("bad \xff\xfe")), std::range_error);
        EXPECT_EQ(v.val.Int64, before.Int64);
    }
}

TEST(VariantText, TextsLongerThanTheBufferAreKeptWhole) {
    for (size_t length : {size_t{1023}, size_t{1024}, size_t{5000}, size_t{2000000}}) {
        SCOPED_TRACE(length);
        std::string text(length, 'a');
        text.back() = 'z';
        VeltoVariant v;
        v.setAsValue(text);
        // Texts longer than the default buffer are stored whole. The converted String copy is
        // terminated at the full length, as the wstring_view built from its bare pointer shows.
        EXPECT_EQ(VeltoTextLength(v.val.VeltoVal.String), length);
        EXPECT_EQ(v.asStringA(), text);
        const VeltoValueExt& same = v.asConvertedValue(S::String);
        EXPECT_EQ(std::wstring_view(same.VeltoVal.String.buf).size(), length);
    }
}

TEST(VariantText, ReadsAsUtf8OnlyWhenItHoldsText) {
    VeltoVariant v(S::Double);
    v.setAsValue(2.5);
    // For a non-text storage, asStringA gives an empty string and asString gives nullptr.
    EXPECT_EQ(v.asStringA(), "");
    EXPECT_EQ(v.asString(), nullptr);
    v.StorageType() = S::String;
    v.setAsValue(std::string("Zürich"));
    EXPECT_EQ(v.asStringA(), "Zürich");
}

TEST(VariantTuple, PartialComparisonRanksPendingTuples) {
    struct Case {
        const char* name;
        std::vector<int> other;  // empty: no other tuple
        std::vector<int> lb;
        int sign;
    };
    // v is (2, 5). Positions covered by lb are compared against the bound instead of against
    // other. With lb (3, 0), the result is positive because position 1 holds 5, above its bound 0,
    // even though position 0 lies below 3.
    const Case cases[] = {
        {"equal tuples", {2, 5}, {}, 0},
        {"smaller at the last position", {2, 7}, {}, -1},
        {"greater at the first position", {1, 9}, {}, 1},
        {"no other tuple ranks after", {}, {}, -1},
        {"bound covers the first position", {0, 5}, {2}, 0},
        {"beyond the bound", {2, 5}, {1}, 1},
        {"within the whole bound", {}, {2, 5}, 0},
        {"beyond the bound at the second position", {}, {3, 0}, 1},
    };
    VeltoVariant v(S::Double, DefaultStringSize, 2);
    v.setTuple(0, 2);
    v.setTuple(1, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VeltoVariant other(S::Double, DefaultStringSize, 2);
        for (size_t i = 0; i < c.other.size(); ++i) other.setTuple(i, c.other[i]);
        const int result = v.comparePartialTuplesWithLBVector(c.other.empty() ? nullptr : &other, c.lb);
        // Only the sign of the result is specified, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

}  // namespace
