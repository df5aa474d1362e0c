// ESTIMATE, CLOSEDFORM, INITGAUSS and INITZERO through the dispatchers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "ops_fixture.h"
#include "qz/core/interrupt.h"
#include "qz/opt/opt_state.h"

namespace {

// The suite of every configuration, chosen at run time by the configuration's words: the refusals
// and the start points test the dispatch, so each body is compiled once.
class EstimateAll : public ::testing::TestWithParam<qz_test::ConfigWords>, public OpsContext {
protected:
    // Holds a chain (over the table in DPT, if any, else over Y) in the configuration of the
    // parameter, then calls f with its container.
    template <typename F>
    void with_model(F f, const std::vector<size_t>& Y = {}) {
        qz_test::visit_config(GetParam(), [&]<typename I, typename V>() { f(*hold_chain<I, V>(Y)); });
    }
    // Calls f with the container held in MPT.
    template <typename F>
    void with_held(F f) {
        qz_test::visit_config(
            GetParam(), [&]<typename I, typename V>() { f(*static_cast<QZ::IO<I, V>*>(vm.getP(QZ::MPT))); });
    }
    // The held container's weights as their bytes: equal exactly when the weights are bit for bit.
    std::vector<unsigned char> weight_bytes() const {
        return qz_test::visit_config(GetParam(), [this]<typename I, typename V>() {
            const auto* io = static_cast<const QZ::IO<I, V>*>(vm.getP(QZ::MPT));
            const auto* bytes = reinterpret_cast<const unsigned char*>(io->w);
            return std::vector<unsigned char>(bytes, bytes + sizeof(V) * io->dim);
        });
    }
};
INSTANTIATE_TEST_SUITE_P(Words, EstimateAll, ::testing::ValuesIn(qz_test::ALL_CONFIG_WORDS),
                         qz_test::config_name);

template <typename C>
class EstimateFloat : public ::testing::Test, public OpsContext {};
TYPED_TEST_SUITE(EstimateFloat, FloatConfigs);

template <typename C>
class EstimateInteger : public ::testing::Test, public OpsContext {};
TYPED_TEST_SUITE(EstimateInteger, IntConfigs);

const char* const TABLE = "a,b,c\nx,u,p\ny,u,q\nx,v,q\ny,v,p\nx,u,q\n";

// Without statistics (a model read from a file, or one whose graph was replaced) estimation and the
// closed form refuse before anything is read or written.
TEST_P(EstimateAll, RefusesContainerWithoutStatistics) {
    hold_table(TABLE);
    with_model([]<typename I, typename V>(QZ::IO<I, V>& io) {
        io.drop_statistics();
        io.w[1] = 3;
    });
    const std::vector<unsigned char> before = weight_bytes();
    const bool floating = GetParam().floating();
    vm.set(QZ::OPT, size_t(floating ? QZ::codes::GD : QZ::codes::EA11));
    EXPECT_EQ(message_of<std::logic_error>([&] { vm.estimateFunc(); }), "model has no statistics: run STATS");
    if (floating) {
        EXPECT_EQ(message_of<std::logic_error>([&] { vm.closedForm(); }),
                  "model has no statistics: run STATS");
    }
    EXPECT_EQ(weight_bytes(), before);
    with_held([]<typename I, typename V>(QZ::IO<I, V>& io) { EXPECT_EQ(io.w[1], V(3)); });
}

// An unknown optimizer is refused before the start point is prepared: with RST the stored
// weights are not zeroed.
TEST_P(EstimateAll, UnknownOptimizerKeepsWeights) {
    hold_table(TABLE);
    with_model([]<typename I, typename V>(QZ::IO<I, V>& io) {
        for (size_t i = 0; i < io.dim; ++i) io.w[i] = static_cast<V>(i % 3 + 1);
    });
    const std::vector<unsigned char> before = weight_bytes();
    vm.set(QZ::RST, true);
    // Floating-point values know no integer optimizer and the reverse.
    const std::string words = GetParam().floating()
                                  ? "choose one with ALG: GD, PL1 or FL1 under a floating-point val_t"
                                  : "choose one with ALG: EA11 or IGD under an integer val_t";
    for (const auto choice : {size_t(0), size_t(GetParam().floating() ? QZ::codes::EA11 : QZ::codes::GD)}) {
        vm.set(QZ::OPT, choice);
        const std::string held =
            choice == 0 ? "OPT holds 0, no optimizer" : "OPT holds " + std::to_string(choice);
        EXPECT_EQ(message_of<std::out_of_range>([&] { vm.estimateFunc(); }),
                  "unknown optimization algorithm: " + held + "; " + words);
        EXPECT_EQ(weight_bytes(), before);
    }
}

// INITGAUSS after the same SEED gives the same weights; INITZERO clears them.
TEST_P(EstimateAll, GaussianStartIsReproducibleAndZeroClears) {
    with_model([]<typename I, typename V>(QZ::IO<I, V>&) {}, {3, 2, 4});
    vm.set(QZ::SEED, size_t(7));
    vm.initGauss();
    const std::vector<unsigned char> first = weight_bytes();
    vm.set(QZ::SEED, size_t(7));
    vm.initGauss();
    EXPECT_EQ(weight_bytes(), first);
    vm.initZero();
    EXPECT_EQ(weight_bytes(), std::vector<unsigned char>(first.size(), 0));
}

// Integer weights take the draws truncated toward zero, negative draws clamped at 0 rather than
// wrapped to the type's largest value.
TYPED_TEST(EstimateInteger, GaussianDrawsClampAtZero) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    auto* io = this->template hold_chain<I, V>({4, 4, 4});
    this->set_real(QZ::SDE, 3.0);
    this->vm.set(QZ::SEED, size_t(11));
    this->vm.initGauss();
    std::mt19937 rng(11);
    std::normal_distribution<double> normal(0.0, 3.0);
    size_t negatives = 0;
    for (size_t i = 0; i < io->dim; ++i) {
        const double draw = normal(rng);
        if (draw < -1) ++negatives;
        EXPECT_EQ(io->w[i], draw <= 0 ? V(0) : static_cast<V>(std::trunc(draw))) << i;
    }
    EXPECT_GT(negatives, 0u);
}

