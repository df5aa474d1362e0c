// Graph exports: the texts of the three formats in every configuration, the edge cases of
// orientation, loops and repeated edges, the classic locale, and files that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "../support/config.h"
#include "io_fixture.h"
#include "qz/io/io.h"

namespace {

using io_test::EdgeListGraph;
using io_test::fill;
using io_test::read_text;
using io_test::ScratchDir;

using qz_test::Config;

// Gives each typed test its own scratch directory and a loaded model. SetUp hands the address of
// graph to io, and graph is declared before io, so it is destroyed after it. Tests change single
// weights and then compare whole files.
template <typename P>
class GraphExport : public ::testing::Test {
protected:
    using I = typename P::idx_t;
    using V = typename P::val_t;
    ScratchDir dir;

    // The three-vertex example: A, B, C with 2, 2, 3 states, edges (0, 1) and (1, 2).
    EdgeListGraph<I> graph{3, {{0, 1}, {1, 2}}};
    QZ::IO<I, V> io;
    void SetUp() override {
        fill(io, &graph, {2, 2, 3}, {"A", "B", "C"}, {{"0", "1"}, {"0", "1"}, {"0", "1", "2"}}, true);
        // The edges take 2 * 2 and 2 * 3 weights, so indices 0 to 3 belong to (0, 1) and 4 to 9 to
        // (1, 2). Zeroing them makes every factor value exp(0) = 1 until a test sets a weight.
        for (size_t i = 0; i < 10; ++i) io.w[i] = 0;
    }
};
using Configs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint8_t, std::uint8_t>,
                                 Config<std::uint16_t, double>, Config<std::uint32_t, float>,
                                 Config<std::uint64_t, double>, Config<std::uint64_t, std::uint64_t>>;
TYPED_TEST_SUITE(GraphExport, Configs);

TYPED_TEST(GraphExport, WorkedExample) {
    using V = typename TestFixture::V;
    auto& io = this->io;
    const bool floating = std::is_floating_point_v<V>;
    // Weight 1 is the pair (0, 1) of the first edge, at 0 * 2 + 1. The factor file numbers that
    // pair 0 + 1 * 2 = 2, so e appears at entry 2 rather than entry 1.
    io.w[1] = V(1);
    // Weight 9 is the last of the second block, pair (1, 2), which is entry 5 in both orders. The
    // integer configurations are unsigned and cannot hold -1, so they take 3 and the expected
    // value becomes exp(3).
    if constexpr (std::is_floating_point_v<V>)
        io.w[9] = V(-1);
    else
        io.w[9] = V(3);
    const std::string tgf = this->dir.file("g.tgf"), adj = this->dir.file("g.csv"),
                      fg = this->dir.file("g.fg");
    io.storeTGF(tgf);
    io.storeADJ(adj);
    io.storeFG(fg);
    // Vertices count from 1 in the TGF text but from 0 in the factor text, so edge (0, 1) reads "1
    // 2" in one and "0 1" in the other.
    EXPECT_EQ(read_text(tgf), "1 A\n2 B\n3 C\n#\n1 2\n2 3\n");
    EXPECT_EQ(read_text(adj), "0,1,0\n1,0,1\n0,1,0\n");
    EXPECT_EQ(read_text(fg), std::string("2\n\n"
                                         "2\n0 1\n2 2\n4\n0 1\n1 1\n2 2.718281828459045\n3 1\n\n"
                                         "2\n1 2\n2 3\n6\n0 1\n1 1\n2 1\n3 1\n4 1\n5 ") +
                                 (floating ? "0.36787944117144233" : "20.085536923187668") + "\n\n");
}

TYPED_TEST(GraphExport, GraphsWithoutVerticesOrEdges) {
    using I = typename TestFixture::I;
    using V = typename TestFixture::V;
    const std::string tgf = this->dir.file("g.tgf"), adj = this->dir.file("g.csv"),
                      fg = this->dir.file("g.fg");
    // A graph with no vertices is valid input, unlike an IO without a graph, which the last test
    // expects to be refused. The TGF text keeps its separator and the factor text its zero count,
    // while the matrix has no rows and is empty.
    EdgeListGraph<I> empty(0, {});
    QZ::IO<I, V> none;
    fill(none, &empty, {}, {}, {}, true);
    none.storeTGF(tgf);
    none.storeADJ(adj);
    none.storeFG(fg);
    EXPECT_EQ(read_text(tgf), "#\n");
    EXPECT_EQ(read_text(adj), "");
    EXPECT_EQ(read_text(fg), "0\n\n");

    // Vertices without edges still get TGF lines and matrix rows, but the factor text has no trace
    // of them or of their state counts. The paths are the ones used above, so these checks also
    // need each export to replace the old content.
    EdgeListGraph<I> isolated(2, {});
    QZ::IO<I, V> two;
    fill(two, &isolated, {3, 1}, {"x", "y"}, {{"a", "b", "c"}, {"d"}}, true);
    two.storeTGF(tgf);
    two.storeADJ(adj);
    two.storeFG(fg);
    EXPECT_EQ(read_text(tgf), "1 x\n2 y\n#\n");
    EXPECT_EQ(read_text(adj), "0,0\n0,0\n");
    EXPECT_EQ(read_text(fg), "0\n\n");
}

// Reversed ends, a loop and a repeated pair, with a name holding blanks and an empty name.
TYPED_TEST(GraphExport, OrientationLoopsAndRepeatedEdges) {
    using I = typename TestFixture::I;
    using V = typename TestFixture::V;
    // TGF and factor texts keep the order and direction of the edges, giving "3 1" and "1 3" as
    // separate lines. The matrix records adjacency only: the repeated pair leaves a single 1 in
    // each of its two mirrored cells, and the loop a single 1 on the diagonal. The loop's factor
    // names variable 1 twice and has 2 * 2 entries, including those where the two states differ.
    EdgeListGraph<I> g(3, {{2, 0}, {1, 1}, {0, 2}});
    QZ::IO<I, V> io;
    fill(io, &g, {1, 2, 1}, {"first one", "", "z"}, {{"s"}, {"t", "u"}, {"v"}}, true);
    for (size_t i = 0; i < io.dim; ++i) io.w[i] = 0;
    const std::string tgf = this->dir.file("g.tgf"), adj = this->dir.file("g.csv"),
                      fg = this->dir.file("g.fg");
    io.storeTGF(tgf);
    io.storeADJ(adj);
    io.storeFG(fg);
    EXPECT_EQ(read_text(tgf), "1 first one\n2 \n3 z\n#\n3 1\n2 2\n1 3\n");
    EXPECT_EQ(read_text(adj), "0,0,1\n0,1,0\n1,0,0\n");
    EXPECT_EQ(read_text(fg), "3\n\n"
                             "2\n2 0\n1 1\n1\n0 1\n\n"
                             "2\n1 1\n2 2\n4\n0 1\n1 1\n2 1\n3 1\n\n"
                             "2\n0 2\n1 1\n1\n0 1\n\n");
}

// The factor entries are the transpose of the weight layout: the first variable's state runs
// fastest.
TEST(GraphExportValues, FactorEntriesTransposeTheWeightBlock) {
    ScratchDir dir;
    EdgeListGraph<std::uint32_t> g(2, {{0, 1}});
    QZ::IO<std::uint32_t, double> io;
    fill(io, &g, {2, 3}, {"a", "b"}, {{"0", "1"}, {"0", "1", "2"}}, true);
    // Entry k = x + 2 * y takes weight 3 * x + y. Entry 1 is pair (1, 0), so it holds exp(w[3]) =
    // exp(-20), and entry 2 is pair (0, 1) with exp(w[1]) = e. Unequal state counts and distinct
    // weights make a swapped order visible.
    const double w[6] = {0, 1, 2, -20, 20, -1}; // x major: (0,0) (0,1) (0,2) (1,0) (1,1) (1,2)
    std::copy(w, w + 6, io.w);
    const std::string fg = dir.file("g.fg");
    io.storeFG(fg);
    EXPECT_EQ(read_text(fg), "1\n\n2\n0 1\n2 3\n6\n"
                             "0 1\n1 2.061153622438558e-09\n2 2.718281828459045\n3 485165195.4097903\n"
                             "4 7.38905609893065\n5 0.36787944117144233\n\n");
}

// exp(84.56395602831333) is 2^122, whose nearest 16-digit decimal reads back one ulp low.
TEST(GraphExportValues, FactorValueAtAPowerOfTwoReadsBack) {
    ScratchDir dir;
    EdgeListGraph<std::uint32_t> g(2, {{0, 1}});
    QZ::IO<std::uint32_t, double> io;
    fill(io, &g, {2, 2}, {"a", "b"}, {{"0", "1"}, {"0", "1"}}, true);
    // Doubles lie half as far apart below a power of two as above it. Here 5.316911983139663e+36
    // is about 4.9e20 too low, beyond the rounding limit of 3.0e20 on that side. The text ending
    // in 664 is about 5.1e20 too high but within the 5.9e20 allowed above, so it reads back
    // exactly although it is further away.
    const double w[4] = {84.56395602831333, 0, 0, 0};
    std::copy(w, w + 4, io.w);
    const std::string fg = dir.file("g.fg");
    io.storeFG(fg);
    EXPECT_EQ(read_text(fg), "1\n\n2\n0 1\n2 2\n4\n0 5.316911983139664e+36\n1 1\n2 1\n3 1\n\n");
    // Checks the expected literal itself, independently of the export.
    EXPECT_EQ(std::strtod("5.316911983139664e+36", nullptr), 0x1p122);
}

// Every factor value reads back to the double the export computed, exp of the weight, bit for bit:
// weights drawn over a wide range, in the float and double configurations.
template <typename V>
void expect_factor_values_read_back() {
    ScratchDir dir;
    // The last edge runs from 3 to 2, so its block is 5 by 2 and the larger vertex number comes
    // first. The blocks hold 12, 8 and 10 weights, 30 in all.
    EdgeListGraph<std::uint32_t> g(4, {{0, 1}, {1, 2}, {3, 2}});
    QZ::IO<std::uint32_t, V> io;
    fill(io, &g, {3, 4, 2, 5}, {"a", "b", "c", "d"},
         {{"0", "1", "2"}, {"0", "1", "2", "3"}, {"0", "1"}, {"0", "1", "2", "3", "4"}}, true);
    std::mt19937_64 rng(7);
    // exp(700) is about 1e304 and exp(-700) about 1e-304, so the values stay finite and nonzero in
    // a double. Every fifth weight uses this range; the rest lie within 0.7 of zero, where values
    // are near 1.
    std::uniform_real_distribution<double> weight(-700, 700);
    for (size_t i = 0; i < io.dim; ++i)
        io.w[i] = static_cast<V>(i % 5 == 0 ? weight(rng) : weight(rng) / 1000);
    const std::string fg = dir.file("g.fg");
    io.storeFG(fg);

    std::istringstream text(read_text(fg));
    size_t factors = 0;
    text >> factors;
    // A failed ASSERT returns from this helper only, so the caller still goes on to the other
    // weight type.
    ASSERT_EQ(factors, 3u);
    size_t offset = 0;
    for (size_t e = 0; e < factors; ++e) {
        size_t vars = 0, s = 0, t = 0, ys = 0, yt = 0, entries = 0;
        text >> vars >> s >> t >> ys >> yt >> entries;
        ASSERT_EQ(entries, ys * yt);
        for (size_t i = 0; i < entries; ++i) {
            size_t k = 0;
            std::string value;
            text >> k >> value;
            double read = 0;
            // from_chars ignores the locale, and the check that it stopped at the end of the token
            // rejects trailing characters.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), read);
            ASSERT_TRUE(ec == std::errc() && end == value.data() + value.size()) << value;
            // Entry k = x + y * ys holds the weight of the state pair (x, y) at x * yt + y.
            const double expected = std::exp(static_cast<double>(io.w[offset + (k % ys) * yt + k / ys]));
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read), std::bit_cast<std::uint64_t>(expected))
                << value << " against " << expected;
        }
        // Blocks follow one another in edge order, so the factors start at weights 0, 12 and 20.
        offset += entries;
    }
    EXPECT_EQ(offset, static_cast<size_t>(io.dim));
}

