// Junction-tree inference against exact sums over every joint state, in long double: thousands of small
// random models (3-6 vertices of 2-3 states; trees, forests and graphs with cycles) per mix of weight scales,
// and the hand-worked chains where an edge's largest weight is one that no probable state holds.
//
// An answer is right within the rounding of the weights that count: eps times the number of edges times the
// largest sum of |w_e(x)| over the joint states x within a factor 1e-9 of the most probable, plus eps times
// a small multiple of |ln Z| and of the model's size for the rounding of the sums themselves. Cancellation of
// huge weights inside such a state is the input's own rounding; anything past it is the engine's.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin.h"
#include "qz/infer/hugin_probability.h"
#include "qz/infer/hugin_tables.h"
#include "qz/infer/junction_layout.h"
#include "qz/infer/junction_walk.h"
#include "qz/infer/sub_table.h"
#include "small_models.h"
#include "test_support.h"

using namespace qz_test;

namespace exact_sums {

using Real = long double;

using Model = SmallModel;

struct Exact {
    bool possible = false;
    Real A = -std::numeric_limits<Real>::infinity();
    Real counting = 0; // the largest sum of |w_e(x)| over the states that count
    std::vector<std::vector<Real>> vertex;
};

Exact enumerate(const Model& m) {
    const std::size_t n = m.y.size();
    std::vector<std::vector<std::size_t>> states;
    std::vector<Real> potential, magnitude;
    for_each_possible_state(m, [&](const std::vector<std::size_t>& x, const std::vector<double>& weights) {
        Real sum = 0, size = 0;
        for (const double w : weights) {
            sum += w;
            size += std::fabs(Real(w));
        }
        states.push_back(x);
        potential.push_back(sum);
        magnitude.push_back(size);
    });
    Exact r;
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) r.vertex[v].assign(m.y[v], 0);
    if (states.empty()) return r;
    r.possible = true;
    const Real top = *std::max_element(potential.begin(), potential.end());
    Real z = 0;
    std::vector<Real> p(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        const Real d = potential[i] - top;
        p[i] = d < -12000 ? 0 : std::exp(d); // past long double's range: 0 without its underflow path
        z += p[i];
        if (d >= std::log(Real(1e-9))) r.counting = std::max(r.counting, magnitude[i]);
    }
    r.A = top + std::log(z);
    for (std::size_t i = 0; i < states.size(); ++i)
        for (std::size_t v = 0; v < n; ++v) r.vertex[v][states[i][v]] += p[i] / z;
    return r;
}

// What each check found, for the failure message.
struct Outcome {
    bool ok = true;
    std::string why;
};

// Runs the engine on m and compares A and every vertex marginal with the enumeration; keeps P(x = 1) of
// each vertex in p1 when given.
template <typename idx_t, typename val_t>
Outcome check(Model m, std::vector<double>* p1 = nullptr) {
    for (auto& we : m.w)
        for (double& v : we) v = double(static_cast<val_t>(v));
    const Exact exact = enumerate(m);
    std::vector<std::pair<idx_t, idx_t>> edges;
    for (const auto& [a, b] : m.edges) edges.emplace_back(static_cast<idx_t>(a), static_cast<idx_t>(b));
    const EdgeListGraph<idx_t> g(static_cast<idx_t>(m.y.size()), edges);
    const std::vector<idx_t> Y(m.y.begin(), m.y.end());
    std::vector<val_t> w;
    for (const auto& we : m.w)
        for (const double v : we) w.push_back(static_cast<val_t>(v));
    static std::mt19937 rng(1); // not drawn from: exact inference
    QZ::HuginAlgorithm<idx_t, val_t> eng(&g, Y.data(), &rng, w.data());
    for (std::size_t v = 0; v < m.observed.size(); ++v)
        if (m.observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(m.observed[v]));

    const Real eps = std::numeric_limits<val_t>::epsilon(), top = std::numeric_limits<val_t>::max();
    const Real size = Real(m.y.size() + m.edges.size() + 1);
    const Real input = eps * Real(m.edges.size()) * exact.counting;
    const Real tol_A = input + 16 * eps * (std::fabs(exact.A) + size);
    Outcome out;
    auto fail = [&](const std::string& why) {
        out.ok = false;
        out.why += why + "; ";
    };
    if (exact.possible && exact.A < -top - tol_A) {
        try {
            eng.infer(0);
            fail("ln Z below the range answered " + std::to_string(double(eng.A())));
        } catch (const std::logic_error&) {
        }
        return out;
    }
    try {
        eng.infer(0);
    } catch (const std::exception& e) {
        fail(std::string("refused: ") + e.what());
        return out;
    }
    const Real A = Real(eng.A());
    if (!exact.possible) {
        if (A != -INFINITY) fail("A " + std::to_string(double(A)) + " for no possible state");
        return out;
    }
    if (exact.A > top + tol_A) {
        if (A != INFINITY) fail("A " + std::to_string(double(A)) + " for ln Z past the range");
    } else if (exact.A >= -top + tol_A && exact.A <= top - tol_A && !(std::fabs(A - exact.A) <= tol_A)) {
        fail("A " + std::to_string(double(A)) + " against " + std::to_string(double(exact.A)));
    }
    // A state's log potential off by d moves each probability by a factor within e^(+-2d); past the range of
    // that bound the marginals are the input's rounding.
    const Real tol_p = std::expm1(2 * (input + 16 * eps * size));
    for (std::size_t v = 0; v < m.y.size(); ++v)
        for (std::size_t x = 0; x < m.y[v]; ++x) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q, Z);
            const Real p = exact.vertex[v][x], got = Real(q) / Real(Z);
            if (p1 != nullptr && x == 1) p1->push_back(double(got));
            if (std::isfinite(tol_p) && !(std::fabs(got - p) <= tol_p * p + 16 * eps * size))
                fail("P(x" + std::to_string(v) + " = " + std::to_string(x) + ") " +
                     std::to_string(double(got)) + " against " + std::to_string(double(p)));
        }
    return out;
}

