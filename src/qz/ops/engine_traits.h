// The one table of inference engines: for each engine, how it is built over the model container and what
// the operations must know about it. Every operation asks the row of the engine in use (engine_row) and
// tests no engine's identity itself; adding an engine is adding its row here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "qz/bp/bit_length_bp.h"
#include "qz/bp/lbp.h"
#include "qz/core/codes.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/core/messages/opt.h"
#include "qz/core/messages/ranges.h"
#include "qz/core/messages/sqm.h"
#include "qz/core/team.h"
#include "qz/core/words.h"
#include "qz/infer/hugin.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/ops/marginal_readout.h"
#include "qz/sqm/sqm_plus.h"
#include "qz/vm/vm.h"

namespace QZ::ops {

// The registers the engine and the model over it are built from, read once when the operation starts.
struct EngineRegisters {
    std::size_t rep = 0;        // REP, low 32 bits: the model over the engine (floating-point configurations)
    std::size_t inf = 0;        // INF, low byte: the engine (floating-point configurations)
    std::uint64_t max_iter = 0; // MIL: the iteration bound, kept in idx_t by the engine
    bool tree = false;          // TRE: belief propagation on a tree schedule
    double epsilon = 0;         // EPL: belief propagation's convergence threshold
    std::uint64_t k = 0;        // KXX: SQM's expansion degree
    std::uintptr_t factory = 0; // EXT: the host's engine factory
    std::size_t idx = 0, val = 0;   // IDX and VAL, low bytes: the configuration the host's factory must serve
    bool exact_sum_offered = false; // the operation runs exhaustive inference on SLW 1 (INFER, SCORE)
    // False when the operation reads only log potentials (PSI): belief propagation then lays out no messages.
    bool frame = true;
};

inline EngineRegisters engine_registers(const vm_t& vm) {
    EngineRegisters r;
    r.rep = vm.get(REP) & 0xFFFFFFFFu;
    r.inf = vm.get(INF) & 0xFFu;
    r.max_iter = vm.get(MIL);
    r.tree = vm.getB(TRE);
    r.epsilon = vm.getR(EPL);
    r.k = vm.get(KXX);
    r.factory = vm.get(EXT);
    r.idx = vm.get(IDX) & 0xFFu;
    r.val = vm.get(VAL) & 0xFFu;
    return r;
}

// What an operation must know about an engine; its word is the one words::ENGINE gives its INF.
struct EngineTraits {
    bool honours_observations; // infer() conditions on observe(), as PREDICT and perturbed SAMPLE need
    bool iteration_bound;      // MIL bounds its iterations (exact propagation has none)
    bool masses_after_slw;     // after SLW its marginals come from the masses exhaustive inference leaves
    bool team_marginals;       // its marginal calls may run concurrently on different vertices and edges
    bool probability_check;    // its marginals may stray outside [0, 1] and are checked before they are kept
    bool sums_past_range;      // it answers for log potentials past the value range itself (else refused)
};

template <typename idx_t, typename val_t>
struct EngineRow {
    using Engine = InferenceAlgorithm<idx_t, val_t>;
    std::size_t inf; // the value of INF that names it (any value, in integer configurations)
    EngineTraits traits;
    // A new engine over the container's graph, state counts and weights; null when the registers name
    // nothing to build (EXT unset).
    Engine* (*build)(const EngineRegisters&, IO<idx_t, val_t>&, std::mt19937&);
    // Writes every marginal of an engine this row built into P (see marginal_readout.h), by a team when
    // traits.team_marginals; the engine's last use, after which it may need another run to answer again.
    // `over_previous`: P is the marginals array of an earlier INFER, written over, so that the read-out makes
    // nothing new.
    void (*read_marginals)(Engine&, const AbstractGraph<idx_t>&, const idx_t* Y, std::size_t dim,
                           std::size_t length, bool masses, double* P, bool over_previous);
};

namespace engine_rows {

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* lbp(const EngineRegisters& r, IO<idx_t, val_t>& io, std::mt19937& rng) {
    // Below 0 the sweeps would end before the first one and answer the start as the result.
    if (!(r.epsilon >= 0)) throw std::logic_error(msg::threshold_not_at_least_zero("EPL", r.epsilon));
    auto* bp = new QZ::LBP<idx_t, val_t>(io.G, io.Y, &rng, io.w, r.tree, r.frame);
    bp->setEpsilon(static_cast<val_t>(r.epsilon));
    return bp;
}

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* hugin(const EngineRegisters&, IO<idx_t, val_t>& io, std::mt19937& rng) {
    return new HuginAlgorithm<idx_t, val_t>(io.G, io.Y, &rng, io.w);
}

template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* sqm(const EngineRegisters& r, IO<idx_t, val_t>& io, std::mt19937& rng) {
    // A degree the index type cannot hold is refused as MODEL and STATS refuse such a KXX: cut to its low
    // bits it would run silently as another degree.
    if (r.k > std::numeric_limits<idx_t>::max())
        throw std::out_of_range(msg::exceeds_index_range("KXX", r.k, 8 * sizeof(idx_t)));
    auto* engine = new SQMplus<idx_t, val_t>(io.G, io.Y, &rng, io.w, static_cast<idx_t>(r.k));
    engine->offer_exact_sum = r.exact_sum_offered;
    return engine;
}

// The engine the host's factory made, checked: a factory that makes nothing is refused.
template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* external(const EngineRegisters& r, IO<idx_t, val_t>& io,
                                           std::mt19937& rng) {
    if (r.factory == 0) return nullptr;
    if ((r.val != codes::valFLT32 && r.val != codes::valFLT64) || r.idx > codes::idxUINT64)
        throw std::out_of_range(msg::INCOMPATIBLE_DATA_TYPES_FOR_EXTERNAL);
    // Under (IDX, VAL) the dispatcher runs exactly this configuration, so the factory has this type.
    const auto factory = reinterpret_cast<vm_t::ext_func<idx_t, val_t>>(r.factory);
    const AbstractGraph<idx_t>* g = io.G;
    const idx_t* y = io.Y;
    void* made = factory(g, y, &rng, io.w);
    if (made == nullptr) throw std::logic_error(msg::EXTERNAL_INFERENCE_ALGORITHM_MADE_NO);
    return static_cast<InferenceAlgorithm<idx_t, val_t>*>(made);
}

template <typename idx_t>
InferenceAlgorithm<idx_t, idx_t>* bit_length(const EngineRegisters& r, IO<idx_t, idx_t>& io,
                                             std::mt19937& rng) {
    return new BitLengthBP<idx_t>(io.G, io.Y, &rng, io.w, false, r.frame);
}

// The read-out through Eng, the type the row builds (the base for engines whose type is not known), by a
// team sized for the array when team is set.
template <typename idx_t, typename val_t, class Eng, bool team>
void read(InferenceAlgorithm<idx_t, val_t>& engine, const AbstractGraph<idx_t>& g, const idx_t* Y,
          std::size_t dim, std::size_t length, bool masses, double* P, bool over_previous) {
    // The read-out is the engine's last use: an engine that holds arrays only its runs use gives them back
    // first, so that they do not count in the operation's peak together with new marginals; over the
    // previous marginals they are kept for the next run instead.
    if constexpr (requires(Eng & e) { e.release_run_state(true); })
        static_cast<Eng&>(engine).release_run_state(over_previous);
    read_marginals<idx_t, val_t>(static_cast<const Eng&>(engine), g, Y, dim, masses, P,
                                 team ? work_team_size(8 * length) : 1);
}

} // namespace engine_rows

// Every engine of the configuration, one row each. Integer configurations know one engine, bit-length
// belief propagation, whatever INF holds.
template <typename idx_t, typename val_t>
std::span<const EngineRow<idx_t, val_t>> engine_table() {
    using Base = InferenceAlgorithm<idx_t, val_t>;
    namespace rows = engine_rows;
    if constexpr (std::is_integral_v<val_t>) {
        static constexpr EngineRow<idx_t, val_t> BIT_LENGTH[] = {
            {.inf = codes::LBP,
             .traits = {.honours_observations = true,
                        .iteration_bound = true,
                        .masses_after_slw = true,
                        .team_marginals = false,
                        .probability_check = false,
                        .sums_past_range = true},
             .build = &rows::bit_length<idx_t>,
             .read_marginals = &rows::read<idx_t, val_t, Base, false>}};
        return BIT_LENGTH;
    } else {
        using Lbp = QZ::LBP<idx_t, val_t>;
        static constexpr EngineRow<idx_t, val_t> ROWS[] = {
            {.inf = codes::LBP,
             .traits = {.honours_observations = true,
                        .iteration_bound = true,
                        .masses_after_slw = true,
                        .team_marginals = true,
                        .probability_check = false,
                        .sums_past_range = false},
             .build = &rows::lbp<idx_t, val_t>,
             .read_marginals = &rows::read<idx_t, val_t, Lbp, true>},
            {.inf = codes::JT,
             .traits = {.honours_observations = true,
                        .iteration_bound = false,
                        .masses_after_slw = false,
                        .team_marginals = false,
                        .probability_check = false,
                        .sums_past_range = true},
             .build = &rows::hugin<idx_t, val_t>,
             .read_marginals = &rows::read<idx_t, val_t, Base, false>},
            {.inf = codes::SQM,
             .traits = {.honours_observations = false,
                        .iteration_bound = true,
                        .masses_after_slw = false,
                        .team_marginals = false,
                        .probability_check = true,
                        .sums_past_range = false},
             .build = &rows::sqm<idx_t, val_t>,
             .read_marginals = &rows::read<idx_t, val_t, Base, false>},
            // A host's engine: its thread safety is unknown, so one thread reads it.
            {.inf = codes::EXTERN,
             .traits = {.honours_observations = true,
                        .iteration_bound = true,
                        .masses_after_slw = false,
                        .team_marginals = false,
                        .probability_check = false,
                        .sums_past_range = false},
             .build = &rows::external<idx_t, val_t>,
             .read_marginals = &rows::read<idx_t, val_t, Base, false>},
        };
        return ROWS;
    }
}

// The row of the engine INF names (inf); null for a value that names none. In integer configurations
// the one row, whatever INF holds.
template <typename idx_t, typename val_t>
const EngineRow<idx_t, val_t>* engine_row(std::size_t inf) {
    const std::span<const EngineRow<idx_t, val_t>> table = engine_table<idx_t, val_t>();
    if constexpr (std::is_integral_v<val_t>) {
        return table.data();
    } else {
        for (const auto& row : table)
            if (row.inf == inf) return &row;
        return nullptr;
    }
}

template <typename idx_t, typename val_t>
const EngineRow<idx_t, val_t>* engine_row(const EngineRegisters& r) {
    return engine_row<idx_t, val_t>(r.inf);
}

// The words of the library's engines whose rows keep accepts, as a refusal offers them ("LBP, JT or SQM");
// a host's engine is not the library's to offer.
template <typename idx_t, typename val_t, typename Keep>
std::string library_engines_where(Keep keep) {
    return words::words_where(words::ENGINE, [&keep](InfType code) {
        const EngineRow<idx_t, val_t>* row = engine_row<idx_t, val_t>(code);
        return code != codes::EXTERN && row != nullptr && keep(*row);
    });
}

// The engine the registers r name, built over the container io by its row and bounded by MIL when it has
// an iteration bound; it belongs to the caller.
template <typename idx_t, typename val_t>
InferenceAlgorithm<idx_t, val_t>* build_engine(const EngineRegisters& r, IO<idx_t, val_t>& io,
                                               std::mt19937& rng) {
    container_graph(io); // a container without its graph is refused before anything is built
    const EngineRow<idx_t, val_t>* row = engine_row<idx_t, val_t>(r);
    std::unique_ptr<InferenceAlgorithm<idx_t, val_t>> engine(row != nullptr ? row->build(r, io, rng)
                                                                            : nullptr);
    if (!engine) {
        if (row != nullptr)
            // Only EXT's row builds nothing.
            throw std::out_of_range(msg::ext_without_factory(
                library_engines_where<idx_t, val_t>([](const EngineRow<idx_t, val_t>&) { return true; })));
        throw std::out_of_range(
            msg::unknown_engine(r.inf, words::words_where(words::ENGINE, [](InfType) { return true; }),
                                words::codes_text(words::ENGINE)));
    }
    // The engine reads wdim() weights from the stored array: refuse a container whose weight count is not
    // that of its graph and state counts.
    if (engine->wdim() != io.dim) throw std::logic_error(msg::MODEL_S_WEIGHTS_DO_NOT_MATCH_ITS);
    // The only place an operation sets the bound: it replaces the default the engine chose when it was
    // built. MIL keeps its low bits in idx_t, like every engine parameter.
    if (row->traits.iteration_bound) engine->setMaxIter(static_cast<idx_t>(r.max_iter));
    return engine.release();
}

// An operation that conditions on each row's evidence would silently ignore it with an engine that reads
// no observations: such operations refuse that engine before they change anything. An unknown INF is left
// to the engine's construction, which refuses it.
template <typename idx_t, typename val_t>
void require_observations(const EngineRegisters& r) {
    const EngineRow<idx_t, val_t>* row = engine_row<idx_t, val_t>(r);
    if (row == nullptr || row->traits.honours_observations) return;
    const std::string choices = library_engines_where<idx_t, val_t>(
        [](const EngineRow<idx_t, val_t>& other) { return other.traits.honours_observations; });
    throw std::logic_error(
        msg::engine_ignores_observations(words::word_of(words::ENGINE, row->inf), choices));
}

} // namespace QZ::ops
