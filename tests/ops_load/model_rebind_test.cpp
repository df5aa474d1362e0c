// LDX on GPT with a model held: every weight block stays on its vertex pair, whatever the order and
// orientation of the edges in either graph; a new pair starts at zero; the statistics stay only while
// they still hold every block of the new graph.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ops_fixture.h"
#include "qz/core/large_array.h"

namespace {

using namespace ops_test;
using namespace QZ;
using Edges = std::vector<std::pair<int, int>>;

// State counts 2, 3, 2, 4: every pair block but (0, 2) is oblong, so a transposed block shows.
const std::vector<std::uint64_t> STATES = {2, 3, 2, 4};
const char TABLE[] = "a,b,c,d\n0,0,0,0\n1,1,1,1\n0,2,0,2\n1,0,1,3\n0,1,1,0\n";

// The weight the test gives entry (state of the smaller vertex, state of the larger one) of the
// copy-th edge over the pair {lo, hi}: its digits name the pair, the states and the copy.
double pair_value(std::uint64_t lo, std::uint64_t hi, std::uint64_t x_lo, std::uint64_t x_hi, int copy) {
    return 10000.0 * copy + 1000.0 * lo + 100.0 * hi + 10.0 * x_lo + x_hi + 1;
}

// The weights of `edges` over STATES, each block at its edge's place, entry x·Y[t] + y for the states x
// of s and y of t; a pair joined more than `known` times (or not at all in `known`) gets zeros.
std::vector<double> placed_weights(const Edges& edges, const Edges& known) {
    std::map<std::pair<int, int>, int> available, taken;
    for (const auto& [s, t] : known) ++available[{std::min(s, t), std::max(s, t)}];
    std::vector<double> w;
    for (const auto& [s, t] : edges) {
        const std::pair<int, int> pair{std::min(s, t), std::max(s, t)};
        const int copy = taken[pair]++;
        for (std::uint64_t x = 0; x < STATES[s]; ++x)
            for (std::uint64_t y = 0; y < STATES[t]; ++y) {
                const bool kept = copy < available[pair];
                const std::uint64_t x_lo = s < t ? x : y, x_hi = s < t ? y : x;
                w.push_back(kept ? pair_value(pair.first, pair.second, x_lo, x_hi, copy) : 0.0);
            }
    }
    return w;
}

class ModelRebindTest : public OpsTest {
protected:
    // Host edge lists live as long as the graphs that borrow them.
    std::deque<std::vector<std::uint64_t>> lists;

    void load_graph(const Edges& edges) {
        std::vector<std::uint64_t>& list = lists.emplace_back();
        for (const auto& [s, t] : edges) list.insert(list.end(), {std::uint64_t(s), std::uint64_t(t)});
        list.push_back(0); // a valid address also for a graph without edges
        vm.set(EAP, static_cast<void*>(list.data()));
        run({"GRA FILE", "GVX 4", "GEX " + std::to_string(edges.size()), "LDX GPT;"});
    }
    IO<std::uint64_t, double>& io() const { return *model<std::uint64_t, double>(); }
};

TEST_F(ModelRebindTest, EveryBlockStaysOnItsPair) {
    const Edges chain = {{0, 1}, {1, 2}, {2, 3}};
    const Edges full = {{2, 3}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 1}};
    struct Case {
        const char* name;
        Edges before, after;
        bool statistics_kept; // every new edge joins a pair the old graph joined
    };
    const Case cases[] = {
        {"reversed, one new", chain, {{1, 0}, {2, 1}, {0, 3}}, false},
        {"chain into the complete graph", chain, full, false},
        {"complete graph onto a chain", full, chain, true},
        {"complete graph onto reversed pairs", full, {{3, 0}, {2, 1}}, true},
        {"dropped and added", chain, {{0, 2}, {3, 2}}, false},
        {"a pair joined twice", {{0, 1}, {1, 0}, {2, 3}}, {{1, 0}, {3, 2}, {0, 1}, {0, 1}}, false},
        {"no edges left", chain, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.reset();
        lists.clear();
        run({"DFN '" + file("t.csv", TABLE) + "'", "LDX DPT;"});
        load_graph(c.before);
        run({"MODEL;"});
        ASSERT_EQ(std::vector<std::uint64_t>(io().Y, io().Y + 4), STATES);
        const std::vector<double> start = placed_weights(c.before, c.before);
        ASSERT_EQ(start.size(), std::size_t(io().dim));
        std::copy(start.begin(), start.end(), io().w);

        load_graph(c.after);
        EXPECT_EQ(io().G, vm.getP(GPT));
        const std::vector<double> expected = placed_weights(c.after, c.before);
        ASSERT_EQ(vm.get(DIM), expected.size());
        EXPECT_EQ(std::vector<double>(io().w, io().w + io().dim), expected);

        if (!c.statistics_kept) {
            EXPECT_EQ(io().E, nullptr);
            EXPECT_EQ(run_error({"ALG GD", "ESTIMATE;"}), "model has no statistics: run STATS");
            continue;
        }
        // The moved counts are those the table gives the new graph.
        ASSERT_NE(io().woff, nullptr);
        const std::vector<double> moved(io().E, io().E + io().sdim);
        const std::vector<std::uint64_t> offsets(io().woff, io().woff + io().odim);
        run({"STATS;"});
        EXPECT_EQ(std::vector<double>(io().E, io().E + io().sdim), moved);
        EXPECT_EQ(std::vector<std::uint64_t>(io().woff, io().woff + io().odim), offsets);
    }
}

// log Z of a chain by the transfer matrix in long double: the sum over all states of exp of the weights
// of the chain's edges (i, i+1), block entry x·Y[i+1] + y.
long double chain_log_z(const std::vector<std::uint64_t>& Y, const double* w) {
    std::vector<long double> mass(Y[0], 1.0L);
    for (std::size_t i = 0, at = 0; i + 1 < Y.size(); at += Y[i] * Y[i + 1], ++i) {
        std::vector<long double> next(Y[i + 1], 0.0L);
        for (std::uint64_t x = 0; x < Y[i]; ++x)
            for (std::uint64_t y = 0; y < Y[i + 1]; ++y)
                next[y] += mass[x] * std::exp((long double)w[at + x * Y[i + 1] + y]);
        mass = next;
    }
    long double z = 0;
    for (const long double m : mass) z += m;
    return std::log(z);
}

// A chain fitted to the 1984 House votes, moved onto the complete graph over its 17 columns: the 120
// new pairs start at 0, so the model and its log Z (about 14.96) stay the chain's.
TEST_F(ModelRebindTest, CompleteGraphWithAChainsWeightsHasTheChainsLogZ) {
    run({"SEED 42", "DFN '" + fixture("HouseVotes84.csv") + "'", "LDX DPT;", "GRA CHAIN", "LDX GPT;",
         "MODEL;", "ALG GD", "STP 2", "MIO 1000", "TREE true", "ESTIMATE;", "DEL DPT;"});
    const std::vector<std::uint64_t> Y(io().Y, io().Y + 17);
    ASSERT_EQ(Y, std::vector<std::uint64_t>(17, 2));
    const long double expected = chain_log_z(Y, io().w);
    ASSERT_GT(expected, 14.0L);

    run({"GRA FULL", "LDX GPT;", "ALG JT", "INFER;"});
    EXPECT_EQ(vm.get(DIM), 136u * 4u);
    EXPECT_NEAR(real(LNZ), double(expected), 1e-9);
    // The junction tree's clique table stays kept for reuse, counted in the process's running total;
    // released as at a context's end, so that the budget tests after this one start without it.
    QZ::release_kept_large_blocks();
}

} // namespace
