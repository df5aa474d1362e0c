// A context on a string stream holding a chain model built in C++ (graph in GPT, container in MPT,
// optionally a table in DPT with its statistics counted), as MODEL would leave them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/config.h"
#include "../support/context.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/generated.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/vm/vm.h"

using qz_test::AllConfigs;
using qz_test::FloatConfigs;
using qz_test::IntConfigs;

class OpsContext : public qz_test::Context {
public:
    void set_real(QZ::VarType v, double x) { vm.set(v, x); }

    // A chain over the columns of the table in DPT (or over Y.size() vertices without one) and a
    // container over it with zero weights; with a table its statistics are counted.
    template <typename idx_t, typename val_t>
    QZ::IO<idx_t, val_t>* hold_chain(std::vector<size_t> Y) {
        auto* data = static_cast<QZ::CategoricalData*>(vm.getP(QZ::DPT));
        if (data != nullptr) {
            Y.clear();
            for (size_t c = 0; c < data->columns(); ++c) Y.push_back(data->categories(c));
        }
        auto* io = Context::hold_chain<idx_t, val_t>(Y);
        if (data != nullptr) {
            std::mt19937 rng(1);
            QZ::sumStats(data, static_cast<const QZ::AbstractGraph<idx_t>*>(io->G), io->Y, &rng, io->E,
                         io->woff, io->odim, io->sdim);
            io->num_instances = static_cast<idx_t>(data->size());
        } else {
            io->num_instances = 1;
        }
        return io;
    }
};

// Catches the exception E of f and answers its message.
template <typename E, typename F>
std::string message_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
        return "";
    }
    ADD_FAILURE() << "no exception";
    return "";
}
