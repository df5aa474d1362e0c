// Junction-tree inference on chains far too long for the shifted path's a priori range: moderate weights
// keep the shifted path, its ranges checked as the passes go, and weights or state counts that drive some
// value out of the normal range hand the model to the log path. A and every vertex and edge marginal against
// a forward-backward recursion in long double, written here.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin.h"
#include "test_support.h"

using namespace qz_test;

namespace {

using Real = long double;

// A chain 0 - 1 - ... - (n - 1) of k states each; w holds edge (i, i + 1)'s weights from i k^2, vertex i's
// state major.
struct ChainModel {
    std::size_t n, k;
    std::vector<double> w;
};

// ln Z and the marginals by forward and backward messages in probabilities, each scaled to a largest entry
// of 1 (the scales' logarithms summed into ln Z).
struct ChainExact {
    Real A = 0;
    std::vector<Real> vertex; // vertex i's state x at i k + x
    std::vector<Real> edge;   // edge i's states (x, y) at i k^2 + x + k y
};

ChainExact forward_backward(const ChainModel& m) {
    const std::size_t n = m.n, k = m.k;
    std::vector<Real> f(m.w.size()), alpha(n * k, 1), beta(n * k, 1);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = std::exp(Real(m.w[i]));
    auto scale = [k](Real* to) {
        const Real top = *std::max_element(to, to + k);
        for (std::size_t y = 0; y < k; ++y) to[y] /= top;
        return std::log(top);
    };
    Real A = 0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const Real* fe = &f[i * k * k];
        for (std::size_t y = 0; y < k; ++y) {
            Real s = 0;
            for (std::size_t x = 0; x < k; ++x) s += alpha[i * k + x] * fe[x * k + y];
            alpha[(i + 1) * k + y] = s;
        }
        A += scale(&alpha[(i + 1) * k]);
    }
    for (std::size_t i = n - 1; i > 0; --i) {
        const Real* fe = &f[(i - 1) * k * k];
        for (std::size_t x = 0; x < k; ++x) {
            Real s = 0;
            for (std::size_t y = 0; y < k; ++y) s += fe[x * k + y] * beta[i * k + y];
            beta[(i - 1) * k + x] = s;
        }
        scale(&beta[(i - 1) * k]);
    }
    ChainExact r;
    Real z = 0;
    for (std::size_t x = 0; x < k; ++x) z += alpha[(n - 1) * k + x];
    r.A = A + std::log(z);
    r.vertex.resize(n * k);
    for (std::size_t i = 0; i < n; ++i) {
        Real s = 0;
        for (std::size_t x = 0; x < k; ++x) s += r.vertex[i * k + x] = alpha[i * k + x] * beta[i * k + x];
        for (std::size_t x = 0; x < k; ++x) r.vertex[i * k + x] /= s;
    }
    r.edge.resize((n - 1) * k * k);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        Real* p = &r.edge[i * k * k];
        Real s = 0;
        for (std::size_t x = 0; x < k; ++x)
            for (std::size_t y = 0; y < k; ++y)
                s += p[x + k * y] = alpha[i * k + x] * f[i * k * k + x * k + y] * beta[(i + 1) * k + y];
        for (std::size_t j = 0; j < k * k; ++j) p[j] /= s;
    }
    return r;
}

// Weights N(0, sd).
ChainModel normal_chain(std::size_t n, std::size_t k, double sd, unsigned seed) {
    ChainModel m{n, k, std::vector<double>((n - 1) * k * k)};
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, sd);
    for (double& x : m.w) x = normal(rng);
    return m;
}

// States 0, 1 and a locked state 2 that only follows and precedes itself: every vertex free (2^n joint states
// of weight 0) or every vertex locked (one), so that P(locked) = 1 / (2^n + 1) at every vertex. A separator's
// collect row spans up to 2^-(vertices behind it), which leaves the normal range once the chain passes its
// exponents. `crossed`: edge (h, h + 1) at the middle instead joins a free state only to the locked state and
// back, so that the locked vertices run up to h and the free ones on from h + 1 or the other way round: every
// vertex locked with probability 1/2, while the collect rows through the middle span 2^-h whichever side
// clique 0 lies on.
ChainModel locked_chain(std::size_t n, bool crossed = false) {
    ChainModel m{n, 3, {}};
    for (std::size_t e = 0; e + 1 < n; ++e)
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t y = 0; y < 3; ++y) {
                const bool together = (x == 2) == (y == 2);
                m.w.push_back(together != (crossed && e == (n - 2) / 2) ? 0.0 : -INFINITY);
            }
    return m;
}

template <typename idx_t, typename val_t>
using ChainPath = typename QZ::HuginAlgorithm<idx_t, val_t>::Path;

