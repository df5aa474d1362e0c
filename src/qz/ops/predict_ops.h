// Typed operation that fills in the missing cells of the data table in DPT with the model in MPT
// (PREDICT): per row, the known cells are observed, one max-product inference runs, and every
// vertex takes its state of largest normalised marginal. With PPX set, every formerly missing cell
// also receives a text "[name:p;...]" listing the marginal of each state of its vertex.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/decimal_text.h"
#include "qz/core/interrupt.h"
#include "qz/core/memory_budget.h"
#include "qz/core/messages/operations.h"
#include "qz/core/progress.h"
#include "qz/graph/deep_boltzmann_tree.h"
#include "qz/ops/engine_choice.h"
#include "qz/ops/engine_setup.h"
#include "qz/ops/held.h"
#include "qz/ops/model_rows.h"
#include "qz/vm/conversions.h"

namespace QZ {

namespace ops {

// The probability text of a vertex with the given state names (null: the state indexes) and
// normalised marginals p[0..states-1]: "[name0:p0;name1:p1]", each probability with the digits that
// read back to the same double (0.5 stays 0.5).
inline std::string probability_text(const std::vector<std::string>* names, const double* p,
                                    std::size_t states) {
    std::ostringstream text;
    text << '[';
    for (std::size_t y = 0; y < states; ++y) {
        if (y > 0) text << ';';
        if (names != nullptr)
            text << names->at(y);
        else
            text << y;
        text << ':' << round_trip_text(p[y]);
    }
    text << ']';
    return text.str();
}

// The most characters round_trip_text writes for a double: "-1.2345678901234567e-308".
inline constexpr std::uint64_t NUMBER_CHARS = 24;

// The most characters of a probability text of a vertex with `states` states and the given names
// (null: the state indexes, at most 20 digits each).
inline std::uint64_t probability_text_bound(const std::vector<std::string>* names, std::size_t states) {
    const char* what = "PREDICT probability texts";
    std::uint64_t chars = checked_add(2, checked_mul(states, NUMBER_CHARS + 2, what), what); // [], :p;
    for (std::size_t y = 0; y < states; ++y)
        chars = checked_add(chars, names != nullptr && y < names->size() ? (*names)[y].size() : 20, what);
    return chars;
}

// The state names of vertex v in a container, or null when it has none. The lists are the model's to
// change (an optimizer hook reaches them through its payload): one missing, or naming fewer states than
// the vertex has, is refused.
template <typename idx_t, typename val_t>
const std::vector<std::string>* state_names(const IO<idx_t, val_t>& io, std::size_t v) {
    if (io.Ynames == nullptr) return nullptr;
    const std::vector<std::string>* names = v < io.Ynames->size() ? (*io.Ynames)[v] : nullptr;
    if (names == nullptr) throw std::out_of_range(msg::no_state_names(v));
    if (names->size() < static_cast<std::uint64_t>(io.Y[v]))
        throw std::out_of_range(msg::fewer_state_names_than_states(v, io.Y[v], names->size()));
    return names;
}

// The hidden units a table may leave out: those at the end of the vertex order, after the visible units of
// a layered model whose last layer is empty (GRA RBM, LPT such as 17,2,0) or after the visible and output
// units of a deep Boltzmann tree. 0 for any other model, and for a layer list (the container's LPT) that
// does not describe its n vertices.
template <typename idx_t, typename val_t>
std::size_t trailing_hidden_units(const IO<idx_t, val_t>& io, std::size_t n) {
    const std::size_t kind = io.gtype;
    if (kind != codes::RBM && kind != codes::DBT) return 0;
    if (kind == codes::DBT)
        if (const auto* tree = dynamic_cast<const DeepBoltzmannTree<idx_t>*>(io.G); tree != nullptr)
            return n - std::size_t(tree->visibleUnits()) - std::size_t(tree->outputUnits());
    std::unique_ptr<std::vector<unsigned long>> layers;
    try {
        layers.reset(getL<unsigned long>(io.llist));
    } catch (const std::exception&) {
        return 0;
    }
    std::uint64_t total = 0, hidden = 0;
    for (std::size_t j = 0; j < layers->size(); ++j) {
        if (__builtin_add_overflow(total, (*layers)[j], &total)) return 0;
        if (j > 0 && j + 1 < layers->size()) hidden += (*layers)[j]; // below total
    }
    if (total != n || layers->size() < 3 || (kind == codes::RBM && layers->back() != 0)) return 0;
    return hidden;
}

// Column j stands for vertex j, so the table needs one column per vertex. A model with hidden units at the
// end of its vertex order (trailing_hidden_units) also takes a table that leaves out some or all of their
// columns and decodes the units without a column unobserved; but the columns the table read, before the
// hidden ones LDX DPT appends, must hold every other unit, or each cell would stand for the wrong vertex.
// A table without rows reads nothing.
template <typename idx_t, typename val_t>
void check_predicted_table(const CategoricalData& data, const IO<idx_t, val_t>& io) {
    const std::size_t n = container_graph(io).vertices(), columns = data.columns();
    const std::size_t hidden = trailing_hidden_units(io, n);
    const bool fits =
        hidden == 0 ? columns == n : columns <= n && columns - data.added_columns() >= n - hidden;
    if (data.rows() > 0 && !fits)
        throw std::logic_error(msg::table_columns_vs_vertices(columns, n, data.added_columns()));
}

// The registers PREDICT reads, read once when the operation starts.
struct PredictRegisters {
    EngineRegisters engine;      // the engine and the model over it
    bool with_texts = false;     // PPX: unknown cells also take their state probabilities as text
    std::uintptr_t progress = 0; // CBP: the host's progress hook
};

inline PredictRegisters predict_registers(const vm_t& vm) {
    PredictRegisters r;
    r.engine = engine_registers(vm);
    r.with_texts = vm.getB(PPX);
    r.progress = vm.get(CBP);
    return r;
}

} // namespace ops

template <typename idx_t, typename val_t>
void vm_t::predictFunc0() {
    const ops::PredictRegisters regs = ops::predict_registers(*this);
    const ops::EngineRegisters& engine_regs = regs.engine;
    IO<idx_t, val_t>& io = ops::required_model<idx_t, val_t>(*this);
    CategoricalData& data = ops::required_data(*this);
    ops::require_observations<idx_t, val_t>(engine_regs);
    ops::check_predicted_table(data, io);
    ops::EngineSetup<idx_t, val_t> setup(*this, io, engine_regs);
    setup.load_point();
    InferenceAlgorithm<idx_t, val_t>& engine = setup.engine();

    const std::size_t n = ops::container_graph(io).vertices();
    const std::size_t columns = data.columns();

    std::vector<val_t> row(n, unobserved_value<val_t>());
    std::vector<bool> known(n, false);
    const bool with_texts = regs.with_texts;
    std::vector<double> probabilities;
    // The texts of every missing cell, at their longest, are charged before the first row: refused
    // above what is left of the budget with the table unchanged. Each text moves its own bytes into the
    // table's charge; what the shorter texts leave is released when the operation ends.
    MemoryCharge texts;
    if (with_texts) {
        std::size_t total = 0;
        for (std::size_t v = 0; v < n; ++v) total += io.Y[v];
        const char* what = "PREDICT probability texts";
        std::vector<std::uint64_t> missing(columns, 0);
        for (std::size_t i = 0; i < data.rows(); ++i)
            for (std::size_t j = 0; j < columns; ++j)
                missing[j] += data.get(i, j) == CategoricalData::MIS_VAL;
        // The marginals of a row and one text being written (its stream and its string) besides.
        std::uint64_t bytes = checked_mul(total, sizeof(double), what), longest = 0;
        for (std::size_t j = 0; j < columns && j < n; ++j) {
            if (missing[j] == 0) continue;
            const std::uint64_t chars = ops::probability_text_bound(ops::state_names(io, j), io.Y[j]);
            longest = std::max(longest, chars);
            bytes = checked_add(
                bytes, checked_mul(missing[j], CategoricalData::custom_string_bytes(chars), what), what);
        }
        bytes = checked_add(bytes, checked_mul(longest, 2, what), what);
        texts.grow(what, bytes);
        probabilities.assign(total, 0.0);
    }

    const prg_func progress = ops::hook_at<prg_func>(regs.progress);
    const std::size_t N = data.rows();
    if (progress != nullptr) progress(0, N, "PREDICT");
    const StopCheck stop_check;
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            const std::size_t code = data.get(i, j);
            known[j] = code != CategoricalData::MIS_VAL;
            row[j] = ops::state_entry<val_t>(code, io.Y[j]);
            engine.observe(static_cast<idx_t>(j), row[j]);
        }
        // An inference stopped inside the row ends the loop like a stop after it: the row stays as it was.
        // With the flag already clear when the line began, the first row is still completed.
        try {
            std::optional<IgnoreRunFlag> complete_row;
            if (i == 0 && setup.completes()) complete_row.emplace();
            engine.infer(1);
        } catch (const Interrupted&) {
            break;
        }
        engine.MM(row.data());
        if (with_texts) engine.MMP(probabilities.data());

        std::size_t offset = 0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j < columns) {
                data.set(static_cast<unsigned short>(static_cast<std::uint64_t>(row[j])), i, j, true);
                if (with_texts && !known[j])
                    data.setCustomString(ops::probability_text(ops::state_names(io, j),
                                                               probabilities.data() + offset, io.Y[j]),
                                         i, j, texts);
            }
            offset += io.Y[j];
        }
        if (progress != nullptr) progress(i + 1, N, "PREDICT");
        if (stop_check.stop()) break;
    }
}

} // namespace QZ

// Instantiates this family for the configuration (I, V), inside namespace QZ.
#define QZ_PREDICT_OPS(I, V) template void vm_t::predictFunc0<I, V>();
