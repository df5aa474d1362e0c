// How the registers choose and configure the objects every model operation works with: the
// inference engine (INF, or the host's factory in EXT; built by its row in engine_traits.h), the model over
// it (REP), the empirical marginals from the container's statistics, and the optimizer (OPT) with its run.
//
// Integer configurations always build bit-length belief propagation and the integer model and
// know only the optimizers EA11 and IGD. Every object returned belongs to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/messages.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/io/io.h"
#include "qz/model/abstract_mrf.h"
#include "qz/model/integer_mrf.h"
#include "qz/model/ising.h"
#include "qz/model/mrf.h"
#include "qz/model/strf.h"
#include "qz/ops/engine_traits.h"
#include "qz/ops/held.h"
#include "qz/opt/ea11.h"
#include "qz/opt/fista.h"
#include "qz/opt/gradient_descent.h"
#include "qz/opt/int_gd.h"
#include "qz/opt/optimizer.h"
#include "qz/opt/proximal_gradient.h"
#include "qz/vm/conversions.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace ops {

// True when code names an optimizer of this value kind: GD, PL1, FL1 for floating-point values,
// EA11 and IGD for integer values.
template <typename val_t>
constexpr bool optimizer_known(std::size_t code) {
    if constexpr (std::is_floating_point_v<val_t>)
        return code == codes::GD || code == codes::PL1 || code == codes::FL1;
    else
        return code == codes::EA11 || code == codes::IGD;
}

// The program word of a model representation, or its number where it has none.
inline std::string representation_word(std::size_t rep) {
    static const char* const WORDS[] = {"NONE",          "STLINEAR",         "STQUAD",    "STCUBIC",
                                        "STRATIONAL",    "STEXPONENTIAL",    "STINVQUAD", "STINVCUBIC",
                                        "STINVRATIONAL", "STINVEXPONENTIAL", "INTEGER",   "DBT",
                                        "ISING"};
    return rep < sizeof(WORDS) / sizeof(WORDS[0]) ? WORDS[rep] : std::to_string(rep);
}

// A host hook held in a pointer register; null when none.
template <typename Hook>
Hook hook_in(const vm_t& vm, VarType r) {
    return reinterpret_cast<Hook>(static_cast<std::uintptr_t>(vm.get(r)));
}

} // namespace ops

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* vm_t::getIA() {
    return ops::build_engine(ops::engine_registers(*this), ops::required_model<idx_t, val_t>(*this), rng());
}

template <typename idx_t, typename val_t>
AbstractMRF<idx_t, val_t>* vm_t::getMOD(InferenceAlgorithm<idx_t, val_t>* IA) {
    if constexpr (std::is_integral_v<val_t>) {
        return new IntegerMRF<idx_t>(static_cast<idx_t>(get(KXX)), IA);
    } else {
        // The spatio-temporal field refuses an engine whose graph is not spatio-temporal (REP changed
        // after MODEL, or a host's engine). INTEGER, DBT and codes beyond ISING name no floating-point
        // model: as kernels every coefficient would be 0.
        const std::size_t rep = get(REP) & 0xFFFFFFFFu;
        if (rep == QZ::NONE) return new MRF<idx_t, val_t>(IA);
        if (rep == QZ::ISING) return new Ising<idx_t, val_t>(IA);
        if (rep >= QZ::STRF_LI && rep <= QZ::STRF_IEX)
            return new STRF<idx_t, val_t>(static_cast<idx_t>(rep), IA);
        throw std::logic_error(msg::no_floating_model(ops::representation_word(rep)));
    }
}

template <typename idx_t, typename val_t>
val_t* vm_t::initMU(void* _varP) {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    // The edge blocks start at woff[n]; statistics counted for another graph (or none at all, as
    // after loading a model file) cannot supply them.
    const std::size_t n = io.G->vertices();
    if (!io.has_statistics() || std::size_t(io.odim) <= n ||
        std::size_t(io.woff[n]) + std::size_t(io.dim) > std::size_t(io.sdim))
        throw std::logic_error(msg::NO_STATISTICS);
    std::unique_ptr<val_t[]> mu(new val_t[io.dim]);
    const val_t* edges = io.E + io.woff[n];
    for (std::size_t i = 0; i < io.dim; ++i) {
        if constexpr (std::is_floating_point_v<val_t>)
            mu[i] = edges[i] / static_cast<val_t>(io.num_instances);
        else
            mu[i] = edges[i];
    }
    static_cast<AbstractMRF<idx_t, val_t>*>(_varP)->set_empirical(mu.get(), io.num_instances);
    return mu.release();
}

template <typename idx_t, typename val_t>
Optimizer<idx_t, val_t, true>* vm_t::learn(void* _varP) {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    auto* f = static_cast<AbstractMRF<idx_t, val_t>*>(_varP);
    using Hook = OptHook<idx_t, val_t>;
    const Hook cbu = ops::hook_in<Hook>(*this, CBU);
    const Hook cbo = ops::hook_in<Hook>(*this, CBO);
    const std::size_t choice = get(OPT) & 0xFFu;
    const idx_t max_iter = static_cast<idx_t>(get(MIO));
    std::unique_ptr<Optimizer<idx_t, val_t, true>> o;
    val_t result;
    if constexpr (std::is_floating_point_v<val_t>) {
        if (get(DBG) > 1) out() << "OPT = " << choice << std::endl;
        const Hook cpr = ops::hook_in<Hook>(*this, CPR);
        if (choice == codes::GD)
            o = std::make_unique<GradientDescent<idx_t, val_t>>(cbu);
        else if (choice == codes::PL1)
            o = std::make_unique<ProximalGradient<idx_t, val_t>>(cbu, cpr);
        else if (choice == codes::FL1)
            o = std::make_unique<FISTA<idx_t, val_t>>(cbu, cpr);
        else
            throw std::out_of_range(msg::UNKNOWN_OPTIMIZER);
        o->setEps(static_cast<val_t>(getR(EPO)));
        result = o->opt(f, cbu, cbo, &io, max_iter, static_cast<val_t>(getR(STP)), false,
                        static_cast<val_t>(getR(LAM)), static_cast<val_t>(getR(ELAM)));
    } else {
        const idx_t k = static_cast<idx_t>(get(KXX));
        if (choice == codes::EA11) {
            o = std::make_unique<QZ::EA11<idx_t, idx_t>>(k, &rng());
        } else if (choice == codes::IGD) {
            // The groups are the edge blocks of the weight layout: m + 1 ascending offsets.
            const AbstractGraph<idx_t>* g = io.G;
            std::vector<idx_t> groups(std::size_t(g->edges()) + 1, 0);
            std::size_t total = 0;
            for (idx_t e = 0; e < g->edges(); ++e) {
                idx_t s = 0, t = 0;
                g->edge(e, s, t);
                groups[e] = static_cast<idx_t>(total);
                total += std::size_t(io.Y[s]) * io.Y[t]; // below dim, which fits idx_t
            }
            groups.back() = static_cast<idx_t>(total);
            o = std::make_unique<IntGD<idx_t, idx_t>>(std::move(groups), k);
        } else {
            throw std::out_of_range(msg::UNKNOWN_OPTIMIZER);
        }
        o->setRandEng(&rng());
        o->setEps(to_value<val_t>(getR(EPO)));
        result = o->opt(f, cbu, cbo, &io, max_iter, to_value<val_t>(getR(STP)), choice == codes::EA11, 0, 0);
    }
    set(RES, static_cast<double>(result));
    return o.release();
}

} // namespace QZ