// Runs the engine on the chain (its weights rounded to val_t first) and compares the path it took, A and
// every vertex and edge marginal with the recursion, relative to each value; reports the first few entries
// off.
template <typename idx_t, typename val_t>
void expect_chain(ChainModel m, ChainPath<idx_t, val_t> path, const std::string& what) {
    const bool single = std::is_same_v<val_t, float>;
    const Real rel = single ? 2e-4 : 1e-9, floor = Real(std::numeric_limits<val_t>::min()) * 100;
    for (double& x : m.w) x = double(static_cast<val_t>(x));
    const ChainExact exact = forward_backward(m);
    const auto g = chain<idx_t>(static_cast<idx_t>(m.n));
    const std::vector<idx_t> Y(m.n, static_cast<idx_t>(m.k));
    std::vector<val_t> w(m.w.begin(), m.w.end());
    std::mt19937 rng(1);
    QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
    eng.infer(0);
    EXPECT_EQ(int(eng.last_path()), int(path)) << what;
    EXPECT_LE(std::fabs(Real(eng.A()) - exact.A), rel * std::fabs(exact.A))
        << what << ": A " << double(eng.A()) << " against " << double(exact.A);
    std::size_t wrong = 0;
    auto expect = [&](val_t q, Real p, std::size_t at, const char* entry) {
        if (std::fabs(Real(q) - p) <= rel * p + floor || wrong++ > 3) return;
        ADD_FAILURE() << what << ": " << entry << " " << at << ": " << double(q) << " against " << double(p);
    };
    const std::size_t k = m.k;
    for (std::size_t i = 0; i < m.n * k; ++i) {
        val_t q = 0, Z = 0;
        eng.vertex_marginal(static_cast<idx_t>(i / k), static_cast<idx_t>(i % k), q, Z);
        expect(q / Z, exact.vertex[i], i, "vertex entry");
    }
    for (std::size_t i = 0; i < exact.edge.size(); ++i) {
        const std::size_t j = i % (k * k);
        val_t q = 0, Z = 0;
        eng.edge_marginal(static_cast<idx_t>(i / (k * k)), static_cast<idx_t>(j % k),
                          static_cast<idx_t>(j / k), q, Z);
        expect(q / Z, exact.edge[i], i, "edge entry");
    }
}

} // namespace

// A chain of 10^5 binary vertices, 69,000 in ln of its joint states, propagates without recursion on the
// shifted path.
TEST(HuginLongChains, HundredThousandBinaryVerticesTakeTheShiftedPath) {
    using Path = ChainPath<std::uint32_t, double>;
    expect_chain<std::uint32_t, double>(normal_chain(100000, 2, 5, 1), Path::SHIFTED_BOUNDED,
                                        "binary, 10^5 vertices, N(0, 5)");
}

template <typename C>
class HuginLongChains : public ::testing::Test {};
using LongChainConfigs = ::testing::Types<Config<std::uint32_t, float>, Config<std::uint32_t, double>>;
TYPED_TEST_SUITE(HuginLongChains, LongChainConfigs);

TYPED_TEST(HuginLongChains, AgreeWithForwardBackwardOnTheShiftedOrTheLogPath) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using Path = ChainPath<idx_t, val_t>;
    struct Case {
        const char* name;
        ChainModel m;
        Path path;
    };
    const std::vector<Case> cases =
        std::is_same_v<val_t, float>
            ? std::vector<Case>{
                  {"binary, 10^4 vertices, N(0, 1)", normal_chain(10000, 2, 1, 4), Path::SHIFTED_BOUNDED},
                  {"4 states, 1000 vertices, N(0, 2)", normal_chain(1000, 4, 2, 5), Path::SHIFTED_BOUNDED},
                  {"locked, 100 vertices", locked_chain(100), Path::SHIFTED_BOUNDED},
                  {"binary, 1000 vertices, N(0, 60)", normal_chain(1000, 2, 60, 6), Path::LOG},
                  {"locked, 140 vertices", locked_chain(140), Path::LOG},
                  {"locked, crossed, 320 vertices", locked_chain(320, true), Path::LOG},
              }
            : std::vector<Case>{
                  {"7 states, 10^4 vertices, N(0, 5)", normal_chain(10000, 7, 5, 2), Path::SHIFTED_BOUNDED},
                  {"locked, 500 vertices", locked_chain(500), Path::SHIFTED_BOUNDED},
                  // Entries thousands below their table's largest, and a collect row of 2^-1099.
                  {"binary, 2000 vertices, N(0, 400)", normal_chain(2000, 2, 400, 3), Path::LOG},
                  {"locked, 1100 vertices", locked_chain(1100), Path::LOG},
                  {"locked, crossed, 2200 vertices", locked_chain(2200, true), Path::LOG},
              };
    for (const Case& c : cases) expect_chain<idx_t, val_t>(c.m, c.path, c.name);
}

// The locked chains by hand: the recursion the test relies on gives ln(2^n + 1) and 1 / (2^n + 1), and
// crossed, ln 2^(n/2 + 1) and 1/2.
TEST(HuginLongChains, ForwardBackwardByHand) {
    const ChainExact exact = forward_backward(locked_chain(40));
    const Real z = std::ldexp(Real(1), 40) + 1;
    EXPECT_NEAR(double(exact.A), double(std::log(z)), 1e-13);
    EXPECT_NEAR(double(exact.vertex[3 * 17 + 2] * z), 1.0, 1e-15);
    EXPECT_NEAR(double(exact.edge[9 * 9 + 0 + 3 * 1] * z), double(std::ldexp(Real(1), 38)), 1e-12);
    const ChainExact crossed = forward_backward(locked_chain(40, true));
    EXPECT_NEAR(double(crossed.A), 21 * std::log(2.0), 1e-13);
    for (const std::size_t v : {0, 19, 20, 39}) EXPECT_NEAR(double(crossed.vertex[3 * v + 2]), 0.5, 1e-15);
}
