// A context on a string stream with model containers, graphs and data tables built in C++ and
// handed to it as if its own operations had made them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

class DispatchTest : public ::testing::Test {
protected:
    std::ostringstream out;
    QZ::vm_t vm{static_cast<std::ostream*>(&out)};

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

    // A chain over Y.size() vertices in GPT and a container over it with state counts Y in MPT,
    // both the context's, and the configuration selected.
    template <typename idx_t, typename val_t>
    QZ::IO<idx_t, val_t>* hold_model(const std::vector<size_t>& Y) {
        select<idx_t, val_t>();
        auto* G = new QZ::Chain<idx_t>(static_cast<idx_t>(Y.size()));
        QZ::ops::hold_graph<idx_t>(vm, G);
        auto* io = new QZ::IO<idx_t, val_t>();
        io->G = G;
        io->Y = new idx_t[Y.size()];
        size_t dim = 0;
        for (size_t v = 0; v < Y.size(); ++v) io->Y[v] = static_cast<idx_t>(Y[v]);
        for (size_t v = 0; v + 1 < Y.size(); ++v) dim += Y[v] * Y[v + 1];
        io->dim = static_cast<idx_t>(dim);
        io->w = new val_t[dim]();
        QZ::ops::hold_model<idx_t, val_t>(vm, io);
        return io;
    }

    // A table read from CSV text (header line, "?" for missing) in DPT, the context's.
    QZ::CategoricalData* hold_table(const std::string& csv) {
        auto* d = new QZ::CategoricalCSVData(true, '?', false, nullptr);
        std::istringstream in(csv);
        try {
            d->read(in);
        } catch (...) {
            delete d;
            throw;
        }
        QZ::ops::hold_data(vm, d);
        return d;
    }
};
