// The unit graph of a deep Boltzmann machine shaped by a junction tree.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/memory_budget.h"
#include "qz/graph/junction_tree.h"
#include "qz/graph/range.h"
#include "qz/graph/set_graph.h"

namespace QZ {

// With b base vertices, c cliques and s0 separators in the junction tree J and `sinks` output units:
// units 0 … b-1 are visible (unit v holds {v}), b … n0-1 output (unit r holds {r} when J has a
// separator, nothing otherwise), n0 + C the hidden unit of J's node C (its set), n0 = b + sinks.
// Edges, walking J's nodes in order: a clique node C first joins each of its vertices that no earlier
// clique holds, (v, n0 + C), then its separators in J's incident-edge order, (n0 + C, n0 + S); a
// separator node S joins every output unit, (r, n0 + S). b + c + s0 + sinks units and
// b + 2·s0 + s0·sinks edges, both refused with std::out_of_range beyond the index range.
template <typename idx_t>
class DeepBoltzmannTree : public SetGraph<idx_t> {
protected:
    idx_t n0 = 0;
    idx_t s0 = 0;
    idx_t sinks = 0;
    std::set<idx_t> separators;

public:
    DeepBoltzmannTree(const JunctionTree<idx_t>& J, const idx_t& _sinks) {
        const std::uint64_t b = J.baseVertices(), c = J.cliques(), s = J.separators(), r = _sinks;
        const char* what = "DeepBoltzmannTree";
        const std::uint64_t visible_out = checked_add(b, r, what);
        const std::uint64_t units = checked_add(checked_add(visible_out, c, what), s, what);
        const std::uint64_t edge_count =
            checked_add(checked_add(b, checked_mul(2, s, what), what), checked_mul(s, r, what), what);
        check_graph_range<idx_t>(units, edge_count, what);
        // Edge list, incident lists and offsets, and the units' sets: an offset per unit, one member per
        // visible and output unit and those of J's nodes.
        const std::uint64_t set_bytes = checked_add(
            checked_mul(checked_add(units, 1, what), sizeof(std::uint64_t), what),
            checked_mul(checked_add(visible_out, J.memberList().size(), what), sizeof(idx_t), what), what);
        this->charge.grow(what,
                          checked_add(checked_mul(checked_add(checked_mul(edge_count, 4, what), units, what),
                                                  sizeof(idx_t), what),
                                      set_bytes, what));

        sinks = _sinks;
        n0 = static_cast<idx_t>(visible_out);
        s0 = static_cast<idx_t>(s);
        this->n = static_cast<idx_t>(units);
        this->m = static_cast<idx_t>(edge_count);
        // Visible unit v holds {v}; output unit r holds {r} when J has a separator; hidden unit n0 + C holds
        // J's node C.
        const std::uint64_t outputs_hold = s > 0 ? 1 : 0;
        this->set_off.resize(units + 1);
        this->set_items.reserve(b + r * outputs_hold + J.memberList().size());
        this->set_off[0] = 0;
        for (std::uint64_t u = 0; u < visible_out; ++u) {
            if (u < b || outputs_hold == 1) this->set_items.push_back(static_cast<idx_t>(u));
            this->set_off[u + 1] = this->set_items.size();
        }
        for (std::uint64_t node = 0; node < c + s; ++node) {
            const std::span<const idx_t> members = J.members(static_cast<idx_t>(node));
            this->set_items.insert(this->set_items.end(), members.begin(), members.end());
            this->set_off[visible_out + node + 1] = this->set_items.size();
        }

        this->A = this->allocate(2 * edge_count);
        std::uint64_t k = 0;
        auto add_edge = [&](std::uint64_t u, std::uint64_t v) {
            this->A[k++] = static_cast<idx_t>(u);
            this->A[k++] = static_cast<idx_t>(v);
        };
        std::vector<bool> attached(b, false);
        for (std::uint64_t node = 0; node < c + s; ++node) {
            const idx_t nv = static_cast<idx_t>(node);
            const std::uint64_t unit = visible_out + node;
            if (!J.isSeparator(nv)) {
                for (const idx_t v : J.members(nv))
                    if (!attached[v]) {
                        attached[v] = true;
                        add_edge(v, unit);
                    }
                for (std::uint64_t i = 0; i < J.num_neighbors(nv); ++i) {
                    idx_t x, y;
                    J.edge(J.in_edge(nv, static_cast<idx_t>(i)), x, y);
                    add_edge(unit, visible_out + (x == nv ? y : x));
                }
            } else {
                separators.insert(static_cast<idx_t>(unit));
                for (std::uint64_t o = b; o < visible_out; ++o) add_edge(o, unit);
            }
        }
        this->buildNeighborhoods();
    }
    ~DeepBoltzmannTree() override {}

    idx_t visibleUnits() const { return static_cast<idx_t>(n0 - sinks); }
    idx_t outputUnits() const { return sinks; }
    idx_t hiddenCliqueUnits() const {
        return static_cast<idx_t>(this->vertices() - n0 - static_cast<idx_t>(separators.size()));
    }
    idx_t hiddenSeparatorUnits() const { return static_cast<idx_t>(separators.size()); }
};

} // namespace QZ

// Compiled once per index width in the library.
namespace QZ {
QZ_INDEX_TYPES(extern template class DeepBoltzmannTree)
} // namespace QZ
