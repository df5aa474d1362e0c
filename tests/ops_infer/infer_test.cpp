// INFER and PSI through the dispatchers, in every configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ops_fixture.h"
#include "qz/infer/exhaustive_engine.h"
#include "qz/ops/weight_guard.h"

namespace {

// INFER by the configuration's words, chosen at run time: each body is compiled once, and only the
// container's set-up and reads once per configuration.
class InferAll : public ::testing::TestWithParam<qz_test::ConfigWords>, public OpsContext {
protected:
    // hold_chain in the configuration of the parameter, with weights w(i) at index i.
    template <typename F>
    void hold_chain_weighted(const std::vector<size_t>& Y, F w) {
        qz_test::visit_config(GetParam(), [&]<typename I, typename V>() {
            auto* io = hold_chain<I, V>(Y);
            for (size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(w(i));
        });
    }
    // The held container's weights, as doubles (exact for the small integers the tests write).
    std::vector<double> weights() const {
        return qz_test::visit_config(GetParam(), [this]<typename I, typename V>() {
            const auto* io = static_cast<const QZ::IO<I, V>*>(vm.getP(QZ::MPT));
            return std::vector<double>(io->w, io->w + io->dim);
        });
    }
};
INSTANTIATE_TEST_SUITE_P(Words, InferAll, ::testing::ValuesIn(qz_test::ALL_CONFIG_WORDS),
                         qz_test::config_name);

template <typename C>
class InferFloat : public ::testing::Test, public OpsContext {};
TYPED_TEST_SUITE(InferFloat, FloatConfigs);

// Zero weights on a chain of three binary vertices: every joint state has the same mass, so the
// edge marginals are 1/4 and the vertex marginals 1/2, the array holding 8 + 6 entries.
TEST_P(InferAll, ZeroWeightsGiveUniformMarginals) {
    const bool floating = GetParam().floating();
    for (const bool slow : {false, true}) {
        hold_chain_weighted({2, 2, 2}, [](size_t) { return 0.0; });
        vm.set(QZ::SLW, slow);
        vm.inferFunc();
        const double tol = floating ? 1e-6 : 0.0;
        if (floating) {
            EXPECT_NEAR(real(QZ::LNZ), std::log(8.0), tol);
        }
        for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(vm.getPr(i), 0.25, tol) << i << " slow " << slow;
        for (size_t i = 8; i < 14; ++i) EXPECT_NEAR(vm.getPr(i), 0.5, tol) << i << " slow " << slow;
        EXPECT_THROW(vm.getPr(14), std::out_of_range);
        vm.reset();
    }
}

// The stored weights are restored bit for bit, and a second INFER replaces the first array.
TEST_P(InferAll, KeepsWeightsAndReplacesArray) {
    hold_chain_weighted({2, 3, 2}, [](size_t i) { return double((i * 7) % 5); });
    const std::vector<double> before = weights();
    ASSERT_EQ(before.size(), 12u);
    for (size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i], double((i * 7) % 5)) << i;
    vm.inferFunc();
    const void* first = vm.getP(QZ::PPT);
    vm.inferFunc();
    EXPECT_EQ(weights(), before);
    EXPECT_NE(vm.getP(QZ::PPT), nullptr);
    EXPECT_EQ(vm.owned().find(first) == nullptr, first != vm.getP(QZ::PPT));
}

// A second INFER of the same model writes over the first array: the same entries as an INFER into a new
// array, bit for bit, for each built-in engine. A refused INFER leaves that array as it was.
TYPED_TEST(InferFloat, SecondInferWritesOverTheFirstArrayOrLeavesIt) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    auto* io = this->template hold_chain<I, V>({2, 3, 2, 2});
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(std::sin(1.3 * double(i) + 0.2));
    for (const char* engine : {"LBP", "JT"}) {
        SCOPED_TRACE(engine);
        this->vm.set(QZ::INF, std::string(engine) == "LBP" ? QZ::codes::LBP : QZ::codes::JT);
        this->vm.freeMarginals();
        this->vm.inferFunc();
        const auto* first = static_cast<const double*>(this->vm.getP(QZ::PPT));
        const size_t length = this->vm.marginalsLength();
        const std::vector<double> fresh(first, first + length);
        this->vm.inferFunc();
        ASSERT_EQ(this->vm.getP(QZ::PPT), first);
        EXPECT_EQ(std::vector<double>(first, first + length), fresh);

        // Two edges' largest weights sum past the value range: LBP refuses the run.
        const V kept0 = io->w[0], kept6 = io->w[6];
        io->w[0] = io->w[6] = std::numeric_limits<V>::max();
        const double lnz = this->real(QZ::LNZ);
        if (std::string(engine) == "LBP") {
            EXPECT_THROW(this->vm.inferFunc(), std::logic_error);
            EXPECT_EQ(this->vm.getP(QZ::PPT), first);
            EXPECT_EQ(std::vector<double>(first, first + length), fresh);
            EXPECT_EQ(this->real(QZ::LNZ), lnz);
        }
        io->w[0] = kept0;
        io->w[6] = kept6;
    }
}

