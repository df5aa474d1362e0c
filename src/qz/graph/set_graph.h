// A graph whose every node carries a set of vertices of another graph, its base graph.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/large_array.h"
#include "qz/core/messages/ranges.h"
#include "qz/graph/graph.h"

namespace QZ {

// Node v stands for the ascending set vset[v] of base-graph vertices. Derived classes fill the graph
// part (n, m, the edge list from allocate, then buildNeighborhoods) and one set per node.
template <typename idx_t>
class SetGraph : public Graph<idx_t> {
protected:
    // One block for the sets' heads, kept for the next graph of its size: INFER makes its junction tree anew.
    std::vector<std::set<idx_t>, LargeArrayAllocator<std::set<idx_t>>> vset;

public:
    SetGraph() : Graph<idx_t>(0, 0) {}
    ~SetGraph() override {}

    // The set of node v; v at or beyond the node count is refused with std::out_of_range.
    const std::set<idx_t>* vertexObjects(const idx_t& v) const {
        if (static_cast<std::uint64_t>(v) >= vset.size())
            throw std::out_of_range(msg::not_below("node", v, "node count", vset.size()));
        return &vset[v];
    }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class SetGraph)
} // namespace QZ
