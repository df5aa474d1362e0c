// Conversions of value texts and of doubles to unsigned register values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/vm/conversions.h"

namespace {

// 2^63 is a power of two, so the double is exact. It is the first value above the signed 64-bit
// range, and its negative is the lowest value inside that range.
constexpr double TWO_63 = 9223372036854775808.0;

// Parsing stops at the first character that does not fit, so "12ab" gives 12 and "1.5" gives 1,
// while a text without a leading number throws. A minus sign wraps instead of failing. The types
// narrower than unsigned int drop their high bits silently (65537 - 65536 = 1, 258 - 256 = 2),
// whereas unsigned int rejects 4294967296.
TEST(Conversions, NumbersFollowTheStandardConversions) {
    EXPECT_EQ(QZ::get<double>("1e-8"), 1e-8);
    EXPECT_TRUE(std::isinf(QZ::get<double>("inf")));
    EXPECT_EQ(QZ::get<unsigned long>("12ab"), 12u);
    EXPECT_EQ(QZ::get<unsigned long>("-1"), std::numeric_limits<unsigned long>::max());
    EXPECT_EQ(QZ::get<unsigned long>("1.5"), 1u);
    EXPECT_EQ(QZ::get<unsigned int>("-1"), std::numeric_limits<unsigned int>::max());
    EXPECT_EQ(QZ::get<unsigned short>("65537"), 1u);
    EXPECT_EQ(QZ::get<unsigned char>("258"), 2u);
    EXPECT_EQ(QZ::get<void*>("255"), reinterpret_cast<void*>(255));
    EXPECT_THROW(QZ::get<unsigned long>("x"), std::invalid_argument);
    EXPECT_THROW(QZ::get<unsigned long>("99999999999999999999999"), std::out_of_range);
    EXPECT_THROW(QZ::get<unsigned int>("4294967296"), std::out_of_range);
}

TEST(Conversions, TextsBoolsAndChars) {
    // The first and last characters are cut without a check that they are quotes, hence "ata.cs"
    // from an unquoted data.csv. A lone quote gives an empty string.
    const std::pair<const char*, const char*> strings[] = {
        {"'data.csv'", "data.csv"}, {"data.csv", "ata.cs"}, {"'abc", "ab"}, {"''", ""}, {"'", ""}};
    for (const auto& [in, expected] : strings) {
        std::unique_ptr<std::string> s(QZ::get<std::string*>(in));
        EXPECT_EQ(*s, expected) << in;
    }
    for (const char* t : {"true", "TRUE", "1"}) EXPECT_TRUE(QZ::get<bool>(t)) << t;
    for (const char* f : {"True", "false", "0", "yes", "11"}) EXPECT_FALSE(QZ::get<bool>(f)) << f;
    EXPECT_EQ(QZ::get<char>("','"), ',');
    // The character at index 1 is taken, the one after an opening quote, so a text of one
    // character is out of range.
    EXPECT_EQ(QZ::get<char>("xy"), 'y');
    EXPECT_THROW(QZ::get<char>("x"), std::out_of_range);
}

TEST(Conversions, ListsOfCommaSeparatedItems) {
    std::unique_ptr<std::vector<unsigned long>> list(QZ::getL<unsigned long>("10,20,5"));
    EXPECT_EQ(*list, (std::vector<unsigned long>{10, 20, 5}));
    // A trailing comma adds no item, but an empty item at the front or in the middle throws.
    list.reset(QZ::getL<unsigned long>("10,20,"));
    EXPECT_EQ(*list, (std::vector<unsigned long>{10, 20}));
    list.reset(QZ::getL<unsigned long>(""));
    EXPECT_TRUE(list->empty());
    std::unique_ptr<std::vector<unsigned char>> bytes(QZ::getL<unsigned char>("1,257"));
    EXPECT_EQ(*bytes, (std::vector<unsigned char>{1, 1}));
    // The delete would free the list if the call returned instead of throwing.
    EXPECT_THROW(delete QZ::getL<unsigned long>("10,,5"), std::invalid_argument);
    EXPECT_THROW(delete QZ::getL<unsigned long>(",5"), std::invalid_argument);
}

TEST(Conversions, DigitsAndDecimalNumbers) {
    EXPECT_EQ(QZ::toDigit('0'), 0u);
    EXPECT_EQ(QZ::toDigit('9'), 9u);
    // All bits set marks a character or text that is not a number; toInt gives the same mark for
    // "1x".
    EXPECT_EQ(QZ::toDigit('a'), ~std::size_t{0});
    EXPECT_EQ(QZ::toInt("1207", 4), 1207u);
    EXPECT_EQ(QZ::toInt("12;", 2), 12u);
    EXPECT_EQ(QZ::toInt("1x", 2), ~std::size_t{0});
    EXPECT_EQ(QZ::toInt("", 0), 0u);
}

// Fractions are cut toward zero and negative values wrap modulo 2^64, so -1.0 becomes the largest
// cell. Values too large saturate at UINT64_MAX, values below -2^63 stay at the cell of -2^63, and
// NaN becomes 0.
TEST(Conversions, DoublesToUnsignedCells) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::uint64_t> cases[] = {
        {2.9, 2},
        {-0.5, 0},
        {-1.0, UINT64_MAX},
        {-2.0, UINT64_MAX - 1},
        {TWO_63, std::uint64_t{1} << 63},
        {18446744073709549568.0, 18446744073709549568u}, // the largest double below 2^64
        {std::nan(""), 0},
        {inf, UINT64_MAX},
        {1e30, UINT64_MAX},
        {-TWO_63, std::uint64_t{1} << 63},
        {-inf, std::uint64_t{1} << 63},
        {-1e30, std::uint64_t{1} << 63},
    };
    for (const auto& [x, expected] : cases) EXPECT_EQ(QZ::to_unsigned_cell(x), expected) << x;
}

} // namespace
