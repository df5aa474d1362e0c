// Belief propagation refuses, before allocating, messages above the process-wide memory budget.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/budget_guard.h"
#include "bp_test_support.h"
#include "qz/bp/lbp.h"

TEST(BeliefPropagationBudget, MessagesAboveTheBudgetAreRefused) {
    // A chain of 10^5 single-state vertices: few weights, but 2 * 10^5 messages and their bookkeeping.
    const std::size_t n = 100000;
    bp_test::EdgeList edges;
    for (std::size_t v = 0; v + 1 < n; ++v) edges.emplace_back(v, v + 1);
    bp_test::EdgeListGraph<std::uint32_t> G(n, edges);
    const std::vector<std::uint32_t> Y(n, 1);
    std::vector<double> w(n - 1, 0.0);
    std::mt19937 rng(1);
    qz_test::BudgetGuard budget(1 << 20);
    try {
        QZ::LBP<std::uint32_t, double> engine(&G, Y.data(), &rng, w.data(), false);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("belief propagation messages: needs ", 0), 0u) << what;
        EXPECT_NE(what.find("above the memory budget of 1048576 bytes"), std::string::npos) << what;
    }
}

// The factor arrays of the product form (edges of 3 to 64 joint states) are held for the engine's life, loopy
// or tree, so they are charged with the messages to the operation that builds the engine. On a chain of
// 8-state vertices they outweigh the messages: per edge 64 factors against 3 x 16 message values.
TEST(BeliefPropagationBudget, ProductFormFactorsAreCharged) {
    const std::size_t n = 1000, K = 8;
    bp_test::EdgeListGraph<std::uint32_t> G(n, bp_test::chain_edges(n));
    const std::vector<std::uint32_t> Y(n, K);
    std::vector<double> w((n - 1) * K * K, 0.5);
    std::mt19937 rng(1);
    // Both copies and the linear values of the messages, and the factors.
    const std::uint64_t least = (3 * 2 * (n - 1) * K + (n - 1) * K * K) * sizeof(double);
    for (const bool tree : {false, true}) {
        QZ::MemoryCharge tables;
        const QZ::TablesChargeScope scope(tables);
        QZ::LBP<std::uint32_t, double> engine(&G, Y.data(), &rng, w.data(), tree);
        EXPECT_GE(tables.bytes(), least) << tree;
    }
}
