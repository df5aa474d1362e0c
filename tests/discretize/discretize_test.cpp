// Quantile discretization: cut points, bin moments, codes, and re-coding against a stored model.
#include "c_host.h"
#include "vm_wrapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Marks a value that lies in no bin. It is the largest unsigned short, so usable codes end at
// 65534 and a model can have at most 65535 codable bins.
constexpr unsigned short NO_BIN = 0xFFFF;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Owns the arrays of a model made by discretize, which belong to the caller.
struct Owned {
    DiscretizationModel m;
    explicit Owned(DiscretizationModel model) : m(model) {}
    ~Owned() {
        // The arrays are released with delete[], so a model may be wrapped only once, and only if
        // discretize allocated its arrays. The models built by hand in the Precomputed tests point
        // into local storage and must not be wrapped.
        delete[] m.intervals;
        delete[] m.moments;
    }
    // A copy would delete the same arrays twice. Deleting the copy operations also suppresses the
    // moves, which is why Result holds its model through a unique_ptr.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    double low(size_t j) const { return m.intervals[2 * j]; }
    double high(size_t j) const { return m.intervals[2 * j + 1]; }
    double moment(size_t j, size_t r) const { return m.moments[4 * j + r]; }
};

struct Result {
    std::vector<unsigned short> codes;
    std::unique_ptr<Owned> model;
};

// Takes the values by copy, so the caller's vector keeps its order and contents for later
// comparison with the codes.
Result run(std::vector<double> values, size_t q) {
    Result r;
    // The codes are prefilled with a pattern that is neither a small bin number nor NO_BIN, so an
    // entry that discretize leaves unwritten shows up in the comparisons.
    r.codes.assign(values.size(), 0x5A5A);
    r.model = std::make_unique<Owned>(discretize(r.codes.data(), values.data(), values.size(), q));
    return r;
}

// The cut search exactly as the algorithm states it: passes for Q, Q - 1, ... bins, each removing
// equal neighbours (keeping the last of a run), until a pass leaves Q - 1 cuts.
std::vector<std::pair<double, double>> literal_cuts(std::vector<double> sorted, size_t q) {
    std::vector<std::pair<double, double>> list;
    size_t Q = q;
    const size_t n = sorted.size();
    // Q has already been lowered when the size is tested, so the loop ends when a pass for Q bins
    // kept all its Q - 1 cuts. With q = 0 the empty list matches at once, and with q = 1 one pass
    // yields no cuts; both mean a single bin.
    while (list.size() != Q) {
        list.clear();
        for (size_t k = 1; k < Q; ++k)
            list.push_back(pQ(sorted.data(), n, static_cast<double>(k) / static_cast<double>(Q)));
        std::vector<std::pair<double, double>> kept;
        // Of equal neighbours only the last is kept, so the surviving pair carries the highest
        // position of its run. The next pass recomputes everything for a smaller Q; the shortened
        // list only decides whether to go on.
        for (size_t i = 0; i < list.size(); ++i)
            if (i + 1 == list.size() || list[i + 1].second != list[i].second) kept.push_back(list[i]);
        list = kept;
        --Q;
    }
    return list;
}

// Compares only the inner boundaries by exact equality; codes, moments and the two outer bounds
// are left to other tests. Values must include at least one that is not NaN when q is 2 or more.
void expect_same_as_literal(const std::vector<double>& values, size_t q) {
    std::vector<double> sorted;
    for (double v : values)
        if (!std::isnan(v)) sorted.push_back(v);
    std::sort(sorted.begin(), sorted.end());
    const auto cuts = literal_cuts(sorted, q);
    const Result r = run(values, q);
    // Fatal on purpose: the loop below indexes the model's intervals by the expected cut count and
    // would read past the array if the model had fewer bins.
    ASSERT_EQ(r.model->m.num_intervals, cuts.size() + 1) << "q = " << q;
    for (size_t j = 0; j < cuts.size(); ++j) {
        EXPECT_EQ(r.model->high(j), cuts[j].second) << "q = " << q << ", cut " << j;
        EXPECT_EQ(r.model->low(j + 1), cuts[j].second) << "q = " << q << ", cut " << j;
    }
}

