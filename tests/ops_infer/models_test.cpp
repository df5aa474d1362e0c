// The Ising model and the spatio-temporal field through ESTIMATE, INFER, STORE and LDX: the stored
// parameters, decoded by hand and enumerated, give RES and LNZ; INFER leaves them as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "ops_fixture.h"
#include "qz/graph/st_graph.h"
#include "qz/infer/exhaustive_engine.h"

namespace {

// A host factory of exact engines: the unrolled graph has cycles, where belief propagation is not exact.
template <typename I, typename V>
void* exact_factory(const QZ::AbstractGraph<I>* const& G, const I* const& Y, std::mt19937* r, V* w) {
    return new QZ::ExhaustiveEngine<I, V>(G, Y, r, w);
}

template <typename C>
class ModelsFloat : public ::testing::Test, public OpsContext {
protected:
    using val_t = typename C::val_t;
    static double tol() { return std::is_same_v<val_t, float> ? 2e-4 : 1e-9; }
};
TYPED_TEST_SUITE(ModelsFloat, FloatConfigs);

// Rows of n binary columns, as bit patterns (bit v = the state of column v, states in order of first
// appearance, so each column's first row shows state 0).
const std::vector<unsigned> ROWS = {0b0000, 0b0011, 0b0110, 0b1111, 0b1010, 0b0111, 0b1100};

std::string table_of(unsigned n) {
    std::string csv;
    for (unsigned v = 0; v < n; ++v) csv += (v ? ",c" : "c") + std::to_string(v);
    csv += "\n";
    for (const unsigned r : ROWS) {
        for (unsigned v = 0; v < n; ++v) csv += std::string(v ? "," : "") + (((r >> v) & 1) ? "b" : "a");
        csv += "\n";
    }
    return csv;
}

// The log partition function and the mean log potential of ROWS for binary vertices 0..n-1 whose
// edges (s, t) carry the four weights w[4e .. 4e + 3].
struct Enumerated {
    double lnZ, mean;
};
template <typename idx_t>
Enumerated enumerate(const QZ::AbstractGraph<idx_t>& G, const std::vector<double>& w) {
    const unsigned n = G.vertices();
    const auto potential = [&](unsigned x) {
        double p = 0;
        for (idx_t e = 0; e < G.edges(); ++e) {
            idx_t s = 0, t = 0;
            G.edge(e, s, t);
            p += w[4 * std::size_t(e) + 2 * ((x >> s) & 1) + ((x >> t) & 1)];
        }
        return p;
    };
    double Z = 0;
    for (unsigned x = 0; x < (1u << n); ++x) Z += std::exp(potential(x));
    double mean = 0;
    for (const unsigned r : ROWS) mean += potential(r) / ROWS.size();
    return {std::log(Z), mean};
}

// A chain of three binary columns: the first five stored values are the parameters of vertices 0, 1, 2
// and edges (0,1), (1,2); vertex 1's parameter lives in the first edge's cell (0,1).
TYPED_TEST(ModelsFloat, IsingStoresItsParametersAndInfersFromThem) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table(table_of(3));
    auto* io = this->template hold_chain<I, V>({});
    this->run({"REP ISING", "ALG GD", "STP 0.5", "MIO 40", "ESTIMATE;"});
    const std::vector<double> th(io->w, io->w + 5);
    const std::vector<double> w = {0, th[1], th[0], th[0] + th[1] + th[3], 0, th[2], 0, th[2] + th[4]};
    const Enumerated exact = enumerate<I>(*io->G, w);
    EXPECT_NEAR(this->real(QZ::RES), exact.lnZ - exact.mean, this->tol());
    EXPECT_LT(this->real(QZ::RES), 3 * std::log(2.0));

    const std::vector<V> stored(io->w, io->w + io->dim);
    this->run({"DEL DPT;", "SLW true", "INFER;"});
    EXPECT_NEAR(this->real(QZ::LNZ), exact.lnZ, this->tol());
    // P(x_2 = 1): vertex 2's second state follows the 8 edge entries and the 4 entries of vertices 0, 1.
    double p2 = 0;
    for (unsigned x = 0; x < 8; ++x) {
        const double pot = ((x & 1) ? th[0] : 0) + ((x & 2) ? th[1] : 0) + ((x & 4) ? th[2] : 0) +
                           ((x & 3) == 3 ? th[3] : 0) + ((x & 6) == 6 ? th[4] : 0);
        if (x & 4) p2 += std::exp(pot - exact.lnZ);
    }
    EXPECT_NEAR(this->vm.getPr(8 + 5), p2, this->tol());
    for (std::size_t i = 0; i < io->dim; ++i) EXPECT_EQ(io->w[i], stored[i]) << i;
}

