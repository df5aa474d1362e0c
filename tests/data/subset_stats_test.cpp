// Statistics of vertex subsets: the layout and counts of a worked example, the variant that stores
// sizes 1 and 2, the on-demand count, agreement with the statistics of the complete graph, the
// sizes that do not fit, and the failed allocation report.
#include "../support/budget_guard.h"
#include "../support/config.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/data/subset_stats.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/generated.h"
#include "test_util.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using QZ::CategoricalData;
using qz_test::csv;

namespace {

// Empty fixture: the TYPED_TESTs below run once per index and value type pair of AllConfigs. The
// plain TESTs of the same name fix their types themselves, because their overflow limits, byte
// counts or replayed draws are worked out for one pair.
template <typename C>
class SubsetStats : public ::testing::Test {};
using qz_test::AllConfigs;
TYPED_TEST_SUITE(SubsetStats, AllConfigs);

// One row in the states (1, 2, 0); states per vertex (2, 3, 2) are passed in.
struct OneRow {
    // The table borrows this buffer and does not copy it, so codes must outlive the table and must
    // not be resized after the constructor has read it. Declaring it first also destroys it last.
    std::vector<unsigned short> codes{1, 2, 0};
    QZ::CategoricalNumPyData table{false, nullptr};
    OneRow() { table.read(codes.data(), 1, 3); }
};

// Widens offsets or counts to double, so that one expected vector serves every index and value
// type. The values compared here are small whole numbers, which a double holds exactly. The caller
// must keep n within the array.
template <typename T>
std::vector<double> doubles(const T* a, size_t n) {
    return std::vector<double>(a, a + n);
}

template <typename idx_t, typename val_t>
using Counted = qz_test::Counts<idx_t, val_t>;

} // namespace

TYPED_TEST(SubsetStats, WorkedExampleOfThreeVertices) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    OneRow data;
    QZ::Kn<idx_t> K(3);
    idx_t Y[] = {2, 3, 2};
    std::mt19937 rng(1);
    // A size bound above the vertex count, even the largest idx_t, must give the same result as 3:
    // every non-empty subset of the three vertices.
    for (idx_t k : {idx_t(3), idx_t(5), std::numeric_limits<idx_t>::max()}) {
        Counted<idx_t, val_t> all, pairs;
        ASSERT_TRUE(QZ::sumStatsK(&data.table, &K, Y, &rng, k, all.E, all.woff, all.odim, all.sdim));
        ASSERT_TRUE(QZ::sumStats2(&data.table, &K, Y, &rng, k, pairs.E, pairs.woff, pairs.odim, pairs.sdim));
        // Blocks run size by size: vertices of 2, 3 and 2 cells, then the pairs {1,2}, {0,2},
        // {0,1} of 6, 4 and 6, then the triple of 12. Seven sets make eight offsets, the last
        // being the total of 35.
        const std::vector<double> woff{0, 2, 5, 7, 13, 17, 23, 35};
        EXPECT_EQ(all.odim, 8u);
        EXPECT_EQ(doubles(all.woff, 8), woff);
        EXPECT_EQ(all.sdim, 35u);
        std::vector<double> expected(35, 0.0);
        // Within a block the lowest vertex is the most significant digit. For states (1, 2, 0),
        // pair {1,2} is at 7 + 2*2+0 = 11, {0,2} at 13 + 1*2+0 = 15, {0,1} at 17 + 1*3+2 = 22, and
        // the triple at 23 + (1*3+2)*2+0 = 33.
        for (int cell : {1, 4, 5, 11, 15, 22, 33}) expected[cell] = 1;
        EXPECT_EQ(doubles(all.E, 35), expected);
        EXPECT_EQ(pairs.odim, 8u);
        EXPECT_EQ(doubles(pairs.woff, 8), woff);
        // sumStats2 hands out offsets for all sizes but stores counts only up to the end of the
        // pairs, so sdim is 23 while the last offset is still 35.
        EXPECT_EQ(pairs.sdim, 23u);
        EXPECT_EQ(doubles(pairs.E, 23), std::vector<double>(expected.begin(), expected.begin() + 23));

        // On demand: (size, position) -> (entries, the row's entry).
        struct Case {
            idx_t l, j;
            size_t entries, at;
        };
        // Positions restart at 0 for each size, and the pairs follow the block order above: (2, 0)
        // is {1,2} with 2*2+0 = 4, and (2, 1) is {0,2} with 1*2+0 = 2.
        for (const Case& c : {Case{3, 0, 12, 10}, Case{1, 1, 3, 2}, Case{2, 1, 4, 2}, Case{2, 0, 6, 4}}) {
            std::unique_ptr<val_t[]> got(
                QZ::sumStatsKonline<idx_t, val_t>(&data.table, &K, Y, &rng, c.l, all.woff, c.j));
            std::vector<double> want(c.entries, 0.0);
            want[c.at] = 1;
            // The unary plus promotes an 8-bit index to int, which would otherwise be printed as a
            // character.
            EXPECT_EQ(doubles(got.get(), c.entries), want) << +c.l << " " << +c.j;
        }
    }
}