// The model in one line, to repeat a failure: state counts | (ends): weights; ... | observed states.
std::string describe(const Model& m) {
    std::string d;
    for (const std::size_t y : m.y) d += std::to_string(y) + " ";
    d += "|";
    char b[40];
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        d += " (" + std::to_string(m.edges[e].first) + "," + std::to_string(m.edges[e].second) + "):";
        for (const double x : m.w[e]) {
            std::snprintf(b, sizeof b, " %.17g", x);
            d += b;
        }
        d += ";";
    }
    d += " |";
    for (const int o : m.observed) d += " " + std::to_string(o);
    return d;
}

// The weight mixes: each draws one weight.
enum class Mix { SMALL, WIDE_WITH_NEG_INF, WIDE, MODERATE, HUGE_POSITIVE, NEAR_THE_RANGE };

template <typename val_t>
double draw(Mix mix, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0, 1);
    const double sign = rng() % 2 == 0 ? -1 : 1, top = double(std::numeric_limits<val_t>::max());
    const double widest = std::is_same_v<val_t, float> ? 36 : 306;
    switch (mix) {
    case Mix::SMALL: // mostly in probabilities
        return sign * std::pow(10.0, -3 + 5.5 * unit(rng));
    case Mix::WIDE_WITH_NEG_INF:
        if (rng() % 8 == 0) return -INFINITY;
        [[fallthrough]];
    case Mix::WIDE:
        return sign * std::pow(10.0, -2 + (widest + 2) * unit(rng));
    case Mix::MODERATE:
        return sign * std::pow(10.0, -3 + 28 * unit(rng));
    case Mix::HUGE_POSITIVE:
        return top * (0.05 + 0.95 * unit(rng));
    case Mix::NEAR_THE_RANGE: { // exact cancellations of the largest weights beside small ones
        const double s = top / 1.25;
        const double pick[] = {s, -s, s / 2, -s / 2, std::ldexp(s, -40), unit(rng) - 0.5};
        return pick[rng() % 6];
    }
    }
    return 0;
}

Model random_model(Mix mix, std::mt19937& rng, bool single) {
    auto pick = [&](std::size_t k) { return std::size_t(rng() % k); };
    Model m;
    const std::size_t n = 3 + pick(4);
    for (std::size_t v = 0; v < n; ++v) m.y.push_back(2 + pick(2));
    switch (pick(3)) {
    case 0: // a tree
        for (std::size_t v = 1; v < n; ++v) m.edges.emplace_back(int(pick(v)), int(v));
        break;
    case 1: // a forest
        for (std::size_t v = 1; v < n; ++v)
            if (pick(5) < 3) m.edges.emplace_back(int(pick(v)), int(v));
        break;
    default: // a graph, cycles likely
        for (std::size_t a = 0; a < n; ++a)
            for (std::size_t b = a + 1; b < n; ++b)
                if (pick(2) == 0) m.edges.emplace_back(int(a), int(b));
    }
    for (const auto& [a, b] : m.edges) {
        m.w.emplace_back();
        for (std::size_t i = 0; i < m.y[a] * m.y[b]; ++i)
            m.w.back().push_back(single ? draw<float>(mix, rng) : draw<double>(mix, rng));
    }
    m.observed.assign(n, -1);
    if (pick(4) == 0) {
        const std::size_t v = pick(n);
        m.observed[v] = int(pick(m.y[v]));
    }
    return m;
}