// Two slices of a chain of two binary vertices under exact inference, linear kernel: the slice-1 copy of the
// base edge (edge 5, weights 20..23) decodes to half its slice-0 copy's parameters (edge 2, 8..11) plus its
// own. Stored and loaded again, the model keeps its kernel, graph kind, graph and log partition function.
TYPED_TEST(ModelsFloat, SpatioTemporalFieldStoresParametersAndReloads) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    QZ::Chain<I> base(2);
    this->hold_table(table_of(4));
    this->template select<I, V>();
    auto* st = new QZ::STGraph<I>(&base, 2);
    QZ::ops::hold_graph<I>(this->vm, st);
    this->run({"REP STLINEAR", "GRA 11", "TXX 2", "MODEL;"});
    auto* io = static_cast<QZ::IO<I, V>*>(this->vm.getP(QZ::MPT));
    ASSERT_EQ(io->dim, 24u);
    QZ::vm_t::ext_func<I, V> factory = &exact_factory<I, V>;
    this->vm.set(QZ::EXT, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(factory)));
    this->vm.set(QZ::INF, size_t(QZ::codes::EXTERN));
    this->run({"ALG GD", "STP 0.5", "MIO 40", "ESTIMATE;"});
    const std::vector<double> delta(io->w, io->w + 24);
    std::vector<double> w = delta;
    for (int k = 0; k < 4; ++k) w[20 + k] = 0.5 * delta[8 + k] + delta[20 + k];
    const Enumerated exact = enumerate<I>(*st, w);
    EXPECT_NEAR(this->real(QZ::RES), exact.lnZ - exact.mean, this->tol());
    EXPECT_LT(this->real(QZ::RES), 4 * std::log(2.0));

    this->run({"DEL DPT;", "SLW true", "INFER;"});
    EXPECT_NEAR(this->real(QZ::LNZ), exact.lnZ, this->tol());
    for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(double(io->w[i]), delta[i]) << i;

    const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                       ("qz_strf_" + std::to_string(sizeof(I)) + "_" +
                                        std::to_string(sizeof(V)) + "_" + std::to_string(::getpid()));
    this->run({"MFN '" + file.string() + "'", "OVW true", "STORE MPT;", "DEL MPT;", "REP NONE", "GRA CHAIN",
               "LDX MPT;", "SLW true", "INFER;"});
    std::filesystem::remove(file);
    EXPECT_EQ(this->vm.get(QZ::REP), 1u);
    EXPECT_EQ(this->vm.get(QZ::GRA), 11u);
    EXPECT_EQ(static_cast<const QZ::AbstractGraph<I>*>(this->vm.getP(QZ::GPT))->vertices(), 4u);
    EXPECT_NEAR(this->real(QZ::LNZ), exact.lnZ, this->tol());
}

// One binary column per slice and zero parameters under the inverse exponential kernel: the junction
// tree gives LNZ = T ln 2, also where exp(-z) leaves the value type's range (z >= 104 in float, 746 in
// double) and the kernel's floor underflows.
template <typename I, typename V>
void expect_long_series_lnz(unsigned T) {
    OpsContext ctx;
    std::string csv;
    for (unsigned v = 0; v < T; ++v) csv += (v ? ",c" : "c") + std::to_string(v);
    for (const char* state : {"a", "b"}) {
        csv += "\n";
        for (unsigned v = 0; v < T; ++v) csv += std::string(v ? "," : "") + state;
    }
    ctx.hold_table(csv + "\n");
    ctx.select<I, V>();
    ctx.run({"TXX " + std::to_string(T), "GRA CHAIN", "LDX GPT;", "STGRAPH;", "REP STINVEXPONENTIAL",
             "MODEL;", "DEL DPT;", "ALG JT", "INFER;"});
    const double expected = T * std::log(2.0);
    EXPECT_NEAR(ctx.real(QZ::LNZ), expected, (std::is_same_v<V, float> ? 1e-5 : 1e-12) * expected)
        << T << " slices, " << sizeof(V) << "-byte values";
}