// With a size bound of 2 the subsets are exactly the vertices and edges of the complete graph, so
// sumStats must agree in layout and counts: states 2, 3, 2, 2 give 9 vertex cells and 30 pair
// cells. The missing cells make the counts depend on the draws, so both generators start from one
// seed and must also end in the same state.
TYPED_TEST(SubsetStats, PairsEqualTheStatisticsOfTheCompleteGraph) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    auto D = csv("a,x,p,?\nb,?,q,u\n?,z,p,v\nb,x,?,v\na,y,q,u\n?,?,?,?\n");
    QZ::Kn<idx_t> K(4);
    std::vector<idx_t> Y(4);
    for (size_t v = 0; v < 4; ++v) Y[v] = static_cast<idx_t>(D->categories(v));
    std::mt19937 a(7), b(7);
    Counted<idx_t, val_t> subsets, graph;
    ASSERT_TRUE(QZ::sumStatsK(D.get(), &K, Y.data(), &a, idx_t(2), subsets.E, subsets.woff, subsets.odim,
                              subsets.sdim));
    QZ::sumStats(D.get(), &K, Y.data(), &b, graph.E, graph.woff, graph.odim, graph.sdim);
    EXPECT_EQ(subsets.odim, graph.odim);
    EXPECT_EQ(subsets.sdim, graph.sdim);
    EXPECT_EQ(doubles(subsets.woff, subsets.odim), doubles(graph.woff, graph.odim));
    EXPECT_EQ(doubles(subsets.E, subsets.sdim), doubles(graph.E, graph.sdim));
    EXPECT_EQ(a, b);
}

// With size 0 the only offset is the leading 0, yet the generator must advance as far as in a full
// count, so that what is drawn afterwards does not depend on the size bound.
TEST(SubsetStats, SizeZeroDrawsTheMissingCellsAndCountsNothing) {
    auto D = csv("a,?\n?,x\nb,y\n");
    QZ::Kn<std::uint16_t> K(2);
    std::uint16_t Y[] = {2, 2};
    std::mt19937 a(3), b(3);
    Counted<std::uint16_t, double> none, graph;
    ASSERT_TRUE(QZ::sumStatsK(D.get(), &K, Y, &a, std::uint16_t(0), none.E, none.woff, none.odim, none.sdim));
    EXPECT_EQ(none.odim, 1u);
    EXPECT_EQ(none.woff[0], 0u);
    EXPECT_EQ(none.sdim, 0u);
    QZ::sumStats(D.get(), &K, Y, &b, graph.E, graph.woff, graph.odim, graph.sdim);
    EXPECT_EQ(a, b);
    // sumStats2 with k = 1 stores the vertex blocks alone.
    Counted<std::uint16_t, double> one;
    // Two vertices of 2 states each give offsets 0, 2 and 4, hence three offsets and four cells.
    ASSERT_TRUE(QZ::sumStats2(D.get(), &K, Y, &a, std::uint16_t(1), one.E, one.woff, one.odim, one.sdim));
    EXPECT_EQ(one.odim, 3u);
    EXPECT_EQ(one.sdim, 4u);
}

