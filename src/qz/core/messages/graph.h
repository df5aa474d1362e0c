// Message texts of graphs: their sizes, adjacency matrix and graph files, spatio-temporal graphs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qz/core/messages/format.h"
#include "qz/core/messages/ranges.h"

namespace QZ::msg {

inline constexpr char WRONG_ADJACENCY_FORMAT[] = "wrong adjancency format";

inline std::string size_exceeds_64_bit_counts(const std::string& what) {
    return what + ": size exceeds 64-bit counts";
}

inline std::string graph_vertices_exceed(const std::string& what, std::uint64_t n, std::uint64_t most,
                                         std::size_t bits) {
    return what + ": " + detail::num(n) + " vertices exceed the " + detail::num(most) + " vertices that " +
           bit_indices(bits) + " count" + wider_indices(n, bits);
}

inline std::string graph_edges_exceed(const std::string& what, std::uint64_t m, std::uint64_t most,
                                      std::size_t bits) {
    return what + ": " + detail::num(m) + " edges exceed the " + detail::num(most) + " edges that " +
           bit_indices(bits) + " allow (the edge lists hold 2m positions)" + wider_indices(m, bits, true);
}

// An adjacency matrix with more nonzero cells above its diagonal than idx_t can number as edges.
inline std::string adjacency_edges_exceed(const std::string& what, std::uint64_t most, std::size_t bits) {
    return what + ": more than " + detail::num(most) + " edges, the most that " + bit_indices(bits) +
           " allow (the edge lists hold 2m positions)" + wider_indices(most + 1, bits, true);
}

// An adjacency matrix line of another length in characters than the first non-empty line.
inline std::string adjacency_line_length(std::uint64_t line, std::uint64_t length, std::uint64_t first) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": line " + detail::num(line) + " has " +
           detail::num(length) + " characters where the first row has " + detail::num(first);
}

// An adjacency matrix line with more cells than the first row.
inline std::string adjacency_line_cells(std::uint64_t line, std::uint64_t cells, std::uint64_t first) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": line " + detail::num(line) + " has " +
           detail::num(cells) + " cells where the first row has " + detail::num(first);
}

// An adjacency matrix cell that is not a whole number (`field` counted from 1).
inline std::string adjacency_field_not_number(std::uint64_t line, std::uint64_t field,
                                              const std::string& text, char sep) {
    return std::string(WRONG_ADJACENCY_FORMAT) + ": field " + detail::num(field) + " of line " +
           detail::num(line) + ", " + detail::quoted(text) +
           ", is not a whole number (cells are separated by SEP " + detail::quoted(std::string(1, sep)) + ")";
}

inline std::string cannot_open_adjacency_file(const std::string& fn) {
    return "cannot open adjacency matrix file '" + detail::shown_file(fn) + "'";
}

inline std::string graph_edge_end_not_below(std::uint64_t e, std::uint64_t n) {
    return "graph: edge " + detail::num(e) + " has an end not below " + detail::num(n);
}

inline std::string adjacency_edge_count(std::uint64_t count, std::uint64_t m) {
    return "graph: the adjacency matrix holds " + detail::num(count) + " edges, not " + detail::num(m);
}

// "graph file '<fn>'", the name of a graph file in its refusals.
inline std::string graph_file(const std::string& fn) {
    return "graph file '" + detail::shown_file(fn) + "'";
}

inline std::string graph_file_bad_edge(const std::string& fn, std::uint64_t e, std::uint64_t s,
                                       std::uint64_t t, std::uint64_t n) {
    return graph_file(fn) + ": edge " + detail::num(e) + " (" + detail::num(s) + ", " + detail::num(t) +
           ") is not an edge between two of its " + detail::num(n) + " vertices";
}

inline std::string graph_file_short(const std::string& fn) {
    return graph_file(fn) + " is shorter than its graph block";
}

inline std::string cannot_open_graph_file(const std::string& fn) {
    return "cannot open " + graph_file(fn);
}

inline std::string cannot_write_graph_file(const std::string& fn) {
    return "cannot write " + graph_file(fn);
}

inline std::string too_few_slices(std::uint64_t T) {
    return "STGraph: " + detail::num(T) + " slices; a spatio-temporal graph needs at least 2";
}

inline std::string slices_of_no_vertices(std::uint64_t T) {
    return "STGraph: " + detail::num(T) + " slices of a graph without vertices hold nothing to unroll";
}

} // namespace QZ::msg
