// Weights whose log potentials leave the range of double, with every engine of the engine table: each
// operation that runs an engine answers the exact marginals, with LNZ +inf for a log partition function
// past the range, or refuses naming the range; never -inf, NaN or 0/0 with success. Exact values come from
// a sum over every joint state in long double, whose range holds these log potentials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../support/context.h"
#include "../support/edge_list_graph.h"
#include "qz/core/words.h"
#include "qz/ops/engine_traits.h"
#include "qz/ops/held.h"

namespace {

using I = std::uint32_t;
using Edges = std::vector<std::pair<std::size_t, std::size_t>>;

// Y[v] is the number of states of vertex v. An edge (a, b) owns a block of Y[a] * Y[b] weights
// whose rows are the states of a, so the reversed edge (2, 0) of the triangle has vertex 2 as its
// row.
struct Shape {
    const char* name;
    std::vector<std::size_t> Y;
    Edges edges;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"chain of 5 binary vertices", {2, 2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"one edge", {2, 2}, {{0, 1}}},
        {"star of 4 leaves", {2, 2, 2, 2, 2}, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {"triangle with a reversed edge", {2, 2, 2}, {{0, 1}, {1, 2}, {2, 0}}},
        {"square", {2, 2, 2, 2}, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
        {"chain of 3, 2, 3, 2 states", {3, 2, 3, 2}, {{0, 1}, {1, 2}, {2, 3}}},
        {"complete graph of 4", {2, 2, 2, 2}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
    };
    return all;
}

// A single weight is finite in double, whose largest value is about 1.8e308, but two of them add
// up to 2.6e308, past it. So the shape of one edge keeps a finite log partition function, while
// two edges or more in the same mode overflow.
constexpr double HUGE_WEIGHT = 1.3e308;

// The weight of cell (x, y) of every edge under each configuration.
struct Configuration {
    const char* name;
    double (*weight)(std::size_t x, std::size_t y);
};
const Configuration CONFIGURATIONS[] = {
    {"w(0,0) = 1.3e308", [](std::size_t x, std::size_t y) { return x == 0 && y == 0 ? HUGE_WEIGHT : 0.0; }},
    {"w(0,0) = w(1,1) = 1.3e308, two tied modes",
     [](std::size_t x, std::size_t y) { return x == y && x < 2 ? HUGE_WEIGHT : 0.0; }},
    {"every weight -1.3e308", [](std::size_t, std::size_t) { return -HUGE_WEIGHT; }},
};

// Exact vertex marginals (vertex by vertex, state by state) and log partition function, in long double.
struct Exact {
    std::vector<long double> vertex;
    long double lnz = 0;
};

// Both w and the result are flat arrays: w goes edge by edge, row by row, and must be built in the
// order of s.edges. The work grows with the product of the state counts, at most 36 joint states
// for the shapes here.
Exact exact(const Shape& s, const std::vector<double>& w) {
    const std::size_t n = s.Y.size();
    // off[e] is where the weights of edge e start and voff[v] where the states of vertex v start.
    // For 3, 2, 3, 2 states, off is 0, 6, 12 with dim 18, and voff is 0, 3, 5, 8 with 10 states in
    // all.
    std::vector<std::size_t> off, voff;
    std::size_t dim = 0, states = 0;
    for (const auto& [a, b] : s.edges) {
        off.push_back(dim);
        dim += s.Y[a] * s.Y[b];
    }
    for (std::size_t v = 0; v < n; ++v) {
        voff.push_back(states);
        states += s.Y[v];
    }
    std::vector<std::vector<std::size_t>> joint;
    std::vector<long double> lp;
    std::vector<std::size_t> x(n, 0);
    // The body runs before the step to the next state, so the state of all zeros is counted too.
    for (bool more = true; more;) {
        long double energy = 0;
        for (std::size_t e = 0; e < s.edges.size(); ++e)
            energy += w[off[e] + x[s.edges[e].first] * s.Y[s.edges[e].second] + x[s.edges[e].second]];
        joint.push_back(x);
        lp.push_back(energy);
        more = false;
        // This counts like an odometer with vertex 0 fastest: a vertex at its last state returns
        // to 0 and carries into the next. Two binary vertices give 00, 10, 01, 11; then both wrap,
        // more stays false and the loop ends.
        for (std::size_t v = 0; v < n && !more; ++v) {
            if (++x[v] < s.Y[v])
                more = true;
            else
                x[v] = 0;
        }
    }
    // Taking the largest energy out before exp keeps every term within 0 to 1. A state one weight
    // below the top contributes exp(-1.3e308), which is exactly 0, so a single mode gets
    // probability exactly 1 and two tied modes get 1/2 each.
    long double top = lp[0];
    for (const long double l : lp) top = std::max(top, l);
    Exact r;
    r.vertex.assign(states, 0.0L);
    long double Z = 0;
    for (std::size_t j = 0; j < lp.size(); ++j) {
        const long double q = std::exp(lp[j] - top);
        Z += q;
        for (std::size_t v = 0; v < n; ++v) r.vertex[voff[v] + joint[j][v]] += q;
    }
    for (long double& p : r.vertex) p /= Z;
    r.lnz = top + std::log(Z);
    return r;
}

// The shape as the context's graph and model, with its weights.
void hold(qz_test::Context& c, const Shape& s, const std::vector<double>& w) {
    c.select<I, double>();
    auto* g = new qz_test::EdgeListGraph<I>(s.Y.size(), s.edges);
    QZ::ops::hold_graph<I>(c.vm, g);
    auto* io = new QZ::IO<I, double>();
    // The model is handed over empty and filled through io afterwards, so all its fields must be
    // set before an operation runs.
    QZ::ops::hold_model<I, double>(c.vm, io);
    io->G = g;
    io->Y = new I[s.Y.size()];
    for (std::size_t v = 0; v < s.Y.size(); ++v) io->Y[v] = static_cast<I>(s.Y[v]);
    io->dim = static_cast<I>(w.size());
    io->w = new double[w.size()];
    std::copy(w.begin(), w.end(), io->w);
    io->num_instances = 1;
}

TEST(ValueRange, EveryEngineAnswersRightOrRefusesNamingTheRange) {
    const std::string refusal = "inference refused: the log potentials reach ";
    const std::string sqm_fit = "KXX: the polynomial fit of exp of degree 8 ";
    for (const Shape& s : shapes())
        for (const Configuration& conf : CONFIGURATIONS) {
            // The nesting edge, x, y gives the layout that exact() indexes; another order would
            // pair weights with the wrong states.
            std::vector<double> w;
            for (const auto& [a, b] : s.edges)
                for (std::size_t x = 0; x < s.Y[a]; ++x)
                    for (std::size_t y = 0; y < s.Y[b]; ++y) w.push_back(conf.weight(x, y));
            const Exact ex = exact(s, w);
            const double lnz = static_cast<double>(ex.lnz); // +inf or -inf past the range
            std::size_t dim = w.size();
            for (const auto& row : QZ::ops::engine_table<I, double>()) {
                if (row.inf == QZ::codes::EXTERN) continue; // no host factory
                const std::string word = QZ::words::word_of(QZ::words::ENGINE, row.inf);
                std::vector<std::string> ops = {"SLW false INFER;", "SLW true INFER;"};
                if (row.traits.honours_observations) ops.push_back("PREDICT;");
                ops.push_back("PAM 0 GNU 1 GRE 5 SAMPLE;");
                for (const std::string& op : ops) {
                    SCOPED_TRACE(word + " " + op + " " + s.name + ", " + conf.name);
                    // A fresh context for each operation keeps results of an earlier one from
                    // passing for an answer of this one.
                    qz_test::Context c;
                    hold(c, s, w);
                    c.vm.set(QZ::INF, row.inf);
                    // The degree must agree with the 8 spelled out in sqm_fit, or the refusal
                    // would not be recognised.
                    c.vm.set(QZ::KXX, std::size_t(8));
                    const bool predict = op == "PREDICT;";
                    // PREDICT gets one row with every entry unobserved, for two vertices "c0,c1"
                    // over "?,?", so its answer depends on the weights alone.
                    if (predict) {
                        std::string csv;
                        for (std::size_t v = 0; v < s.Y.size(); ++v)
                            csv += (v ? ",c" : "c") + std::to_string(v);
                        csv += "\n";
                        for (std::size_t v = 0; v < s.Y.size(); ++v) csv += v ? ",?" : "?";
                        c.hold_table(csv + "\n");
                    }
                    std::string error;
                    try {
                        c.run({op});
                    } catch (const std::exception& e) {
                        error = e.what();
                    }
                    if (!error.empty()) {
                        // SQM may refuse first: its fit of exp cannot span such energies.
                        if (row.inf == QZ::codes::SQM && qz_test::begins_with(error, sqm_fit)) continue;
                        EXPECT_TRUE(qz_test::begins_with(error, refusal));
                        continue;
                    }
                    if (op.find("INFER") != std::string::npos) {
                        ASSERT_FALSE(lnz == -std::numeric_limits<double>::infinity())
                            << "success below the range";
                        // Exact equality also works for +inf, where a difference would be NaN. In
                        // the finite cases ln 2 or ln 4 vanishes beside 1.3e308, whose
                        // neighbouring doubles are about 2e292 apart.
                        EXPECT_EQ(c.real(QZ::LNZ), lnz);
                        // The first dim marginals belong to the edge cells and the vertex states
                        // follow; on one binary edge, vertex 0 in state 0 is entry 4.
                        for (std::size_t i = 0; i < ex.vertex.size(); ++i)
                            EXPECT_NEAR(c.vm.getPr(dim + i), double(ex.vertex[i]), 1e-9) << i;
                    } else {
                        // Every vertex of a predicted or sampled row holds a state, the only one of
                        // probability 1 where there is one.
                        const auto* table = static_cast<const QZ::CategoricalData*>(c.vm.getP(QZ::DPT));
                        ASSERT_NE(table, nullptr);
                        // first is the offset of vertex v in ex.vertex, advanced by its state
                        // count as voff is in exact().
                        std::size_t first = 0;
                        for (std::size_t v = 0; v < s.Y.size(); ++v) {
                            const std::size_t state = table->get(0, v);
                            ASSERT_LT(state, s.Y[v]) << v;
                            for (std::size_t x = 0; x < s.Y[v]; ++x)
                                if (ex.vertex[first + x] == 1) {
                                    EXPECT_EQ(state, x) << v;
                                }
                            first += s.Y[v];
                        }
                    }
                }
            }
        }
}

} // namespace
