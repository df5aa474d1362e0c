// Typed operation that draws joint states from the model in MPT (SAMPLE). With a table in DPT
// every row is completed in place (its known cells held fixed); without one, GNU unconditional
// samples fill a new table that becomes DPT.
//
// Samplers: PAM = 0 runs GRE sweeps of Gibbs sampling. PAM > 0 runs perturb-and-MAP: the model's
// parameters receive Gumbel noise g = -PAM ln(-ln(1 - u)) (one random joint state per edge, or
// every parameter with REP ISING), max-product inference runs, and every free vertex takes its
// state of largest max-marginal.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/core/messages/operations.h"
#include "qz/core/progress.h"
#include "qz/data/categorical_dummy_data.h"
#include "qz/data/uniform_draw.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/held.h"
#include "qz/ops/model_rows.h"

namespace QZ {

namespace ops {

// A parameter plus noise, stored back in val_t: rounded for floating point; truncated toward zero
// and clamped to the range of the unsigned type for integers.
template <typename val_t>
val_t perturbed(val_t p, double g) {
    const double x = static_cast<double>(p) + g;
    if constexpr (std::is_floating_point_v<val_t>) {
        return static_cast<val_t>(x);
    } else {
        const double t = std::trunc(x);
        if (!(t > 0.0)) return 0;
        // 2^bits as a double is exact; anything at or above it saturates.
        if (t >= std::ldexp(1.0, std::numeric_limits<val_t>::digits))
            return std::numeric_limits<val_t>::max();
        return static_cast<val_t>(t);
    }
}

// Refuses a table whose rows cannot take a sample of every vertex: a column per vertex, and every
// state of the vertex among the column's categories. A table without rows takes nothing.
template <typename idx_t>
void check_sampled_table(const CategoricalData& data, const idx_t* Y, std::size_t n) {
    if (data.rows() == 0) return;
    if (data.columns() < n)
        throw std::logic_error(msg::table_columns_vs_vertices(data.columns(), n, data.added_columns()));
    for (std::size_t j = 0; j < n; ++j)
        if (data.categories(j) < Y[j]) throw std::logic_error(msg::fewer_categories_than_states(j));
}

// The registers SAMPLE reads, read once when the operation starts.
struct SampleRegisters {
    EngineRegisters engine;      // the engine and the model over it (REP ISING: noise on every parameter)
    double scale = 0;            // PAM: the Gumbel scale of perturb-and-MAP, 0 for Gibbs sampling
    std::size_t sweeps = 0;      // GRE: Gibbs sweeps per sample, kept in idx_t
    std::size_t rows = 0;        // GNU: the samples to draw without a table
    char missing = 0;            // MIS: the new table's missing-cell mark
    bool shared = false;         // YYC: the new table's columns share one list of state names
    std::uintptr_t progress = 0; // CBP: the host's progress hook
};

inline SampleRegisters sample_registers(const vm_t& vm) {
    SampleRegisters r;
    r.engine = engine_registers(vm);
    r.scale = vm.getR(PAM);
    r.sweeps = vm.get(GRE);
    r.rows = vm.get(GNU);
    r.missing = vm.getC(MIS);
    r.shared = vm.getB(YYC);
    r.progress = vm.get(CBP);
    return r;
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::sampleFunc0() {
    const ops::SampleRegisters regs = ops::sample_registers(*this);
    const ops::EngineRegisters& engine_regs = regs.engine;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    const AbstractGraph<idx_t>& g = ops::container_graph(io);
    const std::size_t n = g.vertices();
    const double scale = regs.scale;
    // A negative or NaN scale has no Gumbel distribution.
    if (!(scale >= 0.0)) throw std::logic_error(msg::PAM_NOT_A_SCALE);

    auto* table = static_cast<CategoricalData*>(getP(DPT));
    // Perturb-and-MAP conditions on the table's known cells through the engine.
    if (scale > 0.0 && table != nullptr) ops::require_observations<idx_t, val_t>(engine_regs);
    std::unique_ptr<CategoricalData> made;
    // The rows to sample, which GNU holds from here on: the table's, or GNU's.
    std::size_t rows = regs.rows;
    if (table != nullptr) {
        ops::check_sampled_table(*table, io.Y, n);
        rows = table->rows();
        set(GNU, rows);
    } else {
        // The GNU rows the new table will hold, refused at once above what is left of the budget (the
        // table charges each growth again as it takes it).
        const std::string what = msg::sample_new_table(rows, n);
        check_memory(what.c_str(),
                     checked_mul(checked_mul(rows, n, what.c_str()), sizeof(std::uint16_t), what.c_str()));
        made = std::make_unique<CategoricalDummyData>(false, regs.missing, regs.shared, io.Ynames, n);
        table = made.get();
    }

    // Gibbs sampling only reads the point, so the stored weights are copied only where the engine or the
    // model may write them (see EngineSetup); perturb-and-MAP perturbs it.
    ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs, !(scale > 0.0));
    setup.load_point();
    AbstractMRF<idx_t, val_t>* const model = &setup.model();
    InferenceAlgorithm<idx_t, val_t>& engine = setup.engine();

    const bool perturb = scale > 0.0;
    const bool every_parameter = engine_regs.rep == QZ::ISING;
    const idx_t sweeps = static_cast<idx_t>(regs.sweeps);
    std::vector<val_t> sample(n);
    std::vector<val_t> saved;
    if (perturb) saved.resize(model->dim());
    std::vector<unsigned short> codes(n);
    std::mt19937& random = rng();
    const prg_func progress = ops::hook_at<prg_func>(regs.progress);

    // A stop request ends a SAMPLE over a table as it ends PREDICT: the rows done are kept, the others
    // stay as they were. Without a table the line fails: no table is kept, and the random engine is put
    // back as the line found it.
    const std::mt19937 before = random;
    const StopCheck stop_check;
    for (std::size_t i = 0; i < rows; ++i) {
        if (stop_check.stop()) {
            if (made) {
                random = before;
                throw Interrupted();
            }
            break;
        }
        if (progress != nullptr) progress(i + 1, rows, "SAMPLE");
        for (std::size_t j = 0; j < n; ++j)
            sample[j] = made ? unobserved_value<val_t>() : ops::state_entry<val_t>(table->get(i, j), io.Y[j]);

        try {
            if (!perturb) {
                engine.GIBBS(sample.data(), sweeps, true);
            } else {
                for (std::size_t j = 0; j < n; ++j) engine.observe(static_cast<idx_t>(j), sample[j]);
                val_t* point = model->current_point();
                const std::size_t d = model->dim();
                std::copy(point, point + d, saved.begin());
                std::extreme_value_distribution<double> gumbel(0.0, scale);
                if (!every_parameter) {
                    for (idx_t e = 0; e < g.edges(); ++e) {
                        idx_t s = 0, t = 0;
                        g.edge(e, s, t);
                        // Within an edge the joint state is drawn before its noise.
                        std::uniform_int_distribution<uniform_draw_t<idx_t>> pick(0, io.Y[s] * io.Y[t] - 1);
                        const std::size_t k = std::size_t(engine.edgeWeightOffset(e)) + pick(random);
                        point[k] = ops::perturbed(point[k], gumbel(random));
                    }
                } else {
                    for (std::size_t k = 0; k < d; ++k) point[k] = ops::perturbed(point[k], gumbel(random));
                }
                model->decode_weights();
                engine.infer(1);
                engine.MM(sample.data());
                std::copy(saved.begin(), saved.end(), point);
            }
        } catch (const Interrupted&) {
            // The point goes back to its unperturbed values; the engine is not used again (the stored
            // weights are restored when the set-up ends), so it is not decoded, which would stop again.
            if (perturb) std::copy(saved.begin(), saved.end(), model->current_point());
            if (made) {
                random = before;
                throw;
            }
            break;
        }

        for (std::size_t j = 0; j < n; ++j)
            codes[j] = static_cast<unsigned short>(static_cast<std::uint64_t>(sample[j]));
        if (made) {
            table->addRow(codes);
        } else {
            for (std::size_t j = 0; j < n; ++j) table->set(codes[j], i, j, false);
        }
    }

    if (made) {
        ops::hold_data(*this, made.release(), engine_regs.idx, engine_regs.val);
        // The new table has no header line, and HED says so.
        set(HED, false);
    }
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_SAMPLE_OPS(I, V) template void vm_t::sampleFunc0<I, V>();
