// Elementary graphical model learning: the score, the threshold and cap set by the fraction in
// every configuration, progress reports, and the refusal of fractions outside [0, 1].
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "learn_fixture.h"
#include "qz/graph/generated.h"
#include "qz/learn/elem_gm.h"

using namespace learn_test;

namespace {

template <typename C>
class ElemGM : public ::testing::Test {};
TYPED_TEST_SUITE(ElemGM, AllConfigs);

// Five binary columns in eight rows: 0 and 1 equal, 2 and 3 equal, every other pair independent.
// The 40 scores of the complete graph are 0 but for the two equal-state cells of (0, 1) and of
// (2, 3), each (2/5)·ln 2.
const char* kTwoPairsOfFive = "0,0,0,0,0\n0,0,0,0,1\n0,0,1,1,0\n0,0,1,1,1\n"
                              "1,1,0,0,0\n1,1,0,0,1\n1,1,1,1,0\n1,1,1,1,1\n";

template <typename idx_t, typename val_t>
struct Learned {
    std::unique_ptr<QZ::CategoricalCSVData> D = csv(kTwoPairsOfFive);
    QZ::Kn<idx_t> K{5};
    std::unique_ptr<QZ::IO<idx_t, val_t>> io = counted<idx_t, val_t>(*D, K);
    std::unique_ptr<QZ::AbstractGraph<idx_t>> graph;

    void learn(val_t fraction, QZ::prg_func cbp = nullptr) {
        io->buildElemGM(fraction, cbp);
        graph.reset(io->G);
    }
};

} // namespace

TEST(ElemGMScore, PointwiseInformationScaledByTwoOverN) {
    // n = 4, N = 10: 0.5 · ln(3 / (5·4 / 10)).
    EXPECT_DOUBLE_EQ(QZ::learn_detail::pmi_score<double>(5, 4, 3, 10, 0.5), 0.2027325540540822);
    EXPECT_DOUBLE_EQ(QZ::learn_detail::pmi_score<std::uint16_t>(5, 4, 3, 10, 0.5), 0.2027325540540822);
    for (double zero : {0.0, -1.0, std::nan("")}) {
        EXPECT_EQ(QZ::learn_detail::pmi_score<double>(zero, 4, 3, 10, 0.5), 0.0);
        EXPECT_EQ(QZ::learn_detail::pmi_score<double>(5, 4, zero, 10, 0.5), 0.0);
    }
    // 4097² = 16785409 is no float: the float product rounds to 16785408.
    EXPECT_DOUBLE_EQ(QZ::learn_detail::pmi_score<float>(4097, 4097, 1, 1, 1), -std::log(16785408.0));
    EXPECT_DOUBLE_EQ(QZ::learn_detail::pmi_score<double>(4097, 4097, 1, 1, 1), -std::log(16785409.0));
}

TYPED_TEST(ElemGM, FractionZeroSelectsNothingAndOneEverything) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    Learned<idx_t, val_t> none;
    none.learn(val_t(0));
    EXPECT_EQ(none.graph->edges(), 0u);
    EXPECT_EQ(none.io->dim, 0u);
    EXPECT_EQ(none.io->odim, 6u);
    EXPECT_EQ(none.io->gtype, QZ::codes::ELEMGM);

    Learned<idx_t, val_t> all;
    all.learn(val_t(1));
    EXPECT_EQ(all.graph->edges(), 10u);
    EXPECT_EQ(all.io->dim, 40u);
    EXPECT_EQ(as_doubles(all.io->w, 40), std::vector<double>(40, 0.0));
    // Learned edges are numbered row-major; (0, 1) keeps its counts 4, 0, 0, 4.
    EXPECT_EQ(edge_list(*all.graph).front(), (std::pair<size_t, size_t>{0, 1}));
    EXPECT_EQ(as_doubles(all.io->E + all.io->woff[5], 4), (std::vector<double>{4, 0, 0, 4}));
}

