// Message texts of inference engines and belief propagation: layouts their index type cannot hold, potentials
// past their value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/messages/ranges.h"

namespace QZ::msg {

// Log potentials an engine's sums cannot hold: reach is the largest finite weight of every edge in
// magnitude, summed; type names the value type ("float", "double") and largest its largest value.
inline std::string log_potentials_past_range(long double reach, const char* type, double largest) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3Lg", reach);
    return std::string("inference refused: the log potentials reach ") + buf +
           " in magnitude (the largest weight of every edge summed), past the range of " + type +
           " values (" + detail::g(largest) + ")";
}

// A weight of no finite potential: +inf (a potential no sum can share) or NaN, named by its edge e between
// vertices s and t and the states x of s and y of t.
inline std::string weight_without_potential(std::uint64_t e, std::uint64_t s, std::uint64_t t,
                                            std::uint64_t x, std::uint64_t y, bool nan) {
    return "the weight of edge " + detail::num(e) + " (vertices " + detail::num(s) + " and " +
           detail::num(t) + ") at states " + detail::num(x) + " and " + detail::num(y) + " is " +
           (nan ? "NaN" : "+inf") + "; weights must be finite or -inf";
}

inline constexpr char WEIGHT_COUNT_DOES_NOT_FIT_THE_INDEX[] = "weight count does not fit the index type";
inline constexpr char JUNCTION_TREE_TABLES_DO_NOT_FIT[] = "junction tree tables do not fit the index type";

inline constexpr char BELIEF_PROPAGATION_MESSAGE_LAYOUT[] =
    "belief propagation: message layout does not fit the index type";
inline constexpr char BELIEF_PROPAGATION_STATE_COUNT_DOES[] =
    "belief propagation: state count does not fit the index type";
// A message or belief of bit-length belief propagation that its index type cannot hold.
inline std::string bit_length_bp_out_of_range(std::size_t bits) {
    return "bit-length belief propagation: a message or belief exceeds the range of " + bit_indices(bits);
}
// TREE true on a graph with a cycle: the flag is the only way to ask for the tree schedule.
inline constexpr char TREE_BELIEF_PROPAGATION_THE_GRAPH[] =
    "tree belief propagation: the graph has a cycle, and TREE true sends each message once, which needs a "
    "graph without cycles (a chain, a star, a Chow-Liu tree): set TREE false for loopy belief propagation, "
    "or ALG JT for exact marginals";

} // namespace QZ::msg
