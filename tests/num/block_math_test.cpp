// The block exponential and logarithm: agreement with the maths library, the extremes of either range policy,
// and values that do not depend on where a block is cut; the table scans and the shifted exponential.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "qz/num/block_math.h"

namespace {

using D = std::numeric_limits<double>;
using QZ::RangePolicy;
constexpr RangePolicy PROJECTED = RangePolicy::PROJECTED;

// Distance of a from b in units of the last place of b.
double ulps(double a, double b) {
    if (a == b) return 0;
    return std::fabs(a - b) / std::fabs(std::nextafter(b, D::infinity()) - b);
}

template <RangePolicy R = PROJECTED>
std::vector<double> exp_of(const std::vector<double>& x) {
    std::vector<double> y(x.size());
    QZ::exp_block<R>(x.data(), y.data(), x.size());
    return y;
}

template <RangePolicy R = PROJECTED>
std::vector<double> log_of(const std::vector<double>& x) {
    std::vector<double> y(x.size());
    QZ::log_block<R>(x.data(), y.data(), x.size());
    return y;
}

TEST(BlockExp, AgreesWithTheMathsLibrary) {
    std::mt19937_64 rng(3);
    std::vector<double> x = {0.0,
                             -0.0,
                             1.0,
                             -1.0,
                             0.5 * std::log(2.0),
                             -0.5 * std::log(2.0),
                             1e-300,
                             -1e-18,
                             699.999,
                             -699.999,
                             700.0,
                             -700.0,
                             709.0,
                             -708.0};
    std::uniform_real_distribution<double> wide(-700, 700), near(-2, 2);
    for (int i = 0; i < 20000; ++i) x.push_back(i % 2 ? wide(rng) : near(rng));
    const auto y = exp_of(x);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_LE(ulps(y[i], std::exp(x[i])), 2.0) << x[i];
}

TEST(BlockExp, GuardsOfTheProjection) {
    const std::vector<double> x = {-1000.0, 1000.0, -D::infinity(), D::infinity(), D::quiet_NaN(), -710.0};
    const auto y = exp_of(x);
    EXPECT_EQ(y[0], D::min()); // underflow to 0 gives the smallest normal value
    EXPECT_EQ(y[1], D::max()); // overflow gives the largest finite value
    EXPECT_EQ(y[2], D::min());
    EXPECT_EQ(y[3], D::max());
    EXPECT_TRUE(std::isnan(y[4]));
    EXPECT_EQ(y[5], std::exp(-710.0)); // a subnormal result is kept
    const std::vector<float> xf = {-200.0f, 200.0f, 1.5f};
    std::vector<float> yf(3);
    QZ::exp_block<PROJECTED>(xf.data(), yf.data(), 3);
    EXPECT_EQ(yf[0], std::numeric_limits<float>::min());
    EXPECT_EQ(yf[1], std::numeric_limits<float>::max());
    EXPECT_EQ(yf[2], std::exp(1.5f));
}

TEST(BlockLog, AgreesWithTheMathsLibrary) {
    std::mt19937_64 rng(5);
    std::vector<double> x = {1.0,
                             2.0,
                             0.5,
                             std::sqrt(2.0),
                             std::nextafter(std::sqrt(2.0), 2.0),
                             std::sqrt(0.5),
                             1.0 + 1e-15,
                             1.0 - 1e-16,
                             D::min(),
                             D::max(),
                             1e-300,
                             3e300};
    std::uniform_real_distribution<double> expo(-700, 700), near(0.5, 2.0);
    for (int i = 0; i < 20000; ++i) x.push_back(i % 2 ? std::exp(expo(rng)) : near(rng));
    const auto y = log_of(x);
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_LE(ulps(y[i], std::log(x[i])), 2.0) << x[i];
}

TEST(BlockLog, GuardsOfTheProjection) {
    const double sub = D::denorm_min() * 12345;
    const std::vector<double> x = {0.0, -0.0, -1.0, D::quiet_NaN(), D::infinity(), sub};
    const auto y = log_of(x);
    EXPECT_EQ(y[0], 0.0); // log 0 is taken as 0
    EXPECT_EQ(y[1], 0.0);
    EXPECT_TRUE(std::isnan(y[2]));
    EXPECT_TRUE(std::isnan(y[3]));
    EXPECT_EQ(y[4], D::infinity());
    EXPECT_EQ(y[5], std::log(sub));
}

// Without the projection, values outside the cores' ranges are the maths library's own, bit for bit, for
// doubles and floats; within them the same cores answer under either policy.
TEST(BlockMath, IeeePolicyKeepsTheLibrarysExtremes) {
    const double sub = D::denorm_min() * 12345;
    const std::vector<double> x = {-1000.0,        1000.0, -D::infinity(), D::infinity(),
                                   D::quiet_NaN(), -710.0, 709.5,          0.25};
    const auto e = exp_of<RangePolicy::IEEE>(x);
    EXPECT_EQ(e[0], 0.0);
    EXPECT_EQ(e[1], D::infinity());
    EXPECT_EQ(e[2], 0.0);
    EXPECT_EQ(e[3], D::infinity());
    EXPECT_TRUE(std::isnan(e[4]));
    for (std::size_t i = 5; i < 7; ++i) EXPECT_EQ(e[i], std::exp(x[i])) << x[i];
    EXPECT_EQ(e[7], exp_of(x)[7]);
    const std::vector<double> p = {0.0, -0.0, -1.0, D::quiet_NaN(), D::infinity(), sub, 2.5};
    const auto l = log_of<RangePolicy::IEEE>(p);
    EXPECT_EQ(l[0], -D::infinity());
    EXPECT_EQ(l[1], -D::infinity());
    EXPECT_TRUE(std::isnan(l[2]));
    EXPECT_TRUE(std::isnan(l[3]));
    EXPECT_EQ(l[4], D::infinity());
    EXPECT_EQ(l[5], std::log(sub));
    EXPECT_EQ(l[6], log_of(p)[6]);
    // exp_values and log_values are the same calls.
    std::vector<double> e2(x.size()), l2(p.size());
    QZ::exp_values(x.data(), e2.data(), x.size());
    QZ::log_values(p.data(), l2.data(), p.size());
    EXPECT_EQ(std::memcmp(e.data(), e2.data(), e.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(l.data(), l2.data(), l.size() * sizeof(double)), 0);
    const std::vector<float> xf = {-200.0f, 200.0f, 1.5f}, pf = {0.0f, 3.0f};
    std::vector<float> ef(3), lf(2);
    QZ::exp_block<RangePolicy::IEEE>(xf.data(), ef.data(), 3);
    QZ::log_block<RangePolicy::IEEE>(pf.data(), lf.data(), 2);
    EXPECT_EQ(ef[0], 0.0f);
    EXPECT_EQ(ef[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(ef[2], std::exp(1.5f));
    EXPECT_EQ(lf[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(lf[1], std::log(3.0f));
}

// Vector lanes and the scalar remainder compute the same value: any cut of an array into blocks, at any
// offset, and the single-value forms give every entry bit for bit.
TEST(BlockMath, ValuesDoNotDependOnTheCut) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> u(-50, 50);
    std::vector<double> x(1000), p(1000);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = u(rng);
        p[i] = std::exp(u(rng));
    }
    const auto ex = exp_of(x), lg = log_of(p);
    for (std::size_t cut : {1u, 2u, 3u, 5u, 7u, 64u, 333u}) {
        std::vector<double> e2(x.size()), l2(x.size());
        for (std::size_t lo = 0; lo < x.size(); lo += cut) {
            const std::size_t len = std::min(cut, x.size() - lo);
            QZ::exp_block<PROJECTED>(x.data() + lo, e2.data() + lo, len);
            QZ::log_block<PROJECTED>(p.data() + lo, l2.data() + lo, len);
        }
        EXPECT_EQ(std::memcmp(ex.data(), e2.data(), ex.size() * sizeof(double)), 0) << cut;
        EXPECT_EQ(std::memcmp(lg.data(), l2.data(), lg.size() * sizeof(double)), 0) << cut;
    }
    // One value at a time (inline within the cores' ranges, the guarded path outside them).
    for (const double v : {-1000.0, 1000.0, 0.0, -0.0, D::infinity(), D::denorm_min(), D::quiet_NaN()}) {
        x.push_back(v);
        p.push_back(v);
    }
    const auto ex1 = exp_of(x), lg1 = log_of(p);
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double e = QZ::exp_one<PROJECTED>(x[i]), l = QZ::log_one<PROJECTED>(p[i]);
        EXPECT_EQ(std::memcmp(&e, &ex1[i], sizeof e), 0) << x[i];
        EXPECT_EQ(std::memcmp(&l, &lg1[i], sizeof l), 0) << p[i];
    }
}

// The scans against a plain loop, at every length around the lanes' width and with the largest at every
// place: NaN is passed over, -inf is a value, nothing gives -inf; the band is closed below and open above.
TEST(BlockScans, LargestAndShiftedBetween) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-100, 100);
    for (std::size_t n = 0; n <= 19; ++n)
        for (std::size_t at = 0; at < std::max<std::size_t>(n, 1); ++at) {
            std::vector<double> a(n);
            for (double& v : a) v = u(rng);
            if (n > 0) a[at] = 500;
            if (n > 2) a[(at + 1) % n] = D::quiet_NaN();
            if (n > 3) a[(at + 2) % n] = -D::infinity();
            double expect = -D::infinity();
            for (const double v : a)
                if (v > expect) expect = v;
            EXPECT_EQ(QZ::largest_value(a.data(), n), expect) << n << " " << at;
        }
    const std::vector<double> nan_only = {D::quiet_NaN(), D::quiet_NaN()};
    EXPECT_EQ(QZ::largest_value(nan_only.data(), 2), -D::infinity());

    struct Case {
        std::vector<double> a;
        double top, low, high;
        bool between;
    };
    const std::vector<Case> cases = {
        {{0, -10, -20}, 0, -15, -12, false},
        {{0, -10, -13}, 0, -15, -12, true},
        {{0, -10, -15}, 0, -15, -12, true},  // low is inside
        {{0, -10, -12}, 0, -15, -12, false}, // high is not
        {{5, -5, -16}, 5, -15, -12, false},  // -5 - 5 = -10, -16 - 5 = -21
        {{5, -5, -9}, 5, -15, -12, true},    // -9 - 5 = -14
        {{0, -D::infinity(), -D::infinity()}, 0, -15, -12, false},
        {std::vector<double>(37, -1.0), 0, -15, -12, false},
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        EXPECT_EQ(QZ::any_shifted_between(c.a.data(), c.a.size(), c.top, c.low, c.high), c.between) << k;
    }
    std::vector<double> late(37, -1.0);
    late[36] = -13;
    EXPECT_TRUE(QZ::any_shifted_between(late.data(), late.size(), 0, -15, -12));
}

// e^(a - top) against the maths library within two units in the last place, exactly 0 below the cut, and the
// maths library's value for exponents past the core's range that are kept (down to subnormal values), across
// the blocks the kernel works in.
TEST(BlockScans, ExpShiftedOrZero) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-760, 10);
    const double top = 10, cut = -740;
    std::vector<double> a = {top,         top - 1e-12, top - 700,   top - 700.5, top - 720,
                             top - 739.9, top - 740,   top - 740.1, top - 1e6,   -D::infinity()};
    for (int i = 0; i < 700; ++i) a.push_back(u(rng));
    const std::vector<double> in = a;
    QZ::exp_shifted_or_zero(a.data(), a.size(), top, cut);
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double t = in[i] - top;
        if (t < cut)
            EXPECT_EQ(a[i], 0.0) << t;
        else if (t < -708)
            EXPECT_EQ(a[i], std::exp(t)) << t; // subnormal: the library's own
        else
            EXPECT_LE(ulps(a[i], std::exp(t)), 2.0) << t;
    }
}

} // namespace
