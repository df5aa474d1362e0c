// The sets of a junction tree's nodes, asked for by several threads at once: each node's set is made
// once, every thread gets the same one, and it holds the node's members.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "qz/graph/generated.h"
#include "qz/graph/junction_tree.h"

namespace {

TEST(NodeSets, ThreadsAskingAtOnceShareOneSetPerNode) {
    using idx_t = std::uint32_t;
    const QZ::Grid<idx_t> grid(12); // cliques of up to 13 vertices
    const QZ::JunctionTree<idx_t> tree(grid);
    const std::uint64_t nodes = tree.vertices();
    ASSERT_GT(nodes, 100u);
    constexpr int THREADS = 4;
    std::vector<std::vector<const std::set<idx_t>*>> answered(THREADS,
                                                              std::vector<const std::set<idx_t>*>(nodes));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Odd threads walk the nodes backwards, so that both ends are asked for by two threads at once.
            for (std::uint64_t i = 0; i < nodes; ++i) {
                const std::uint64_t v = t % 2 == 0 ? i : nodes - 1 - i;
                answered[t][v] = tree.vertexObjects(static_cast<idx_t>(v));
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::uint64_t v = 0; v < nodes; ++v) {
        for (int t = 1; t < THREADS; ++t) ASSERT_EQ(answered[t][v], answered[0][v]) << "node " << v;
        const auto members = tree.members(static_cast<idx_t>(v));
        EXPECT_EQ(*answered[0][v], std::set<idx_t>(members.begin(), members.end())) << "node " << v;
    }
}

} // namespace
