// Helpers shared by the graph tests: edge lists, incidence lists and the incidence invariant.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "qz/graph/abstract_graph.h"
#include "qz/graph/graph.h"
#include "qz/graph/set_graph.h"

namespace qz_test {

using Edge = std::pair<std::uint64_t, std::uint64_t>;

template <typename idx_t>
std::vector<Edge> edge_list(const QZ::AbstractGraph<idx_t>& g) {
    std::vector<Edge> r;
    for (std::uint64_t e = 0; e < g.edges(); ++e) {
        idx_t s, t;
        g.edge(static_cast<idx_t>(e), s, t);
        r.emplace_back(s, t);
    }
    return r;
}

// The vertex sets of a graph whose vertices stand for sets (junction-tree nodes, Boltzmann-tree units).
using Set = std::set<std::uint64_t>;
template <typename idx_t>
std::vector<Set> vertex_sets(const QZ::SetGraph<idx_t>& g) {
    std::vector<Set> r;
    for (std::uint64_t v = 0; v < g.vertices(); ++v) {
        const auto* s = g.vertexObjects(static_cast<idx_t>(v));
        r.emplace_back(s->begin(), s->end());
    }
    return r;
}

template <typename idx_t>
std::vector<std::uint64_t> incident(const QZ::AbstractGraph<idx_t>& g, std::uint64_t v) {
    std::vector<std::uint64_t> r;
    for (std::uint64_t i = 0; i < g.num_neighbors(static_cast<idx_t>(v)); ++i)
        r.push_back(g.in_edge(static_cast<idx_t>(v), static_cast<idx_t>(i)));
    return r;
}

// Every edge occurs once in the list of each of its ends and every listed edge touches its vertex.
template <typename idx_t>
void expect_consistent_incidence(const QZ::AbstractGraph<idx_t>& g) {
    std::vector<int> seen(g.edges(), 0);
    for (std::uint64_t v = 0; v < g.vertices(); ++v)
        for (const std::uint64_t e : incident(g, v)) {
            ASSERT_LT(e, g.edges()) << "vertex " << v;
            idx_t s, t;
            g.edge(static_cast<idx_t>(e), s, t);
            EXPECT_TRUE(s == v || t == v) << "edge " << e << " listed at vertex " << v;
            ++seen[e];
        }
    for (std::uint64_t e = 0; e < g.edges(); ++e) EXPECT_EQ(seen[e], 2) << "edge " << e;
}

// A file name of its own for the running test (tests run in parallel processes).
inline std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string id = std::string(info->test_suite_name()) + "_" + info->name() + "_" + name;
    for (char& c : id)
        if (c == '/') c = '_';
    return (std::filesystem::temp_directory_path() / ("qz_" + std::to_string(::getpid()) + "_" + id))
        .string();
}

inline std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The graph block of n, m and the ends, each value in w little-endian bytes.
template <typename idx_t>
std::vector<unsigned char> block(const std::vector<std::uint64_t>& values) {
    std::vector<unsigned char> r;
    for (const std::uint64_t x : values)
        for (std::size_t b = 0; b < sizeof(idx_t); ++b) r.push_back(static_cast<unsigned char>(x >> (8 * b)));
    return r;
}

// A graph over its own copy of the given edge list (the wrapping constructor borrows the list).
template <typename idx_t>
struct OwnedGraph {
    std::vector<idx_t> ends;
    QZ::Graph<idx_t> g;
    OwnedGraph(std::uint64_t n, const std::vector<Edge>& edges)
        : ends(flatten(edges)),
          g(true, ends.data(), static_cast<idx_t>(n), static_cast<idx_t>(edges.size())) {}
    static std::vector<idx_t> flatten(const std::vector<Edge>& edges) {
        std::vector<idx_t> r;
        for (const auto& [s, t] : edges) {
            r.push_back(static_cast<idx_t>(s));
            r.push_back(static_cast<idx_t>(t));
        }
        return r;
    }
};

} // namespace qz_test
