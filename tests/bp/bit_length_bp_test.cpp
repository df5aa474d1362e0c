// Bit-length belief propagation: exact sums, normalisation, scaled marginals, thread safety of the
// accumulators.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "../support/config.h"
#include "bp_test_support.h"
#include "qz/bp/bit_length_bp.h"
#include "qz/bp/exact_bit_sum.h"
#include "qz/num/sparse_uint.h"

using bp_test::EdgeList;
using bp_test::EdgeListGraph;

namespace {

// The flat exact sum agrees with the arbitrary-precision integer on random sums, shifts and read-outs.
TEST(ExactBitSum, AgreesWithSparseUint) {
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 2000; ++trial) {
        const std::size_t terms = 1 + rng() % 40;
        const std::uint64_t spread = trial % 2 ? 8 : 200;
        const std::uint64_t base = trial % 3 == 0 ? (std::uint64_t(1) << 62) : 0;
        QZ::ExactBitSum flat;
        QZ::sparse_uint_t ref;
        for (std::size_t i = 0; i < terms; ++i) {
            const std::uint64_t x = base + rng() % spread;
            flat.add_pow2(x);
            ref.p2x(x);
            ASSERT_EQ(flat.bit_length(), ref.bl());
        }
        const std::uint64_t k = rng() % (flat.bit_length() + 2);
        QZ::sparse_uint_t shifted(ref);
        shifted >>= k;
        EXPECT_EQ(QZ::bitsum::shifted_value(flat.bits(), flat.size(), k), shifted.to_uint64());
    }
}

TEST(ExactBitSum, ProjectMSequence) {
    EdgeListGraph<std::uint16_t> G(1, {});
    std::vector<std::uint16_t> Y = {2};
    std::mt19937 rng(1);
    QZ::BitLengthBP<std::uint16_t> bp(&G, Y.data(), &rng, nullptr, false);
    EXPECT_EQ(bp.project_M(5, 1), 6);
    EXPECT_EQ(bp.project_M(5, 0), 7); // 64
    EXPECT_EQ(bp.project_M(0, 0), 7); // 65
    EXPECT_EQ(bp.project_M(0, 1), 1); // restarted
    // From inside a host's team the accumulator is still the engine's own, not one past its end.
    std::uint16_t r[2] = {0, 0};
#pragma omp parallel num_threads(4)
    {
#pragma omp single
        {
            r[0] = bp.project_M(3, 1);
            r[1] = bp.project_M(3, 0);
        }
    }
    EXPECT_EQ(r[0], 4);
    EXPECT_EQ(r[1], 5);
}

struct ScaleCase {
    unsigned W;
    std::vector<std::uint64_t> beliefs;
    std::size_t state;
    std::uint64_t psi, Z;
};

TEST(ExactBitSum, MarginalScaling) {
    const std::vector<ScaleCase> cases = {
        {16, {3, 5}, 1, 32, 40}, {16, {3, 5}, 0, 8, 40}, {8, {3, 5}, 1, 1, 1},
        {8, {3, 5}, 0, 1, 5},    {8, {10, 10}, 0, 1, 2}, {64, {70, 3}, 1, 0, std::uint64_t(1) << 63},
    };
    for (const auto& c : cases) {
        QZ::ExactBitSum b;
        for (auto x : c.beliefs) b.add_pow2(x);
        std::uint64_t psi = 0, Z = 0;
        QZ::bitsum::scale_pair(b.bits(), b.size(), c.beliefs[c.state], c.W, psi, Z);
        EXPECT_EQ(psi, c.psi) << c.W << " " << c.state;
        EXPECT_EQ(Z, c.Z) << c.W << " " << c.state;
        EXPECT_LE(psi, Z);
        if (c.W < 64) {
            EXPECT_LT(Z, std::uint64_t(1) << c.W);
            EXPECT_LT(psi * 255, std::uint64_t(1) << c.W);
        }
    }
}

template <typename T>
class BitLengthTyped : public ::testing::Test {};
using qz_test::IndexTypes;
TYPED_TEST_SUITE(BitLengthTyped, IndexTypes);

// An observed sender sends its weights, normalised so that the smallest entry is 0: (4, 7, 5) -> (0, 3, 1).
TYPED_TEST(BitLengthTyped, PostProcessLowersToZero) {
    using I = TypeParam;
    EdgeListGraph<I> G(2, {{0, 1}});
    std::vector<I> Y = {2, 3};
    std::vector<I> w = {4, 7, 5, 2, 2, 2};
    std::mt19937 rng(1);
    for (bool tree : {false, true}) {
        QZ::BitLengthBP<I> bp(&G, Y.data(), &rng, w.data(), tree);
        bp.observe(0, 0);
        bp.infer(0);
        EXPECT_EQ(bp.message(0, 0), 0);
        EXPECT_EQ(bp.message(0, 1), 3);
        EXPECT_EQ(bp.message(0, 2), 1);
        bp.observe(0, 1);
        bp.infer(1);
        for (I y = 0; y < 3; ++y) EXPECT_EQ(bp.message(0, y), 0);
    }
}

TYPED_TEST(BitLengthTyped, ZeroWeightsGiveZeroMessages) {
    using I = TypeParam;
    const EdgeList edges = bp_test::grid_edges(2, 3);
    EdgeListGraph<I> G(6, edges);
    std::vector<I> Y(6, 2);
    std::vector<I> w(4 * edges.size(), 0);
    std::mt19937 rng(1);
    QZ::BitLengthBP<I> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(5);
    bp.infer(0);
    for (I k = 0; k < 2 * edges.size(); ++k)
        for (I y = 0; y < 2; ++y) EXPECT_EQ(bp.message(k, y), 0);
    I psi = 0, Z = 0;
    bp.vertex_marginal(3, 1, psi, Z);
    EXPECT_EQ(psi, 1);
    EXPECT_EQ(Z, 2);
    EXPECT_EQ(bp.A(), 2); // bl(2^0 + 2^0)
}