TEST(SubsetStats, OnDemandCountsDrawTheWholeRowInColumnOrder) {
    // A row whose cells are all missing draws Y[0], Y[1], Y[2] states in that order; the set {2}
    // counts the third draw.
    auto D = csv("a,x,p\n?,?,?\nb,y,q\n?,z,?\n");
    QZ::Kn<std::uint32_t> K(3);
    std::uint32_t Y[] = {2, 3, 2};
    Counted<std::uint32_t, double> c;
    std::mt19937 rng(5);
    // This call is here for the offsets that the on-demand count needs. It draws for the missing
    // cells too, so the generator is copied only afterwards, at the point where the on-demand
    // count starts.
    ASSERT_TRUE(QZ::sumStats2(D.get(), &K, Y, &rng, std::uint32_t(3), c.E, c.woff, c.odim, c.sdim));
    std::mt19937 before = rng, replay = rng;
    std::unique_ptr<double[]> got(
        QZ::sumStatsKonline<std::uint32_t, double>(D.get(), &K, Y, &rng, 1u, c.woff, 2u));
    std::vector<double> want{1, 1}; // rows 0 and 2 read p and q
    using draw_t = QZ::uniform_draw_t<std::uint32_t>;
    std::uniform_int_distribution<draw_t> two(0, 1), three(0, 2);
    two(replay);
    three(replay);
    // Only the third draw of the row lands in the counted column, but the two before it must be
    // taken as well, or this one would read a different part of the stream.
    want[two(replay)] += 1; // row 1: columns 0, 1, 2
    two(replay);            // row 3: columns 0 and 2
    want[two(replay)] += 1;
    EXPECT_EQ(doubles(got.get(), 2), want);
    EXPECT_EQ(rng, replay);
    // Guards against a trivial pass: if the count drew nothing, the comparison with the replay
    // would not show that draws were taken at all.
    EXPECT_NE(rng, before);
}

TEST(SubsetStats, OnePassPerSizeEqualsTheOnDemandCounts) {
    auto D = csv("a,x,p,u\nb,y,q,u\na,z,p,v\nb,x,q,v\na,y,q,u\nb,z,p,u\n");
    QZ::Kn<std::uint32_t> K(4);
    std::uint32_t Y[] = {2, 3, 2, 2};
    Counted<std::uint32_t, double> c;
    std::mt19937 rng(5);
    ASSERT_TRUE(QZ::sumStatsK(D.get(), &K, Y, &rng, std::uint32_t(4), c.E, c.woff, c.odim, c.sdim));
    QZ::SubsetCounter<std::uint32_t, double> counter(D.get(), &K, Y, &rng, c.woff);
    // The comparisons below need a table without missing cells. With some, each on-demand call
    // would draw new states and could differ from the batch.
    EXPECT_FALSE(counter.has_missing());
    // Position of the first set of size l among all sets: 0, 4, 10 and 14 for sizes 1 to 4.
    std::uint32_t first = 0;
    for (std::uint32_t l = 1; l <= 4; ++l) {
        std::vector<double> batch;
        // The bound is far above the cells of any size here, so the callback runs once per size.
        // With several blocks, assign would keep only the last one. For l = 2 the length is
        // woff[10] - woff[4] = 39 - 9 = 30 cells.
        counter.count_size(l, 1u << 20, [&](std::uint64_t, std::uint64_t, const double* counts) {
            batch.assign(counts, counts + (c.woff[first + QZ::binom_u64(4, l)] - c.woff[first]));
        });
        const std::uint32_t count = static_cast<std::uint32_t>(QZ::binom_u64(4, l));
        for (std::uint32_t j = 0; j < count; ++j) {
            // The counter takes a position within the size, whereas woff is indexed over all
            // sizes, hence the added first.
            const size_t b = first + j, len = c.woff[b + 1] - c.woff[b];
            std::unique_ptr<double[]> one(counter(j, l));
            EXPECT_EQ(doubles(one.get(), len),
                      std::vector<double>(batch.begin() + (c.woff[b] - c.woff[first]),
                                          batch.begin() + (c.woff[b] - c.woff[first]) + len));
            // Every block of sumStatsK holds the same counts.
            EXPECT_EQ(doubles(one.get(), len), doubles(c.E + c.woff[b], len));
        }
        first += count;
    }
}

