// How the registers choose and configure the objects every model operation works with: the
// inference engine (INF, or the host's factory in EXT; built by its row in engine_traits.h), the model over
// it (REP), the empirical marginals from the container's statistics, and the optimizer (OPT) with its run.
//
// Integer configurations always build bit-length belief propagation and the integer model and
// know only the optimizers EA11 and IGD. Every object returned belongs to the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/operations.h"
#include "qz/core/words.h"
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
#include "qz/sqm/sqm.h"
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

// The words of the optimizers this value kind knows, as "GD, PL1 or FL1".
template <typename val_t>
std::string known_optimizer_words() {
    return words::words_where(words::OPTIMIZER, [](OptType code) { return optimizer_known<val_t>(code); });
}

// A host hook from a pointer register's value; null when none.
template <typename Hook>
Hook hook_at(std::uintptr_t p) {
    return reinterpret_cast<Hook>(p);
}

// The model REP (r.rep) chooses over the engine IA, which it works with but does not own; it belongs to
// the caller.
template <typename idx_t, typename val_t>
AbstractMRF<idx_t, val_t>* build_model(const EngineRegisters& r, InferenceAlgorithm<idx_t, val_t>* IA) {
    if constexpr (std::is_integral_v<val_t>) {
        return new IntegerMRF<idx_t>(static_cast<idx_t>(r.k), IA);
    } else {
        // The spatio-temporal field refuses an engine whose graph is not spatio-temporal (REP changed
        // after MODEL, or a host's engine). INTEGER, DBT and codes beyond ISING name no floating-point
        // model: as kernels every coefficient would be 0.
        const std::size_t rep = r.rep;
        if (rep == QZ::NONE) return new MRF<idx_t, val_t>(IA);
        if (rep == QZ::ISING) return new Ising<idx_t, val_t>(IA);
        if (rep >= QZ::STRF_LI && rep <= QZ::STRF_IEX)
            return new STRF<idx_t, val_t>(static_cast<idx_t>(rep), IA);
        throw std::logic_error(msg::no_floating_model(words::word_of(words::REPRESENTATION, rep)));
    }
}

// The registers an optimizer run is set up from, read once when the operation starts.
struct LearnRegisters {
    std::size_t opt = 0;         // OPT, low byte: the optimizer
    std::uint64_t max_iter = 0;  // MIO: the iteration bound, kept in idx_t
    double eps = 0;              // EPO: the convergence threshold
    double step = 0;             // STP: the step size
    double lambda = 0, elam = 0; // LAM, ELAM: the regularisation (floating-point optimizers)
    std::uint64_t k = 0;         // KXX: the integer optimizers' parameter
    std::size_t dbg = 0;         // DBG: above 1, the choice is printed
    bool restart = false;        // RST: start from zeros instead of the stored weights
    std::uintptr_t cbu = 0;      // CBU, CBO, CPR: the host's optimizer hooks
    std::uintptr_t cbo = 0;
    std::uintptr_t cpr = 0;
};

inline LearnRegisters learn_registers(const vm_t& vm) {
    LearnRegisters r;
    r.opt = vm.get(OPT) & 0xFFu;
    r.max_iter = vm.get(MIO);
    r.eps = vm.getR(EPO);
    r.step = vm.getR(STP);
    r.lambda = vm.getR(LAM);
    r.elam = vm.getR(ELAM);
    r.k = vm.get(KXX);
    r.dbg = vm.get(DBG);
    r.restart = vm.getB(RST);
    r.cbu = vm.get(CBU);
    r.cbo = vm.get(CBO);
    r.cpr = vm.get(CPR);
    return r;
}

// An optimizer run: the optimizer, which belongs to the caller, and the value it ended with.
template <typename idx_t, typename val_t>
struct Learned {
    std::unique_ptr<Optimizer<idx_t, val_t, true>> optimizer;
    val_t result;
};

