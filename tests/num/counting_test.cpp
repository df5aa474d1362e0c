// Counting functions: binomial coefficients in all twelve configurations, Stirling numbers,
// factorials and lexicographic unranking, with the refusals of arguments outside their range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "../support/config.h"
#include "qz/num/counting.h"

namespace {

using qz_test::Config;

// Exercises the counting functions of QZ against literal values, against Pascal's rule in 128 bits
// and against a hand-stepped walk over subsets. The typed suites run one test body per
// configuration or index type, while the plain tests name their types because they probe one
// particular width. Two conventions for overflow are held apart: a floating result becomes
// infinite, an integer result raises std::out_of_range. The subset tests go both ways, from rank
// to elements and from elements to rank.
template <typename C>
class BinomTest : public ::testing::Test {};
using qz_test::AllConfigs;
TYPED_TEST_SUITE(BinomTest, AllConfigs);

template <typename C>
class FloatCountingTest : public ::testing::Test {};
using qz_test::FloatConfigs;
TYPED_TEST_SUITE(FloatCountingTest, FloatConfigs);

template <typename I>
class CombTest : public ::testing::Test {};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(CombTest, IndexTypes);

} // namespace

TYPED_TEST(BinomTest, Values) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    // Narrows both arguments to idx_t, so a value added to these tests has to fit the narrowest
    // index type in the list, and its coefficient has to fit val_t.
    auto binom = [](std::uint64_t n, std::uint64_t k) {
        return QZ::binom<idx_t, val_t>(static_cast<idx_t>(n), static_cast<idx_t>(k));
    };
    EXPECT_EQ(binom(10, 3), val_t(120));
    EXPECT_EQ(binom(10, 7), val_t(120));
    // At n = 0 both checks ask for C(0, 0), the empty choice, which counts as 1.
    for (std::uint64_t n : {0, 1, 2, 7, 200}) {
        EXPECT_EQ(binom(n, 0), val_t(1));
        EXPECT_EQ(binom(n, n), val_t(1));
    }
    // Zero is left out because n - 1 would wrap to the largest 64-bit value.
    for (std::uint64_t n : {2, 7, 200}) {
        EXPECT_EQ(binom(n, 1), val_t(n));
        EXPECT_EQ(binom(n, n - 1), val_t(n));
    }
    // Choosing more than there are gives a count of 0, not an exception.
    EXPECT_EQ(binom(3, 5), val_t(0));
    EXPECT_EQ(binom(0, 1), val_t(0));
    EXPECT_EQ(binom(16, 2), val_t(120));
    // The result fits eight bits although the numerator 9 * 8 * 7 * 6 = 3024 does not, so
    // multiplying everything before dividing would fail in a narrow type.
    EXPECT_EQ(binom(9, 4), val_t(126));
}

TEST(Binom, LargeCoefficients) {
    EXPECT_EQ((QZ::binom<std::uint32_t, double>(40, 20)), 137846528820.0);
    // This value is above 2^32 = 4294967296, so the same coefficient is refused for a 32-bit value
    // type in the next test.
    EXPECT_EQ((QZ::binom<std::uint64_t, std::uint64_t>(40, 20)), 137846528820ULL);
    // Past the range of double the coefficient is infinite; huge arguments still return at once.
    EXPECT_TRUE(std::isinf(QZ::binom<std::uint64_t, double>(1ULL << 62, 1ULL << 61)));
    // C(1000, 500) is about 2.7e299: finite in double, but far past float's limit of about 3.4e38.
    EXPECT_TRUE(std::isinf(QZ::binom<std::uint64_t, float>(1000, 500)));
    EXPECT_TRUE(std::isinf(QZ::binom<std::uint64_t, double>(~0ULL, ~0ULL >> 1)));
}