TEST(Quantile, PositionIsCeilingOfScaledProbability) {
    std::vector<double> x(1000);
    // Each element equals its index, so position and value must agree. For k = 3 the position is
    // ceil(0.3 * 999) = ceil(299.7) = 300.
    std::iota(x.begin(), x.end(), 0.0);
    for (size_t k = 1; k < 10; ++k) {
        const auto [pos, value] = pQ(x.data(), x.size(), static_cast<double>(k) / 10);
        EXPECT_EQ(pos, 100.0 * static_cast<double>(k));
        EXPECT_EQ(value, 100.0 * static_cast<double>(k));
    }
    const size_t one = 1;
    double single = 7;
    EXPECT_EQ(pQ(&single, one, 0.5), std::make_pair(0.0, 7.0));
    // Probability 1 gives the last valid index, 999, not the element count.
    EXPECT_EQ(pQ(x.data(), x.size(), 1.0), std::make_pair(999.0, 999.0));
}

TEST(Quantile, RefusesEmptyArrayAndProbabilityOutsideUnitInterval) {
    double x[2] = {1, 2};
    const size_t none = 0, two = 2;
    EXPECT_THROW(pQ(x, none, 0.5), std::out_of_range);
    EXPECT_THROW(pQ(x, two, -0.1), std::out_of_range);
    EXPECT_THROW(pQ(x, two, 1.5), std::out_of_range);
    // NaN compares false with both bounds, so a range check that only asks whether p is below 0 or
    // above 1 would let it through.
    EXPECT_THROW(pQ(x, two, NaN), std::out_of_range);
}

TEST(Moments, MeanVarianceSkewnessKurtosis) {
    struct Case {
        std::vector<double> x;
        double mean, variance, skewness, kurtosis;
    };
    // The divisors differ by moment. Variance divides by n - 1: 5 / 3 for 1, 2, 3, 4. Skewness
    // divides the mean cubed deviation by the 3/2 power of that variance: 0.09375 / 0.125 = 0.75
    // for 0, 0, 0, 1. Kurtosis is the excess over 3 and uses the variance divided by n: 2.5625 /
    // 1.5625 - 3 = -1.36 in the first case.
    const Case cases[] = {
        {{1, 2, 3, 4}, 2.5, 5.0 / 3, 0.0, -1.36},
        {{0, 0, 0, 1}, 0.25, 0.25, 0.75, -2.0 / 3},
        {{1, 1, 2, 3}, 1.75, 0.9166666666666666, 0.3204611393729892, -1.371900826446281},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x;
        const auto [m, v, s, k] = estimateMoments(x.data(), x.size());
        EXPECT_DOUBLE_EQ(m, c.mean);
        EXPECT_DOUBLE_EQ(v, c.variance);
        EXPECT_NEAR(s, c.skewness, 1e-12);
        EXPECT_NEAR(k, c.kurtosis, 1e-12);
    }
}

TEST(Moments, FewerThanTwoValuesOrEqualValues) {
    const size_t none = 0, one = 1, four = 4;
    // With a count of zero the pointer is never needed, so null is accepted and all four results
    // are NaN.
    const auto [m0, v0, s0, k0] = estimateMoments(nullptr, none);
    EXPECT_TRUE(std::isnan(m0) && std::isnan(v0) && std::isnan(s0) && std::isnan(k0));
    double x = 3.5;
    const auto [m1, v1, s1, k1] = estimateMoments(&x, one);
    EXPECT_EQ(m1, 3.5);
    // One value has a mean, but the n - 1 divisor is zero, so the variance and the moments built
    // on it are NaN.
    EXPECT_TRUE(std::isnan(v1) && std::isnan(s1) && std::isnan(k1));
    double same[4] = {2, 2, 2, 2};
    const auto [m4, v4, s4, k4] = estimateMoments(same, four);
    EXPECT_EQ(m4, 2.0);
    EXPECT_EQ(v4, 0.0);
    // The variance of equal values is a true zero; skewness and kurtosis would be 0 / 0 and stay
    // NaN.
    EXPECT_TRUE(std::isnan(s4) && std::isnan(k4));
}

