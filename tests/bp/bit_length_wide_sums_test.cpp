// Bit-length belief propagation at weights near its index type's range: exponents, bit lengths and beliefs
// whose sums pass 2^W are answered as the model's exact marginals say, or refused when a belief cannot be
// held in W bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "../support/config.h"
#include "bp_test_support.h"
#include "qz/bp/bit_length_bp.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

__extension__ typedef unsigned __int128 u128;

// A weight of a case: highs * H + off with H = 2^(W-1) at index width W.
struct Weight {
    int highs;
    int off;
};

struct WideCase {
    const char* name;
    EdgeList edges;
    std::vector<std::vector<Weight>> w; // per edge, binary states, row-major (x of the first end, y)
    std::vector<int> obs;               // state of each vertex, or -1
    bool max_product;
    bool refused;
};

// With H = 2^(W-1), 2H = 2^W is the smallest value past W bits.
const std::vector<WideCase>& wide_cases() {
    static const std::vector<WideCase> cases = {
        // Message b -> a at a = 0: bl(2^(2H-1) + 2^(H-28)) = 2H.
        {"chain",
         {{0, 1}, {1, 2}},
         {{{1, 0}, {1, -28}, {0, 0}, {0, 0}}, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
         {-1, -1, -1},
         false,
         false},
        // c observed: the exponent of b -> a at a = 0 is H + H itself.
        {"chain, c observed",
         {{0, 1}, {1, 2}},
         {{{1, 0}, {1, -28}, {0, 0}, {0, 0}}, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
         {-1, -1, 0},
         false,
         false},
        // Max-product: b -> a at a = 0 is the maximum H + H.
        {"chain, max-product",
         {{0, 1}, {1, 2}},
         {{{1, 0}, {1, -28}, {0, 0}, {0, 0}}, {{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
         {-1, -1, -1},
         true,
         false},
        // The centre's belief at 0 sums three messages of H - 1: no W-bit value holds it.
        {"star of three",
         {{0, 1}, {0, 2}, {0, 3}},
         {{{1, 0}, {0, 0}, {0, 0}, {0, 0}},
          {{1, 0}, {0, 0}, {0, 0}, {0, 0}},
          {{1, 0}, {0, 0}, {0, 0}, {0, 0}}},
         {-1, -1, -1, -1},
         false,
         true},
        // Vertex 0's summed belief has bit length 2H: refused as a log partition function after sum-product,
        // while max-product still picks the states.
        {"one edge, summed belief of 2H bits",
         {{0, 1}},
         {{{2, -1}, {2, -1}, {0, 0}, {0, 0}}},
         {-1, -1},
         false,
         true},
        {"one edge, max-product", {{0, 1}}, {{{2, -1}, {2, -1}, {0, 0}, {0, 0}}}, {-1, -1}, true, false},
    };
    return cases;
}

// The likeliest state of every vertex (ties to the smaller) and the probability of state 0, by enumeration:
// every configuration's exponent exactly in 128 bits, its mass 2^(exponent - largest) in long double.
struct Enumerated {
    std::vector<std::size_t> argmax;
    std::vector<long double> p0;
};

Enumerated enumerate(const WideCase& c, unsigned W) {
    const std::size_t n = c.obs.size();
    const u128 H = u128(1) << (W - 1);
    std::vector<u128> S;
    std::vector<unsigned> configs;
    for (unsigned x = 0; x < (1u << n); ++x) {
        bool ok = true;
        for (std::size_t v = 0; v < n; ++v)
            if (c.obs[v] >= 0 && ((x >> v) & 1) != unsigned(c.obs[v])) ok = false;
        if (!ok) continue;
        u128 s = 0;
        for (std::size_t e = 0; e < c.edges.size(); ++e) {
            const Weight& wt = c.w[e][2 * ((x >> c.edges[e].first) & 1) + ((x >> c.edges[e].second) & 1)];
            s += u128(wt.highs) * H + wt.off;
        }
        S.push_back(s);
        configs.push_back(x);
    }
    u128 top = 0;
    for (u128 s : S) top = s > top ? s : top;
    Enumerated r{std::vector<std::size_t>(n), std::vector<long double>(n, 0)};
    std::vector<long double> mass1(n, 0);
    long double Z = 0;
    for (std::size_t i = 0; i < S.size(); ++i) {
        const u128 gap = top - S[i];
        const long double m = gap > 20000 ? 0.0L : std::ldexp(1.0L, -int(gap));
        Z += m;
        for (std::size_t v = 0; v < n; ++v) ((configs[i] >> v) & 1 ? mass1[v] : r.p0[v]) += m;
    }
    for (std::size_t v = 0; v < n; ++v) {
        r.argmax[v] = mass1[v] > r.p0[v] ? 1 : 0;
        r.p0[v] /= Z;
    }
    return r;
}

template <typename T>
class BitLengthWideSums : public ::testing::Test {};
TYPED_TEST_SUITE(BitLengthWideSums, qz_test::IndexTypes);

TYPED_TEST(BitLengthWideSums, AgreeWithEnumerationOrRefuse) {
    using I = TypeParam;
    constexpr unsigned W = 8 * sizeof(I);
    const I H = I(1) << (W - 1);
    for (const WideCase& c : wide_cases()) {
        SCOPED_TRACE(c.name);
        const std::size_t n = c.obs.size();
        EdgeListGraph<I> G(n, c.edges);
        std::vector<I> Y(n, 2), w;
        for (const auto& block : c.w)
            for (const Weight& wt : block) w.push_back(static_cast<I>(I(wt.highs) * H + I(wt.off)));
        std::mt19937 rng(1);
        QZ::BitLengthBP<I> bp(&G, Y.data(), &rng, w.data(), false);
        for (std::size_t v = 0; v < n; ++v)
            if (c.obs[v] >= 0) bp.observe(static_cast<I>(v), static_cast<I>(c.obs[v]));
        const I mode = c.max_product ? 1 : 0;
        if (c.refused) {
            EXPECT_THROW(bp.infer(mode), std::logic_error);
            continue;
        }
        bp.infer(mode);
        const Enumerated ex = enumerate(c, W);
        for (std::size_t v = 0; v < n; ++v) {
            if (c.obs[v] >= 0) continue;
            I psi[2] = {0, 0}, Z[2] = {0, 0};
            for (I x = 0; x < 2; ++x) bp.vertex_marginal(static_cast<I>(v), x, psi[x], Z[x]);
            const long double p[2] = {(long double)psi[0] / Z[0], (long double)psi[1] / Z[1]};
            EXPECT_EQ(p[1] > p[0] ? 1u : 0u, ex.argmax[v]) << "vertex " << v;
            if (!c.max_product) {
                EXPECT_NEAR(double(p[0]), double(ex.p0[v]), 1e-2) << "vertex " << v;
            }
        }
    }
}

} // namespace
