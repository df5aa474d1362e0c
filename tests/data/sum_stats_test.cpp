// Sufficient statistics of a graph: layout, counts, imputation of missing cells, refusals.
#include "../support/budget_guard.h"
#include "qz/data/categorical_numpy_data.h"
#include "qz/data/sum_stats.h"
#include "qz/graph/generated.h"
#include "test_util.h"

#include "../support/config.h"
#include "../support/edge_list_graph.h"
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using QZ::CategoricalData;
using qz_test::csv;

namespace {

using qz_test::EdgeListGraph;

template <typename idx_t>
EdgeListGraph<idx_t> chain(size_t n) {
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t v = 0; v + 1 < n; ++v) edges.emplace_back(v, v + 1);
    return EdgeListGraph<idx_t>(n, edges);
}

// The outputs of one count, released when the test ends.
template <typename idx_t, typename val_t>
struct Stats : qz_test::Counts<idx_t, val_t> {
    bool count(CategoricalData& D, const QZ::AbstractGraph<idx_t>& G, std::vector<idx_t> Y,
               std::mt19937& rng) {
        return QZ::sumStats<idx_t, val_t>(&D, &G, Y.data(), &rng, this->E, this->woff, this->odim,
                                          this->sdim);
    }
};

using Configs = qz_test::AllConfigs;

template <typename C>
class SumStats : public ::testing::Test {
protected:
    using idx_t = typename C::idx_t;
    using val_t = typename C::val_t;
    using S = Stats<idx_t, val_t>;
};
TYPED_TEST_SUITE(SumStats, Configs);

// A table of explicit codes (MIS_VAL for a missing cell) over a buffer it borrows.
struct Codes {
    std::vector<unsigned short> buf;
    QZ::CategoricalNumPyData table{false, nullptr};
    Codes(size_t cols, std::vector<unsigned short> codes) : buf(std::move(codes)) {
        table.read(buf.data(), buf.size() / cols, cols);
    }
};

constexpr unsigned short MIS = CategoricalData::MIS_VAL;

// Four rows over 3 columns with 2, 3 and 2 categories; the last row is (1, 2, 0).
Codes chain_table() {
    return Codes(3, {0, 0, 0, 1, 1, 1, 0, 2, 0, 1, 2, 0});
}

} // namespace

TYPED_TEST(SumStats, ChainOfThreeCountsTheWorkedExample) {
    Codes D(3, {1, 2, 0});
    auto G = chain<typename TestFixture::idx_t>(3);
    std::mt19937 rng(1), untouched(1);
    typename TestFixture::S s;
    ASSERT_TRUE(s.count(D.table, G, {2, 3, 2}, rng));
    EXPECT_EQ(s.odim, 6u);
    EXPECT_EQ(s.sdim, 19u);
    EXPECT_EQ(s.offsets(), (std::vector<typename TestFixture::idx_t>{0, 2, 5, 7, 13, 19}));
    std::vector<double> expect(19, 0.0);
    for (size_t k : {1, 4, 5, 12, 17}) expect[k] = 1;
    EXPECT_EQ(s.counts(), expect);
    EXPECT_TRUE(rng == untouched); // nothing missing, nothing drawn
}