TEST(SubsetStats, RefusalsLeaveTheOutputsAlone) {
    OneRow data;
    std::mt19937 rng(1);
    Counted<std::uint8_t, double> c;
    // A marker value: it must still be there after the three refusals, which shows that the checks
    // come before any output is written.
    c.odim = 9;
    {
        QZ::Chain<std::uint8_t> chain(3);
        std::uint8_t Y[] = {2, 3, 2};
        EXPECT_THROW_HAS(
            QZ::sumStatsK(&data.table, &chain, Y, &rng, std::uint8_t(2), c.E, c.woff, c.odim, c.sdim),
            std::logic_error, "complete graph");
    }
    // 30 + 300 cells of three vertices with 10 states do not fit 8-bit offsets.
    QZ::Kn<std::uint8_t> K(3);
    std::uint8_t Y[] = {10, 10, 10};
    EXPECT_THROW(QZ::sumStats2(&data.table, &K, Y, &rng, std::uint8_t(2), c.E, c.woff, c.odim, c.sdim),
                 std::out_of_range);
    // 2^8 sets of 8 vertices do not fit either.
    QZ::Kn<std::uint8_t> K8(8);
    // One state per vertex keeps the cells out of the way: 255 non-empty sets of one cell end at
    // offset 255, which still fits 8 bits. It is the number of offsets, 256, that does not.
    std::uint8_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<unsigned short> zeros(8, 0);
    QZ::CategoricalNumPyData wide(false, nullptr);
    wide.read(zeros.data(), 1, 8);
    EXPECT_THROW(QZ::sumStatsK(&wide, &K8, ones, &rng, std::uint8_t(255), c.E, c.woff, c.odim, c.sdim),
                 std::out_of_range);
    EXPECT_EQ(c.E, nullptr);
    EXPECT_EQ(c.woff, nullptr);
    EXPECT_EQ(c.odim, 9u);
    EXPECT_EQ(c.sdim, 0u);
}

// Unlike a refusal, a failed allocation does not throw. It prints one line, returns false and
// leaves both pointers null, while odim and sdim already hold the sizes that were wanted.
TEST(SubsetStats, AFailedAllocationIsReportedAndAnswersFalse) {
    OneRow data;
    QZ::Kn<std::uint32_t> K(3);
    std::uint32_t Y[] = {2, 3, 2};
    std::mt19937 rng(1);
    const std::uint64_t budget = QZ::memory_budget();
    // The offsets take 32 bytes, the counts 35 doubles; the table and the graph hold the rest.
    QZ::set_memory_budget(QZ::memory_charged() + 100);
    Counted<std::uint32_t, double> c;
    testing::internal::CaptureStdout();
    const bool ok = QZ::sumStatsK(&data.table, &K, Y, &rng, 3u, c.E, c.woff, c.odim, c.sdim);
    const std::string out = testing::internal::GetCapturedStdout();
    // The budget is shared with the other tests of the process, so it is restored before anything
    // is checked.
    QZ::set_memory_budget(budget);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "MALLOC(0.00MiB) FAILED\n");
    EXPECT_EQ(c.woff, nullptr);
    EXPECT_EQ(c.E, nullptr);
    EXPECT_EQ(c.odim, 8u);
    EXPECT_EQ(c.sdim, 35u);
}