template <typename C>
class HuginExact : public ::testing::Test {};
using ExactConfigs = ::testing::Types<Config<std::uint16_t, float>, Config<std::uint32_t, double>>;
TYPED_TEST_SUITE(HuginExact, ExactConfigs);

TYPED_TEST(HuginExact, RandomModelsOfEveryScaleMatchEnumeration) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const struct {
        Mix mix;
        const char* name;
    } mixes[] = {{Mix::SMALL, "|w| <= 316"},
                 {Mix::WIDE_WITH_NEG_INF, "mixed scales with -inf"},
                 {Mix::WIDE, "mixed scales"},
                 {Mix::MODERATE, "|w| <= 1e25"},
                 {Mix::HUGE_POSITIVE, "huge positive"},
                 {Mix::NEAR_THE_RANGE, "near the range, cancelling"}};
    std::mt19937 rng(2026);
    for (const auto& mix : mixes) {
        int failures = 0;
        for (int r = 0; r < 1000; ++r) {
            const Model m = random_model(mix.mix, rng, std::is_same_v<val_t, float>);
            const Outcome o = check<idx_t, val_t>(m);
            if (!o.ok && ++failures <= 3)
                ADD_FAILURE() << mix.name << ", model " << r << ": " << o.why << "\n" << describe(m);
        }
        EXPECT_EQ(failures, 0) << mix.name;
    }
}

// Hand-worked chains a - b - c (binary unless said): ln Z and P(x = 1) for each vertex.
TYPED_TEST(HuginExact, ChainsWhoseEdgeTopsCountForNothing) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double top = double(std::numeric_limits<val_t>::max());
    const double e = std::exp(1.0), s = 0.6 * top;
    const struct {
        const char* name;
        Model m;
        double A;
        std::vector<double> p1; // P(x = 1) per vertex
    } cases[] = {
        {"b = 1 ruled out by -1e18, 1e17 at b = 1",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{0, -1e18, 0, -1e18}, {0, 1, 1e17, 0}}, {-1, -1, -1}},
         std::log(2.0) + std::log(1 + e),
         {0.5, 0, e / (1 + e)}},
        {"four states at 0 between weights of +-s, the others -2s",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{-s, -s, -s, s}, {s, -s, -s, -s}}, {-1, -1, -1}},
         std::log(4.0),
         {0.75, 0.5, 0.25}},
        {"the largest weights twice in one state: ln Z past the range",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{0.8 * top, 0, 0, 0}, {0.8 * top, 0, 0, 0}}, {-1, -1, -1}},
         INFINITY,
         {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const Exact exact = enumerate(c.m);
        if (std::isfinite(c.A)) {
            ASSERT_NEAR(double(exact.A), c.A, 1e-12) << c.name << ": the enumeration";
        }
        std::vector<double> p1;
        const Outcome o = check<idx_t, val_t>(c.m, &p1);
        EXPECT_TRUE(o.ok) << c.name << ": " << o.why;
        ASSERT_EQ(p1.size(), 3u) << c.name;
        for (std::size_t v = 0; v < 3; ++v) {
            EXPECT_NEAR(double(exact.vertex[v][1]), c.p1[v], 1e-12) << c.name << ": the enumeration";
            EXPECT_NEAR(p1[v], c.p1[v], 8 * std::numeric_limits<val_t>::epsilon())
                << c.name << ": vertex " << v;
        }
    }
}