// A standard deviation that is not positive has no normal distribution.
TEST(GaussianStart, RefusesNonPositiveDeviation) {
    OpsContext c;
    auto* io = c.hold_chain<std::uint32_t, double>({2, 2});
    io->w[0] = 1.25;
    for (const double sd : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        c.set_real(QZ::SDE, sd);
        EXPECT_THROW(c.vm.initGauss(), std::logic_error);
        EXPECT_EQ(io->w[0], 1.25);
    }
}

// Two columns in which every pair of states occurs once: every weight is ln(1/4).
TYPED_TEST(EstimateFloat, ClosedFormOfUniformPairs) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table("a,b\nx,u\nx,v\ny,u\ny,v\n");
    auto* io = this->template hold_chain<I, V>({});
    this->vm.closedForm();
    ASSERT_EQ(io->dim, 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(double(io->w[i]), std::log(0.25), 1e-6);
}

// A pair that never occurs gets the floored frequency 1/(10 N); the vertex terms go to the block
// of the first edge only.
TEST(ClosedForm, FloorsZeroCountsAndAddsVertexTermsOnce) {
    OpsContext c;
    c.hold_table("a,b,c\nx,u,p\nx,u,q\ny,v,p\n");
    auto* io = c.hold_chain<std::uint32_t, double>({});
    c.vm.closedForm();
    const double N = 3, floor = 1.0 / 30;
    // Edge 0 (a, b): (x, v) never occurs; p(a=x) = 2/3, p(b=v) = 1/3.
    EXPECT_NEAR(io->w[1], std::log(floor / (2 / N * 1 / N)) + std::log(2 / N) + std::log(1 / N), 1e-12);
    EXPECT_NEAR(io->w[0], std::log(2 / N), 1e-12);
    // Edge 1 (b, c): b already has its term, c gets it; (u, p) once, p(b=u) = 2/3, p(c=p) = 2/3.
    EXPECT_NEAR(io->w[4], std::log((1 / N) / (2 / N * 2 / N)) + std::log(2 / N), 1e-12);
}

// Integer values: the closed form leaves the weights alone.
TYPED_TEST(EstimateInteger, ClosedFormDoesNothing) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table(TABLE);
    auto* io = this->template hold_chain<I, V>({});
    io->w[0] = 5;
    this->vm.closedForm();
    EXPECT_EQ(io->w[0], V(5));
}