TEST(Discretize, ThousandDistinctValuesIntoTenBins) {
    std::vector<double> values(1000);
    std::iota(values.begin(), values.end(), 0.0);
    std::shuffle(values.begin(), values.end(), std::mt19937(5));
    const Result r = run(values, 10);
    const Owned& m = *r.model;
    ASSERT_EQ(m.m.num_intervals, 10u);
    EXPECT_EQ(m.m.num_moments, 10u);
    // The outer bounds are the largest finite doubles rather than infinities, so every finite
    // value finds a bin.
    EXPECT_EQ(m.low(0), -DBL_MAX);
    EXPECT_EQ(m.high(9), DBL_MAX);
    for (size_t j = 0; j < 10; ++j) {
        if (j > 0) {
            EXPECT_EQ(m.low(j), 100.0 * static_cast<double>(j));
        }
        if (j < 9) {
            EXPECT_EQ(m.high(j), 100.0 * static_cast<double>(j + 1));
        }
        // Bin j holds the samples at positions 100j .. 100j + 99.
        EXPECT_DOUBLE_EQ(m.moment(j, 0), 100.0 * static_cast<double>(j) + 49.5);
        // The sample variance of n consecutive integers is n(n + 1) / 12, here with n = 100. Their
        // excess kurtosis is -1.2(n² + 1) / (n² - 1) = -1.2 * 10001 / 9999.
        EXPECT_DOUBLE_EQ(m.moment(j, 1), 100.0 * 101.0 / 12.0);
        EXPECT_NEAR(m.moment(j, 2), 0.0, 1e-12);
        EXPECT_NEAR(m.moment(j, 3), -1.2002400240024003, 1e-12);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const auto v = static_cast<size_t>(values[i]);
        // A cut value lies in both neighbouring bins and gets the lower one.
        const size_t expected = v == 0 ? 0 : (v - 1) / 100;
        EXPECT_EQ(r.codes[i], expected) << "value " << v;
    }
}

TEST(Discretize, TiedValuesCollapseToFewerBins) {
    const Result r = run({1, 1, 1, 1, 1, 1, 2, 3}, 4);
    const Owned& m = *r.model;
    // The pass for 4 bins reads positions 2, 4 and 6, values 1, 1, 2, and drops one. The pass for
    // 3 reads positions 3 and 5, both 1, and drops one. The pass for 2 reads position 4, value 1,
    // and keeps it: one cut, two bins.
    ASSERT_EQ(m.m.num_intervals, 2u);
    EXPECT_EQ(m.m.num_moments, 2u);
    EXPECT_EQ(m.low(0), -DBL_MAX);
    EXPECT_EQ(m.high(0), 1.0);
    EXPECT_EQ(m.low(1), 1.0);
    EXPECT_EQ(m.high(1), DBL_MAX);
    // Positions 0..3 (all ones) and 4..7 (1, 1, 2, 3).
    EXPECT_EQ(m.moment(0, 0), 1.0);
    EXPECT_EQ(m.moment(0, 1), 0.0);
    EXPECT_TRUE(std::isnan(m.moment(0, 2)));
    EXPECT_TRUE(std::isnan(m.moment(0, 3)));
    EXPECT_DOUBLE_EQ(m.moment(1, 0), 1.75);
    EXPECT_DOUBLE_EQ(m.moment(1, 1), 0.9166666666666666);
    EXPECT_NEAR(m.moment(1, 2), 0.3204611393729892, 1e-12);
    EXPECT_NEAR(m.moment(1, 3), -1.371900826446281, 1e-12);
    // The ones at positions 4 and 5 count towards bin 1's moments above, yet are coded 0 because
    // they equal the cut.
    EXPECT_EQ(r.codes, (std::vector<unsigned short>{0, 0, 0, 0, 0, 0, 1, 1}));
}