TEST(GraphExportValues, FactorValuesReadBackToTheSameDouble) {
    expect_factor_values_read_back<double>();
    expect_factor_values_read_back<float>();
}

// With 255 vertices the count is the largest value an 8-bit index holds, and the last vertex is
// 254.
TEST(GraphExportValues, LargestEightBitGraph) {
    ScratchDir dir;
    std::vector<std::pair<unsigned, unsigned>> edges;
    for (unsigned i = 0; i < 10; ++i) edges.push_back({i, 254 - i});
    EdgeListGraph<std::uint8_t> g(255, edges);
    QZ::IO<std::uint8_t, float> io;
    // Only the graph is set: the adjacency export has to work without names, state counts or
    // weights.
    io.G = &g;
    const std::string adj = dir.file("g.csv");
    io.storeADJ(adj);
    const std::string text = read_text(adj);
    // A row is 255 digits, 254 commas and a newline, 510 characters, so row i starts at i * 510
    // and column j at offset 2 * j.
    ASSERT_EQ(text.size(), 255u * 510u);
    size_t ones = 0;
    for (size_t i = 0; i < 255; ++i) {
        const std::string line = text.substr(i * 510, 510);
        EXPECT_EQ(line.back(), '\n');
        for (size_t j = 0; j < 255; ++j) {
            const bool edge = (i < 10 && j == 254 - i) || (j < 10 && i == 254 - j);
            EXPECT_EQ(line[2 * j], edge ? '1' : '0');
            ones += line[2 * j] == '1';
            // The last column is followed by the newline checked above, not by a comma.
            if (j < 254) {
                EXPECT_EQ(line[2 * j + 1], ',');
            }
        }
    }
    // Ten edges between distinct vertices, each marking two mirrored cells.
    EXPECT_EQ(ones, 20u);
}