namespace {

// A table of R rows over columns with states Y, codes from a fixed stream; every `hole`-th cell
// missing (none for hole 0).
struct RandomTable {
    // Borrowed by the table, like the codes of OneRow: a copied RandomTable would have a table
    // that still reads the buffer of its source.
    std::vector<unsigned short> codes;
    QZ::CategoricalNumPyData table{false, nullptr};
    RandomTable(const std::vector<unsigned>& Y, size_t R, size_t hole) {
        std::mt19937 gen(11);
        // Cells are numbered row by row. With hole 7 and four columns the missing ones are cells
        // 6, 13, 20 and so on, that is row 1 column 2, then row 3 column 1. Taking gen() modulo
        // the states avoids a library distribution, whose results may differ between
        // implementations.
        for (size_t i = 0; i < R * Y.size(); ++i)
            codes.push_back(hole != 0 && i % hole == hole - 1
                                ? CategoricalData::MIS_VAL
                                : static_cast<unsigned short>(gen() % Y[i % Y.size()]));
        table.read(codes.data(), R, Y.size());
    }
};

// Binomial coefficient. The early 0 keeps n - k from wrapping and is relied on by the rank sum in
// BruteForce. Each division is exact because r is itself a binomial coefficient after every step:
// choose(5, 2) goes 1, 4, 10.
std::uint64_t choose(std::uint64_t n, std::uint64_t k) {
    if (k > n) return 0;
    std::uint64_t r = 1;
    for (std::uint64_t i = 1; i <= k; ++i) r = r * (n - k + i) / i;
    return r;
}

// Every set of 1 to k vertices counted by brute force over the rows x[i] (states filled in): its
// block offset by position (size by size, within a size by rank sum_j C(n-1-a_j, l-j), a singleton
// by its vertex) and the counts in that layout.
struct BruteForce {
    std::vector<std::uint64_t> woff;
    std::vector<double> E;
    BruteForce(const std::vector<std::vector<size_t>>& x, const std::vector<unsigned>& Y, size_t k) {
        const size_t n = Y.size();
        std::vector<std::vector<size_t>> by_position;
        std::vector<std::uint64_t> first{0};
        // first[l-1] counts the sets smaller than l, which is where size l starts: 0, 5, 15, 25
        // for five vertices.
        for (size_t l = 1; l <= k; ++l) first.push_back(first.back() + choose(n, l));
        by_position.resize(first.back());
        // Each mask is one vertex set, listed in ascending order, so n must stay below the bit
        // width of unsigned.
        for (unsigned mask = 1; mask < (1u << n); ++mask) {
            std::vector<size_t> a;
            for (size_t v = 0; v < n; ++v)
                if ((mask >> v) & 1) a.push_back(v);
            const size_t l = a.size();
            if (l > k) continue;
            // Singletons need their own case, since the rank sum would number them backwards, as
            // n-1-a. For larger sets, {1,3} of five vertices has rank C(3,2) + C(1,1) = 3 + 1 = 4.
            std::uint64_t rank = l == 1 ? a[0] : 0;
            if (l > 1)
                for (size_t j = 0; j < l; ++j) rank += choose(n - 1 - a[j], l - j);
            by_position[first[l - 1] + rank] = a;
        }
        woff.assign(1, 0);
        for (const auto& a : by_position) {
            std::uint64_t cells = 1;
            for (size_t v : a) cells *= Y[v];
            woff.push_back(woff.back() + cells);
        }
        E.assign(woff.back(), 0.0);
        for (const auto& row : x)
            for (size_t p = 0; p < by_position.size(); ++p) {
                std::uint64_t cell = 0;
                // Mixed-radix index, the first vertex most significant: states (1, 2, 0) with
                // sizes 2, 3, 2 give 1, then 5, then 10.
                for (size_t v : by_position[p]) cell = cell * Y[v] + row[v];
                E[woff[p] + cell] += 1;
            }
    }
};

// The rows of a table with missing cells drawn as a count draws them: row by row, in column order.
template <typename idx_t>
std::vector<std::vector<size_t>> drawn_rows(const RandomTable& t, const std::vector<unsigned>& Y,
                                            std::mt19937& rng) {
    // The generator is taken by reference, so on return it stands where a single counting pass
    // should leave it, and callers compare against that. A table without holes leaves it
    // untouched.
    std::vector<std::vector<size_t>> x(t.codes.size() / Y.size(), std::vector<size_t>(Y.size()));
    using draw_t = QZ::uniform_draw_t<idx_t>;
    for (size_t i = 0; i < x.size(); ++i)
        for (size_t v = 0; v < Y.size(); ++v) {
            const unsigned short c = t.codes[i * Y.size() + v];
            x[i][v] = c != CategoricalData::MIS_VAL
                          ? c
                          : std::uniform_int_distribution<draw_t>(0, static_cast<draw_t>(Y[v] - 1))(rng);
        }
    return x;
}

} // namespace

// Bounds of 0 and 1 give one set per block, 5 and 13 end blocks inside a set's cells (a set of
// 2·3·4 cells exceeds them and stands alone), larger bounds take many sets per block.
TEST(SubsetStats, BlockwiseCountsEqualABruteForceCount) {
    const std::vector<unsigned> Ys{2, 3, 1, 4, 2};
    RandomTable t(Ys, 37, 0);
    std::mt19937 none(0);
    const BruteForce brute(drawn_rows<std::uint32_t>(t, Ys, none), Ys, 4);
    QZ::Kn<std::uint32_t> K(5);
    std::vector<std::uint32_t> Y(Ys.begin(), Ys.end());
    std::mt19937 rng(5);
    Counted<std::uint32_t, float> c;
    ASSERT_TRUE(QZ::sumStats2(&t.table, &K, Y.data(), &rng, std::uint32_t(4), c.E, c.woff, c.odim, c.sdim));
    ASSERT_EQ(c.offsets(), std::vector<std::uint32_t>(brute.woff.begin(), brute.woff.end()));
    QZ::SubsetCounter<std::uint32_t, float> counter(&t.table, &K, Y.data(), &rng, c.woff);
    for (std::uint64_t bound : {0u, 1u, 5u, 13u, 40u, 1u << 20}) {
        std::uint64_t first = 0;
        for (std::uint64_t l = 1; l <= 4; ++l) {
            const std::uint64_t count = choose(5, l);
            std::uint64_t next = 0, blocks = 0;
            counter.count_size(l, bound, [&](std::uint64_t j0, std::uint64_t j1, const float* counts) {
                // The blocks must join without gap or overlap in ascending order. Together with
                // the final check of next against count, this shows that each set of the size is
                // delivered once.
                EXPECT_EQ(j0, next);
                ASSERT_LT(j0, j1);
                next = j1;
                ++blocks;
                const std::uint64_t at = brute.woff[first + j0], len = brute.woff[first + j1] - at;
                // The bound covers cells plus sets: sets of 2 and 3 cells need 5 + 2 = 7, so they
                // may share a block under 13 but not under 5. A set standing alone may exceed it.
                if (j1 - j0 > 1) {
                    EXPECT_LE(len + (j1 - j0), bound);
                }
                EXPECT_EQ(std::vector<double>(counts, counts + len),
                          std::vector<double>(brute.E.begin() + at, brute.E.begin() + at + len))
                    << bound << " " << l << " " << j0;
            });
            EXPECT_EQ(next, count);
            // The number of blocks is fixed only at the extremes: one per set for bounds 0 and 1,
            // a single one for the largest. For the bounds between, blocks is compared with itself
            // and nothing is demanded.
            EXPECT_EQ(blocks, bound <= 1 ? count : bound == 1u << 20 ? 1u : blocks);
            first += count;
        }
    }
}

