// Range checks of graph sizes against the index type, computed in 64-bit before anything is built.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "qz/core/messages/graph.h"

namespace QZ {

// Largest vertex count an idx_t holds.
template <typename idx_t>
constexpr std::uint64_t max_graph_vertices() {
    return std::numeric_limits<idx_t>::max();
}

// Largest edge count: the 2m positions of the edge and incidence lists are counted in idx_t, so
// 2m <= 2^(8w), e.g. 128 edges with 8-bit indices.
template <typename idx_t>
constexpr std::uint64_t max_graph_edges() {
    return std::uint64_t(1) << (8 * sizeof(idx_t) - 1);
}

// a * b, refused with std::out_of_range when the product does not fit 64 bits.
inline std::uint64_t graph_count_mul(std::uint64_t a, std::uint64_t b, const std::string& what) {
    std::uint64_t r;
    if (__builtin_mul_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bit_counts(what));
    return r;
}

// a + b, refused with std::out_of_range when the sum does not fit 64 bits.
inline std::uint64_t graph_count_add(std::uint64_t a, std::uint64_t b, const std::string& what) {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) throw std::out_of_range(msg::size_exceeds_64_bit_counts(what));
    return r;
}

// Refuses with std::out_of_range a graph of n vertices and m edges that idx_t cannot index; the
// message names the limit that was hit.
template <typename idx_t>
void check_graph_range(std::uint64_t n, std::uint64_t m, const std::string& what) {
    if (n > max_graph_vertices<idx_t>())
        throw std::out_of_range(
            msg::graph_vertices_exceed(what, n, max_graph_vertices<idx_t>(), 8 * sizeof(idx_t)));
    if (m > max_graph_edges<idx_t>())
        throw std::out_of_range(
            msg::graph_edges_exceed(what, m, max_graph_edges<idx_t>(), 8 * sizeof(idx_t)));
}

} // namespace QZ
