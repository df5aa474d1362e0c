// Message texts of models: integer, Ising and spatio-temporal models refusing their graph or data.
#pragma once

#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"

namespace QZ::msg {

// Supplies the wording for refused models and leaves the checks to the callers. Texts without
// values are constant character arrays, while those that name a vertex, slice or count are built
// as a std::string on each call. The slice mismatch has a general form, which the form for tables
// extends with column numbers.
inline constexpr char INTEGER_MODEL_NO_ROWS[] =
    "integer model: no data rows (the row count is 0 in the index type)";
// With unsigned 16-bit indices a count of 257 still passes, as 257 * 255 = 65535, while 258 gives
// 65790.
inline constexpr char INTEGER_MODEL_COUNT_OVERFLOW[] =
    "integer model: an empirical count times 255 exceeds the index type";
inline constexpr char ISING_BINARY_STATES[] = "Ising model requires binary states.";
inline constexpr char ST_MODEL_NEEDS_ST_GRAPH[] =
    "a spatio-temporal model requires a spatio-temporal graph (STGRAPH)";
inline constexpr char ST_GRAPH_INCONSISTENT[] = "the spatio-temporal graph is inconsistent";

inline std::string ising_isolated_vertex(std::uint64_t v) {
    return "Ising model requires an edge at every vertex: vertex " + detail::num(v) + " has none";
}

// The text fixes slice 0 as the reference, so `first` must be the count there and `later` the one
// in slice `t`.
inline std::string slice_state_counts_differ(std::uint64_t v, std::uint64_t first, std::uint64_t later,
                                             std::uint64_t t) {
    return "a spatio-temporal model requires the same state count in every slice: vertex " + detail::num(v) +
           " has " + detail::num(first) + " states in slice 0 and " + detail::num(later) + " in slice " +
           detail::num(t);
}

// As slice_state_counts_differ for the table MODEL counts, whose slices lie n columns apart.
inline std::string slice_states_differ_in_table(std::uint64_t v, std::uint64_t first, std::uint64_t later,
                                                std::uint64_t t, std::uint64_t n) {
    // Vertex v of slice t sits in column t * n + v: with n = 10, vertex 3 of slice 2 is column 23,
    // compared with column 3.
    return slice_state_counts_differ(v, first, later, t) + " (columns " + detail::num(v) + " and " +
           detail::num(t * n + v) + " of the table); read the table with YYC true, one category list for " +
           "all columns";
}

} // namespace QZ::msg