// A value equal to a cut is coded into the lower bin, while the moments count the sample at the cut
// position in the upper one: 1, 2, 3, 4 in two bins cut at 3 (position ceil(3 / 2) = 2).
TEST(Discretize, AValueAtACutIsCodedLowerAndCountedUpperInTheMoments) {
    const Result r = run({4, 1, 3, 2}, 2);
    const Owned& m = *r.model;
    ASSERT_EQ(m.m.num_intervals, 2u);
    EXPECT_EQ(m.high(0), 3.0);
    EXPECT_EQ(m.low(1), 3.0);
    EXPECT_EQ(r.codes, (std::vector<unsigned short>{1, 0, 0, 0}));
    // The samples split by position, not by code: 1 and 2 below the cut position, 3 and 4 from it
    // on.
    EXPECT_EQ(m.moment(0, 0), 1.5);
    EXPECT_EQ(m.moment(1, 0), 3.5);
    EXPECT_EQ(m.moment(0, 1), 0.5);
}

TEST(Discretize, ZeroOrOneBinAskedGivesOneBinOverAllDoubles) {
    for (size_t q : {0u, 1u}) {
        const Result r = run({4, 1, 3, 2}, q);
        const Owned& m = *r.model;
        ASSERT_EQ(m.m.num_intervals, 1u) << q;
        EXPECT_EQ(m.m.num_moments, 1u);
        EXPECT_EQ(m.low(0), -DBL_MAX);
        EXPECT_EQ(m.high(0), DBL_MAX);
        EXPECT_DOUBLE_EQ(m.moment(0, 0), 2.5);
        EXPECT_DOUBLE_EQ(m.moment(0, 1), 5.0 / 3);
        EXPECT_EQ(r.codes, (std::vector<unsigned short>{0, 0, 0, 0}));
    }
}

TEST(Discretize, SingleValueGivesEmptyLowerBinAndCodeZero) {
    // With one sample every quantile is 42 at position 0, so any q of 2 or more shrinks to one
    // cut. No position lies below it, which leaves the lower bin without samples and its moments
    // NaN, while the value itself equals the cut and is coded 0.
    for (size_t q : {2u, 3u, 100u}) {
        const Result r = run({42}, q);
        const Owned& m = *r.model;
        ASSERT_EQ(m.m.num_intervals, 2u) << q;
        EXPECT_EQ(m.high(0), 42.0);
        EXPECT_EQ(m.low(1), 42.0);
        for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(m.moment(0, k)));
        EXPECT_EQ(m.moment(1, 0), 42.0);
        EXPECT_TRUE(std::isnan(m.moment(1, 1)));
        EXPECT_EQ(r.codes[0], 0);
    }
}

TEST(Discretize, NoValuesGiveOneBinAndTouchNothing) {
    // Null arrays are allowed with a count of zero. The ten bins asked for are not made, but the
    // model still has one allocated bin, which the wrapper releases.
    const DiscretizationModel model = discretize(nullptr, nullptr, 0, 10);
    const Owned m(model);
    ASSERT_EQ(m.m.num_intervals, 1u);
    EXPECT_EQ(m.m.num_moments, 1u);
    EXPECT_EQ(m.low(0), -DBL_MAX);
    EXPECT_EQ(m.high(0), DBL_MAX);
    for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(std::isnan(m.moment(0, k)));
}