TEST(ModelsLongSeries, InverseExponentialKernelGivesFiniteLogPartition) {
    expect_long_series_lnz<std::uint16_t, float>(110);
    expect_long_series_lnz<std::uint32_t, float>(750);
    expect_long_series_lnz<std::uint16_t, double>(750);
    expect_long_series_lnz<std::uint64_t, double>(110);
}

// A chain over one binary column has a vertex without edges and no stored weights at all: the Ising
// model, which would write its one parameter there, is refused before anything runs.
TYPED_TEST(ModelsFloat, IsingRefusesVertexWithoutEdges) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table("a\nx\ny\n");
    auto* io = this->template hold_chain<I, V>({});
    ASSERT_EQ(io->dim, 0u);
    this->vm.set(QZ::REP, size_t(QZ::ISING));
    this->vm.set(QZ::OPT, size_t(QZ::codes::GD));
    for (const auto& op : {std::function<void()>([&] { this->vm.estimateFunc(); }),
                           std::function<void()>([&] { this->vm.inferFunc(); })})
        EXPECT_EQ(message_of<std::logic_error>(op),
                  "Ising model requires an edge at every vertex: vertex 0 has none");
}

// Two slices of a chain over two base vertices whose slice-1 copy of vertex 1 has 2 states against 3 (the
// table's column 3 never shows "c"). MODEL refuses the spatio-temporal model, naming the vertex, the slices
// and YYC true, and keeps no model; read with one category list for all columns, every vertex has 3 states
// and the model is built. A plain model over the graph, switched to the kernel afterwards, is refused by
// the field itself, weights unchanged.
TYPED_TEST(ModelsFloat, SpatioTemporalFieldRefusesStateCountsThatDifferBetweenSlices) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const std::string text = "c0,c1,c2,c3\na,a,a,a\nb,b,b,b\na,c,a,b\n";
    const std::string differ =
        "a spatio-temporal model requires the same state count in every slice: vertex 1 "
        "has 3 states in slice 0 and 2 in slice 1";
    QZ::Chain<I> base(2);
    this->hold_table(text);
    this->template select<I, V>();
    QZ::ops::hold_graph<I>(this->vm, new QZ::STGraph<I>(&base, 2));
    EXPECT_EQ(this->run_error({"REP STINVQUAD", "TXX 2", "MODEL;"}),
              differ + " (columns 1 and 3 of the table); read the table with YYC true, one category list for "
                       "all columns");
    EXPECT_EQ(this->vm.getP(QZ::MPT), nullptr);

    QZ::ops::hold_data(this->vm, qz_test::csv(text, true, '?', true).release(), QZ::idx_code<I>(),
                       QZ::val_code<I, V>());
    this->run({"MODEL;"});
    const auto* shared = static_cast<QZ::IO<I, V>*>(this->vm.getP(QZ::MPT));
    EXPECT_EQ(std::vector<std::size_t>(shared->Y, shared->Y + 4), std::vector<std::size_t>(4, 3));

    this->run({"DEL MPT;", "DEL DPT;"});
    this->hold_table(text);
    this->run({"REP NONE", "MODEL;"});
    const auto* io = static_cast<QZ::IO<I, V>*>(this->vm.getP(QZ::MPT));
    const std::vector<V> stored(io->w, io->w + io->dim);
    this->run({"REP STINVQUAD"});
    EXPECT_EQ(message_of<std::logic_error>([&] { this->vm.inferFunc(); }), differ);
    for (std::size_t i = 0; i < io->dim; ++i) EXPECT_EQ(io->w[i], stored[i]);
}

