// A context on a string stream, with the helpers most tests of the command language use: run a
// program, catch the error it must raise, read registers, select a numeric configuration and hand
// the context a data table or a chain model as if its own operations had made them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "csv_table.h"
#include "qz/core/codes.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

namespace qz_test {

// Whether a refusal's text begins with `start`: the plain message a caller matches, which the
// refusal may follow with what is at fault and what would be accepted.
inline ::testing::AssertionResult begins_with(const std::string& text, const std::string& start) {
    if (text.compare(0, start.size(), start) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' does not begin with '" << start << "'";
}

class Context {
public:
    std::ostringstream out;
    QZ::vm_t vm{static_cast<std::ostream*>(&out)};

    // Sets the program and runs it; errors of the run leave as exceptions.
    void run(std::vector<std::string> lines) {
        vm.setCode(new std::vector<std::string>(std::move(lines)));
        vm.run();
    }

    // Runs the program and answers the message of the exception E it must throw.
    template <typename E = std::logic_error>
    std::string run_error(std::vector<std::string> lines) {
        try {
            run(std::move(lines));
        } catch (const E& e) {
            return e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
            return "";
        }
        ADD_FAILURE() << "the program did not throw the expected exception";
        return "";
    }

    double real(QZ::VarType v) const { return std::bit_cast<double>(vm.get(v)); }
    std::string text(QZ::VarType v) const {
        const std::string* s = vm.getS(v);
        return s ? *s : "<none>";
    }

    // Selects the configuration (idx_t, val_t) in IDX and VAL.
    template <typename idx_t, typename val_t>
    void select() {
        vm.set(QZ::IDX, static_cast<size_t>(QZ::idx_code<idx_t>()));
        vm.set(QZ::VAL, static_cast<size_t>(QZ::val_code<idx_t, val_t>()));
    }

    // A chain over Y.size() vertices in GPT and a container over it in MPT with state counts Y and
    // zero weights, both the context's, and the configuration (idx_t, val_t) selected.
    template <typename idx_t, typename val_t>
    QZ::IO<idx_t, val_t>* hold_chain(const std::vector<size_t>& Y) {
        select<idx_t, val_t>();
        auto* G = new QZ::Chain<idx_t>(static_cast<idx_t>(Y.size()));
        QZ::ops::hold_graph<idx_t>(vm, G);
        auto* io = new QZ::IO<idx_t, val_t>();
        QZ::ops::hold_model<idx_t, val_t>(vm, io);
        io->G = G;
        io->Y = new idx_t[Y.size()];
        size_t dim = 0;
        for (size_t v = 0; v < Y.size(); ++v) io->Y[v] = static_cast<idx_t>(Y[v]);
        for (size_t v = 0; v + 1 < Y.size(); ++v) dim += Y[v] * Y[v + 1];
        io->dim = static_cast<idx_t>(dim);
        io->w = new val_t[dim]();
        return io;
    }

    // A table read from CSV text (header line, "?" for missing) in DPT, the context's; with
    // names, the categories of column j are locked to names[j] in that order.
    QZ::CategoricalData* hold_table(const std::string& text,
                                    const std::vector<std::vector<std::string>>& names = {}) {
        std::vector<std::vector<std::string>> copies(names);
        std::vector<std::vector<std::string>*> lists;
        for (auto& list : copies) lists.push_back(&list);
        QZ::CategoricalData* d =
            qz_test::csv(text, true, '?', false, names.empty() ? nullptr : &lists).release();
        QZ::ops::hold_data(vm, d, vm.get(QZ::IDX) & 0xFFu, vm.get(QZ::VAL) & 0xFFu);
        return d;
    }
};

} // namespace qz_test
