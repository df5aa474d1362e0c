// Reading a graph's adjacency matrix from CSV text into a dense symmetric 0/1 matrix.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/memory_budget.h"
#include "qz/core/messages/graph.h"
#include "qz/graph/range.h"

namespace QZ {

namespace csv_adjacency_detail {

// Whether a cell is a nonzero number: white space, an optional sign and decimal digits, then white space
// (the carriage return of a CR LF line end); a cell of white space only reads as 0, an overflow or a
// negated nonzero number as not 0. Any other cell is refused, naming its line (counted from 1), its
// field and the separator: a matrix written with another separator would otherwise read as one column.
inline bool cell_nonzero(const std::string& line, std::size_t begin, std::size_t end,
                         std::uint64_t line_number, std::uint64_t field, char sep) {
    const auto space = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(line[i])) != 0; };
    std::size_t i = begin;
    while (i < end && space(i)) ++i;
    if (i == end) return false;
    if (line[i] == '+' || line[i] == '-') ++i;
    const std::size_t digits = i;
    bool nonzero = false;
    for (; i < end && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        nonzero = nonzero || line[i] != '0';
    while (i < end && space(i)) ++i;
    if (i != end || digits == i)
        throw std::out_of_range(
            msg::adjacency_field_not_number(line_number, field, line.substr(begin, end - begin), sep));
    return nonzero;
}

} // namespace csv_adjacency_detail

// Reads an adjacency matrix, one row per non-empty line, cells split at sep. Every cell (i, j) above
// the diagonal that reads as nonzero is an edge; the diagonal and the lower triangle are ignored.
// A = new idx_t[n·n] (the caller's, released with delete[]), symmetric 0/1; n = cells of the first
// row; m = edges. A row of another length in characters than the first, or with more cells, is
// refused with "wrong adjancency format"; counts beyond the range of idx_t are refused too. Rows past
// the n-th add no edges (their cells all lie below the diagonal) and rows cut short add only the edges
// of the cells they have, so a matrix need not be square.
template <typename idx_t>
void adjFromCSV(std::istream& inG, idx_t*& A, idx_t& n, idx_t& m, const char& sep) {
    const std::string what = "adjacency matrix";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> E;
    std::uint64_t i = 0, nn = 0, line_number = 0;
    std::size_t L = 0;
    bool first = true;
    std::string line;
    while (std::getline(inG, line)) {
        ++line_number;
        if (line.empty()) continue;
        if (first) {
            first = false;
            L = line.size();
        } else if (line.size() != L) {
            throw std::out_of_range(msg::adjacency_line_length(line_number, line.size(), L));
        }
        std::uint64_t j = 0;
        std::size_t begin = 0;
        for (;;) {
            std::size_t end = line.find(sep, begin);
            if (end == std::string::npos) end = line.size();
            if (i > 0 && j >= nn) {
                const std::uint64_t cells =
                    1 + static_cast<std::uint64_t>(std::count(line.begin(), line.end(), sep));
                throw std::out_of_range(msg::adjacency_line_cells(line_number, cells, nn));
            }
            const bool nonzero =
                csv_adjacency_detail::cell_nonzero(line, begin, end, line_number, j + 1, sep);
            if (i < j && nonzero) {
                if (E.size() >= max_graph_edges<idx_t>())
                    throw std::out_of_range(
                        msg::adjacency_edges_exceed(what, max_graph_edges<idx_t>(), 8 * sizeof(idx_t)));
                E.emplace_back(i, j);
            }
            ++j;
            if (end == line.size()) break;
            begin = end + 1;
        }
        if (i == 0) {
            check_graph_range<idx_t>(j, 0, what);
            nn = j;
            n = static_cast<idx_t>(j);
        }
        ++i;
    }
    check_memory(what.c_str(), checked_mul(checked_mul(nn, nn, what.c_str()), sizeof(idx_t), what.c_str()));
    A = new idx_t[nn * nn]();
    for (const auto& [s, t] : E) {
        A[s * nn + t] = 1;
        A[t * nn + s] = 1;
    }
    m = static_cast<idx_t>(E.size());
}

// As above, from the named file; a file that cannot be opened is refused with std::out_of_range.
template <typename idx_t>
void adjFromCSV(const std::string& f, idx_t*& A, idx_t& n, idx_t& m, const char& sep) {
    std::ifstream in(f);
    if (!in) throw std::out_of_range(msg::cannot_open_adjacency_file(f));
    adjFromCSV(in, A, n, m, sep);
}

} // namespace QZ
