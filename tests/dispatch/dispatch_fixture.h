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

#include "../support/context.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

class DispatchTest : public ::testing::Test, public qz_test::Context {
protected:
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
};