TEST(Discretize, NaNIsCodedMissingAndLeftOutOfTheCuts) {
    std::vector<double> clean(200);
    std::iota(clean.begin(), clean.end(), 0.0);
    std::vector<double> dirty = clean;
    // The vector grows by one per round while i advances by 7, so the loop ends: 34 NaN go in, at
    // 0, 7, ... 231, with six clean values between neighbours.
    for (size_t i = 0; i < dirty.size(); i += 7)
        dirty.insert(dirty.begin() + static_cast<std::ptrdiff_t>(i), NaN);
    const Result a = run(clean, 8);
    const Result b = run(dirty, 8);
    ASSERT_EQ(a.model->m.num_intervals, b.model->m.num_intervals);
    for (size_t j = 0; j < 2 * a.model->m.num_intervals; ++j)
        EXPECT_EQ(a.model->m.intervals[j], b.model->m.intervals[j]);
    // Exact equality, not a tolerance: NaN must leave the arithmetic untouched. It also relies on
    // no moment being NaN, which holds because each bin has many distinct values.
    for (size_t j = 0; j < 4 * a.model->m.num_intervals; ++j)
        EXPECT_EQ(a.model->m.moments[j], b.model->m.moments[j]);
    // Walks the codes of the clean run and advances only on real values, pairing each with its
    // place among the NaN.
    size_t c = 0;
    for (size_t i = 0; i < dirty.size(); ++i) {
        if (std::isnan(dirty[i]))
            EXPECT_EQ(b.codes[i], NO_BIN);
        else
            EXPECT_EQ(b.codes[i], a.codes[c++]);
    }

    // With nothing left after dropping NaN the result is the single bin of an empty input, but the
    // codes are still written.
    const Result all_nan = run({NaN, NaN, NaN}, 4);
    EXPECT_EQ(all_nan.model->m.num_intervals, 1u);
    EXPECT_EQ(all_nan.codes, (std::vector<unsigned short>{NO_BIN, NO_BIN, NO_BIN}));
}

TEST(Discretize, InfinitiesFallInNoBin) {
    const Result r = run({-INF, 0, 1, 2, 3, 4, 5, 6, 7, INF}, 3);
    EXPECT_EQ(r.codes.front(), NO_BIN);
    EXPECT_EQ(r.codes.back(), NO_BIN);
    for (size_t i = 1; i + 1 < r.codes.size(); ++i) EXPECT_NE(r.codes[i], NO_BIN);
}

TEST(Discretize, BinCountIsCappedBelowTheMissingCode) {
    std::vector<double> values(200000);
    std::iota(values.begin(), values.end(), 0.0);
    // One request at the cap, one just above it and one far above. The 200000 distinct values
    // leave no ties that could lower the count by themselves. The highest code must be 65534, or a
    // real bin would read as missing.
    for (size_t q : {65535u, 65536u, 1000000u}) {
        const Result r = run(values, q);
        EXPECT_EQ(r.model->m.num_intervals, 65535u) << q;
        EXPECT_EQ(*std::max_element(r.codes.begin(), r.codes.end()), 65534);
    }
}

