// Junction-tree inference where some weights can never count: ruled out by an observation, by a -inf weight
// elsewhere that rules their state out, or off the diagonal of a vertex's own edge. Such a weight may be of
// any size, up to the largest finite value, and must change nothing. A and every vertex and edge marginal
// against an enumeration of the joint states that keeps the weights of 1e5 and more apart from the others,
// so that a large weight in a state does not round away the others' digits.
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qz/infer/hugin.h"
#include "small_models.h"
#include "test_support.h"

using namespace qz_test;

namespace {

using Real = long double;

using Model = SmallModel;

// Log potentials as a sum of the weights of 1e5 and more (`big`) and a sum of the others (`small`).
struct Exact {
    bool possible = false;
    Real A = -std::numeric_limits<Real>::infinity();
    std::vector<std::vector<Real>> vertex, edge; // edge: the first end's state least significant
    std::vector<std::vector<char>> used;         // per edge entry (as w): held by some possible joint state
};

Exact enumerate(const Model& m) {
    constexpr double BIG = 1e5;
    const std::size_t n = m.y.size();
    struct State {
        std::vector<std::size_t> x;
        Real big, small;
    };
    std::vector<State> states;
    for_each_possible_state(m, [&](const std::vector<std::size_t>& x, const std::vector<double>& weights) {
        Real big = 0, small = 0;
        for (const double w : weights) (std::fabs(w) >= BIG ? big : small) += w;
        states.push_back({x, big, small});
    });
    Exact r;
    r.vertex.resize(n);
    for (std::size_t v = 0; v < n; ++v) r.vertex[v].assign(m.y[v], 0);
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        r.edge.emplace_back(m.y[m.edges[e].first] * m.y[m.edges[e].second], 0);
        r.used.emplace_back(m.w[e].size(), 0);
    }
    if (states.empty()) return r;
    r.possible = true;
    const State* top = &states[0];
    for (const State& s : states)
        if (s.big > top->big || (s.big == top->big && s.small > top->small)) top = &s;
    std::vector<Real> p;
    Real z = 0;
    for (const State& s : states) {
        p.push_back(std::exp((s.big - top->big) + (s.small - top->small)));
        z += p.back();
    }
    r.A = top->big + (top->small + std::log(z));
    for (std::size_t i = 0; i < states.size(); ++i) {
        const std::vector<std::size_t>& s = states[i].x;
        for (std::size_t v = 0; v < n; ++v) r.vertex[v][s[v]] += p[i] / z;
        for (std::size_t e = 0; e < m.edges.size(); ++e) {
            const auto [a, b] = m.edges[e];
            r.edge[e][s[a] + m.y[a] * s[b]] += p[i] / z;
            r.used[e][s[a] * m.y[b] + s[b]] = 1;
        }
    }
    return r;
}

// The engine over m's graph and state counts, with `pad` more binary vertices without edges, and m's
// weights; it keeps pointers to them.
template <typename idx_t, typename val_t>
struct Built {
    EdgeListGraph<idx_t> g;
    std::vector<idx_t> Y;
    std::vector<val_t> w;
    std::mt19937 rng{1};
    QZ::HuginAlgorithm<idx_t, val_t> eng;

    explicit Built(const Model& m, std::size_t pad = 0)
        : g(m.y.size() + pad, m.edges), Y(padded(m, pad)), w(flat(m)), eng(&g, Y.data(), &rng, w.data()) {}

private:
    static std::vector<idx_t> padded(const Model& m, std::size_t pad) {
        std::vector<idx_t> r(m.y.begin(), m.y.end());
        r.resize(m.y.size() + pad, 2);
        return r;
    }
    static std::vector<val_t> flat(const Model& m) {
        std::vector<val_t> r;
        for (const auto& we : m.w)
            for (const double v : we) r.push_back(static_cast<val_t>(v));
        return r;
    }
};