TYPED_TEST(ElemGM, TheCapOfATenthAdmitsTwoEdgesInFloatAndOneInDouble) {
    using idx_t = typename TypeParam::idx_t;
    using val_t = typename TypeParam::val_t;
    if constexpr (std::is_floating_point_v<val_t>) {
        // Cap 10 · 0.1: 1.0 in double, 1.0000000149 in float. The threshold is the fourth largest
        // magnitude, (2/5)·ln 2; (2, 3) is edge 2 of the complete graph and comes before (0, 1), edge 9.
        Learned<idx_t, val_t> l;
        l.learn(val_t(0.1));
        const std::vector<std::pair<size_t, size_t>> expected =
            std::is_same_v<val_t, float> ? std::vector<std::pair<size_t, size_t>>{{0, 1}, {2, 3}}
                                         : std::vector<std::pair<size_t, size_t>>{{2, 3}};
        EXPECT_EQ(edge_list(*l.graph), expected);
    } else {
        // Integer models truncate the fraction: 0.
        Learned<idx_t, val_t> l;
        l.learn(static_cast<val_t>(0.1));
        EXPECT_EQ(l.graph->edges(), 0u);
    }
}

TEST(ElemGM, ProgressScoresEveryEdgeThenVisitsEveryPosition) {
    Learned<std::uint32_t, double> l;
    reports().clear();
    l.learn(0.5, record);
    ASSERT_EQ(reports().size(), 10u + 40u);
    std::map<size_t, int> visits;
    for (size_t i = 0; i < 50; ++i) {
        const Report& r = reports()[i];
        EXPECT_EQ(r.total, 10u);
        if (i < 10) {
            EXPECT_EQ(r, (Report{i + 1, 10, "ELEMGM S "}));
        } else {
            EXPECT_EQ(r.phase, "ELEMGM E ");
            ++visits[r.step];
        }
    }
    // Each edge once per state pair.
    EXPECT_EQ(visits.size(), 10u);
    for (auto [step, count] : visits) EXPECT_EQ(count, 4) << step;
}

TEST(ElemGM, FractionsOutsideTheUnitIntervalAreRefusedBeforeAnythingChanges) {
    for (double f : {-0.1, 1.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
        Learned<std::uint16_t, double> l;
        reports().clear();
        EXPECT_THROW(l.io->buildElemGM(f, record), std::out_of_range) << f;
        EXPECT_EQ(l.io->G, &l.K);
        EXPECT_EQ(l.io->dim, 40u);
        EXPECT_TRUE(reports().empty());
    }
}

TEST(ElemGM, WithoutACallbackTheSameEdgesAreSelected) {
    // Random tables of 7 columns with 2 to 4 states, where column c copies column c - 2 in half
    // the rows: the walk over every position (with a callback) and the walk over each edge's
    // first position (without) select the same edges.
    std::mt19937 rng(11);
    for (int round = 0; round < 5; ++round) {
        std::string text;
        for (int r = 0; r < 40; ++r) {
            std::vector<int> row(7);
            for (int c = 0; c < 7; ++c) {
                row[c] = c >= 2 && rng() % 2 ? row[c - 2] % (2 + c % 3) : int(rng() % (2 + c % 3));
                if (c) text += ',';
                text += std::to_string(row[c]);
            }
            text += "\n";
        }
        for (double f : {0.05, 0.2, 0.5, 0.9}) {
            auto D = csv(text);
            QZ::Kn<std::uint32_t> K(7);
            auto with = counted<std::uint32_t, double>(*D, K);
            auto without = counted<std::uint32_t, double>(*D, K);
            reports().clear();
            with->buildElemGM(f, record);
            without->buildElemGM(f, nullptr);
            std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> a(with->G), b(without->G);
            EXPECT_EQ(edge_list(*a), edge_list(*b)) << round << " " << f;
        }
    }
}