// Chain 0 - 1 - 2 with 0 and 2 observed in state 0: vertex 1 receives (0, 5) from 0 and (3, 0) from 2, so its
// beliefs are (3, 5): marginals 8/40 and 32/40 at 16 bits, 1/5 and 1/1 at 8 bits.
TYPED_TEST(BitLengthTyped, BeliefScaling) {
    using I = TypeParam;
    EdgeListGraph<I> G(3, bp_test::chain_edges(3));
    std::vector<I> Y = {2, 2, 2};
    std::vector<I> w = {0, 5, 1, 1, 3, 9, 0, 9};
    std::mt19937 rng(1);
    QZ::BitLengthBP<I> bp(&G, Y.data(), &rng, w.data(), false);
    bp.observe(0, 0);
    bp.observe(2, 0);
    bp.infer(0);
    I psi0 = 0, psi1 = 0, Z0 = 0, Z1 = 0;
    bp.vertex_marginal(1, 0, psi0, Z0);
    bp.vertex_marginal(1, 1, psi1, Z1);
    if constexpr (sizeof(I) == 1) {
        EXPECT_EQ(psi0, 1);
        EXPECT_EQ(Z0, 5);
        EXPECT_EQ(psi1, 1);
        EXPECT_EQ(Z1, 1);
    } else {
        EXPECT_EQ(psi0, 8);
        EXPECT_EQ(Z0, 40);
        EXPECT_EQ(psi1, 32);
        EXPECT_EQ(Z1, 40);
    }
    // Edge marginals keep psi <= Z and 255 * psi within the index width.
    for (I e = 0; e < 2; ++e)
        for (I x = 0; x < 2; ++x)
            for (I y = 0; y < 2; ++y) {
                I psi = 0, Z = 0;
                bp.edge_marginal(e, x, y, psi, Z);
                EXPECT_LE(psi, Z);
                EXPECT_GE(Z, 1);
                EXPECT_EQ(static_cast<I>(psi * 255) / 255, psi);
            }
}

// Max-product on one edge: each message is the row or column maximum of the weights, lowered to a zero
// minimum.
TEST(BitLengthBP, MaxProductOnOneEdge) {
    EdgeListGraph<std::uint32_t> G(2, {{0, 1}});
    std::vector<std::uint32_t> Y = {2, 3};
    std::vector<std::uint32_t> w = {1, 2, 3, 9, 4, 1};
    std::mt19937 rng(1);
    QZ::BitLengthBP<std::uint32_t> bp(&G, Y.data(), &rng, w.data(), false);
    bp.setMaxIter(4);
    bp.infer(1);
    // Message 0 -> 1: max over x of theta(x, y) = (9, 4, 3) lowered by 3.
    EXPECT_EQ(bp.message(0, 0), 6);
    EXPECT_EQ(bp.message(0, 1), 1);
    EXPECT_EQ(bp.message(0, 2), 0);
    // Message 1 -> 0: max over y of theta(x, y) = (3, 9) lowered by 3.
    EXPECT_EQ(bp.message(1, 0), 0);
    EXPECT_EQ(bp.message(1, 1), 6);
}

// Accumulators follow the team that runs: an engine made while one thread was the default and run with more.
TEST(BitLengthBP, TeamSizeChangesAfterConstruction) {
    const int saved = omp_get_max_threads();
    QZ::assume_free_cores(1024); // form the teams asked for even on a busy machine
    const EdgeList edges = bp_test::grid_edges(30, 30);
    EdgeListGraph<std::uint32_t> G(900, edges);
    std::vector<std::uint32_t> Y(900, 3);
    std::vector<std::uint32_t> w(9 * edges.size());
    std::mt19937 rng(2);
    for (auto& x : w) x = rng() % 6;
    // A, the iterations and every vertex marginal of an engine that has run.
    auto outputs = [](QZ::BitLengthBP<std::uint32_t>& bp) {
        std::vector<std::uint32_t> out{bp.A(), bp.lastIterations()};
        for (std::uint32_t v = 0; v < 900; ++v)
            for (std::uint32_t x = 0; x < 3; ++x) {
                std::uint32_t psi = 0, Z = 0;
                bp.vertex_marginal(v, x, psi, Z);
                out.push_back(psi);
                out.push_back(Z);
            }
        return out;
    };
    auto run = [&](int threads_at_build, int threads_at_run) {
        omp_set_num_threads(threads_at_build);
        QZ::BitLengthBP<std::uint32_t> bp(&G, Y.data(), &rng, w.data(), false);
        bp.setMaxIter(10);
        omp_set_num_threads(threads_at_run);
        bp.infer(0);
        return outputs(bp);
    };
    const auto ref = run(1, 1);
    EXPECT_EQ(run(1, 8), ref);
    EXPECT_EQ(run(8, 3), ref);
    // Called from inside a host's own team (nested regions run one thread each).
    std::vector<std::vector<std::uint32_t>> inside(4);
#pragma omp parallel num_threads(4)
    {
        // Each host thread builds and runs its own engine.
        QZ::BitLengthBP<std::uint32_t> bp(&G, Y.data(), nullptr, w.data(), false);
        bp.setMaxIter(10);
        bp.infer(0);
        inside[omp_get_thread_num()] = outputs(bp);
    }
    for (const auto& out : inside) EXPECT_EQ(out, ref);
    QZ::assume_free_cores(0);
    omp_set_num_threads(saved);
}

} // namespace