// Chains with 3, 2 and 3 states whose weights reach 1e251: the most probable state holds 1.307 + 2.742e64,
// no cancellation.
TEST(HuginExactDouble, ChainOfWideWeightsAnswersItsLargestState) {
    const Model m{{3, 2, 3},
                  {{0, 1}, {1, 2}},
                  {{-2.361e251, -2.015e186, -INFINITY, 1.307, -8.071e230, -3.75e175},
                   {6.801e216, -4.19e126, 0.5084, 2.742e64, -0.1958, -8.796e240}},
                  {-1, -1, -1}};
    const Exact exact = enumerate(m);
    ASSERT_NEAR(double(exact.A), 2.742e64, 1e50);
    const Outcome o = check<std::uint32_t, double>(m);
    EXPECT_TRUE(o.ok) << o.why;
}

// Float models of many parts: a 3-chain and 20,000 free binary vertices. ln Z = ln Z(chain) + 20,000 ln 2,
// summed over the parts wider than float and rounded once, on the probability path (every weight 0) and on
// the log path (a weight of -100, whose exponential float holds only as a subnormal, beside 20,000 parts).
TEST(HuginExactFloat, ManyPartsSumTheirLogZOnce) {
    using Engine = QZ::HuginAlgorithm<std::uint32_t, float>;
    const std::size_t free = 20000, n = 3 + free;
    const EdgeListGraph<std::uint32_t> g(std::uint32_t(n), {{0, 1}, {1, 2}});
    const std::vector<std::uint32_t> Y(n, 2);
    const struct {
        std::vector<float> w;
        Real chain; // ln Z of the chain
        Engine::Path path;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 3 * std::log(Real(2)), Engine::Path::PROBABILITY},
        {{0, -100, 0, 0, 0, 0, 0, 0}, std::log(2 * (3 + std::exp(Real(-100)))), Engine::Path::LOG},
    };
    for (const auto& c : cases) {
        std::vector<float> w = c.w;
        std::mt19937 rng(1);
        Engine eng(&g, Y.data(), &rng, w.data());
        eng.infer(0);
        EXPECT_EQ(int(eng.last_path()), int(c.path));
        const Real exact = c.chain + Real(free) * std::log(Real(2));
        EXPECT_LE(std::fabs(Real(eng.A()) - exact), exact * std::numeric_limits<float>::epsilon())
            << eng.A() << " against " << double(exact);
        float q = 0, Z = 0;
        eng.vertex_marginal(2, 1, q, Z);
        EXPECT_NEAR(q / Z, 0.5f, 1e-6f);
        eng.vertex_marginal(std::uint32_t(n - 1), 1, q, Z);
        EXPECT_NEAR(q / Z, 0.5f, 1e-6f);
    }
}

// The bounded probability passes in float, on a binary chain's two cliques: the child clique sums to 2^-60
// at one state of their separator and to 1 at the other, against old separator entries 2^100 and 1. The
// ratio 2^-160 is below float's range: a positive sum that would form a zero, so the collect pass stops
// (the engine then takes the log path) rather than multiplying the parent by 0.
TEST(HuginBoundedPasses, APositiveSumThatFormsAZeroRatioStopsThePass) {
    const EdgeListGraph<std::uint32_t> g = chain<std::uint32_t>(3);
    const std::vector<std::uint32_t> Y(3, 2);
    const QZ::JunctionLayout<std::uint32_t> layout(g, Y.data());
    ASSERT_EQ(layout.cliques(), 2u);
    ASSERT_EQ(layout.nodes(), 3u);
    QZ::JunctionWalk<std::uint32_t> walk(layout);
    QZ::HuginTables<float> tables;
    tables.M.resize(layout.table_entries());
    tables.row_max.resize(layout.largest_separator());
    tables.row_sum.resize(layout.largest_separator());
    tables.sep_scale.resize(1);
    tables.bounds.resize(3);
    // Collect sends from clique 1 to clique 0 through node 2.
    std::fill(tables.M.data(), tables.M.data() + tables.M.size(), 1.0f);
    const float child[2] = {std::ldexp(1.0f, -61), 0.5f}, old[2] = {std::ldexp(1.0f, 100), 1.0f};
    QZ::apply_sub(layout.side(2, 1), layout.runs(), walk.digit(), tables.M.data() + layout.table_offset(1),
                  child, [](float& t, float v) { t = v; });
    std::copy(old, old + 2, tables.M.data() + layout.table_offset(2));
    tables.bounds[0] = {0, 1};
    tables.bounds[1] = {-61, 0};
    tables.bounds[2] = {0, 101};
    QZ::HuginProbabilityPasses<std::uint32_t, float, true> passes(layout, walk, tables, true);
    float A = 0;
    EXPECT_FALSE(passes.collect(0, A));
}

} // namespace exact_sums
