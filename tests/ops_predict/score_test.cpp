// SCORE: the log partition function in LNZ and the mean row log-likelihood in RES, random
// completion of missing cells, progress calls, interruption, and tables that do not fit the model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "model_fixture.h"

namespace {

using namespace qz_test;

const std::string EACH_PAIR_ONCE = "a,b\n0,0\n0,1\n1,0\n1,1\n";

template <typename C>
class ScoreFloat : public ::testing::Test, public ModelContext {};
TYPED_TEST_SUITE(ScoreFloat, MixedFloatConfigs);

// The closed form of the table with each pair once: every weight ln 0.25, so Z = 1.
TYPED_TEST(ScoreFloat, EachPairOnceUnderItsClosedFormGivesLnzZeroAndResMinusLn4) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    const double q = std::log(0.25);
    this->template hold_chain<I, V>({2, 2}, {q, q, q, q});
    this->hold_table(EACH_PAIR_ONCE, BINARY);
    this->run({"SLW 1", "SCORE;"});
    const double tolerance = std::is_same_v<V, float> ? 1e-6 : 1e-12;
    EXPECT_NEAR(this->real(QZ::LNZ), 0.0, tolerance);
    EXPECT_NEAR(this->real(QZ::RES), -std::log(4.0), tolerance);
}

class ScoreEveryConfig : public WordsModelTest {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, ScoreEveryConfig, EVERY_CONFIG, config_name);

// N equal rows x give RES = log potential of x minus A, and the weights stay as they were.
TEST_P(ScoreEveryConfig, EqualRowsScoreTheirLogPotentialMinusA) {
    hold_chain_in(GetParam(), {2, 2, 2}, {1, 2, 3, 4, 0, 5, 1, 2});
    const std::vector<double> before = weights_in(GetParam());
    ASSERT_EQ(before, (std::vector<double>{1, 2, 3, 4, 0, 5, 1, 2}));
    hold_table("a,b,c\n1,0,1\n1,0,1\n", {{"0", "1"}, {"0", "1"}, {"0", "1"}});
    run({"SLW 1", "SCORE;"});
    const double A = real(QZ::LNZ);
    // Edge (0,1) at states (1,0): weight 3 (index 2); edge (1,2) at (0,1): weight 5 (index 4 + 1).
    EXPECT_DOUBLE_EQ(real(QZ::RES), (3.0 + 5.0) - A);
    EXPECT_EQ(weights_in(GetParam()), before);
}

// A mean over no rows means nothing: a table without rows, read or sampled (GNU 0), is refused as MODEL
// refuses it, before the progress hook is called and with RES and LNZ as they were.
TEST_P(ScoreEveryConfig, EmptyTableIsRefused) {
    hold_chain_in(GetParam(), {2, 2});
    hold_table("a,b\n", BINARY);
    record_progress_calls();
    run({"RES 7", "LNZ 8"});
    const std::string refusal =
        "SCORE: the table in DPT has no rows, and statistics of zero rows mean nothing";
    EXPECT_EQ(run_error({"SLW 1", "SCORE;"}), refusal);
    run({"DEL DPT;", "GNU 0", "SAMPLE;"});
    ASSERT_EQ(table()->rows(), 0u);
    EXPECT_EQ(run_error({"SCORE;"}), refusal);
    EXPECT_EQ(real(QZ::RES), 7.0);
    EXPECT_EQ(real(QZ::LNZ), 8.0);
    EXPECT_TRUE(progress_calls().empty());
}

class ScoreTest : public ::testing::Test, public ModelContext {};

TEST_F(ScoreTest, ProgressIsReportedBeforeEveryRowAndNeverWithStepZero) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b\n0,0\n1,?\n?,?\n", BINARY);
    record_progress_calls();
    run({"SCORE;"});
    EXPECT_EQ(progress_calls(), (std::vector<Call>{{1, 3, "SCORE"}, {2, 3, "SCORE"}, {3, 3, "SCORE"}}));
}

