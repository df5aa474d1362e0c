// SAMPLE: new tables and completed tables, both samplers, the order of the random draws, progress
// calls and the stored weights left bit for bit as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "qz/data/uniform_draw.h"

namespace {

using namespace qz_test;

// Runs its tests once per entry of EVERY_CONFIG, with GetParam() choosing the types in which the
// chain is held and read back. Each test holds a model, optionally a table, runs commands and then
// inspects the registers.
class SampleEveryConfig : public WordsModelTest {};
INSTANTIATE_TEST_SUITE_P(EveryConfig, SampleEveryConfig, EVERY_CONFIG, config_name);

TEST_P(SampleEveryConfig, WithoutDataGnuSamplesFillANewTable) {
    hold_chain_in(GetParam(), {2, 3, 2}, {1, 0, 2, 0, 1, 0, 0.5, 0, 1, 2, 0, 1},
                  {{"n", "y"}, {"a", "b", "c"}, {"p", "q"}});
    // Read back rather than compared with the literals above, because an integer value type cannot
    // hold 0.5.
    const std::vector<double> before = weights_in(GetParam());
    const std::vector<size_t> states = states_in(GetParam());
    ASSERT_EQ(states, (std::vector<size_t>{2, 3, 2}));
    // PAM 0 selects Gibbs sampling and a positive PAM perturb-and-MAP. Without DEL DPT the second
    // pass would meet the first pass's finished table instead of making a new one.
    for (const char* pam : {"PAM 0", "PAM 0.5"}) {
        run({"DEL DPT;", pam, "GNU 5", "SAMPLE;"});
        const QZ::CategoricalData* d = table();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->rows(), 5u);
        EXPECT_EQ(d->columns(), 3u);
        EXPECT_FALSE(vm.getB(QZ::HED));
        for (size_t i = 0; i < 5; ++i)
            for (size_t j = 0; j < 3; ++j) EXPECT_LT(d->get(i, j), states[j]);
        EXPECT_EQ(d->getString(0, 1).size(), 1u); // a state name of vertex 1
        EXPECT_EQ(weights_in(GetParam()), before) << pam;
    }
}

TEST_P(SampleEveryConfig, DataRowsKeepTheirKnownCells) {
    hold_chain_in(GetParam(), {2, 2, 2}, {3, 0, 0, 3, 3, 0, 0, 3});
    hold_table("a,b,c\n1,?,?\n?,0,?\n0,1,1\n", {{"0", "1"}, {"0", "1"}, {"0", "1"}});
    record_progress_calls();
    // The table's three rows override GNU 99, and GNU is rewritten to 3.
    run({"GNU 99", "PAM 0.1", "SAMPLE;"});
    EXPECT_EQ(vm.get(QZ::GNU), 3u);
    const std::vector<std::string> rows = this->rows();
    ASSERT_EQ(rows.size(), 3u);
    // Every cell is one character, so column j of a row string sits at offset 2j.
    EXPECT_EQ(rows[0].substr(0, 1), "1");
    EXPECT_EQ(rows[1].substr(2, 1), "0");
    EXPECT_EQ(rows[2], "0,1,1");
    for (const std::string& r : rows) EXPECT_EQ(r.find('?'), std::string::npos) << r;
    EXPECT_EQ(progress_calls(), (std::vector<Call>{{1, 3, "SAMPLE"}, {2, 3, "SAMPLE"}, {3, 3, "SAMPLE"}}));
}

class SampleTest : public ::testing::Test, public ModelContext {};

TEST_F(SampleTest, GnuZeroMakesAnEmptyTableWithoutCallingBack) {
    hold_chain<std::uint16_t, double>({2, 2, 3});
    record_progress_calls();
    run({"GNU 0", "SAMPLE;"});
    ASSERT_NE(table(), nullptr);
    EXPECT_EQ(table()->rows(), 0u);
    EXPECT_EQ(table()->columns(), 3u);
    EXPECT_TRUE(progress_calls().empty());
}