TEST(Binom, IntegerValueTypeRefusesCoefficientsItCannotHold) {
    EXPECT_EQ((QZ::binom<std::uint8_t, std::uint8_t>(10, 2)), 45);
    // C(20, 10) = 184756 against a maximum of 255. The arguments fit the type here; it is the
    // result that does not.
    EXPECT_THROW((QZ::binom<std::uint8_t, std::uint8_t>(20, 10)), std::out_of_range);
    EXPECT_THROW((QZ::binom<std::uint32_t, std::uint32_t>(40, 20)), std::out_of_range);
    EXPECT_THROW((QZ::binom<std::uint64_t, std::uint64_t>(1ULL << 40, 1ULL << 39)), std::out_of_range);
}

TYPED_TEST(FloatCountingTest, Stirling2) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    struct Case {
        idx_t n, k;
        val_t s;
    };
    // Covers the edges as well as ordinary values: S(0, 0) = 1, S(n, 0) = 0 for n > 0, S(n, n) =
    // 1, and 0 whenever k > n. The largest entry, 42525, is exact in float, so plain equality is
    // enough.
    const std::vector<Case> cases = {
        {0, 0, 1}, {0, 1, 0}, {0, 2, 0},  {3, 2, 3},  {4, 3, 6},   {5, 3, 25},     {2, 3, 0},   {5, 0, 0},
        {5, 5, 1}, {5, 1, 1}, {6, 2, 31}, {6, 5, 15}, {7, 4, 350}, {10, 5, 42525}, {1, 200, 0}, {9, 9, 1}};
    // The unary plus promotes an 8-bit index to int, which would otherwise print as a character.
    for (const Case& c : cases)
        EXPECT_EQ((QZ::stirling2<idx_t, val_t>(c.n, c.k)), c.s) << "S(" << +c.n << ", " << +c.k << ")";
}

TYPED_TEST(FloatCountingTest, Factorial) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    EXPECT_EQ((QZ::factorial<idx_t, val_t>(0)), val_t(1));
    EXPECT_EQ((QZ::factorial<idx_t, val_t>(1)), val_t(1));
    EXPECT_EQ((QZ::factorial<idx_t, val_t>(5)), val_t(120));
    // 3628800 is below 2^24, so float still holds it exactly.
    EXPECT_EQ((QZ::factorial<idx_t, val_t>(10)), val_t(3628800));
    // 170! is the last factorial that double can hold, so even the 8-bit maximum, 255!, is
    // infinite.
    EXPECT_TRUE(std::isinf(QZ::factorial<idx_t, val_t>(std::numeric_limits<idx_t>::max())));
}

TEST(Stirling2, SumsThatRoundingBreaksAreRefused) {
    // 2^1100 overflows double, so the alternating sum turns NaN: refused instead of asserted.
    EXPECT_THROW((QZ::stirling2<std::uint64_t, double>(1100, 5)), std::out_of_range);
    // The power 4^300 = 2^600 is far beyond float, whose range ends near 2^128.
    EXPECT_THROW((QZ::stirling2<std::uint32_t, float>(300, 4)), std::out_of_range);
    EXPECT_THROW((QZ::stirling2<std::uint64_t, double>(~0ULL, ~0ULL >> 1)), std::out_of_range);
    // The partition tables ask for S(n, k) with 1 <= k <= n <= 15: all exact.
    EXPECT_EQ((QZ::stirling2<std::size_t, double>(15, 5)), 210766920.0);
    EXPECT_EQ((QZ::stirling2<std::size_t, double>(15, 7)), 408741333.0);
}