// Runs the engine on m, with `pad` more binary vertices without edges (each adds ln 2 to A and has marginal
// 1/2), and compares A and every marginal with the enumeration; answers the path the engine took.
template <typename idx_t, typename val_t>
typename QZ::HuginAlgorithm<idx_t, val_t>::Path expect_exact(Model m, const std::string& what,
                                                             std::size_t pad = 0) {
    for (auto& we : m.w)
        for (double& v : we) v = double(static_cast<val_t>(v));
    const bool single = std::is_same_v<val_t, float>;
    const Real rel = single ? 1e-5 : 1e-12, abs_A = single ? 1e-4 : 1e-11, abs_p = single ? 1e-4 : 1e-10;
    const Exact exact = enumerate(m);
    const std::size_t n = m.y.size();
    Built<idx_t, val_t> built(m, pad);
    auto& eng = built.eng;
    for (std::size_t v = 0; v < m.observed.size(); ++v)
        if (m.observed[v] >= 0) eng.observe(static_cast<idx_t>(v), val_t(m.observed[v]));
    eng.infer(0);
    if (!exact.possible) {
        EXPECT_EQ(eng.A(), -std::numeric_limits<val_t>::infinity()) << what;
        return eng.last_path();
    }
    const Real A = exact.A + Real(pad) * std::log(Real(2));
    EXPECT_LE(std::fabs(Real(eng.A()) - A), rel * std::fabs(A) + abs_A)
        << what << ": A " << double(eng.A()) << " against " << double(A);
    for (std::size_t v = n; v < n + pad; ++v) {
        val_t q = 0, Z = 0;
        eng.vertex_marginal(static_cast<idx_t>(v), 1, q, Z);
        EXPECT_NEAR(double(q / Z), 0.5, double(abs_p)) << what << ": vertex " << v;
    }
    for (std::size_t v = 0; v < m.y.size(); ++v)
        for (std::size_t x = 0; x < m.y[v]; ++x) {
            val_t q = 0, Z = 0;
            eng.vertex_marginal(static_cast<idx_t>(v), static_cast<idx_t>(x), q, Z);
            EXPECT_NEAR(double(q / Z), double(exact.vertex[v][x]), double(abs_p))
                << what << ": vertex " << v << " state " << x;
        }
    for (std::size_t e = 0; e < m.edges.size(); ++e) {
        const std::size_t ya = m.y[m.edges[e].first], yb = m.y[m.edges[e].second];
        for (std::size_t a = 0; a < ya; ++a)
            for (std::size_t b = 0; b < yb; ++b) {
                val_t q = 0, Z = 0;
                eng.edge_marginal(static_cast<idx_t>(e), static_cast<idx_t>(a), static_cast<idx_t>(b), q, Z);
                EXPECT_NEAR(double(q / Z), double(exact.edge[e][a + ya * b]), double(abs_p))
                    << what << ": edge " << e << " states " << a << ", " << b;
            }
    }
    return eng.last_path();
}

// A random model of 3-5 vertices of 2-3 states, some weights -inf (one in seven) and the others N(0, sd) with
// sd 0.5 or 3; with `observe`, one or two vertices observed; in a third of the models a vertex's own edge.
Model random_model(std::mt19937& rng, std::normal_distribution<double>& normal, bool observe) {
    auto pick = [&](std::size_t k) { return std::size_t(rng() % k); };
    Model m;
    const std::size_t n = 3 + pick(3);
    for (std::size_t v = 0; v < n; ++v) m.y.push_back(2 + pick(2));
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = a + 1; b < n; ++b)
            if (pick(5) < 3 || b == a + 1) m.edges.emplace_back(int(a), int(b));
    if (pick(3) == 0) {
        const int v = int(pick(n));
        m.edges.emplace_back(v, v);
    }
    const double sd = pick(2) == 0 ? 0.5 : 3;
    for (const auto& [a, b] : m.edges) {
        m.w.emplace_back();
        for (std::size_t i = 0; i < m.y[a] * m.y[b]; ++i)
            m.w.back().push_back(pick(7) == 0 ? -INFINITY : sd * normal(rng));
    }
    m.observed.assign(n, -1);
    if (observe)
        for (std::size_t k = 0, count = 1 + pick(2); k < count; ++k) {
            const std::size_t v = pick(n);
            m.observed[v] = int(pick(m.y[v]));
        }
    return m;
}

} // namespace

template <typename C>
class HuginEdgeScale : public ::testing::Test {};
TYPED_TEST_SUITE(HuginEdgeScale, FloatConfigs);

// Hand values beside the enumeration.
TYPED_TEST(HuginEdgeScale, WeightsThatCannotCountSetNoScale) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    constexpr double NO = -INFINITY;
    const double top = double(std::numeric_limits<val_t>::max());
    const double s = std::is_same_v<val_t, float> ? 3e38 : 1e308;
    const struct {
        const char* name;
        Model m;
        double A; // by hand
    } cases[] = {
        {"chain, a = 0 observed, 1e17 at a = 1",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{-0.3, 1.2, 1e17, 0.5}, {0.1, -0.7, 0.4, 0.9}}, {0, -1, -1}},
         double(std::log(std::exp(1.2L) * (std::exp(0.4L) + std::exp(0.9L)) +
                         std::exp(-0.3L) * (std::exp(0.1L) + std::exp(-0.7L))))},
        {"chain of 4, rows 0, 1, ?, 1, weights s * (1, -1, 0, 1) near the largest value",
         {{2, 2, 2, 2},
          {{0, 1}, {1, 2}, {2, 3}},
          {{s, -s, 0, s}, {s, -s, 0, s}, {s, -s, 0, s}},
          {0, 1, -1, 1}},
         s},
        {"chain 3, 2, 3, b = 0 ruled out by -inf, 1e16 at b = 0",
         {{3, 2, 3}, {{0, 1}, {1, 2}}, {{NO, 0, NO, 0, NO, 0}, {1e16, 0, 0, 0, -0.1958, 0}}, {-1, -1, -1}},
         double(std::log(3 * (2 + std::exp(-0.1958L))))},
        {"own edge of a vertex, off-diagonal weights far apart",
         {{2, 2}, {{0, 0}, {0, 1}}, {{0.2, top, -top, 0.7}, {0.1, 0.3, -0.2, 0.4}}, {-1, -1}},
         double(std::log(std::exp(0.2L) * (std::exp(0.1L) + std::exp(0.3L)) +
                         std::exp(0.7L) * (std::exp(-0.2L) + std::exp(0.4L))))},
        {"chain, b = 1 observed, the largest and lowest values at b = 0",
         {{2, 2, 2}, {{0, 1}, {1, 2}}, {{top, 0.25, -top, -0.5}, {-top, top, 1.5, 0.75}}, {-1, 1, -1}},
         double(std::log((std::exp(0.25L) + std::exp(-0.5L)) * (std::exp(1.5L) + std::exp(0.75L))))},
    };
    for (const auto& c : cases) {
        const Exact exact = enumerate(c.m);
        ASSERT_NEAR(double(exact.A), c.A, 1e-9 * std::fabs(c.A)) << c.name << ": the enumeration";
        expect_exact<idx_t, val_t>(c.m, c.name);
    }
    // The first case's marginals by hand: P(b = 1), P(c = 1).
    const Exact first = enumerate(cases[0].m);
    EXPECT_NEAR(double(first.vertex[1][1]), 0.917054, 1e-6);
    EXPECT_NEAR(double(first.vertex[2][1]), 0.596544, 1e-6);
}