// An interrupted run averages over the rows it scored, not over the whole table.
TEST_F(ScoreTest, InterruptedScoreDividesByTheRowsScored) {
    hold_chain<std::uint32_t, double>({2, 2}, {0, 2, 0, 0});
    hold_table("a,b\n0,1\n0,0\n0,0\n0,0\n", BINARY);
    RestoreRunFlag restore;
    interrupt_at_first_progress_call();
    run({"SLW 1", "SCORE;"});
    EXPECT_EQ(progress_calls(), (std::vector<Call>{{1, 4, "SCORE"}}));
    EXPECT_DOUBLE_EQ(real(QZ::RES), 2.0 - real(QZ::LNZ));
}

TEST_F(ScoreTest, MissingCellsAreDrawnReproduciblyAndStayMissing) {
    hold_chain<std::uint32_t, double>({2, 3}, {0, 1, 2, 3, 4, 5});
    hold_table("a,b\n?,?\n1,?\n?,2\n?,?\n?,1\n", {{"0", "1"}, {"0", "1", "2"}});
    run({"SEED 11", "SCORE;", "MOV GP0 RES;", "SEED 11", "SCORE;", "MOV GP1 RES;", "SEED 12", "SCORE;"});
    EXPECT_EQ(real(QZ::GP0), real(QZ::GP1));
    EXPECT_EQ(rows(), (std::vector<std::string>{"?,?", "1,?", "?,2", "?,?", "?,1"}));
}

TEST_F(ScoreTest, TableWithoutMissingCellsDrawsNothing) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table(EACH_PAIR_ONCE, BINARY);
    run({"SEED 5", "SCORE;"});
    QZ::vm_t fresh{static_cast<std::ostream*>(&out)};
    fresh.set(QZ::SEED, size_t{5});
    EXPECT_EQ(vm.rng()(), fresh.rng()());
}

TEST_F(ScoreTest, TableThatDoesNotFitTheModelIsRefused) {
    hold_chain<std::uint32_t, double>({2, 2});
    hold_table("a,b,c\n0,1,1\n", {{"0", "1"}, {"0", "1"}, {"0", "1"}});
    EXPECT_THROW(run({"SCORE;"}), std::logic_error);
    run({"DEL DPT;"});
    // Column b knows three categories, vertex b has two states.
    hold_table("a,b\n0,2\n", {{"0", "1"}, {"0", "1", "2"}});
    EXPECT_THROW(run({"SCORE;"}), std::logic_error);
}

TEST_F(ScoreTest, WithoutSlwTheEngineRunsBeliefPropagation) {
    // On a tree loopy belief propagation is exact.
    hold_chain<std::uint32_t, double>({2, 3, 2}, {1, 0, 2, 0, 1, 0, 0.5, 0, 1, 2, 0, 1});
    hold_table("a,b,c\n0,1,1\n", {{"0", "1"}, {"0", "1", "2"}, {"0", "1"}});
    run({"SLW 1", "SCORE;", "MOV GP0 LNZ;", "MOV GP1 RES;", "SLW 0", "SCORE;"});
    EXPECT_NEAR(real(QZ::LNZ), real(QZ::GP0), 1e-9);
    EXPECT_NEAR(real(QZ::RES), real(QZ::GP1), 1e-9);
}

} // namespace

namespace {

using namespace qz_test;

// The whole road: the closed form of the table with each pair once, then its exact score.
TEST(ScoreProgram, ClosedFormOfEachPairOnceScoresMinusLn4) {
    ModelContext c;
    c.hold_table(EACH_PAIR_ONCE, BINARY);
    c.run({"GRA CHAIN", "LDX GPT;", "MODEL;", "CLOSEDFORM;", "SLW 1", "SCORE;"});
    EXPECT_NEAR(c.real(QZ::LNZ), 0.0, 1e-12);
    EXPECT_NEAR(c.real(QZ::RES), -std::log(4.0), 1e-12);
}

} // namespace