TYPED_TEST(CombTest, LexicographicUnranking) {
    using idx_t = TypeParam;
    // Elements and ranks both count from 1, so rank L is at index L - 1. Six of the ten triples
    // start with 1, since C(4, 2) = 6, and rank 7 is therefore {2, 3, 4}.
    const std::vector<std::vector<idx_t>> expected = {{1, 2, 3}, {1, 2, 4}, {1, 2, 5}, {1, 3, 4}, {1, 3, 5},
                                                      {1, 4, 5}, {2, 3, 4}, {2, 3, 5}, {2, 4, 5}, {3, 4, 5}};
    for (idx_t L = 1; L <= 10; ++L) {
        std::vector<idx_t> C(3);
        QZ::comb<idx_t, double>(5, 3, L, C.data());
        EXPECT_EQ(C, expected[L - 1]) << "L = " << +L;
    }
    // The two extreme sizes: with P = 1 the rank is the element itself, and with P = N only rank 1
    // exists.
    std::vector<idx_t> one(1), all(4);
    QZ::comb<idx_t, double>(4, 1, 3, one.data());
    EXPECT_EQ(one, std::vector<idx_t>{3});
    QZ::comb<idx_t, double>(4, 4, 1, all.data());
    EXPECT_EQ(all, (std::vector<idx_t>{1, 2, 3, 4}));
}

TYPED_TEST(CombTest, ArgumentsOutsideTheirRangeAreRefused) {
    using idx_t = TypeParam;
    struct Case {
        idx_t N, P, L;
    };
    // P = 0, P > N, L = 0, L > C(N, P) (also for P = 1 and P = N).
    for (const Case c : {Case{5, 0, 1}, Case{3, 4, 1}, Case{5, 3, 0}, Case{5, 3, 11}, Case{5, 1, 6},
                         Case{4, 4, 2}, Case{5, 2, 200}}) {
        // One slot more than P serves as a guard behind the output, and it also gives P = 0 a real
        // buffer.
        std::vector<idx_t> C(c.P + 1, 0), before = C;
        EXPECT_THROW((QZ::comb<idx_t, double>(c.N, c.P, c.L, C.data())), std::out_of_range)
            << +c.N << " " << +c.P << " " << +c.L;
        EXPECT_EQ(C.back(), before.back()) << "written past C[P-1]";
    }
}