// 300 exceeds the 255 that the index type can hold; a row counter of that type would wrap, 300
// becoming 44.
TEST_F(SampleTest, MoreSamplesThanEightBitIndexesCount) {
    hold_chain<std::uint8_t, std::uint8_t>({2, 2});
    run({"GNU 300", "SAMPLE;"});
    EXPECT_EQ(table()->rows(), 300u);
}

TEST_F(SampleTest, AFixedSeedReproducesTheSamples) {
    for (const char* pam : {"PAM 0", "PAM 1"}) {
        hold_chain<std::uint32_t, double>({2, 3, 2}, {1, 0, 2, 0, 1, 0, 0.5, 0, 1, 2, 0, 1},
                                          {{"0", "1"}, {"0", "1", "2"}, {"0", "1"}});
        run({pam, "GNU 20", "SEED 3", "SAMPLE;"});
        const std::vector<std::string> first = rows();
        // The table must go first: a second SAMPLE on the filled table would keep its known cells,
        // and the comparison would prove nothing.
        run({"DEL DPT;", "SEED 3", "SAMPLE;"});
        EXPECT_EQ(rows(), first) << pam;
        run({"DEL DPT;", "DEL MPT;", "DEL GPT;"});
    }
}

// Gibbs sampling without sweeps keeps the uniform starting states.
TEST_F(SampleTest, GibbsWithoutSweepsDrawsUniformStates) {
    // Weight 9 strongly favours the pair (0, 0), so a sweep would skew the result; with GRE 0 the
    // weights have no say.
    hold_chain<std::uint32_t, double>({2, 3}, {9, 0, 0, 0, 0, 0});
    run({"PAM 0", "GRE 0", "GNU 1", "SEED 4", "SAMPLE;"});
    std::mt19937 reference(4);
    // The draws go in vertex order, one per vertex, and use the model's index type so that both
    // sides consume the generator alike.
    const size_t a = std::uniform_int_distribution<std::uint32_t>(0, 1)(reference);
    const size_t b = std::uniform_int_distribution<std::uint32_t>(0, 2)(reference);
    EXPECT_EQ(table()->get(0, 0), a);
    EXPECT_EQ(table()->get(0, 1), b);
}

// Gibbs sampling of two binary columns whose pairs (0, 0) and (1, 1) have weight W: each joint state's
// frequency in 2000 rows lies within 5 binomial sigma of its exact probability, e^W / (2 e^W + 2) for the
// equal pairs and 1 / (2 e^W + 2) for the others, also where e^W is far beyond the value type's range.
template <typename val_t>
void expect_gibbs_frequencies(ModelContext& c, double W) {
    c.hold_chain<std::uint32_t, val_t>({2, 2}, {W, 0, 0, W}, {{"0", "1"}, {"0", "1"}});
    c.run({"PAM 0", "GRE 20", "GNU 2000", "SEED 6", "SAMPLE;"});
    std::map<std::string, int> count;
    for (const std::string& r : c.rows()) ++count[r];
    // Dividing through by the larger exponential keeps this finite: at W = 800, e^W overflows a
    // double, but t becomes 0, giving big = 0.5 and small = 0.
    const double t = std::exp(-std::fabs(W)), big = 1 / (2 + 2 * t), small = t / (2 + 2 * t);
    const double equal = W >= 0 ? big : small;
    for (const char* pair : {"0,0", "0,1", "1,0", "1,1"}) {
        // The two equal and two unequal pairs sum to 1, so one of each sums to 0.5.
        const double exact = (pair[0] == pair[2]) ? equal : 0.5 - equal;
        const double sigma = std::sqrt(exact * (1 - exact) / 2000);
        // A pair never drawn counts as 0 through the map's operator[]. Where exact is 0, sigma is
        // 0 too, and the 1e-12 slack still rejects a single stray row (1/2000).
        EXPECT_NEAR(count[pair] / 2000.0, exact, 5 * sigma + 1e-12) << "W " << W << ", pair " << pair;
    }
    // Callers loop within one fixture, so the next weight needs empty registers.
    c.run({"DEL DPT;", "DEL MPT;", "DEL GPT;"});
}

