// A context on a string stream holding a chain model built in C++ (with optional state names and
// weights) and data tables read from CSV text, as if its own operations had made them; and a
// progress callback that records its calls.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../support/config.h"
#include "../support/context.h"
#include "qz/core/interrupt.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

namespace qz_test {

// Two binary columns: the categories of a table of two 0/1 columns.
inline const std::vector<std::vector<std::string>> BINARY{{"0", "1"}, {"0", "1"}};

using Call = std::tuple<size_t, size_t, std::string>;

// Calls of the progress callback since the last clear.
inline std::vector<Call>& progress_calls() {
    static std::vector<Call> calls;
    return calls;
}

inline void record_progress(size_t step, size_t total, const char* phase) {
    progress_calls().emplace_back(step, total, phase);
}

// Records the call and clears the interrupt flag, as a signal arriving during the operation would.
inline void record_and_interrupt(size_t step, size_t total, const char* phase) {
    record_progress(step, total, phase);
    __run = false;
}

// Sets the interrupt flag again when the scope ends.
struct RestoreRunFlag {
    ~RestoreRunFlag() { __run = true; }
};

class ModelContext : public qz_test::Context {
public:
    ModelContext() { progress_calls().clear(); }

    void record_progress_calls() { vm.set(QZ::CBP, reinterpret_cast<size_t>(&record_progress)); }
    // The callback interrupts the run at its first call.
    void interrupt_at_first_progress_call() {
        vm.set(QZ::CBP, reinterpret_cast<size_t>(&record_and_interrupt));
    }

    // A chain over Y.size() vertices in GPT and a container over it in MPT with state counts Y,
    // weights w (zero when empty) and, when given, the state names of every vertex.
    template <typename idx_t, typename val_t>
    QZ::IO<idx_t, val_t>* hold_chain(const std::vector<size_t>& Y, const std::vector<double>& w = {},
                                     const std::vector<std::vector<std::string>>& names = {}) {
        auto* io = Context::hold_chain<idx_t, val_t>(Y);
        io->gtype = QZ::codes::CHAIN;
        for (size_t i = 0; i < w.size() && i < size_t(io->dim); ++i) io->w[i] = static_cast<val_t>(w[i]);
        if (!names.empty()) {
            io->Ynames = new std::vector<std::vector<std::string>*>();
            for (const auto& list : names) io->Ynames->push_back(new std::vector<std::string>(list));
        }
        io->Xnames = new std::vector<std::string>();
        // Appended rather than "x" + text: g++ 12 reports a false overflow for inserting in front.
        for (size_t v = 0; v < Y.size(); ++v)
            io->Xnames->push_back(std::string(1, 'x').append(std::to_string(v)));
        return io;
    }

    // hold_chain in the configuration c, chosen at run time; answers the container's address.
    void* hold_chain_in(const ConfigWords& c, const std::vector<size_t>& Y, const std::vector<double>& w = {},
                        const std::vector<std::vector<std::string>>& names = {}) {
        return visit_config(c,
                            [&]<typename I, typename V>() -> void* { return hold_chain<I, V>(Y, w, names); });
    }
    // The container in MPT, read in configuration c: its weights as doubles (exact for the small
    // integers and halves the tests write), its state counts, and its graph.
    std::vector<double> weights_in(const ConfigWords& c) const {
        return visit_config(c, [this]<typename I, typename V>() {
            const auto* io = static_cast<const QZ::IO<I, V>*>(vm.getP(QZ::MPT));
            return std::vector<double>(io->w, io->w + io->dim);
        });
    }
    std::vector<size_t> states_in(const ConfigWords& c) const {
        return visit_config(c, [this]<typename I, typename V>() {
            const auto* io = static_cast<const QZ::IO<I, V>*>(vm.getP(QZ::MPT));
            return std::vector<size_t>(io->Y, io->Y + io->G->vertices());
        });
    }
    const void* graph_in(const ConfigWords& c) const {
        return visit_config(c, [this]<typename I, typename V>() -> const void* {
            return static_cast<const QZ::IO<I, V>*>(vm.getP(QZ::MPT))->G;
        });
    }

    QZ::CategoricalData* table() const { return static_cast<QZ::CategoricalData*>(vm.getP(QZ::DPT)); }

    // Every cell of the table as its text, row by row, cells separated by ",".
    std::vector<std::string> rows() const {
        std::vector<std::string> result;
        const QZ::CategoricalData* d = table();
        for (size_t i = 0; i < d->rows(); ++i) {
            std::string line;
            for (size_t j = 0; j < d->columns(); ++j) {
                if (j) line += ',';
                line += d->getString(i, j);
            }
            result.push_back(line);
        }
        return result;
    }
};

// A suite over the twelve configurations, chosen at run time by their words, for tests of what the
// operations do with the held objects rather than of their arithmetic: each body is compiled once.
class WordsModelTest : public ::testing::TestWithParam<ConfigWords>, public ModelContext {};

inline const auto EVERY_CONFIG = ::testing::ValuesIn(ALL_CONFIG_WORDS);

} // namespace qz_test
