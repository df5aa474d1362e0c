// Typed operations that initialise the latent columns of a data table (INITLATENT): the hidden
// layers of a layered graph (GRA RBM) or the hidden units of a deep Boltzmann tree (GRA DBT).
// Other graph kinds leave the table as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "qz/core/messages/latent.h"
#include "qz/data/latent_init.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/ops/held.h"

namespace QZ {

namespace ops {

// The registers INITLATENT reads, read once when the operation starts.
struct LatentRegisters {
    std::size_t kind = 0;                             // GRA, low byte: RBM or DBT, else nothing to do
    const std::vector<std::size_t>* layers = nullptr; // LPT: the layer sizes or unit counts
    std::size_t states = 0;                           // LSN: the state count of a latent column
};

inline LatentRegisters latent_registers(const vm_t& vm) {
    LatentRegisters r;
    r.kind = vm.get(GRA) & 0xFFu;
    r.layers = vm.getLP(LPT);
    r.states = vm.get(LSN);
    return r;
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::initLatent0() {
    const ops::LatentRegisters regs = ops::latent_registers(*this);
    const size_t kind = regs.kind;
    if (kind != codes::RBM && kind != codes::DBT) return;
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    if (kind == codes::RBM) {
        initRBMLatent<idx_t>(D, regs.layers, static_cast<std::uint64_t>(G.vertices()), regs.states, rng());
        return;
    }
    const auto* tree = dynamic_cast<const DeepBoltzmannTree<idx_t>*>(&G);
    if (tree == nullptr) throw std::logic_error(msg::INITLATENT_NEEDS_DBT);
    initDBTLatent<idx_t>(D, tree->visibleUnits(), tree->outputUnits(), tree->vertices(), regs.layers,
                         regs.states,
                         [tree](std::uint64_t unit) { return tree->members(static_cast<idx_t>(unit)); });
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_LATENT_OPS(I, V) template void vm_t::initLatent0<I, V>();
