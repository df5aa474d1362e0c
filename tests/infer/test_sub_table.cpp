// Walks of a table against a table over some of its members: sums and products against decoding every
// entry's digits one by one.
#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/sub_table.h"

namespace {

// Random member lists (states 1 to 3, one-state members included) and subsets, covering every pattern of
// shared and own runs up to six members: sum_into_sub, max_into_sub and apply_sub give what decoding each
// entry gives.
TEST(SubTable, SumsAndProductsMatchDecodedEntries) {
    std::mt19937 rng(7);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t count = rng() % 7;
        std::vector<unsigned> members(count), Y(2 * count + 1);
        std::vector<bool> in(count);
        for (std::size_t i = 0; i < count; ++i) {
            members[i] = unsigned(2 * i + rng() % 2); // ascending vertex numbers
            Y[members[i]] = 1 + rng() % 3;
            in[i] = rng() % 2 == 0;
        }
        std::size_t large_size = 1, small_size = 1;
        for (std::size_t i = 0; i < count; ++i) {
            large_size *= Y[members[i]];
            if (in[i]) small_size *= Y[members[i]];
        }
        // The small table's index of every large entry, by decoding its digits.
        std::vector<std::size_t> small_of(large_size);
        for (std::size_t c = 0; c < large_size; ++c) {
            std::size_t rest = c, s = 0, place = 1;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t digit = rest % Y[members[i]];
                rest /= Y[members[i]];
                if (in[i]) {
                    s += digit * place;
                    place *= Y[members[i]];
                }
            }
            small_of[c] = s;
        }
        std::vector<QZ::SubTableRun> runs(trial % 3); // layouts append after what is there
        const QZ::SubTableLayout L = QZ::sub_table_layout(
            Y.data(), members.data(), count, [&](std::size_t i) { return bool(in[i]); }, runs);
        std::vector<std::size_t> digit(count + 1);

        std::vector<double> large(large_size), small(small_size, 1.0), expected(small_size, 1.0);
        for (auto& x : large) x = double(rng() % 1000);
        QZ::sum_into_sub(L, runs.data(), digit.data(), large.data(), small.data());
        for (std::size_t c = 0; c < large_size; ++c) expected[small_of[c]] += large[c];
        EXPECT_EQ(small, expected) << "trial " << trial;

        std::vector<double> top(small_size, -1.0), expected_top(small_size, -1.0);
        QZ::max_into_sub(L, runs.data(), digit.data(), large.data(), top.data());
        for (std::size_t c = 0; c < large_size; ++c)
            expected_top[small_of[c]] = std::max(expected_top[small_of[c]], large[c]);
        EXPECT_EQ(top, expected_top) << "trial " << trial;

        std::vector<double> product(large);
        QZ::apply_sub(L, runs.data(), digit.data(), product.data(), static_cast<const double*>(small.data()),
                      [](double& x, double v) { x *= v; });
        for (std::size_t c = 0; c < large_size; ++c)
            EXPECT_EQ(product[c], large[c] * small[small_of[c]]) << "trial " << trial << " entry " << c;
    }
}

} // namespace
