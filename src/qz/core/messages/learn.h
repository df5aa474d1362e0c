// Message texts of structure learning: the statistics it needs and the graphs it may build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/messages/ranges.h"

namespace QZ::msg {

// Builds the refusals of structure learning, from a model without statistics to single blocks that
// do not fit. The fixed texts concern the model or the settings as a whole, while the pair
// functions name the two vertices s and t at which the statistics or the edge lookup failed. As
// inline constants and functions, they can be included in many source files without clashing at
// link time.
inline constexpr char LEARNING_NEEDS_STATISTICS[] =
    "structure learning needs a model with a graph and its statistics";
inline constexpr char LEARNING_CANNOT_CHANGE_EXTERNAL[] =
    "structure learning cannot change an external model";
inline constexpr char NO_BLOCK_FOR_SOME_VERTEX[] =
    "the statistics of the model hold no block for some vertex";
inline constexpr char STATISTICS_NOT_LAID_OUT_FOR_GRAPH[] =
    "the statistics of the model are not laid out for its graph (count them again)";
inline constexpr char STATISTICS_NOT_LAID_OUT_FOR_SETS[] =
    "the statistics of the model are not laid out for the vertex sets of up to KXX vertices (count them "
    "again)";
inline constexpr char CLIQUES_KXX_AT_LEAST_1[] =
    "clique selection needs a largest set size KXX of at least 1";
inline constexpr char CLIQUES_NEED_SET_COUNTS[] =
    "clique selection over sets of three or more needs their counts";
inline constexpr char CLIQUES_AT_MOST_63[] = "clique selection handles sets of at most 63 vertices";

// std::to_string writes six decimals, so a PEL of 1.5 appears as 1.500000.
inline std::string elemgm_fraction(double pel) {
    return "ELEMGM needs a fraction PEL between 0 and 1, not " + std::to_string(pel);
}

// The word in what follows "the learned graph's ", so it is a bare noun such as "edge count"; x
// and bits pass through unchanged.
inline std::string learned_graph_exceeds(const std::string& what, std::uint64_t x, std::size_t bits) {
    return count_exceeds_index_range("the learned graph's " + what, x, bits);
}

inline std::string no_block_for_pair(std::uint64_t s, std::uint64_t t) {
    return "the statistics of the model hold no block for the pair (" + detail::num(s) + ", " +
           detail::num(t) + ")";
}

// For a block that exists but has the wrong shape; no_block_for_pair is for one that is absent.
inline std::string pair_block_mismatch(std::uint64_t s, std::uint64_t t) {
    return "the statistics block of the pair (" + detail::num(s) + ", " + detail::num(t) +
           ") does not match its states";
}

// Here the lookup from pair to edge disagrees with the graph, whatever the statistics hold.
inline std::string lookup_names_no_edge(std::uint64_t s, std::uint64_t t) {
    return "the edge lookup names no edge of the model's graph for the pair (" + detail::num(s) + ", " +
           detail::num(t) + ")";
}

} // namespace QZ::msg