TYPED_TEST(SumStats, BlocksSumToTheRowCount) {
    using idx_t = typename TestFixture::idx_t;
    auto D = csv(qz_test::slurp(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv"), true);
    const size_t n = D->columns();
    std::vector<idx_t> Y(n);
    for (size_t v = 0; v < n; ++v) Y[v] = static_cast<idx_t>(D->categories(v));
    auto G = chain<idx_t>(n);
    std::mt19937 rng(7);
    typename TestFixture::S s;
    if constexpr (std::is_integral_v<typename TestFixture::val_t> &&
                  sizeof(typename TestFixture::val_t) == 1) {
        EXPECT_THROW(s.count(*D, G, Y, rng), std::out_of_range); // 435 rows do not fit 8-bit counts
    } else {
        ASSERT_TRUE(s.count(*D, G, Y, rng));
        ASSERT_EQ(s.odim, 2 * n);
        const auto E = s.counts();
        for (size_t b = 0; b + 1 < s.odim; ++b) {
            const double sum = std::accumulate(E.begin() + s.woff[b], E.begin() + s.woff[b + 1], 0.0);
            EXPECT_EQ(sum, static_cast<double>(D->rows())) << "block " << b;
        }
    }
}

TYPED_TEST(SumStats, MissingCellIsOneDrawPerRowInVertexOrder) {
    using idx_t = typename TestFixture::idx_t;
    Codes D(3, {1, MIS, 0, MIS, 2, MIS});
    auto G = chain<idx_t>(3);
    std::mt19937 rng(42), replay(42);
    typename TestFixture::S s;
    ASSERT_TRUE(s.count(D.table, G, {2, 3, 2}, rng));
    // The same draws, made in row order and within a row in vertex order.
    auto draw = [&](unsigned short Y) {
        return std::uniform_int_distribution<unsigned short>(0, Y - 1)(replay);
    };
    const size_t r0v1 = draw(3), r1v0 = draw(2), r1v2 = draw(2);
    EXPECT_TRUE(rng == replay);
    std::vector<double> expect(19, 0.0);
    for (size_t k : {size_t{1}, 2 + r0v1, size_t{5}, 7 + 3 + r0v1, 13 + r0v1 * 2}) expect[k] += 1;
    for (size_t k : {r1v0, size_t{4}, 5 + r1v2, 7 + r1v0 * 3 + 2, 13 + 2 * 2 + r1v2}) expect[k] += 1;
    EXPECT_EQ(s.counts(), expect);
    // The table keeps its missing cells.
    EXPECT_EQ(D.table.get(0, 1), CategoricalData::MIS_VAL);

    // The same engine state gives the same counts.
    std::mt19937 again(42);
    typename TestFixture::S t;
    ASSERT_TRUE(t.count(D.table, G, {2, 3, 2}, again));
    EXPECT_EQ(t.counts(), s.counts());
}

TYPED_TEST(SumStats, NoRowsNoEdgesAndNarrowGraphs) {
    using idx_t = typename TestFixture::idx_t;
    std::mt19937 rng(3);
    {
        auto D = csv("a,b\n", true); // header only: no rows and no columns
        EdgeListGraph<idx_t> G(0, {});
        typename TestFixture::S s;
        ASSERT_TRUE(s.count(*D, G, {}, rng));
        EXPECT_EQ(s.odim, 1u);
        EXPECT_EQ(s.sdim, 0u);
    }
    {
        QZ::CategoricalCSVData D(false, '?', false, nullptr);
        std::istringstream in("");
        D.read(in);
        D.addColumns(3, 2); // three columns without rows
        auto G = chain<idx_t>(3);
        typename TestFixture::S s;
        ASSERT_TRUE(s.count(D, G, {2, 3, 2}, rng));
        EXPECT_EQ(s.offsets(), (std::vector<idx_t>{0, 2, 5, 7, 13, 19}));
        EXPECT_EQ(s.counts(), std::vector<double>(19, 0.0));
    }
    {
        Codes D = chain_table();
        EdgeListGraph<idx_t> G(3, {});
        typename TestFixture::S s;
        ASSERT_TRUE(s.count(D.table, G, {2, 3, 2}, rng));
        EXPECT_EQ(s.offsets(), (std::vector<idx_t>{0, 2, 5, 7}));
        EXPECT_EQ(s.counts(), (std::vector<double>{2, 2, 1, 1, 2, 3, 1}));
    }
    {
        // Column 2 is all missing and would draw, but a 2-vertex graph never reads it.
        Codes D(3, {0, 0, MIS, 0, 1, MIS, 1, 0, MIS, 1, 1, MIS});
        auto G = chain<idx_t>(2);
        const std::mt19937 before = rng;
        typename TestFixture::S s;
        ASSERT_TRUE(s.count(D.table, G, {2, 2}, rng));
        EXPECT_EQ(s.counts(), (std::vector<double>{2, 2, 2, 2, 1, 1, 1, 1}));
        EXPECT_TRUE(rng == before);
    }
}

TYPED_TEST(SumStats, AddedColumnsAreVertices) {
    using idx_t = typename TestFixture::idx_t;
    auto D = csv("0,1\n1,1\n");
    D->addColumns(1, 3);
    D->set(2, 0, 2, false);
    D->set(1, 1, 2, false);
    auto G = chain<idx_t>(3);
    std::mt19937 rng(5);
    typename TestFixture::S s;
    ASSERT_TRUE(s.count(*D, G, {2, 2, 3}, rng));
    // Column 1 reads "1" as code 0. Vertex 2 counts states 2 and 1; edge (1, 2) counts (0, 2) and (0, 1).
    const auto E = s.counts();
    EXPECT_EQ(std::vector<double>(E.begin() + 4, E.begin() + 7), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(std::vector<double>(E.begin() + 11, E.end()), (std::vector<double>{0, 1, 1, 0, 0, 0}));
}

// Rows full of missing cells under 8-bit indices: every draw stays inside its vertex block.
TYPED_TEST(SumStats, DrawsStayInsideTheStates) {
    using idx_t = typename TestFixture::idx_t;
    std::string text = "a,b\n";
    for (int i = 0; i < 200; ++i) text += "?,?\n";
    auto D = csv(text);
    auto G = chain<idx_t>(2);
    std::mt19937 rng(11);
    typename TestFixture::S s;
    ASSERT_TRUE(s.count(*D, G, {1, 1}, rng));
    EXPECT_EQ(s.counts(), (std::vector<double>{201, 201, 201}));
}

TYPED_TEST(SumStats, RefusesWhatWouldCountOutsideTheArray) {
    using idx_t = typename TestFixture::idx_t;
    using val_t = typename TestFixture::val_t;
    Codes codes = chain_table();
    CategoricalData* D = &codes.table;
    std::mt19937 rng(9);
    val_t* const E0 = reinterpret_cast<val_t*>(0x10);
    idx_t* const w0 = reinterpret_cast<idx_t*>(0x20);
    auto refused = [&](const QZ::AbstractGraph<idx_t>& G, std::vector<idx_t> Y) {
        val_t* E = E0;
        idx_t* woff = w0;
        idx_t odim = 3, sdim = 4;
        try {
            QZ::sumStats<idx_t, val_t>(D, &G, Y.data(), &rng, E, woff, odim, sdim);
        } catch (const std::logic_error& e) {
            // Outputs are left as they were.
            EXPECT_EQ(E, E0);
            EXPECT_EQ(woff, w0);
            EXPECT_EQ(odim, 3u);
            EXPECT_EQ(sdim, 4u);
            return std::string(typeid(e) == typeid(std::out_of_range) ? "range: " : "logic: ") + e.what();
        }
        return std::string("accepted");
    };
    auto G3 = chain<idx_t>(3);
    EXPECT_EQ(refused(G3, {2, 2, 2}), "logic: code 2 in row 2, column X1 is not below its 2 states");
    EXPECT_EQ(refused(chain<idx_t>(4), {2, 3, 2, 2}),
              "range: the graph has 4 vertices but the data only 3 columns");
    EXPECT_EQ(refused(EdgeListGraph<idx_t>(3, {{0, 1}, {1, 3}}), {2, 3, 2}),
              "range: edge 1 has an end outside the graph");
    Codes missing(2, {MIS, 0});
    D = &missing.table;
    EXPECT_EQ(refused(chain<idx_t>(2), {0, 1}),
              "logic: column X0 has no states (every cell is missing), so it cannot be a vertex");
    // Also without rows, where no cell would be drawn: a vertex without states has no distribution.
    Codes none(2, {});
    D = &none.table;
    EXPECT_EQ(refused(chain<idx_t>(2), {1, 0}),
              "logic: column X1 has no states (every cell is missing), so it cannot be a vertex");
    // Arrays above the memory budget are refused before they are allocated.
    if constexpr (sizeof(idx_t) >= 4) {
        qz_test::BudgetGuard budget(1 << 20);
        D = &codes.table;
        const std::string said = refused(chain<idx_t>(2), {60000, 60000});
        EXPECT_EQ(said.rfind("range: statistics: needs ", 0), 0u) << said;
        EXPECT_NE(said.find("above the memory budget of 1048576 bytes"), std::string::npos) << said;
    }
}

// A 10-column, 5-state chain needs 10*5 + 9*25 = 275 statistics: too many for 8-bit indices.
TYPED_TEST(SumStats, SizesThatDoNotFitTheIndexTypeAreRefused) {
    using idx_t = typename TestFixture::idx_t;
    std::string text;
    for (int r = 0; r < 5; ++r) {
        // Appended piece by piece: g++ 12 reports a false overflow for "," + text.
        for (int c = 0; c < 10; ++c) text.append(c ? "," : "").append(std::to_string(r));
        text += "\n";
    }
    auto D = csv(text);
    auto G = chain<idx_t>(10);
    std::mt19937 rng(1);
    typename TestFixture::S s;
    if constexpr (sizeof(idx_t) == 1) {
        EXPECT_THROW_MSG(s.count(*D, G, std::vector<idx_t>(10, 5), rng), std::out_of_range,
                         "the statistics of this graph do not fit the index type");
        EXPECT_EQ(s.woff, nullptr);
    } else {
        ASSERT_TRUE(s.count(*D, G, std::vector<idx_t>(10, 5), rng));
        EXPECT_EQ(s.sdim, 275u);
        EXPECT_EQ(s.odim, 20u);
    }
    // Offsets that overflow 64 bits are refused as well.
    if constexpr (sizeof(idx_t) == 8) {
        auto D2 = csv("0,0\n");
        auto G2 = chain<idx_t>(2);
        typename TestFixture::S big;
        EXPECT_THROW(big.count(*D2, G2, {idx_t{1} << 33, idx_t{1} << 33}, rng), std::out_of_range);
    }
}

// Integer counts never wrap: a table with more rows than the count type holds is refused.
template <typename idx_t>
void integer_counts_refuse_too_many_rows() {
    const size_t most = std::numeric_limits<idx_t>::max();
    std::vector<unsigned short> codes(2 * most);
    for (size_t r = 0; r < most; ++r) codes[2 * r + 1] = 1;
    Codes D(2, codes);
    EdgeListGraph<idx_t> G(2, {{0, 1}});
    std::mt19937 rng(1);
    Stats<idx_t, idx_t> s;
    ASSERT_TRUE(s.count(D.table, G, {1, 2}, rng));
    EXPECT_EQ(s.E[0], most);
    EXPECT_EQ(s.E[4], most);
    std::vector<unsigned short> row{0, 1};
    D.table.addRow(row);
    Stats<idx_t, idx_t> t;
    EXPECT_THROW_MSG(t.count(D.table, G, {1, 2}, rng), std::out_of_range,
                     "the data has more rows than the statistics' value type can count");
    Stats<idx_t, float> f; // floating-point counts take the row
    ASSERT_TRUE(f.count(D.table, G, {1, 2}, rng));
    EXPECT_EQ(f.E[0], static_cast<float>(most + 1));
}

TEST(SumStatsIntegerCounts, RefuseMoreRowsThanTheCountTypeHolds) {
    integer_counts_refuse_too_many_rows<std::uint8_t>();
    integer_counts_refuse_too_many_rows<std::uint16_t>();
}

// Counts on a real data set agree with an independent count of its text, missing cells replayed
// from the same engine in row order and vertex order.
TEST(SumStatsRealData, HouseVotesChainMatchesAnIndependentCount) {
    const std::string text = qz_test::slurp(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv");
    auto D = csv(text, true);
    const size_t n = D->columns();
    ASSERT_EQ(n, 17u);
    std::vector<std::uint32_t> Y(n);
    for (size_t v = 0; v < n; ++v) Y[v] = static_cast<std::uint32_t>(D->categories(v));
    QZ::Chain<std::uint32_t> G(static_cast<std::uint32_t>(n));
    std::mt19937 rng(2024), replay(2024);
    Stats<std::uint32_t, double> s;
    ASSERT_TRUE(s.count(*D, G, Y, rng));

    std::vector<std::map<std::string, size_t>> codes(n);
    std::vector<std::vector<double>> vertex(n);
    std::vector<std::vector<double>> edge(n - 1);
    for (size_t v = 0; v < n; ++v) vertex[v].assign(Y[v], 0);
    for (size_t e = 0; e + 1 < n; ++e) edge[e].assign(Y[e] * Y[e + 1], 0);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    // First pass: codes in order of first appearance, as the reader numbers them.
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; std::getline(fields, f, ',');) row.push_back(f);
        for (size_t v = 0; v < n; ++v)
            if (row[v] != "?") codes[v].emplace(row[v], codes[v].size());
        rows.push_back(row);
    }
    for (const auto& row : rows) {
        std::vector<size_t> x(n);
        for (size_t v = 0; v < n; ++v)
            x[v] = row[v] == "?" ? std::uniform_int_distribution<std::uint32_t>(0, Y[v] - 1)(replay)
                                 : codes[v][row[v]];
        for (size_t v = 0; v < n; ++v) vertex[v][x[v]] += 1;
        for (size_t e = 0; e + 1 < n; ++e) edge[e][x[e] * Y[e + 1] + x[e + 1]] += 1;
    }
    std::vector<double> expect;
    for (const auto& b : vertex) expect.insert(expect.end(), b.begin(), b.end());
    for (const auto& b : edge) expect.insert(expect.end(), b.begin(), b.end());
    EXPECT_EQ(s.counts(), expect);
    EXPECT_TRUE(rng == replay);
}

// Float counts past 2^24 rows are the nearest float to the true count, not stuck at 2^24.
TEST(SumStatsFloatCounts, PastTwoToTheTwentyFourRows) {
    const size_t rows = (size_t{1} << 24) + 2;
    Codes D(1, std::vector<unsigned short>(rows, 0));
    EdgeListGraph<std::uint32_t> G(1, {});
    std::mt19937 rng(1);
    Stats<std::uint32_t, float> s;
    ASSERT_TRUE(s.count(D.table, G, {1}, rng));
    EXPECT_EQ(s.E[0], 16777218.0f);
}