// The bytes an optimizer run that r chooses holds besides the model of dim parameters over the
// container io: the loop's copy of the best point, FISTA's extrapolated and previous points, the scratch
// copies a proximal hook judges a point on (the point, its gradient and under FISTA the extrapolated
// point), and the integer descent's m + 1 group offsets. Refused naming `what` beyond 64 bits.
template <typename idx_t, typename val_t>
std::uint64_t optimizer_state_bytes(const LearnRegisters& r, std::uint64_t dim, const IO<idx_t, val_t>& io,
                                    const char* what) {
    std::uint64_t points = 1;
    const bool fista = std::is_floating_point_v<val_t> && r.opt == codes::FL1;
    if (fista) points += 2;
    if (std::is_floating_point_v<val_t> && (r.opt == codes::PL1 || fista) && r.cpr != 0)
        points += fista ? 3 : 2;
    std::uint64_t bytes = checked_mul(checked_mul(dim, points, what), sizeof(val_t), what);
    if (std::is_integral_v<val_t> && r.opt == codes::IGD && io.G != nullptr)
        bytes =
            checked_add(bytes, checked_mul(checked_add(io.G->edges(), 1, what), sizeof(idx_t), what), what);
    return bytes;
}

// Runs the optimizer r.opt chooses on the model f over the container io; with `stops_at_start` a stop
// requested while the start is evaluated ends it with Interrupted (see Optimizer::stopsAtStart).
template <typename idx_t, typename val_t>
Learned<idx_t, val_t> run_optimizer(const LearnRegisters& r, std::mt19937& rng, Outlog& out,
                                    IO<idx_t, val_t>& io, AbstractMRF<idx_t, val_t>& model,
                                    bool stops_at_start = false) {
    AbstractMRF<idx_t, val_t>* f = &model;
    using Hook = OptHook<idx_t, val_t>;
    const Hook cbu = hook_at<Hook>(r.cbu);
    const Hook cbo = hook_at<Hook>(r.cbo);
    const std::size_t choice = r.opt;
    const idx_t max_iter = static_cast<idx_t>(r.max_iter);
    // The hooks get the container as their payload: from their first call each vertex has a name list of
    // its own, as a model read from a file has.
    const bool prox = std::is_floating_point_v<val_t> && (choice == codes::PL1 || choice == codes::FL1);
    if (cbu != nullptr || cbo != nullptr || (prox && r.cpr != 0)) io.own_name_lists("ESTIMATE");
    std::unique_ptr<Optimizer<idx_t, val_t, true>> o;
    val_t result;
    if constexpr (std::is_floating_point_v<val_t>) {
        if (r.dbg > 1) out << "OPT = " << choice << std::endl;
        const Hook cpr = hook_at<Hook>(r.cpr);
        if (choice == codes::GD)
            o = std::make_unique<GradientDescent<idx_t, val_t>>(cbu);
        else if (choice == codes::PL1)
            o = std::make_unique<ProximalGradient<idx_t, val_t>>(cbu, cpr);
        else if (choice == codes::FL1)
            o = std::make_unique<FISTA<idx_t, val_t>>(cbu, cpr);
        else
            throw std::out_of_range(msg::unknown_optimizer(choice, known_optimizer_words<val_t>(), true));
        o->setEps(static_cast<val_t>(r.eps));
        o->stopsAtStart(stops_at_start);
        // SQM's log partition function, and so the objective, is an estimate within the bound each answer
        // states: the loop compares objectives beyond those bounds.
        if (const auto* sqm = dynamic_cast<const SQM<idx_t, val_t>*>(model.engine()))
            o->setValueAccuracy([sqm] { return sqm->log_z_bound(); });
        result = o->opt(f, cbu, cbo, &io, max_iter, static_cast<val_t>(r.step), false,
                        static_cast<val_t>(r.lambda), static_cast<val_t>(r.elam));
        // The optimizer may outlive the engine (learn hands it to the host): it keeps no reference to it.
        o->setValueAccuracy({});
    } else {
        const idx_t k = static_cast<idx_t>(r.k);
        if (choice == codes::EA11) {
            o = std::make_unique<QZ::EA11<idx_t, idx_t>>(k, &rng);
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
            throw std::out_of_range(msg::unknown_optimizer(choice, known_optimizer_words<val_t>(), false));
        }
        o->setRandEng(&rng);
        o->setEps(to_value<val_t>(r.eps));
        o->stopsAtStart(stops_at_start);
        result = o->opt(f, cbu, cbo, &io, max_iter, to_value<val_t>(r.step), choice == codes::EA11, 0, 0);
    }
    return {std::move(o), result};
}

} // namespace ops

