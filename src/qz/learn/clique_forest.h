// Growing an adjacency matrix out of cliques: the undirected edge write, and the step that offers
// one candidate clique to a forest of components.
#pragma once

#include <cstdint>

namespace QZ {

// Sets the cells s·n + t and t·n + s of the row-major n x n matrix A to 1 (one cell when s = t);
// the index is formed in 64 bits.
template <typename idx_t>
void addToADJ(idx_t* A, const idx_t& s, const idx_t& t, const idx_t& n) {
    const std::uint64_t nn = n, ss = s, tt = t;
    A[ss * nn + tt] = 1;
    A[tt * nn + ss] = 1;
}

} // namespace QZ