TEST(Comb, WideCoefficientsDoNotOverflowTheRank) {
    // C(19, 9) = 92378 exceeds 8 bits while the rank stays small.
    std::vector<std::uint8_t> C(10);
    QZ::comb<std::uint8_t, double>(20, 10, 1, C.data());
    EXPECT_EQ(C, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // 255 is the largest rank an 8-bit index can express; the 64-bit run of the same rank is the
    // reference.
    QZ::comb<std::uint8_t, double>(20, 10, 255, C.data());
    std::vector<std::uint64_t> D(10);
    QZ::comb<std::uint64_t, double>(20, 10, 255, D.data());
    EXPECT_TRUE(std::equal(C.begin(), C.end(), D.begin()));
}

// __extension__ keeps pedantic builds from warning about the non-standard 128-bit type.
__extension__ typedef unsigned __int128 u128;

TEST(BinomU64, PascalsTriangleUpToTheLast64BitRow) {
    // Every coefficient of rows 0 to 67 from Pascal's rule in 128 bits: exact below 2^64, absent above.
    std::vector<u128> row{1};
    // Row 67 peaks at C(67, 33), about 1.42e19, which is still below 2^64, about 1.84e19.
    for (std::uint64_t n = 0; n <= 67; ++n) {
        for (std::uint64_t k = 0; k <= n; ++k) {
            const auto got = QZ::try_binom_u64(n, k);
            if (row[k] > std::numeric_limits<std::uint64_t>::max()) {
                EXPECT_FALSE(got.has_value()) << n << " " << k;
                EXPECT_THROW(QZ::binom_u64(n, k), std::out_of_range);
            } else {
                // Asserted rather than expected, because the next line dereferences the optional.
                ASSERT_TRUE(got.has_value()) << n << " " << k;
                EXPECT_EQ(*got, static_cast<std::uint64_t>(row[k])) << n << " " << k;
            }
        }
        EXPECT_EQ(QZ::binom_u64(n, n + 1), 0u);
        // Filling with ones sets both ends of the new row, so the loop below only computes the
        // inner entries: row {1, 1} becomes {1, 2, 1}.
        std::vector<u128> next(n + 2, 1);
        for (std::uint64_t k = 1; k <= n; ++k) next[k] = row[k - 1] + row[k];
        row = next;
    }
    EXPECT_EQ(QZ::binom_u64(67, 33), 14226520737620288370ull);
    // The middle of the next row, about 2.8e19, no longer fits and comes back as an empty
    // optional.
    EXPECT_FALSE(QZ::try_binom_u64(68, 34).has_value());
    // Beyond float's exact range: C(30, 15) = 155117520 > 2^24.
    EXPECT_EQ(QZ::binom_u64(30, 15), 155117520u);
    // C(n, 1) = n puts the result exactly on the 64-bit limit, where it must neither wrap nor be
    // refused.
    EXPECT_EQ(QZ::binom_u64(std::numeric_limits<std::uint64_t>::max(), 1),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(SubsetRank, ReverseLexicographicRanksOfAllSubsets) {
    // The h-subsets of n in lexicographic order have ranks C(n, h) - 1 down to 0; unranking inverts.
    for (std::uint64_t n = 1; n <= 7; ++n)
        for (std::uint64_t h = 1; h <= n; ++h) {
            const std::uint64_t total = QZ::binom_u64(n, h);
            std::vector<std::uint32_t> a(h);
            for (std::uint64_t j = 0; j < h; ++j) a[j] = static_cast<std::uint32_t>(j);
            std::uint64_t lex = 0;
            for (;;) {
                // The walk goes up in lexicographic order while the rank goes down, hence the
                // subtraction from the last rank.
                EXPECT_EQ(QZ::subset_rank(a.data(), h, n), total - 1 - lex);
                std::vector<std::uint8_t> b(h);
                QZ::subset_unrank(total - 1 - lex, h, n, b.data());
                EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin())) << n << " " << h << " " << lex;
                ++lex;
                // Next subset in lexicographic order.
                std::uint64_t i = h;
                while (i > 0 && a[i - 1] == n - h + i - 1) --i;
                // No position can grow any more, so the subset just checked was the last one.
                if (i == 0) break;
                // Raises the rightmost element that has room, then packs the rest tightly behind
                // it. For n = 5, {0, 3, 4} has 3 and 4 at their limits, so 0 becomes 1 and the
                // next subset is {1, 2, 3}.
                ++a[i - 1];
                for (std::uint64_t j = i; j < h; ++j) a[j] = a[j - 1] + 1;
            }
            // Guards the walk itself: stopping early would otherwise leave subsets unchecked.
            EXPECT_EQ(lex, total);
        }
}

TEST(SubsetRank, PairsRankAsCompleteGraphEdgesAndOutOfRangeRanksAreRefused) {
    // For n = 4: edge 0 = (2, 3), edge 1 = (1, 3), edge 5 = (0, 1).
    const std::uint16_t p0[] = {2, 3}, p1[] = {1, 3}, p5[] = {0, 1};
    EXPECT_EQ(QZ::subset_rank(p0, 2, 4), 0u);
    EXPECT_EQ(QZ::subset_rank(p1, 2, 4), 1u);
    EXPECT_EQ(QZ::subset_rank(p5, 2, 4), 5u);
    std::uint16_t out[3] = {9, 9, 9};
    // C(4, 2) = 6, so the valid ranks end at 5.
    EXPECT_THROW(QZ::subset_unrank(6, 2, 4, out), std::out_of_range);
    // Four elements have no 5-subset, so even rank 0 is out of range.
    EXPECT_THROW(QZ::subset_unrank(0, 5, 4, out), std::out_of_range);
    EXPECT_EQ(out[0], 9);
    // The empty set is the one 0-subset.
    QZ::subset_unrank(0, 0, 4, out);
    EXPECT_EQ(out[0], 9);
}
