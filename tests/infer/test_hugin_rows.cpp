// The separator rows of the junction tree's messages, in float and double, against values worked by hand:
// -inf on either side of a log ratio, and separator entries of 0 in the probability rows. Each row runs at
// lengths that leave a remainder after the vector lanes.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin_rows.h"

namespace {

template <typename T>
class HuginRows : public ::testing::Test {};
using Types = ::testing::Types<float, double>;
TYPED_TEST_SUITE(HuginRows, Types);

// Repeats a row of cases to n entries, so that every case meets every lane and the remainder.
template <typename T>
std::vector<T> repeat(const std::vector<T>& row, std::size_t n) {
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = row[i % row.size()];
    return out;
}

TYPED_TEST(HuginRows, LogRatioKeepsMinusInfinity) {
    using T = TypeParam;
    const T I = std::numeric_limits<T>::infinity();
    const std::vector<T> old = {1, -I, 2, -I, T(-0.5)}, now = {3, 4, -I, -I, T(-0.5)},
                         ratio = {2, -I, -I, -I, 0};
    for (const std::size_t n : {5u, 7u, 13u, 40u}) {
        std::vector<T> sep = repeat(old, n), row = repeat(now, n);
        QZ::absorb_log_row(sep.data(), row.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(sep[i], now[i % 5]) << n << " " << i;
            EXPECT_EQ(row[i], ratio[i % 5]) << n << " " << i;
        }
    }
}

TYPED_TEST(HuginRows, ProbabilityRowsTakeZeroAsRuledOut) {
    using T = TypeParam;
    // Collect: sep takes sum / 4, ratio that over the old entry, 0 where the old is 0.
    const std::vector<T> old = {2, 0, T(0.5), 0}, sum = {4, 8, 1, 0}, collected = {1, 2, T(0.25), 0},
                         collect_ratio = {T(0.5), 0, T(0.5), 0};
    // Distribute with scale 2: ratio = sum / (old * 2), sum itself where old * 2 is 0.
    const std::vector<T> dsum = {3, 7, 5, 0}, distribute_ratio = {T(0.75), 7, 5, 0};
    for (const std::size_t n : {4u, 9u, 31u}) {
        std::vector<T> sep = repeat(old, n), ratio(n);
        const std::vector<T> s = repeat(sum, n);
        QZ::collect_divide_row(sep.data(), ratio.data(), s.data(), static_cast<const T*>(sep.data()), T(0.25),
                               n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(sep[i], collected[i % 4]) << n << " " << i;
            EXPECT_EQ(ratio[i], collect_ratio[i % 4]) << n << " " << i;
        }
        // Against a row of ones apart from sep: the ratio is the new entry itself.
        const std::vector<T> ones(n, T(1));
        sep = repeat(old, n);
        QZ::collect_divide_row(sep.data(), ratio.data(), s.data(), ones.data(), T(0.25), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(sep[i], collected[i % 4]) << n << " " << i;
            EXPECT_EQ(ratio[i], collected[i % 4]) << n << " " << i;
        }
        sep = repeat(old, n);
        const std::vector<T> d = repeat(dsum, n);
        QZ::distribute_row(sep.data(), ratio.data(), d.data(), T(2), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(sep[i], dsum[i % 4]) << n << " " << i;
            EXPECT_EQ(ratio[i], distribute_ratio[i % 4]) << n << " " << i;
        }
    }
}

} // namespace
