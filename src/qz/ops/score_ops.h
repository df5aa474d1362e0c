// Typed operation that scores the data table in DPT under the model in MPT (SCORE):
//   LNZ = A, the log partition function with nothing observed,
//   RES = (1/R) sum_{scored rows i} (log_potential(x_i) - A),
// where a missing cell of x_i is drawn uniformly from its vertex's states and R is the number of
// rows scored (all of them unless the run was interrupted). Integer models work on the bit-length
// scale of their engine, the row values being differences of integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/messages/data.h"
#include "qz/core/messages/operations.h"
#include "qz/core/progress.h"
#include "qz/data/uniform_draw.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/held.h"
#include "qz/ops/model_rows.h"

namespace QZ {

namespace ops {

// Refuses a table whose rows do not give every vertex of the model a state or a missing cell: the
// log potential reads one weight per edge at the row's states.
template <typename idx_t>
void check_scored_table(const CategoricalData& data, const idx_t* Y, std::size_t n) {
    if (data.columns() != n)
        throw std::logic_error(msg::table_columns_vs_vertices(data.columns(), n, data.added_columns()));
    for (std::size_t i = 0; i < data.rows(); ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t code = data.get(i, j);
            if (code != CategoricalData::MIS_VAL && code >= Y[j])
                throw std::logic_error(msg::code_not_a_state(i, j, code));
        }
}

// The registers SCORE reads, read once when the operation starts.
struct ScoreRegisters {
    EngineRegisters engine;      // the engine and the model over it
    bool slow = false;           // SLW: the log partition function by exhaustive inference
    std::uintptr_t progress = 0; // CBP: the host's progress hook
};

inline ScoreRegisters score_registers(const vm_t& vm) {
    ScoreRegisters r;
    r.engine = engine_registers(vm);
    r.slow = vm.getB(SLW);
    r.engine.exact_sum_offered = !r.slow;
    r.progress = vm.get(CBP);
    return r;
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::scoreFunc0() {
    const ops::ScoreRegisters regs = ops::score_registers(*this);
    const ops::EngineRegisters& engine_regs = regs.engine;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const CategoricalData& data = ops::required_data(*this);
    // A mean over no rows means nothing: refused as MODEL refuses such a table.
    if (data.rows() == 0) throw std::logic_error(msg::table_without_rows("SCORE"));
    const std::size_t n = ops::container_graph(io).vertices();
    ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs);
    // Checked once the engine has been chosen, whose refusals come first.
    ops::check_scored_table(data, io.Y, n);
    setup.load_point();
    InferenceAlgorithm<idx_t, val_t>& engine = setup.engine();

    using Engine = InferenceAlgorithm<idx_t, val_t>;
    {
        // With the flag already clear when the line began, the log partition function is still computed and
        // row 0 scored; a stop requested during the line ends this inference, and the line, with Interrupted.
        std::optional<IgnoreRunFlag> complete_first_row;
        if (setup.completes()) complete_first_row.emplace();
        engine.infer(regs.slow ? idx_t(Engine::SLOW) : idx_t(Engine::STD));
    }
    const val_t A = engine.A();
    set(LNZ, static_cast<double>(A));

    // float sums in single precision, double and the integer scales in double precision.
    using sum_t = std::conditional_t<std::is_same_v<val_t, float>, float, double>;
    sum_t sum = 0;
    std::vector<idx_t> state(n, 0);
    const prg_func progress = ops::hook_at<prg_func>(regs.progress);
    const std::size_t N = data.rows();
    std::size_t scored = 0;
    const StopCheck stop_check;
    for (std::size_t i = 0; i < N; ++i) {
        if (progress != nullptr) progress(i + 1, N, "SCORE");
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t code = data.get(i, j);
            if (code != CategoricalData::MIS_VAL) {
                state[j] = static_cast<idx_t>(code);
            } else {
                std::uniform_int_distribution<uniform_draw_t<idx_t>> draw(0, io.Y[j] - 1);
                state[j] = static_cast<idx_t>(draw(rng()));
            }
        }
        const val_t lp = engine.log_potential(state.data());
        if constexpr (std::is_floating_point_v<val_t>)
            sum += lp - A;
        else
            sum += static_cast<double>(lp) - static_cast<double>(A);
        ++scored;
        if (stop_check.stop()) break;
    }
    // An interrupted run averages over the rows it scored, at least the first.
    const sum_t mean = sum / static_cast<sum_t>(scored);
    set(RES, static_cast<double>(mean));
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_SCORE_OPS(I, V) template void vm_t::scoreFunc0<I, V>();
