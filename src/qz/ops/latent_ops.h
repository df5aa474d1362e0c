// Typed operations that initialise the latent columns of a data table (INITLATENT): the hidden
// layers of a layered graph (GRA RBM) or the hidden units of a deep Boltzmann tree (GRA DBT).
// Other graph kinds leave the table as it is.
#pragma once

#include "qz/core/messages.h"
#include "qz/data/latent_init.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/ops/held.h"

namespace QZ {

template <typename idx_t, typename val_t>
void vm_t::initLatent0() {
    const size_t kind = get(GRA) & 0xFFu;
    if (kind != codes::RBM && kind != codes::DBT) return;
    CategoricalData& D = *static_cast<CategoricalData*>(getP(DPT));
    AbstractGraph<idx_t>& G = ops::required_graph<idx_t>(*this);
    if (kind == codes::RBM) {
        initRBMLatent<idx_t>(D, getLP(LPT), static_cast<std::uint64_t>(G.vertices()), get(LSN), rng());
        return;
    }
    const auto* tree = dynamic_cast<const DeepBoltzmannTree<idx_t>*>(&G);
    if (tree == nullptr) throw std::logic_error(msg::INITLATENT_NEEDS_DBT);
    initDBTLatent<idx_t>(
        D, tree->visibleUnits(), tree->outputUnits(), tree->vertices(), getLP(LPT), get(LSN),
        [tree](std::uint64_t unit) { return tree->vertexObjects(static_cast<idx_t>(unit)); });
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_LATENT_OPS(I, V) template void vm_t::initLatent0<I, V>();