// A global locale with another decimal mark and digit grouping does not reach the files.
TEST(GraphExportValues, NumbersIgnoreTheGlobalLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // Groups of one digit: a stream using this locale would print 11 as "1.1", and 2.7 as
        // "2,7".
        std::string do_grouping() const override { return "\1"; }
    };
    // Streams take the global locale when they are constructed, so it has to be in place before
    // the exports open theirs. The new locale owns the facet and deletes it.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    ScratchDir dir;
    std::vector<std::pair<unsigned, unsigned>> edges;
    // Twelve vertices give two-digit vertex numbers and a factor count of 11, so digit grouping
    // would show.
    for (unsigned i = 0; i + 1 < 12; ++i) edges.push_back({i, i + 1});
    EdgeListGraph<std::uint16_t> g(12, edges);
    QZ::IO<std::uint16_t, float> io;
    std::vector<std::string> names;
    // Appended rather than "v" + text: g++ 12 reports a false overflow for inserting in front.
    for (int v = 0; v < 12; ++v) names.push_back(std::string(1, 'v').append(std::to_string(v)));
    fill(io, &g, std::vector<unsigned>(12, 1), names, std::vector<std::vector<std::string>>(12, {"s"}), true);
    io.w[0] = 1;
    const std::string tgf = dir.file("g.tgf"), fg = dir.file("g.fg");
    io.storeTGF(tgf);
    io.storeFG(fg);
    // Restored before the checks, so that reading the files and the tests that follow run under
    // the earlier locale.
    std::locale::global(previous);
    EXPECT_NE(read_text(tgf).find("\n11 12\n"), std::string::npos);
    // Only w[0] was set, so the comparison stops after the first factor's single entry, 36
    // characters in.
    EXPECT_EQ(read_text(fg).substr(0, 36), "11\n\n2\n0 1\n1 1\n1\n0 2.718281828459045\n");
}