// The shortcuts of the cut search (starting below the number of distinct values, refuting passes
// by runs of equal values) must give the cuts of the plain repeated search.
TEST(Discretize, CutsMatchThePlainRepeatedSearch) {
    // The fixed seed makes the sets the same on each run with a given standard library.
    std::mt19937 rng(11);
    std::vector<std::pair<std::string, std::vector<double>>> sets;
    {
        std::vector<double> v(3000);
        std::uniform_int_distribution<int> d(0, 40);
        for (double& x : v) x = d(rng);
        sets.emplace_back("few levels", v);
    }
    {
        std::vector<double> v(2000);
        std::iota(v.begin(), v.end(), 0.0);
        v.insert(v.end(), 1500, 5000.0); // a long run at the top
        std::shuffle(v.begin(), v.end(), rng);
        sets.emplace_back("long run at the top", v);
    }
    {
        std::vector<double> v(2000);
        // The added runs lie below the integers or between two of them, so each forms its own
        // group of ties. This set stays unsorted.
        std::iota(v.begin(), v.end(), 0.0);
        v.insert(v.end(), 400, -1.0);
        v.insert(v.end(), 300, 1000.5);
        v.insert(v.end(), 50, 1500.5);
        sets.emplace_back("runs at the bottom and inside", v);
    }
    {
        std::vector<double> v(1500);
        std::geometric_distribution<int> d(0.02);
        for (double& x : v) x = d(rng);
        sets.emplace_back("skewed counts", v);
    }
    {
        std::vector<double> v;
        for (int i = 0; i < 700; ++i) v.insert(v.end(), 2, static_cast<double>(i));
        sets.emplace_back("pairs", v);
    }
    sets.emplace_back("all equal", std::vector<double>(500, 3.0));
    {
        std::vector<double> v(50);
        std::iota(v.begin(), v.end(), 0.0);
        sets.emplace_back("fewer values than bins", v);
    }
    for (const auto& [name, values] : sets) {
        SCOPED_TRACE(name);
        // The bin counts sit around the sizes of the sets: 49 to 52 around the 50 distinct values
        // of the last set, 700 at the number of distinct pairs, and 1401 one above the 1400 values
        // they make.
        for (size_t q : {2u, 3u, 4u, 7u, 10u, 33u, 49u, 50u, 51u, 52u, 64u, 100u, 257u, 700u, 1401u})
            expect_same_as_literal(values, q);
    }
}

// Real columns: integer scores 1..10 with many ties and "?" for missing.
TEST(Discretize, BreastCancerColumnsMatchThePlainRepeatedSearch) {
    std::ifstream file(std::string(QZ_TEST_DATA_DIR) + "/BreastCancer.csv");
    ASSERT_TRUE(file.good());
    std::string line;
    std::getline(file, line);
    std::vector<std::vector<double>> columns(9);
    while (std::getline(file, line)) {
        std::stringstream row(line);
        std::string cell;
        // Only the first nine cells of a row are read; the index is tested first, so a tenth cell
        // is never stored.
        for (size_t c = 0; c < 9 && std::getline(row, cell, ','); ++c)
            columns[c].push_back(cell == "?" ? NaN : std::stod(cell));
    }
    // A wrong or truncated file would otherwise let the comparisons below pass on little or no
    // data.
    ASSERT_EQ(columns[0].size(), 699u);
    for (size_t c = 0; c < columns.size(); ++c) {
        SCOPED_TRACE(c);
        for (size_t q : {2u, 3u, 5u, 10u, 20u}) expect_same_as_literal(columns[c], q);
        const Result r = run(columns[c], 5);
        for (size_t i = 0; i < columns[c].size(); ++i)
            EXPECT_EQ(r.codes[i] == NO_BIN, std::isnan(columns[c][i]));
    }
}

TEST(Precomputed, TwoAdjacentBins) {
    double intervals[4] = {0, 1, 1, 2};
    double moments[8] = {};
    const DiscretizationModel m{2, 2, intervals, moments};
    // Both ends of a bin belong to it, so 0 and 2 are coded, and 1, which lies in both bins, gets
    // the lower. Negative zero equals 0 and falls in bin 0.
    std::vector<double> in{0, 0.5, 1, 1.5, 2, -0.5, 2.5, NaN, INF, -INF, -0.0};
    std::vector<unsigned short> out(in.size(), 0x5A5A);
    discretize_precomputed(out.data(), in.data(), in.size(), m);
    EXPECT_EQ(out, (std::vector<unsigned short>{0, 0, 0, 1, 1, NO_BIN, NO_BIN, NO_BIN, NO_BIN, NO_BIN, 0}));
}

