// Integer block descent: each step moves the weights of one group (an edge's block) by one unit
// along the integer model's directions, visiting the groups in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/configurations.h"
#include "qz/core/messages/opt.h"
#include "qz/opt/optimizer.h"

namespace QZ {

template <typename idx_t, typename val_t>
class IntGD : public Optimizer<idx_t, val_t, true> {
    static_assert(std::is_same_v<idx_t, val_t>,
                  "integer optimizers work on integer weights of the index type");

public:
    using typename Optimizer<idx_t, val_t, true>::State;

    // groups holds num_groups + 1 ascending boundaries: group g is the weights groups[g] ...
    // groups[g + 1] - 1; the last entry is the total. Weights take the values 0 ... k - 1.
    IntGD(std::vector<idx_t> _groups, idx_t _k) : k(_k), groups(std::move(_groups)) {
        if (groups.empty()) throw std::logic_error(msg::INTGD_THE_GROUP_BOUNDARIES_NEED_AT);
        for (std::size_t g = 1; g < groups.size(); ++g)
            if (groups[g] < groups[g - 1]) throw std::logic_error(msg::INTGD_THE_GROUP_BOUNDARIES_MUST);
        num_groups = static_cast<idx_t>(groups.size() - 1);
    }
    ~IntGD() override = default;

protected:
    // Direction -1 (all bits set) lowers a weight; at 0 it raises the block's other weights instead,
    // which shifts the block's mass the same way. Direction 1 raises a weight below k - 1.
    void update(Function<idx_t, val_t>* f, State*) override {
        ldim = f->dim();
        // Without groups (a graph without edges) there is nothing to move.
        if (num_groups == 0) return;
        val_t* x = f->current_point();
        const val_t* g = f->get_gradient();
        const idx_t _a = groups[counter];
        const idx_t _b = groups[counter + 1];
        if (_b > ldim) throw std::logic_error(msg::INTGD_A_GROUP_REACHES_PAST_THE);
        constexpr idx_t down = std::numeric_limits<idx_t>::max();

        for (idx_t j = _a; j < _b; ++j) {
            if (g[j] == down && x[j] > 0) {
                x[j] = x[j] - 1;
            } else if (g[j] == down && x[j] == 0) {
                for (idx_t jj = _a; jj < _b; ++jj)
                    if (jj != j && below_k(x[jj])) x[jj] = x[jj] + 1;
            } else if (g[j] == 1 && below_k(x[j])) {
                x[j] = x[j] + 1;
            }
        }

        ++counter;
        if (counter > num_groups - 1) counter = 0;
    }

private:
    // x + 1 < k, in 32-bit signed arithmetic for the narrow index types and in idx_t otherwise.
    bool below_k(idx_t x) const {
        if constexpr (sizeof(idx_t) < 4)
            return static_cast<std::int32_t>(x) + 1 < static_cast<std::int32_t>(k);
        else
            return static_cast<idx_t>(x + 1) < k;
    }

    idx_t ldim = 0;    // the objective's dimension at the last step
    idx_t k;           // number of values of a weight
    idx_t counter = 0; // group of the next step
    std::vector<idx_t> groups;
    idx_t num_groups = 0;
};

} // namespace QZ

// Compiled once per configuration in the library.
namespace QZ {
QZ_INTEGER_CONFIGS(extern template class IntGD)
} // namespace QZ
