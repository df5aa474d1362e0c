// A graph whose every node carries a set of vertices of another graph, its base graph.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/large_array.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/ranges.h"
#include "qz/graph/graph.h"

namespace QZ {

// Node v stands for an ascending set of base-graph vertices. Derived classes fill the graph part (n, m,
// the edge list from allocate or an array of their own, then buildNeighborhoods) and the sets, all in one
// flat list: node v's members are set_items[set_off[v] … set_off[v+1]). A junction tree has millions of
// small sets; flat, they take two pooled arrays instead of a heap node per member, which made every INFER
// fault its sets in anew and made freeing them, after a stop too, cost as much as building them.
//
// vertexObjects answers a std::set, made on first request for that node and kept as long as the graph.
template <typename idx_t>
class SetGraph : public Graph<idx_t> {
protected:
    LargeArray<std::uint64_t> set_off; // node count + 1 entries once filled, empty before
    LargeArray<idx_t> set_items;

public:
    SetGraph() : Graph<idx_t>(0, 0) {}
    ~SetGraph() override {}

    // The number of nodes that carry a set (the node count once the derived constructor is done).
    std::uint64_t setCount() const { return set_off.empty() ? 0 : set_off.size() - 1; }

    // Node v's members, ascending; v at or beyond the node count is refused with std::out_of_range.
    std::span<const idx_t> members(const idx_t& v) const {
        check_node(v);
        return {set_items.data() + set_off[v], set_off[v + 1] - set_off[v]};
    }
    // Every node's members in node order, and where each node's start (node count + 1 entries).
    const LargeArray<idx_t>& memberList() const { return set_items; }
    const LargeArray<std::uint64_t>& memberOffsets() const { return set_off; }

    // The set of node v, owned by the graph; v at or beyond the node count is refused with
    // std::out_of_range. Safe to call from several threads at once.
    const std::set<idx_t>* vertexObjects(const idx_t& v) const {
        const std::span<const idx_t> items = members(v);
        const std::lock_guard<std::mutex> lock(made_lock);
        if (made.empty()) {
            made_charge.grow("SetGraph", checked_mul(setCount(), sizeof(made[0]), "SetGraph"));
            made.resize(setCount());
        }
        auto& set = made[v];
        if (set == nullptr) {
            // The set's head and a heap node of about 40 bytes per member.
            made_charge.grow("SetGraph", checked_add(sizeof(std::set<idx_t>),
                                                     checked_mul(items.size(), 40, "SetGraph"), "SetGraph"));
            set = std::make_unique<const std::set<idx_t>>(items.begin(), items.end());
        }
        return set.get();
    }

protected:
    void check_node(const idx_t& v) const {
        if (static_cast<std::uint64_t>(v) >= setCount())
            throw std::out_of_range(msg::not_below("node", v, "node count", setCount()));
    }

private:
    mutable std::mutex made_lock;
    mutable std::vector<std::unique_ptr<const std::set<idx_t>>> made; // sets answered so far, by node
    mutable MemoryCharge made_charge;
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class SetGraph)
} // namespace QZ