TEST(GraphExportErrors, UnwritablePathsAreRefusedNamingTheFile) {
    ScratchDir dir;
    EdgeListGraph<std::uint16_t> g(2, {{0, 1}});
    QZ::IO<std::uint16_t, double> io;
    fill(io, &g, {2, 2}, {"a", "b"}, {{"0", "1"}, {"0", "1"}}, true);
    // The directory "missing" is not created, so the file cannot be opened.
    const std::string fn = dir.file("missing/g.out");
    using Export = void (QZ::IO<std::uint16_t, double>::*)(const std::string&) const;
    for (Export f : {&QZ::IO<std::uint16_t, double>::storeTGF, &QZ::IO<std::uint16_t, double>::storeADJ,
                     &QZ::IO<std::uint16_t, double>::storeFG}) {
        try {
            (io.*f)(fn);
            ADD_FAILURE() << "wrote into a missing directory";
        } catch (const std::logic_error& e) {
            // The message has to contain the full path, so that a caller can tell which file was
            // refused.
            EXPECT_NE(std::string(e.what()).find(fn), std::string::npos) << e.what();
        }
    }
}

TEST(GraphExportErrors, MissingNamesStateCountsWeightsOrGraph) {
    ScratchDir dir;
    EdgeListGraph<std::uint16_t> g(2, {{0, 1}});
    const std::string fn = dir.file("g.out");
    {
        QZ::IO<std::uint16_t, double> io;
        // One name for two vertices. The missing name is noticed only when its line is due, so the
        // file is left behind with the first vertex already written.
        fill(io, &g, {2, 2}, {"a"}, {{"0", "1"}, {"0", "1"}}, true);
        EXPECT_THROW(io.storeTGF(fn), std::out_of_range);
        EXPECT_EQ(read_text(fn), "1 a\n");
    }
    {
        // The graph has more vertices than the model has state counts.
        EdgeListGraph<std::uint16_t> bigger(3, {{0, 1}, {1, 2}});
        QZ::IO<std::uint16_t, double> io;
        fill(io, &g, {2, 2}, {"a", "b"}, {{"0", "1"}, {"0", "1"}}, true);
        // Swapped after the fill, so the state counts still describe two vertices while edge (1,
        // 2) refers to a third.
        io.G = &bigger;
        EXPECT_THROW(io.storeFG(fn), std::logic_error);
    }
    {
        QZ::IO<std::uint16_t, double> io;
        // The final false is what sets this fill apart from those whose factor export succeeds.
        fill(io, &g, {2, 2}, {"a", "b"}, {{"0", "1"}, {"0", "1"}}, false);
        EXPECT_THROW(io.storeFG(fn), std::logic_error);
    }
    {
        // No graph was ever set, and all three exports must refuse that rather than write an empty
        // file.
        QZ::IO<std::uint16_t, double> io;
        EXPECT_THROW(io.storeTGF(fn), std::logic_error);
        EXPECT_THROW(io.storeADJ(fn), std::logic_error);
        EXPECT_THROW(io.storeFG(fn), std::logic_error);
    }
}

} // namespace
