// QZ::exp and QZ::log over floating-point and integer value types.
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "qz/infer/exp_log.h"

// Pins the results of QZ::exp and QZ::log at both ends of their range: floating-point types must
// match the std functions exactly, while unsigned types truncate and clamp.
TEST(ExpLog, FloatingPointUsesTheTypesOwnPrecision) {
    EXPECT_EQ(QZ::exp(1.0f), std::exp(1.0f));
    EXPECT_EQ(QZ::log(3.0f), std::log(3.0f));
    EXPECT_EQ(QZ::exp(1.0), std::exp(1.0));
    EXPECT_EQ(QZ::log(3.0), std::log(3.0));
    // e^100 is about 2.7e43, past float's largest value of 3.4e38, so infinity shows that the
    // result was not widened to double.
    EXPECT_EQ(QZ::exp(100.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(QZ::log(0.0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(QZ::log(-1.0)));
}

template <typename T>
class ExpLogInteger : public ::testing::Test {};
using IntegerTypes = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(ExpLogInteger, IntegerTypes);

// Truncated toward zero; results beyond the type saturate instead of converting out of range.
TYPED_TEST(ExpLogInteger, TruncatesAndSaturates) {
    using T = TypeParam;
    constexpr T MAX = std::numeric_limits<T>::max();
    EXPECT_EQ(QZ::exp<T>(0), T(1));
    EXPECT_EQ(QZ::exp<T>(2), T(7));
    // e^5 = 148.4 is the last whole power that fits 8 bits, so these expectations hold at every
    // width.
    EXPECT_EQ(QZ::exp<T>(5), T(148));
    EXPECT_EQ(QZ::exp<T>(MAX), MAX);
    EXPECT_EQ(QZ::log<T>(1), T(0));
    EXPECT_EQ(QZ::log<T>(11), T(2));
    EXPECT_EQ(QZ::log<T>(0), T(0)); // log 0 = -inf saturates at 0
    // For 8 bits ln 255 = 5.54 gives 5; for 64 bits double(MAX) rounds up to 2^64, whose ln 44.36
    // still truncates to 44.
    EXPECT_EQ(QZ::log<T>(MAX), T(std::log(double(MAX))));
}

TEST(ExpLogInteger, RangeDependsOnWidth) {
    EXPECT_EQ(QZ::exp<std::uint8_t>(6), 255); // e^6 = 403
    EXPECT_EQ(QZ::exp<std::uint16_t>(6), 403);
    EXPECT_EQ(QZ::exp<std::uint16_t>(12), 65535); // e^12 = 162755
    EXPECT_EQ(QZ::exp<std::uint32_t>(22), 3584912846u);
    EXPECT_EQ(QZ::exp<std::uint32_t>(23), 4294967295u);
    // e^44 is about 1.29e19, below 2^64 (1.84e19), so this cast is defined; e^45 is about 3.5e19
    // and must clamp.
    EXPECT_EQ(QZ::exp<std::uint64_t>(44), std::uint64_t(std::exp(44.0)));
    EXPECT_EQ(QZ::exp<std::uint64_t>(45), std::numeric_limits<std::uint64_t>::max());
}