// The first data row is observed (exhaustive run): vertex 0 holds its state, the missing cell
// leaves vertex 1 free; the later rows play no part.
TYPED_TEST(InferFloat, ObservesFirstRowOnly) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table("a,b\nx,?\ny,u\nx,v\n");
    this->template hold_chain<I, V>({});
    this->vm.set(QZ::SLW, true);
    this->vm.inferFunc();
    // Vertex 0 observed in state 0 ("x"); vertex 1 free and uniform.
    EXPECT_NEAR(this->vm.getPr(4), 1.0, 1e-6);
    EXPECT_NEAR(this->vm.getPr(5), 0.0, 1e-6);
    EXPECT_NEAR(this->vm.getPr(6), 0.5, 1e-6);
    EXPECT_NEAR(this->vm.getPr(7), 0.5, 1e-6);
}

// Exhaustive mode: every marginal comes from the exhaustive masses and agrees with the exhaustive
// engine; on a chain loopy belief propagation is exact as well.
TYPED_TEST(InferFloat, ExhaustiveMarginalsMatchReference) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    auto* io = this->template hold_chain<I, V>({2, 3, 2, 2});
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = static_cast<V>(std::sin(1.7 * double(i) + 0.3));
    QZ::ExhaustiveEngine<I, V> reference(io->G, io->Y, &this->vm.rng(), io->w);
    reference.infer(0);

    const std::vector<double> expected = marginals_one_by_one<I, V>(reference, *io);
    const size_t length = expected.size();

    const double tol = std::is_same_v<V, float> ? 1e-5 : 1e-9;
    for (const bool slow : {true, false}) {
        this->vm.set(QZ::SLW, slow);
        this->vm.inferFunc();
        EXPECT_NEAR(this->real(QZ::LNZ), double(reference.A()), tol) << "slow " << slow;
        for (size_t i = 0; i < length; ++i)
            EXPECT_NEAR(this->vm.getPr(i), expected[i], tol) << i << " slow " << slow;
    }
}

// An engine failure leaves PPT, LNZ and the weights as they were.
TYPED_TEST(InferFloat, EngineChoiceErrorsChangeNothing) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->template hold_chain<I, V>({2, 2});
    this->vm.inferFunc();
    const void* array = this->vm.getP(QZ::PPT);
    this->vm.set(QZ::INF, size_t(QZ::codes::EXTERN));
    EXPECT_TRUE(qz_test::begins_with(message_of<std::out_of_range>([&] { this->vm.inferFunc(); }),
                                     "unknown inference algorithm: ALG EXT builds the host's engine"));
    EXPECT_EQ(this->vm.getP(QZ::PPT), array);
}

// A graph in GPT other than the model's is refused before anything is read.
TEST(InferGraph, RefusesForeignGraph) {
    OpsContext c;
    c.hold_chain<std::uint32_t, double>({2, 2, 2});
    QZ::ops::hold_graph<std::uint32_t>(c.vm, new QZ::Chain<std::uint32_t>(5));
    EXPECT_EQ(message_of<std::logic_error>([&] { c.vm.inferFunc(); }),
              "the graph in GPT is not the model's graph");
    EXPECT_EQ(c.vm.getP(QZ::PPT), nullptr);
}

// A table with fewer columns than the graph has vertices leaves the other vertices unobserved.
TEST(InferData, ShortTableLeavesVerticesFree) {
    OpsContext c;
    c.hold_chain<std::uint16_t, double>({2, 2, 2});
    c.hold_table("a\nx\ny\n");
    c.vm.set(QZ::SLW, true);
    c.vm.inferFunc();
    EXPECT_NEAR(c.vm.getPr(8), 1.0, 1e-12);
    EXPECT_NEAR(c.vm.getPr(12), 0.5, 1e-12);
}

// PSI: the sum of the edge weights of the decoded joint state; into a REAL register as a double,
// into an INTEGER register truncated, a negative value as its two's complement.
TEST(Psi, WritesLogPotential) {
    OpsContext c;
    auto* io = c.hold_chain<std::uint8_t, double>({2, 2, 2});
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = -0.5 * double(i) - 0.35;
    // Joint index 5 = (1, 0, 1): edge 0 at (1, 0) = weight 2, edge 1 at (0, 1) = weight 4 + 1.
    const double lp = io->w[2] + io->w[5];
    c.vm.psifunc(5, QZ::HP0);
    EXPECT_DOUBLE_EQ(c.real(QZ::HP0), lp);
    c.vm.psifunc(5, QZ::GNU);
    EXPECT_EQ(static_cast<std::int64_t>(c.vm.get(QZ::GNU)), static_cast<std::int64_t>(lp));
    // The index acts modulo the number of joint states.
    c.vm.psifunc(5 + 8, QZ::HP1);
    EXPECT_DOUBLE_EQ(c.real(QZ::HP1), lp);
    // Every engine reads the same sum, belief propagation without laying out its messages.
    for (const bool tree : {false, true})
        for (const std::size_t engine : {QZ::codes::LBP, QZ::codes::JT}) {
            c.vm.set(QZ::INF, engine);
            c.vm.set(QZ::TRE, tree);
            c.vm.psifunc(5, QZ::HP0);
            EXPECT_DOUBLE_EQ(c.real(QZ::HP0), lp) << engine << tree;
        }
}

