// The decimal text of the exports: every double reads back bit for bit, and values that six
// significant digits write exactly keep the text a stream gives them.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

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
        // Powers of two whose nearest decimal of the shortest length reads back one ulp off.
        {0x1p122, "5.316911983139664e+36"},
        {0x1p-24, "5.960464477539063e-08"},
        {-0x1p122, "-5.316911983139664e+36"},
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

// The digits printf gives at the least precision of six or more that reads back: the text of any
// double whose shortest digits are the nearest decimal of their length (all but powers of two).
std::string least_printf_text(double x) {
    char text[40];
    for (int precision = 6;; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, x);
        if (precision == 17 || std::strtod(text, nullptr) == x) return text;
    }
}

TEST(RoundTripText, OtherDoublesKeepTheTextOfTheLeastPrintfPrecision) {
    std::mt19937_64 rng(5);
    for (int i = 0; i < 10000; ++i) {
        const double x = std::bit_cast<double>(rng());
        int exponent = 0;
        if (x != x || std::abs(std::frexp(x, &exponent)) == 0.5) continue; // NaN or a power of two
        ASSERT_EQ(QZ::round_trip_text(x), least_printf_text(x));
    }
}

// Every power of two of double (float's are among them: 2^-149 to 2^127), positive and negative,
// the subnormals sampled across their range with both ends, and the largest finite values of both
// types read back bit for bit, never with more digits than the printf text of the least precision.
TEST(RoundTripText, PowersOfTwoSubnormalsAndLargestValuesReadBack) {
    std::vector<double> values;
    for (int k = -1074; k <= 1023; ++k) values.push_back(std::ldexp(1.0, k));
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (double m = 1; m < 0x1p52; m = std::floor(m * 1.37) + 1) values.push_back(m * tiny);
    values.push_back(std::numeric_limits<double>::min() - tiny);
    values.push_back(std::numeric_limits<float>::denorm_min());
    values.push_back(std::numeric_limits<float>::min() - std::numeric_limits<float>::denorm_min());
    values.push_back(std::numeric_limits<double>::max());
    values.push_back(std::nextafter(std::numeric_limits<double>::max(), 0.0));
    values.push_back(std::numeric_limits<float>::max());
    const auto significant = [](const std::string& text) {
        const auto mantissa = text.substr(0, text.find('e'));
        const auto first = mantissa.find_first_not_of("-0.");
        std::size_t n = 0;
        for (auto i = first; i < mantissa.size(); ++i) n += mantissa[i] != '.';
        return n;
    };
    for (const double v : values)
        for (const double x : {v, -v}) {
            const std::string text = QZ::round_trip_text(x);
            ASSERT_EQ(std::bit_cast<std::uint64_t>(read_back(text)), std::bit_cast<std::uint64_t>(x)) << text;
            ASSERT_LE(significant(text), significant(least_printf_text(x))) << text;
            ASSERT_LE(text.size(), 24u) << text;
        }
}

} // namespace