// Gradient descent with a step size lowers the objective from its start, ln |X| at zero weights,
// and moves the weights; after it, belief propagation on the chain agrees with exhaustive inference.
TYPED_TEST(EstimateFloat, GradientDescentFits) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    this->hold_table(TABLE);
    auto* io = this->template hold_chain<I, V>({});
    this->vm.set(QZ::OPT, size_t(QZ::codes::GD));
    this->set_real(QZ::STP, 1.0);
    this->vm.set(QZ::MIO, size_t(50));
    this->vm.estimateFunc();
    EXPECT_LT(this->real(QZ::RES), std::log(8.0) - 0.01);
    bool moved = false;
    for (size_t i = 0; i < io->dim; ++i) moved = moved || io->w[i] != V(0);
    EXPECT_TRUE(moved);

    this->vm.freeData();
    this->vm.inferFunc();
    const size_t length = io->dim + 6;
    std::vector<double> bp(length);
    for (size_t i = 0; i < length; ++i) bp[i] = this->vm.getPr(i);
    const double lnz = this->real(QZ::LNZ);
    this->vm.set(QZ::SLW, true);
    this->vm.inferFunc();
    const double tol = std::is_same_v<V, float> ? 1e-5 : 1e-9;
    EXPECT_NEAR(lnz, this->real(QZ::LNZ), tol);
    for (size_t i = 0; i < length; ++i) EXPECT_NEAR(bp[i], this->vm.getPr(i), tol) << i;
}

// Gradient descent with a step size near the value type's largest on HouseVotes84 (a chain) makes
// valid steps, then runs into weights whose objective is no longer finite: the line fails naming
// STP and changes nothing, the weights bit for bit and RES.
TYPED_TEST(EstimateFloat, DivergingFitFailsAndChangesNothing) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    if constexpr (sizeof(I) > 1) {
        std::ifstream file(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv");
        std::stringstream text;
        text << file.rdbuf();
        this->hold_table(text.str());
        auto* io = this->template hold_chain<I, V>({});
        for (std::size_t i = 0; i < io->dim; ++i) io->w[i] = V(0.125) * V(i % 5);
        const std::vector<V> before(io->w, io->w + io->dim);
        this->vm.set(QZ::OPT, size_t(QZ::codes::GD));
        this->set_real(QZ::STP, std::is_same_v<V, float> ? 1e38 : 5e307);
        this->vm.set(QZ::MIO, size_t(50));
        this->set_real(QZ::RES, 7.5);
        const std::string what = message_of<std::logic_error>([&] { this->vm.estimateFunc(); });
        EXPECT_NE(what.find("diverged"), std::string::npos) << what;
        EXPECT_NE(what.find("STP"), std::string::npos) << what;
        EXPECT_EQ(std::vector<V>(io->w, io->w + io->dim), before);
        EXPECT_EQ(this->real(QZ::RES), 7.5);
    }
}

// The objective of the held model (the default configuration) at its stored weights, computed afresh:
// A - <empirical marginals, weights>, with A from exhaustive inference without observations (the table
// in DPT is released).
double objective_by_enumeration(OpsContext& c) {
    const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
    const std::size_t n = io.G->vertices();
    long double dot = 0;
    for (std::size_t i = 0; i < io.dim; ++i)
        dot += static_cast<long double>(io.E[io.woff[n] + i]) / io.num_instances * io.w[i];
    c.run({"DEL DPT;", "SLW true", "INFER;", "SLW false"});
    return double(static_cast<long double>(c.real(QZ::LNZ)) - dot);
}

