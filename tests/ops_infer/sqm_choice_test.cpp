// The SQM engine chosen by INF: built from KXX and MIL, read through its own marginals, and refused by the
// operations that condition on each row's evidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "ops_fixture.h"
#include "qz/core/words.h"

namespace {

// The engines that condition: every engine but SQM and the host's.
const std::string REFUSAL =
    "SQM does not condition on observations: choose " +
    QZ::words::words_where(
        QZ::words::ENGINE,
        [](QZ::InfType code) { return code != QZ::codes::SQM && code != QZ::codes::EXTERN; }) +
    " for this operation";

// The exact expansion of degree 6 on one edge of two binary vertices with weights (-1, 0, 0, 1), run into c.
template <typename idx_t, typename val_t>
QZ::IO<idx_t, val_t>* run_degree_one_edge(OpsContext& c) {
    QZ::IO<idx_t, val_t>* io = c.hold_chain<idx_t, val_t>({2, 2});
    io->w[0] = -1;
    io->w[3] = 1;
    c.vm.set(QZ::INF, size_t(QZ::codes::SQM));
    c.vm.set(QZ::KXX, size_t(6));
    c.vm.set(QZ::SLW, size_t(1));
    c.vm.inferFunc();
    return io;
}

template <typename C>
class SqmChoice : public ::testing::Test {};
TYPED_TEST_SUITE(SqmChoice, FloatConfigs);

// Zero weights on one edge of two binary vertices: only the empty term has a value, so LNZ = log(4 a[0]) with
// a[0] = 1 + 3e-10, and every marginal is uniform, with and without SLW.
TYPED_TEST(SqmChoice, InfersTheZeroWeightEdge) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    for (const bool slow : {false, true}) {
        OpsContext c;
        c.hold_chain<idx_t, val_t>({2, 2});
        c.vm.set(QZ::INF, size_t(QZ::codes::SQM));
        c.vm.set(QZ::SLW, size_t(slow));
        c.vm.inferFunc();
        EXPECT_NEAR(c.real(QZ::LNZ), std::log(4.0), (std::is_same_v<val_t, float> ? 1e-6 : 1.6e-8));
        for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c.vm.getPr(i), 0.25, 1e-6);
        for (size_t i = 4; i < 8; ++i) EXPECT_NEAR(c.vm.getPr(i), 0.5, 1e-6);
    }
}

// With SLW the marginals are the engine's own read-out of the exact expansion: the fit of degree 6 on [-1, 1]
// misses exp by less than 1e-5 of its value, so LNZ and the marginals are those of exhaustive inference,
// Z = e^-1 + 2 + e, to that accuracy.
TYPED_TEST(SqmChoice, ExactExpansionMarginals) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    OpsContext c;
    QZ::IO<idx_t, val_t>* io = run_degree_one_edge<idx_t, val_t>(c);
    const double Z = std::exp(-1.0) + 2 + std::exp(1.0);
    EXPECT_NEAR(c.real(QZ::LNZ), std::log(Z), 2e-5);
    const double expected[] = {std::exp(-1.0) / Z, 1 / Z, 1 / Z, std::exp(1.0) / Z};
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(c.vm.getPr(i), expected[i], 2e-5);
    // Vertex 0 in state 1: the second row of the edge.
    EXPECT_NEAR(c.vm.getPr(5), expected[2] + expected[3], 2e-5);
    EXPECT_EQ(io->w[0], val_t(-1)); // the stored weights are restored
}

TYPED_TEST(SqmChoice, DegreeBeyondTheTablesIsRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    OpsContext c;
    c.hold_chain<idx_t, val_t>({2, 2});
    c.vm.set(QZ::INF, size_t(QZ::codes::SQM));
    c.vm.set(QZ::KXX, size_t(sizeof(idx_t) == 1 ? 9 : 14));
    EXPECT_THROW(c.vm.inferFunc(), std::out_of_range);
    EXPECT_EQ(c.vm.getP(QZ::PPT), nullptr);
}

// A refused INFER changes nothing: after a run at degree 6 on weights (-1, 0, 0, 1), the weights
// (-4, -4, -4, 4) at degree 1 give a line that is negative at -4 (its exact sum 3 P(-4) + P(4) = -3.13 times
// X, against Z = 3 e^-4 + e^4), degree 13 on [-1, 1] gives a fit that misses exp by 5.86 (double) or meets a
// singular system (float), and (-5, 0, 0, 5) at degree 1 a line with P(-5) = -49.7 X, which would give the
// first joint state the marginal -0.51. Each is refused naming KXX, with LNZ and PPT as the last run left
// them.
TYPED_TEST(SqmChoice, RefusedExpansionLeavesTheResults) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    OpsContext c;
    QZ::IO<idx_t, val_t>* io = run_degree_one_edge<idx_t, val_t>(c);
    const double lnz = c.real(QZ::LNZ);
    const void* ppt = c.vm.getP(QZ::PPT);
    const double first = c.vm.getPr(0);
    struct Case {
        std::vector<val_t> w;
        size_t k;
    };
    const std::vector<Case> cases = {
        {{-4, -4, -4, 4}, 1}, {{-1, 0, 0, 1}, sizeof(idx_t) == 1 ? 8u : 13u}, {{-5, 0, 0, 5}, 1}};
    for (const Case& k : cases) {
        if (sizeof(idx_t) == 1 && std::is_same_v<val_t, double> && k.k == 8) continue; // converges
        std::copy(k.w.begin(), k.w.end(), io->w);
        c.vm.set(QZ::KXX, k.k);
        const std::string what = message_of<std::logic_error>([&] { c.vm.inferFunc(); });
        EXPECT_EQ(what.rfind("KXX: ", 0), 0u) << what;
        EXPECT_EQ(c.real(QZ::LNZ), lnz);
        EXPECT_EQ(c.vm.getP(QZ::PPT), ppt);
        EXPECT_EQ(c.vm.getPr(0), first);
    }
}

TYPED_TEST(SqmChoice, PredictionAndPerturbedSamplingAreRefused) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    OpsContext c;
    QZ::CategoricalData* data = c.hold_table("a,b\nx,?\ny,v\n");
    c.hold_chain<idx_t, val_t>({});
    c.vm.set(QZ::INF, size_t(QZ::codes::SQM));
    EXPECT_EQ(message_of<std::logic_error>([&] { c.vm.predictFunc(); }), REFUSAL);
    EXPECT_EQ(data->get(0, 1), QZ::CategoricalData::MIS_VAL);
    c.set_real(QZ::PAM, 1.0);
    c.vm.set(QZ::GNU, size_t(7));
    EXPECT_EQ(message_of<std::logic_error>([&] { c.vm.sampleFunc(); }), REFUSAL);
    EXPECT_EQ(c.vm.get(QZ::GNU), 7u);
    EXPECT_EQ(data->get(0, 1), QZ::CategoricalData::MIS_VAL);
    // Gibbs sampling reads no engine result: it runs.
    c.set_real(QZ::PAM, 0.0);
    EXPECT_NO_THROW(c.vm.sampleFunc());
}

// Integer values always run bit-length propagation: INF is not read, so nothing is refused.
TEST(SqmChoiceInteger, IntegerConfigurationsIgnoreTheChoice) {
    OpsContext c;
    c.hold_table("a,b\nx,?\ny,v\n");
    c.hold_chain<std::uint16_t, std::uint16_t>({});
    c.vm.set(QZ::INF, size_t(QZ::codes::SQM));
    EXPECT_NO_THROW(c.vm.predictFunc());
}

} // namespace