TEST(Precomputed, HostModelsAreScannedInBinOrder) {
    struct Case {
        std::string name;
        std::vector<double> intervals;
        std::vector<double> in;
        std::vector<unsigned short> expected;
    };
    // The first bin in index order that contains the value wins, whatever the order of the bounds.
    // In "decreasing order" 1 lies in both bins and gets 0, the bin from 1 to 2. A binary search
    // would need sorted bins and could not give these results. Reversed or NaN bounds contain
    // nothing, so the scan passes on to the next bin.
    const Case cases[] = {
        {"gap", {0, 1, 2, 3}, {0.5, 1.5, 2.5}, {0, NO_BIN, 1}},
        {"decreasing order", {1, 2, 0, 1}, {1, 0.5, 1.5}, {0, 1, 0}},
        {"nested", {0, 10, 2, 3}, {2.5, 11}, {0, NO_BIN}},
        {"empty interval", {5, 4, 0, 10}, {4.5, 7}, {1, 1}},
        {"overlapping, ordered", {0, 5, 3, 8}, {4, 6, 3}, {0, 1, 0}},
        {"NaN boundary", {NaN, 1, 1, 2}, {0.5, 1, 1.5}, {NO_BIN, 1, 1}},
        {"no bins", {}, {1.0}, {NO_BIN}},
    };
    for (const Case& c : cases) {
        std::vector<double> intervals = c.intervals;
        // Re-coding needs only the intervals, so the moments may be null with a count of zero.
        const DiscretizationModel m{intervals.size() / 2, 0, intervals.data(), nullptr};
        std::vector<double> in = c.in;
        std::vector<unsigned short> out(in.size(), 0x5A5A);
        discretize_precomputed(out.data(), in.data(), in.size(), m);
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(Precomputed, BinsBeyondTheCodeRangeAreCodedMissing) {
    const size_t bins = 70000;
    std::vector<double> intervals(2 * bins);
    for (size_t j = 0; j < bins; ++j) {
        intervals[2 * j] = static_cast<double>(j);
        intervals[2 * j + 1] = static_cast<double>(j) + 0.5;
    }
    const DiscretizationModel m{bins, 0, intervals.data(), nullptr};
    // Bin 65535 would collide with NO_BIN, and 69999 cut to 16 bits would become 4463, a valid but
    // wrong code. Both must come out as missing.
    std::vector<double> in{0, 65534, 65535, 69999};
    std::vector<unsigned short> out(in.size());
    discretize_precomputed(out.data(), in.data(), in.size(), m);
    EXPECT_EQ(out, (std::vector<unsigned short>{0, 65534, NO_BIN, NO_BIN}));
}

TEST(Precomputed, RecodesNewValuesAgainstADiscretizedModel) {
    std::vector<double> train(100);
    std::iota(train.begin(), train.end(), 0.0);
    const Result r = run(train, 4);
    // Values far outside the training range still land in the end bins, because those reach to the
    // largest finite doubles. 25 equals the first cut and stays in bin 0, while 25.5 moves to bin
    // 1.
    std::vector<double> in{-1e300, 0, 25, 25.5, 99, 1e300};
    std::vector<unsigned short> out(in.size());
    discretize_precomputed(out.data(), in.data(), in.size(), r.model->m);
    // Cuts at ceil(99 k / 4): positions 25, 50, 75.
    EXPECT_EQ(out, (std::vector<unsigned short>{0, 0, 0, 1, 3, 3}));
}

TEST(CHost, CallsBothFunctions) {
    std::vector<unsigned short> codes(8), fresh(3);
    DiscretizationModel model{};
    EXPECT_EQ(c_host_discretize(codes.data(), fresh.data(), &model), 2);
    // The C side cannot use delete[], so the arrays it received through the model are handed over
    // here for release.
    const Owned owned(model);
    EXPECT_EQ(codes, (std::vector<unsigned short>{0, 0, 0, 0, 0, 0, 1, 1}));
    // The host re-codes 0.5, 1.0 and 2.5 against a single cut at 1, and the middle value, equal to
    // the cut, goes low.
    EXPECT_EQ(fresh, (std::vector<unsigned short>{0, 0, 1}));
}

} // namespace