// A convergence threshold below 0 would end belief propagation before its first sweep (INFER answered its
// uniform start) and the optimizer never: EPL is refused by every operation that runs belief propagation,
// EPO by ESTIMATE, each naming the register, with the weights, the table and the registers as they were.
// EPL 0 sweeps until no message changes: LNZ of the chain is then the exact log of its sum.
TEST(Thresholds, NegativeEplAndEpoAreRefused) {
    const std::vector<std::vector<std::string>> names(3, {"0", "1"});
    const double w[] = {0.5, -1, 2, 0.3, 1, 0, -0.7, 0.4};
    struct Case {
        std::vector<std::string> lines;
        std::string refusal;
    };
    const std::string epl = "EPL must be a convergence threshold of 0 or more, not ";
    const std::string epo = "EPO must be a convergence threshold of 0 or more, not ";
    const Case cases[] = {
        {{"EPL -1", "INFER;"}, epl + "-1"},
        {{"EPL -1e-300", "TREE 1", "INFER;"}, epl + "-1e-300"},
        {{"EPL -inf", "SCORE;"}, epl + "-inf"},
        {{"EPL -1", "PREDICT;"}, epl + "-1"},
        {{"EPL -1", "SAMPLE;"}, epl + "-1"},
        {{"EPL -1", "ALG GD", "STP 0.1", "ESTIMATE;"}, epl + "-1"},
        {{"EPO -1e-9", "ALG GD", "STP 0.1", "ESTIMATE;"}, epo + "-1e-09"},
        {{"EPO -1", "ALG JT", "ALG FL1", "STP 0.1", "ESTIMATE;"}, epo + "-1"},
    };
    const auto cells = [](const QZ::CategoricalData& d) {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < d.rows(); ++i)
            for (std::size_t j = 0; j < d.columns(); ++j) all.push_back(d.getString(i, j));
        return all;
    };
    const std::vector<std::string> table{"0", "1", "0", "1", "1", "?", "0", "0", "1"};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lines.front() + " " + k.lines.back());
        OpsContext c;
        const QZ::CategoricalData* d = c.hold_table("a,b,c\n0,1,0\n1,1,?\n0,0,1\n", names);
        auto* io = c.hold_chain<std::uint64_t, double>({});
        std::copy(std::begin(w), std::end(w), io->w);
        c.run({"RES 7", "LNZ 8"});
        EXPECT_EQ(c.run_error(k.lines), k.refusal);
        EXPECT_EQ(std::vector<double>(io->w, io->w + io->dim),
                  std::vector<double>(std::begin(w), std::end(w)));
        EXPECT_EQ(cells(*d), table);
        EXPECT_EQ(c.real(QZ::RES), 7.0);
        EXPECT_EQ(c.real(QZ::LNZ), 8.0);
        EXPECT_EQ(c.vm.getP(QZ::PPT), nullptr);
    }
    // Integer models: EPO is refused before it would be cut to the index type.
    {
        OpsContext c;
        c.hold_table("a,b,c\n0,1,0\n1,1,?\n0,0,1\n", names);
        c.hold_chain<std::uint16_t, std::uint16_t>({});
        EXPECT_EQ(c.run_error({"EPO -1", "ALG IGD", "ESTIMATE;"}), epo + "-1");
    }
    OpsContext c;
    auto* io = c.hold_chain<std::uint64_t, double>({2, 2, 2});
    std::copy(std::begin(w), std::end(w), io->w);
    c.run({"EPL 0", "INFER;"});
    long double sum = 0;
    for (int x = 0; x < 8; ++x) {
        const int a = x & 1, b = (x >> 1) & 1, d = x >> 2;
        sum += std::exp(static_cast<long double>(w[2 * a + b] + w[4 + 2 * b + d]));
    }
    EXPECT_NEAR(c.real(QZ::LNZ), static_cast<double>(std::log(sum)), 1e-12);
}

// The guard restores the weights when an exception leaves its scope.
TEST(StoredWeightsGuard, RestoresOnException) {
    QZ::IO<std::uint32_t, float> io;
    io.dim = 3;
    io.w = new float[3]{1.5f, -2.0f, 0.25f};
    try {
        QZ::ops::StoredWeightsGuard<std::uint32_t, float> guard(io);
        io.w[0] = 9.0f;
        io.w[2] = std::numeric_limits<float>::quiet_NaN();
        throw std::runtime_error("engine failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(io.w[0], 1.5f);
    EXPECT_EQ(io.w[1], -2.0f);
    EXPECT_EQ(io.w[2], 0.25f);
}

} // namespace