// The exact log partition function of a factor graph file as STORE GPT writes it (FMT FG): every joint
// state of the variables the factors name, the product of the factors' values at it, summed in long double.
double factor_graph_log_z(const std::filesystem::path& file) {
    std::ifstream in(file);
    struct Factor {
        std::vector<std::size_t> vars, cards;
        std::vector<long double> values;
    };
    std::size_t m = 0;
    in >> m;
    std::vector<Factor> factors(m);
    std::vector<std::size_t> card;
    for (Factor& f : factors) {
        std::size_t k = 0, entries = 0;
        in >> k;
        f.vars.resize(k);
        f.cards.resize(k);
        for (auto& v : f.vars) in >> v;
        for (auto& c : f.cards) in >> c;
        for (std::size_t i = 0; i < k; ++i) {
            if (card.size() <= f.vars[i]) card.resize(f.vars[i] + 1, 1);
            card[f.vars[i]] = f.cards[i];
        }
        std::size_t size = 1;
        for (const std::size_t c : f.cards) size *= c;
        f.values.assign(size, 0.0L);
        in >> entries;
        for (std::size_t i = 0; i < entries; ++i) {
            std::size_t at = 0;
            double value = 0;
            in >> at >> value;
            f.values.at(at) = value;
        }
    }
    EXPECT_TRUE(in) << file;
    long double Z = 0;
    std::vector<std::size_t> x(card.size(), 0);
    for (bool more = true; more;) {
        long double product = 1;
        for (const Factor& f : factors) {
            std::size_t at = 0, stride = 1; // the first variable runs fastest
            for (std::size_t i = 0; i < f.vars.size(); ++i) {
                at += x[f.vars[i]] * stride;
                stride *= f.cards[i];
            }
            product *= f.values[at];
        }
        Z += product;
        more = false;
        for (std::size_t v = 0; v < x.size() && !more; ++v) {
            if (++x[v] < card[v])
                more = true;
            else
                x[v] = 0;
        }
    }
    return static_cast<double>(std::log(Z));
}

// Models whose stored values are parameters of their own, after ten steps of gradient descent: two
// slices of a chain of three binary columns under the linear kernel, and the Ising model on the
// complete graph of four. PSI over every joint state and the exported factor graph are those of the
// model INFER works with: logsumexp of PSI and the file's exact log partition function equal LNZ under
// the junction tree and exhaustive inference; the stored parameters stay as they were.
TYPED_TEST(ModelsFloat, PsiAndFactorGraphUseTheDecodedWeights) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    struct Case {
        const char* name;
        unsigned columns;
        std::vector<std::string> build;
    };
    const std::vector<Case> cases = {
        {"spatio-temporal", 6, {"TXX 2", "GRA CHAIN", "LDX GPT;", "STGRAPH;", "REP STLINEAR", "MODEL;"}},
        {"Ising", 4, {"GRA FULL", "LDX GPT;", "REP ISING", "MODEL;"}},
    };
    const std::vector<unsigned> rows = {0b000000, 0b000011, 0b110110, 0b101111, 0b011010, 0b100111, 0b011100};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpsContext ctx;
        ctx.select<I, V>();
        std::string csv;
        for (unsigned v = 0; v < c.columns; ++v) csv += (v ? ",c" : "c") + std::to_string(v);
        for (const unsigned r : rows) {
            csv += "\n";
            for (unsigned v = 0; v < c.columns; ++v)
                csv += std::string(v ? "," : "") + (((r >> v) & 1) ? "b" : "a");
        }
        ctx.hold_table(csv + "\n");
        ctx.run(c.build);
        ctx.run({"ALG JT", "ALG GD", "STP 0.5", "MIO 10", "ESTIMATE;", "DEL DPT;"});
        const auto* io = static_cast<const QZ::IO<I, V>*>(ctx.vm.getP(QZ::MPT));
        const std::vector<V> stored(io->w, io->w + io->dim);

        ctx.run({"INFER;"});
        const double lnz = ctx.real(QZ::LNZ);
        ctx.run({"SLW true", "INFER;", "SLW false"});
        EXPECT_NEAR(ctx.real(QZ::LNZ), lnz, this->tol());

        long double sum = 0;
        for (std::size_t x = 0; x < (std::size_t(1) << c.columns); ++x) {
            ctx.vm.psifunc(x, QZ::HP0);
            sum += std::exp(static_cast<long double>(ctx.real(QZ::HP0)));
        }
        EXPECT_NEAR(static_cast<double>(std::log(sum)), lnz, this->tol());

        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("qz_fg_" + std::to_string(sizeof(I)) + "_" + std::to_string(sizeof(V)) + "_" +
             std::to_string(::getpid()) + ".fg");
        ctx.run({"GFN '" + file.string() + "'", "FMT FG", "STORE GPT;"});
        EXPECT_NEAR(factor_graph_log_z(file), lnz, this->tol());
        std::filesystem::remove(file);
        for (std::size_t i = 0; i < io->dim; ++i) EXPECT_EQ(io->w[i], stored[i]) << i;
    }
}

} // namespace
