// The decimal text of the exports: every double reads back bit for bit, and values that six
// significant digits write exactly keep the text a stream gives them.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include "qz/core/decimal_text.h"

namespace {

double read_back(const std::string& text) {
    double x = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    EXPECT_TRUE(ec == std::errc() && end == text.data() + text.size()) << text;
    return x;
}

TEST(RoundTripText, ShortValuesKeepTheStreamText) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double x :
         {0.0, -0.0, 1.0, -2.5, 0.25, 0.5, 100000.0, 123456.0, 1e-07, 1.5e+20, 0.0001, inf, -inf}) {
        std::ostringstream stream;
        stream << x;
        EXPECT_EQ(QZ::round_trip_text(x), stream.str());
    }
}

TEST(RoundTripText, TextsOfLongValues) {
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {1.0 / 3.0, "0.3333333333333333"},
        {0.1, "0.1"},
        {1234567.0, "1234567"},
        {2.718281828459045, "2.718281828459045"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(QZ::round_trip_text(c.x), c.text);
}

// Doubles drawn from their bit patterns cover every exponent, subnormals included; none takes more
// than 24 characters ("-1.2345678901234567e-308").
TEST(RoundTripText, EveryDoubleReadsBackBitForBit) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t bits = rng();
        const double x = std::bit_cast<double>(bits);
        if (x != x) continue;
        const std::string text = QZ::round_trip_text(x);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(text)), bits) << text;
        // PREDICT charges each probability of its texts at 24 characters before writing them.
        ASSERT_LE(text.size(), 24u) << text;
    }
    const double small = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(read_back(QZ::round_trip_text(small)), small);
}

} // namespace