// However many blocks the bound forces, each missing cell may be drawn only once. Redrawing per
// block would give sets of one row different states and move the generator past the replay.
TYPED_TEST(SubsetStats, StoredCountsInBlocksDrawAsOnePass) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const std::vector<unsigned> Ys{2, 3, 2, 2};
    RandomTable t(Ys, 23, 7);
    std::vector<idx_t> Y(Ys.begin(), Ys.end());
    QZ::Kn<idx_t> K(4);
    std::mt19937 replay(9);
    const BruteForce brute(drawn_rows<idx_t>(t, Ys, replay), Ys, 3);
    for (std::uint64_t bound : {1u, 6u, 11u, 1u << 20}) {
        // Seeded anew for each bound, since every run has to match the one replay made above.
        std::mt19937 rng(9);
        Counted<idx_t, val_t> c;
        ASSERT_TRUE(QZ::detail::subset_stats(&t.table, &K, Y.data(), &rng, idx_t(3), false, c.E, c.woff,
                                             c.odim, c.sdim, bound));
        EXPECT_EQ(c.counts(), brute.E) << bound;
        EXPECT_EQ(rng, replay) << bound;
    }
}

TEST(SubsetStats, BlocksAboveTheBudgetAreRefused) {
    const std::vector<unsigned> Ys{2, 3, 2, 2};
    RandomTable t(Ys, 10, 0);
    std::vector<std::uint32_t> Y(Ys.begin(), Ys.end());
    QZ::Kn<std::uint32_t> K(4);
    std::mt19937 rng(1);
    Counted<std::uint32_t, double> c;
    ASSERT_TRUE(QZ::sumStats2(&t.table, &K, Y.data(), &rng, std::uint32_t(3), c.E, c.woff, c.odim, c.sdim));
    QZ::SubsetCounter<std::uint32_t, double> counter(&t.table, &K, Y.data(), &rng, c.woff);
    // The need depends on the bound as well as the size, so it is asked for with the same pair as
    // the refused call. With bound 1, size 3 is counted under the same lowered budget.
    const std::uint64_t bytes = counter.count_size_bytes(3, 1u << 20);
    {
        qz_test::BudgetGuard low(bytes - 1);
        EXPECT_THROW_HAS(counter.count_size(3, 1u << 20, [](auto, auto, auto) {}), std::out_of_range,
                         "clique selection (KXX): needs ");
        // Smaller blocks fit.
        counter.count_size(3, 1, [](auto, auto, auto) {});
    }
    // The stored counts fit, their block of counters does not: reported, false.
    std::mt19937 rng2(1);
    Counted<std::uint32_t, double> all;
    // The last offset is the total over all three sizes, 9 + 30 + 44 = 83 cells, although
    // sumStats2 itself stored only the first 39.
    const std::uint64_t cells = c.woff[c.odim - 1];
    qz_test::BudgetGuard low(cells * sizeof(double) + 8);
    testing::internal::CaptureStdout();
    const bool ok =
        QZ::sumStatsK(&t.table, &K, Y.data(), &rng2, std::uint32_t(3), all.E, all.woff, all.odim, all.sdim);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok);
    // Only the start of the line is checked, so the size it reports is left open.
    EXPECT_EQ(out.rfind("MALLOC(", 0), 0u) << out;
    EXPECT_EQ(all.E, nullptr);
}