// Steps too large, or uphill, from the start: every step's objective is above the start's, so no step
// has a smaller gradient norm and the fit keeps the start. It never left it: the line fails naming STP,
// the weights and RES unchanged. HouseVotes84 over its Chow-Liu tree from the closed form (near the
// optimum) with steps of 1e100 and 1e305; as a chain from zero weights with steps of 1000 and -1.
TEST(Estimate, FitThatNeverLeftItsStartFailsAndChangesNothing) {
    const struct {
        const char* graph;
        const char* start;
        const char* step;
        const char* advice;
    } cases[] = {{"CHOWLIU", "CLOSEDFORM;", "1e100", "lower the step size STP"},
                 {"CHOWLIU", "CLOSEDFORM;", "1e305", "lower the step size STP"},
                 {"CHAIN", "INITZERO;", "1000", "lower the step size STP"},
                 {"CHAIN", "INITZERO;", "-1", "set a positive step size STP"}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.graph) + " STP " + t.step);
        OpsContext c;
        c.run({HOUSE_VOTES, "LDX DPT;", std::string("GRA ") + t.graph, "LDX GPT;", "MODEL;", t.start});
        const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
        const std::vector<double> start(io.w, io.w + io.dim);
        const std::string what =
            c.run_error({"ALG GD", "TREE 1", std::string("STP ") + t.step, "MIO 50", "RES 7.5", "ESTIMATE;"});
        EXPECT_TRUE(qz_test::begins_with(what, "ESTIMATE never left its start")) << what;
        EXPECT_NE(what.find(t.advice), std::string::npos) << what;
        EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
        EXPECT_EQ(c.real(QZ::RES), 7.5);
    }
}

// A start that is already optimal succeeds: a second fit after one that converged, and a fit from the
// closed form, which on a chain is the optimum. Each ends within 1e-5 of the converged objective.
TEST(Estimate, FitFromAnOptimalStartSucceeds) {
    OpsContext c;
    c.run({"SEED 42", HOUSE_VOTES, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "ALG GD", "TREE 1", "STP 2",
           "MIO 1000", "ESTIMATE;"});
    const double fitted = c.real(QZ::RES);
    c.run({"ESTIMATE;"});
    EXPECT_NEAR(c.real(QZ::RES), fitted, 1e-5);
    EXPECT_LE(c.real(QZ::RES), fitted);
    c.run({"CLOSEDFORM;", "STP 0.5", "MIO 50", "ESTIMATE;"});
    EXPECT_NEAR(c.real(QZ::RES), fitted, 1e-5);
}

// The objective after the last step of a fit, as its progress hook last saw it.
double last_step_objective = 0;
void record_last_step(QZ::OptState<std::uint64_t, double>* o) {
    last_step_objective = o->fval;
}

// Gradient descent from a Gaussian start on HouseVotes84's Chow-Liu tree keeps the point of smallest
// gradient norm and is judged by that point's objective against the start's, both enumerated: at
// step 5 the kept point is below the start and the fit succeeds although its last step ended above the
// start; at step 8 the kept point is above the start and the fit fails naming STP, weights and RES
// unchanged, although its last step ended below the start.
TEST(Estimate, FitIsJudgedByItsKeptPointNotItsLastStep) {
    const struct {
        const char* step;
        const char* iterations;
        bool last_above_start;
        bool refused;
    } cases[] = {{"5", "2", true, false}, {"8", "6", false, true}};
    const std::vector<std::string> setup = {
        "SEED 150",   "DFN '" + std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv'",
        "LDX DPT;",   "GRA CHOWLIU",
        "LDX GPT;",   "MODEL;",
        "SEED 3",     "SDE 1",
        "INITGAUSS;", "ALG GD",
        "TREE 1"};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.step);
        OpsContext s;
        s.run(setup);
        const double start = objective_by_enumeration(s);

        OpsContext c;
        c.run(setup);
        c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&record_last_step));
        const std::vector<std::string> fit = {std::string("STP ") + t.step,
                                              std::string("MIO ") + t.iterations, "ESTIMATE;"};
        c.set_real(QZ::RES, 7.5);
        if (t.refused) {
            const std::string what = c.run_error(fit);
            EXPECT_NE(what.find("ended above its start"), std::string::npos) << what;
            EXPECT_NE(what.find("STP"), std::string::npos) << what;
        } else {
            c.run(fit);
        }
        c.vm.set(QZ::CBO, std::size_t(0));
        EXPECT_EQ(last_step_objective > start, t.last_above_start) << last_step_objective << " " << start;
        const double res = c.real(QZ::RES), held = objective_by_enumeration(c);
        if (t.refused) {
            EXPECT_EQ(res, 7.5);
            EXPECT_NEAR(held, start, 1e-12 * (1 + std::fabs(start)));
        } else {
            EXPECT_NEAR(res, held, 1e-12 * (1 + std::fabs(res)));
            EXPECT_LT(res, start);
        }
    }
}

