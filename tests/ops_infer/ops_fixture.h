// A context on a string stream holding a chain model built in C++ (graph in GPT, container in MPT,
// optionally a table in DPT with its statistics counted), as MODEL would leave them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../support/config.h"
#include "../support/context.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/generated.h"
#include "qz/infer/inference_algorithm.h"
#include "qz/io/io.h"
#include "qz/ops/held.h"
#include "qz/opt/opt_state.h"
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

// The line that names the House votes fixture as the table to read.
inline const std::string HOUSE_VOTES = "DFN '" + std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv'";

// A proximal hook that soft-thresholds the plain gradient step by stp * lam1: the l1 proximal step.
inline void soft_threshold(QZ::OptState<std::uint64_t, double>* o) {
    const double t = o->stp * o->lam1;
    for (std::uint64_t i = 0; i < o->dim; ++i) {
        const double x = o->weights[i] - o->stp * o->gradient[i];
        o->weights[i] = x > t ? x - t : x < -t ? x + t : 0;
    }
}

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

// The marginals an engine holds, in the layout INFER leaves in PPT: each edge's block at its weights'
// offset, then every vertex's states in turn. Read one virtual call at a time, as a reference.
template <typename I, typename V>
std::vector<double> marginals_one_by_one(const QZ::InferenceAlgorithm<I, V>& engine, const QZ::IO<I, V>& io) {
    std::vector<double> out(io.dim);
    for (I e = 0; e < io.G->edges(); ++e) {
        I s = 0, t = 0;
        io.G->edge(e, s, t);
        for (I x = 0; x < io.Y[s]; ++x)
            for (I y = 0; y < io.Y[t]; ++y) {
                V psi = 0, Z = 0;
                engine.edge_marginal(e, x, y, psi, Z);
                out[engine.edgeWeightOffset(e) + std::size_t(x) * io.Y[t] + y] = double(psi) / double(Z);
            }
    }
    for (std::size_t v = 0; v < io.G->vertices(); ++v)
        for (I x = 0; x < io.Y[v]; ++x) {
            V psi = 0, Z = 0;
            engine.vertex_marginal(static_cast<I>(v), x, psi, Z);
            out.push_back(double(psi) / double(Z));
        }
    return out;
}