// Random models of 3-5 vertices of 2-3 states, some weights -inf, half with observed vertices, some with a
// vertex's own edge; every weight that no possible joint state holds is then made large (up to the largest
// finite value, either sign), and in a third of the models one that some state holds as well.
TYPED_TEST(HuginEdgeScale, RandomModelsOfMixedScaleMatchEnumeration) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double top = double(std::numeric_limits<val_t>::max());
    const std::vector<double> bigs = std::is_same_v<val_t, float>
                                         ? std::vector<double>{1e6, 1e16, 1e30, top}
                                         : std::vector<double>{1e12, 1e16, 1e17, 1e300, top};
    std::mt19937 rng(7);
    auto pick = [&](std::size_t k) { return std::size_t(rng() % k); };
    std::normal_distribution<double> normal(0, 1);
    for (int r = 0; r < 150; ++r) {
        Model m = random_model(rng, normal, r % 2 == 1);
        const Exact before = enumerate(m);
        std::vector<std::pair<std::size_t, std::size_t>> used;
        for (std::size_t e = 0; e < m.edges.size(); ++e)
            for (std::size_t i = 0; i < m.w[e].size(); ++i) {
                const bool diagonal = m.edges[e].first != m.edges[e].second ||
                                      i / m.y[m.edges[e].first] == i % m.y[m.edges[e].first];
                if (before.used[e][i] && diagonal) {
                    used.emplace_back(e, i);
                } else if (m.w[e][i] != -INFINITY && pick(5) < 3) {
                    m.w[e][i] = (pick(2) == 0 ? -1 : 1) * bigs[pick(bigs.size())];
                }
            }
        if (!used.empty() && pick(3) == 0) {
            const auto [e, i] = used[pick(used.size())];
            m.w[e][i] = (pick(3) == 0 ? -1 : 1) * bigs[pick(bigs.size() - 1)];
        }
        expect_exact<idx_t, val_t>(m, "model " + std::to_string(r));
        if (::testing::Test::HasFailure()) return;
    }
}

// The same random models beside enough free binary vertices without edges that the number of joint states
// leaves no range for the shifted path a priori: it then checks the range as it goes, which these models
// keep (the test says so), and must answer as the enumeration does.
TYPED_TEST(HuginEdgeScale, RandomModelsAmongManyVerticesMatchEnumeration) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    using Path = typename QZ::HuginAlgorithm<idx_t, val_t>::Path;
    // ln 2 per vertex past 44 (float) or 354 (double).
    const std::size_t pad = std::is_same_v<val_t, float> ? 70 : 520;
    if (sizeof(idx_t) == 1) {
        GTEST_SKIP() << "the padded tables pass 8-bit offsets";
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0, 1);
    for (int r = 0; r < 60; ++r) {
        const Model m = random_model(rng, normal, r % 2 == 1);
        const bool possible = enumerate(m).possible;
        const Path path = expect_exact<idx_t, val_t>(m, "model " + std::to_string(r), pad);
        if (possible) {
            EXPECT_EQ(int(path), int(Path::SHIFTED_BOUNDED)) << "model " << r;
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Possible entries that span past the range in all, where the largest joint states lie past it below the
// edges' tops: six joint states hold exactly 0, the others -1.5 times the largest value. The engine answers
// them (ln 6) rather than refusing a model whose sums it can take halved.
TYPED_TEST(HuginEdgeScale, SpansPastTheRangeKeepTheirLargestStates) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    const double s = double(std::numeric_limits<val_t>::max()) * 0.75;
    const Model m{{2, 2, 2}, {{0, 1}, {1, 2}}, {{s, -s, -s, -s}, {-s, -s, s, s}}, {-1, -1, -1}};
    ASSERT_NEAR(double(enumerate(m).A), std::log(6.0), 1e-15);
    expect_exact<idx_t, val_t>(m, "spans past the range");
}