namespace ops {

// The empirical marginals of io's edge blocks, one per weight (frequencies; counts for integer values),
// handed to the model, which keeps them unowned. Tens of millions of weights take a good part of a second to
// make, so they are made piece by piece, ending with Interrupted once a stop is requested.
template <typename idx_t, typename val_t>
std::unique_ptr<val_t[]> empirical_marginals(IO<idx_t, val_t>& io, AbstractMRF<idx_t, val_t>& model,
                                             const StopCheck& check) {
    // The edge blocks start at woff[n]; statistics counted for another graph (or none at all, as
    // after loading a model file) cannot supply them.
    const std::size_t n = io.G->vertices();
    if (!io.has_statistics() || std::size_t(io.odim) <= n ||
        std::size_t(io.woff[n]) + std::size_t(io.dim) > std::size_t(io.sdim))
        throw std::logic_error(msg::NO_STATISTICS);
    const std::size_t dim = io.dim;
    std::unique_ptr<val_t[]> mu(new val_t[dim]);
    const val_t* edges = io.E + io.woff[n];
    for (std::size_t at = 0; at < dim; at += STOP_FILL) {
        if (at > 0) throw_if_stopped(check);
        const std::size_t end = std::min(dim, at + STOP_FILL);
        for (std::size_t i = at; i < end; ++i) {
            if constexpr (std::is_floating_point_v<val_t>)
                mu[i] = edges[i] / static_cast<val_t>(io.num_instances);
            else
                mu[i] = edges[i];
        }
    }
    model.set_empirical(mu.get(), io.num_instances);
    return mu;
}

} // namespace ops

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* vm_t::getIA() {
    // A host's call, outside any run: built to the end whatever __run says.
    const IgnoreRunFlag to_the_end;
    return ops::build_engine(ops::engine_registers(*this), ops::required_model<idx_t, val_t>(*this), rng());
}

template <typename idx_t, typename val_t>
AbstractMRF<idx_t, val_t>* vm_t::getMOD(InferenceAlgorithm<idx_t, val_t>* IA) {
    return ops::build_model(ops::engine_registers(*this), IA);
}

template <typename idx_t, typename val_t>
val_t* vm_t::initMU(void* _varP) {
    // A host's call, outside any run: made to the end whatever __run says.
    const IgnoreRunFlag to_the_end;
    return ops::empirical_marginals(ops::required_model<idx_t, val_t>(*this),
                                    *static_cast<AbstractMRF<idx_t, val_t>*>(_varP), StopCheck())
        .release();
}

template <typename idx_t, typename val_t>
Optimizer<idx_t, val_t, true>* vm_t::learn(void* _varP) {
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    ops::Learned<idx_t, val_t> fit = ops::run_optimizer(ops::learn_registers(*this), rng(), out(), io,
                                                        *static_cast<AbstractMRF<idx_t, val_t>*>(_varP));
    set(RES, static_cast<double>(fit.result));
    return fit.optimizer.release();
}

} // namespace QZ

// Instantiates the register-reading builders for the configuration (I, V), inside namespace QZ: the
// operations build through ops:: directly, and hosts of the context keep these members.
#define QZ_ENGINE_CHOICE_OPS(I, V)                                                                           \
    template InferenceAlgorithm<I, V>* vm_t::getIA<I, V>();                                                  \
    template AbstractMRF<I, V>* vm_t::getMOD<I, V>(InferenceAlgorithm<I, V>*);                               \
    template Optimizer<I, V, true>* vm_t::learn<I, V>(void*);