// Counts the steps a fit's progress hook sees.
std::size_t steps_seen = 0;
void count_step(QZ::OptState<std::uint64_t, double>*) {
    ++steps_seen;
}

// An engine that refuses a later step refuses the line, and the line changes nothing: SQM's error bound
// refuses step 7 of a fit on a 2 x 3 grid over the first six House votes, after six steps that moved
// the weights.
TEST(Estimate, FitAnEngineRefusesMidwayChangesNothing) {
    const std::filesystem::path grid =
        std::filesystem::temp_directory_path() / ("qz_grid_2x3_" + std::to_string(::getpid()) + ".csv");
    std::ofstream(grid) << "0,1,0,1,0,0\n1,0,1,0,1,0\n0,1,0,0,0,1\n1,0,0,0,1,0\n0,1,0,1,0,1\n0,0,1,0,1,0\n";
    OpsContext c;
    c.run({"SEED 1", HOUSE_VOTES, "LDX DPT;", "GRA FILE", "GFN '" + grid.string() + "'", "LDX GPT;", "MODEL;",
           "INITZERO;", "RES 7.5"});
    std::filesystem::remove(grid);
    const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
    const std::vector<double> start(io.w, io.w + io.dim);
    steps_seen = 0;
    c.vm.set(QZ::CBO, reinterpret_cast<std::size_t>(&count_step));
    const std::string what = c.run_error({"ALG SQM", "KXX 2", "ALG GD", "STP 0.2", "MIO 10", "ESTIMATE;"});
    c.vm.set(QZ::CBO, std::size_t(0));
    EXPECT_NE(what.find("KXX"), std::string::npos) << what;
    EXPECT_GT(steps_seen, 0u);
    EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
    EXPECT_EQ(c.real(QZ::RES), 7.5);
}

// PL1 and FL1 apply LAM and ELAM only through the host's proximal hook in CPR: a penalty without one is
// refused before the fit, naming CPR, weights and RES unchanged. Without a penalty they fit as GD does;
// with the hook the penalty shrinks the weights (an l1 penalty of 0.05 pulls the chain's weights below
// the unpenalised fit's in sum of magnitudes).
TEST(Estimate, PenaltyWithoutAProximalHookIsRefused) {
    const auto l1_norm = [](const OpsContext& c) {
        const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
        double sum = 0;
        for (std::size_t i = 0; i < io.dim; ++i) sum += std::fabs(io.w[i]);
        return sum;
    };
    for (const char* optimizer : {"PL1", "FL1"}) {
        SCOPED_TRACE(optimizer);
        OpsContext c;
        c.run({HOUSE_VOTES, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "SEED 3", "SDE 0.3", "INITGAUSS;",
               "RES 7.5", std::string("ALG ") + optimizer, "TREE 1", "STP 0.5", "MIO 30"});
        const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
        const std::vector<double> start(io.w, io.w + io.dim);
        for (const char* penalty : {"LAM 0.05", "ELAM 0.05"}) {
            const std::string what = c.run_error({penalty, "ESTIMATE;"});
            EXPECT_TRUE(qz_test::begins_with(what, std::string(optimizer) + " applies the penalty")) << what;
            EXPECT_NE(what.find("CPR"), std::string::npos) << what;
            EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
            EXPECT_EQ(c.real(QZ::RES), 7.5);
            c.run({"LAM 0", "ELAM 0"});
        }
        c.run({"ESTIMATE;"});
        const double unpenalised = l1_norm(c);
        c.run({"LAM 0.05"});
        c.vm.set(QZ::CPR, reinterpret_cast<std::size_t>(&soft_threshold));
        c.run({"SEED 3", "INITGAUSS;", "ESTIMATE;"});
        c.vm.set(QZ::CPR, std::size_t(0));
        EXPECT_LT(l1_norm(c), unpenalised - 0.1);
    }
}

// A host hook that asks the run to stop before the first step (the update hook sees the start first).
void stop_at_the_start(QZ::OptState<std::uint64_t, double>* o) {
    if (o->iter == 0) QZ::exchange_run_flag(false);
}