TEST_F(SampleTest, GibbsSamplesMatchTheExactJointAtEveryScale) {
    for (const double W : {1e-3, 1.0, -3.0, 100.0, 800.0, -800.0, 1e300, -1e300})
        expect_gibbs_frequencies<double>(*this, W);
    // e^100 already exceeds float's range, while 1e30 itself still fits in a float.
    for (const double W : {1e-3, 1.0, 100.0, -100.0, 1e30, -1e30}) expect_gibbs_frequencies<float>(*this, W);
}

// Perturb-and-MAP draws per edge a joint state and then its Gumbel value; with REP ISING one
// Gumbel value per parameter (integer models read REP for this choice).
TEST_F(SampleTest, PerturbationDrawsInTheirOrder) {
    hold_chain<std::uint16_t, double>({2, 3, 2});
    run({"PAM 0.5", "GNU 1", "SEED 8", "SAMPLE;"});
    std::mt19937 reference(8);
    std::extreme_value_distribution<double> gumbel(0.0, 0.5);
    // Both edges have 2 * 3 = 3 * 2 = 6 joint states, hence the range 0 to 5 twice.
    std::uniform_int_distribution<std::uint16_t>(0, 5)(reference);
    gumbel(reference);
    std::uniform_int_distribution<std::uint16_t>(0, 5)(reference);
    gumbel(reference);
    // Equal next outputs show that sampling consumed exactly as much of the generator as the
    // reference did, no draw more or less.
    EXPECT_EQ(vm.rng()(), reference());

    run({"DEL DPT;", "DEL MPT;", "DEL GPT;"});
    hold_chain<std::uint16_t, std::uint16_t>({2, 3, 2});
    // PAM 0.5 and GNU 1 still hold from the first run. The chain has 6 + 6 = 12 weights, hence
    // twelve Gumbel draws below.
    run({"REP 12", "SEED 8", "SAMPLE;"});
    reference.seed(8);
    for (int k = 0; k < 12; ++k) gumbel(reference);
    EXPECT_EQ(vm.rng()(), reference());
}

// The weights include both ends of the 8-bit range, and noise of scale 1000 dwarfs it, so a
// perturbed value left unclamped or unrestored would show in io->w.
TEST_F(SampleTest, PerturbedIntegerWeightsAreClampedAndRestored) {
    auto* io = hold_chain<std::uint8_t, std::uint8_t>({2, 2}, {0, 255, 1, 254});
    run({"REP 12", "PAM 1000", "GNU 10", "SAMPLE;"});
    EXPECT_EQ(std::vector<std::uint8_t>(io->w, io->w + 4), (std::vector<std::uint8_t>{0, 255, 1, 254}));
}

TEST_F(SampleTest, NegativePamIsRefusedBeforeAnythingChanges) {
    hold_chain<std::uint32_t, double>({2, 2});
    EXPECT_THROW(run({"PAM -1", "GNU 3", "SAMPLE;"}), std::logic_error);
    EXPECT_EQ(table(), nullptr);
    // HED turns false once a new table is filled, so its staying true shows that the refusal came
    // earlier.
    EXPECT_TRUE(vm.getB(QZ::HED));
}

TEST_F(SampleTest, TableThatCannotHoldTheSamplesIsRefused) {
    hold_chain<std::uint32_t, double>({2, 2, 2});
    hold_table("a,b\n?,?\n", BINARY);
    EXPECT_THROW(run({"SAMPLE;"}), std::logic_error);
    run({"DEL DPT;"});
    // The column count now fits, but column b knows one category while its vertex has two states,
    // so a drawn state 1 would have no name. The refused table must keep its missing cells.
    hold_table("a,b,c\n?,?,?\n", {{"0", "1"}, {"0"}, {"0", "1"}});
    EXPECT_THROW(run({"SAMPLE;"}), std::logic_error);
    EXPECT_EQ(rows(), (std::vector<std::string>{"?,?,?"}));
}

TEST_F(SampleTest, RequiresAModel) {
    EXPECT_THROW(run({"SAMPLE;"}), std::logic_error);
}

} // namespace