// An ESTIMATE stopped before its first step ends normally at the start, with RES its objective. The start
// is evaluated by the exact tree schedule (TREE 1): loopy sweeps on a tree stop once a sweep changes no
// message by more than EPL, which can come before the messages have crossed the whole tree (with the
// missing votes filled under SEED 150, after 6 of the 8 sweeps needed, 1.2e-8 off the exact objective).
TEST(Estimate, StoppedBeforeTheFirstStepKeepsTheStartAndItsObjective) {
    OpsContext c;
    c.run({"SEED 150", "DFN '" + std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv'", "LDX DPT;",
           "GRA CHOWLIU", "LDX GPT;", "MODEL;", "SEED 3", "SDE 0.5", "INITGAUSS;"});
    const auto& io = *static_cast<const QZ::IO<std::uint64_t, double>*>(c.vm.getP(QZ::MPT));
    const std::vector<double> start(io.w, io.w + io.dim);
    c.vm.set(QZ::CBU, reinterpret_cast<std::size_t>(&stop_at_the_start));
    c.run({"ALG GD", "TREE 1", "STP 0.5", "MIO 50", "ESTIMATE;"});
    QZ::exchange_run_flag(true);
    c.vm.set(QZ::CBU, std::size_t(0));
    EXPECT_EQ(std::vector<double>(io.w, io.w + io.dim), start);
    const double res = c.real(QZ::RES);
    EXPECT_NEAR(res, objective_by_enumeration(c), 1e-12 * (1 + std::fabs(res)));
}

// The lines after a stopped ESTIMATE find the flag clear: the set-up of a spatio-temporal model of an
// inverse kernel, which checks it while it sums the kernel, still completes, and SCORE scores its first row.
TEST(Estimate, LinesAfterAStopStillSetUpAnInverseKernelModel) {
    OpsContext c;
    c.hold_table("a,b,c,d\n0,1,0,1\n1,1,0,0\n0,0,1,1\n1,0,1,0\n");
    c.run({"GRA CHAIN", "TXX 2", "LDX GPT;", "STGRAPH;", "REP STINVEXPONENTIAL", "MODEL;"});
    c.vm.set(QZ::CBU, reinterpret_cast<std::size_t>(&stop_at_the_start));
    c.run({"ALG GD", "STP 0.5", "MIO 5", "ESTIMATE;", "RES 7", "SCORE;"});
    const bool flag = QZ::run_flag();
    QZ::exchange_run_flag(true);
    c.vm.set(QZ::CBU, std::size_t(0));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(std::isfinite(c.real(QZ::RES)));
    EXPECT_NE(c.real(QZ::RES), 7.0);
}

// RES is the value at the best point; a zero step never moves the point.
TEST(Estimate, ZeroStepKeepsStartAndRestartZeroes) {
    OpsContext c;
    c.hold_table(TABLE);
    auto* io = c.hold_chain<std::uint32_t, double>({});
    c.vm.set(QZ::OPT, size_t(QZ::codes::GD));
    c.vm.set(QZ::MIO, size_t(5));
    c.vm.estimateFunc();
    for (size_t i = 0; i < io->dim; ++i) EXPECT_EQ(io->w[i], 0.0);
    EXPECT_NEAR(c.real(QZ::RES), std::log(8.0), 1e-12);
    // With RST the fit starts from zero whatever is stored.
    for (size_t i = 0; i < io->dim; ++i) io->w[i] = 2.0;
    c.vm.set(QZ::RST, true);
    c.vm.estimateFunc();
    for (size_t i = 0; i < io->dim; ++i) EXPECT_EQ(io->w[i], 0.0);
}

// The integer optimizers run on integer values and report an integer RES.
TYPED_TEST(EstimateInteger, IntegerOptimizersRun) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    for (const auto choice : {QZ::codes::EA11, QZ::codes::IGD}) {
        this->hold_table(TABLE);
        auto* io = this->template hold_chain<I, V>({});
        this->vm.set(QZ::OPT, size_t(choice));
        this->vm.set(QZ::MIO, size_t(20));
        this->vm.estimateFunc();
        const double res = this->real(QZ::RES);
        EXPECT_EQ(res, std::trunc(res));
        for (size_t i = 0; i < io->dim; ++i) EXPECT_LT(io->w[i], V(4)); // below KXX
        this->vm.reset();
    }
}

} // namespace
