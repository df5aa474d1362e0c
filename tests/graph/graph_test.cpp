// Adjacency-list graph: incidence lists, dense-matrix and wrapped construction, the graph block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph_checks.h"
#include "qz/graph/graph.h"

using namespace qz_test;

// Graphs are built in three ways, by wrapping a caller's flat edge list, from a dense matrix and
// from a stored block, and are then read back through edge_list and incident. The block tests
// compare file bytes exactly, so a change of layout, width or byte order fails here. Other tests
// hold the rules on input: ends must lie below the vertex count, a matrix must have the announced
// number of edges, and a broken file must be refused. The last test pins a position in the
// object's memory.
template <typename idx_t>
class GraphTest : public ::testing::Test {};
TYPED_TEST_SUITE(GraphTest, IndexTypes);

TYPED_TEST(GraphTest, WrappedEdgeListHasAscendingIncidenceLists) {
    using idx_t = TypeParam;
    // Edge e occupies el[2e] and el[2e + 1]. Vertex 3 is an end of edges 0, 1 and 3, which gives
    // its expected list {0, 1, 3}.
    std::vector<idx_t> el = {2, 3, 1, 3, 1, 2, 0, 3, 0, 2, 0, 1};
    QZ::Graph<idx_t> g(true, el.data(), 4, 6);
    const std::vector<std::vector<std::uint64_t>> expected = {{3, 4, 5}, {1, 2, 5}, {0, 2, 4}, {0, 1, 3}};
    for (std::uint64_t v = 0; v < 4; ++v) EXPECT_EQ(incident(g, v), expected[v]) << "vertex " << v;
    EXPECT_EQ(g.num_neighbors(3), 3u);
    // in_edge takes a position in the vertex's list and returns an edge number: the third entry at
    // vertex 3 is edge 3, whose ends are 0 and 3.
    EXPECT_EQ(g.in_edge(3, 2), 3u);
    idx_t s, t;
    g.edge(3, s, t);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(t, 3u);
}

TYPED_TEST(GraphTest, IsolatedVerticesHaveNoNeighbours) {
    using idx_t = TypeParam;
    std::vector<idx_t> el = {0, 1};
    QZ::Graph<idx_t> g(true, el.data(), 3, 1);
    EXPECT_EQ(g.num_neighbors(2), 0u);
    EXPECT_EQ(g.num_neighbors(0), 1u);
    // With no edges the list may be null, and the vertices still answer with empty incidence
    // lists.
    QZ::Graph<idx_t> empty(true, nullptr, 4, 0);
    for (idx_t v = 0; v < 4; ++v) EXPECT_EQ(empty.num_neighbors(v), 0u);
}

TYPED_TEST(GraphTest, DeletingAWrapperLeavesTheHostListIntact) {
    using idx_t = TypeParam;
    std::vector<idx_t> el = {0, 1, 1, 2};
    // The wrapper borrows the list. If its destructor released the array, the vector would free
    // the same memory a second time.
    delete new QZ::Graph<idx_t>(true, el.data(), 3, 2);
    EXPECT_EQ(el, (std::vector<idx_t>{0, 1, 1, 2}));
}

TYPED_TEST(GraphTest, WrappedListWithAnEndBeyondTheVerticesIsRefused) {
    using idx_t = TypeParam;
    // Three vertices are numbered 0 to 2, so an end of 3 is the smallest one outside.
    std::vector<idx_t> el = {0, 1, 1, 3};
    EXPECT_THROW(QZ::Graph<idx_t>(true, el.data(), 3, 2), std::out_of_range);
}

TYPED_TEST(GraphTest, WrappedSelfLoopIsListedOnce) {
    using idx_t = TypeParam;
    // Edge 0 joins vertex 1 to itself and appears once in its list, not once per end. That is why
    // expect_consistent_incidence, which wants two entries per edge, is not used here.
    std::vector<idx_t> el = {1, 1, 1, 2};
    QZ::Graph<idx_t> g(true, el.data(), 3, 2);
    EXPECT_EQ(incident(g, 1), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(incident(g, 2), (std::vector<std::uint64_t>{1}));
}

TYPED_TEST(GraphTest, DenseMatrixReadsOnlyTheUpperTriangle) {
    using idx_t = TypeParam;
    struct Case {
        std::vector<idx_t> cells;
        idx_t m;
        std::vector<Edge> edges;
    };
    // Cells are stored row by row, so the 7 at index 3 is row 1, column 0 and makes no edge. In
    // the last case 3, 9 and 1 sit at (0, 1), (0, 2) and (1, 2): whatever its value, a nonzero
    // cell is one edge.
    const std::vector<Case> cases = {
        {{0, 1, 0, 1, 0, 1, 0, 1, 0}, 2, {{0, 1}, {1, 2}}},
        {{0, 0, 0, 7, 0, 0, 0, 0, 0}, 0, {}}, // below the diagonal only
        {{5, 0, 0, 0, 5, 0, 0, 0, 5}, 0, {}}, // diagonal only
        {{0, 3, 9, 0, 0, 1, 0, 0, 0}, 3, {{0, 1}, {0, 2}, {1, 2}}},
    };
    for (const Case& c : cases) {
        QZ::Graph<idx_t> g(c.cells.data(), 3, c.m);
        EXPECT_EQ(g.vertices(), 3u);
        EXPECT_EQ(edge_list(g), c.edges);
        expect_consistent_incidence(g);
    }
}

TYPED_TEST(GraphTest, DenseMatrixWithAWrongEdgeCountIsRefused) {
    using idx_t = TypeParam;
    const std::vector<idx_t> cells = {0, 1, 1, 1, 0, 1, 1, 1, 0};
    // The upper triangle holds 3 edges. The announced count must match exactly, so one too few is
    // refused just like one too many.
    EXPECT_THROW(QZ::Graph<idx_t>(cells.data(), 3, 2), std::out_of_range);
    EXPECT_THROW(QZ::Graph<idx_t>(cells.data(), 3, 4), std::out_of_range);
}

TYPED_TEST(GraphTest, MemoryEstimate) {
    using idx_t = TypeParam;
    std::vector<idx_t> el = {0, 1, 1, 2};
    QZ::Graph<idx_t> g(true, el.data(), 3, 2);
    // The table is indexed by the width code, from 8-bit to 64-bit indices. With w bytes per index
    // the figures follow 8 + 13w, for example 8 + 13 · 4 = 60.
    const std::uint64_t expected[] = {21, 34, 60, 112};
    EXPECT_EQ(g.mem(), expected[QZ::idx_code<idx_t>()]);
}

TYPED_TEST(GraphTest, BlockRoundTripKeepsNumberingAndEndOrder) {
    using idx_t = TypeParam;
    // The pairs {2, 0} and {3, 1} run downwards on purpose: a store or a reader that sorted the
    // ends would change them.
    std::vector<idx_t> el = {2, 0, 1, 2, 3, 1};
    QZ::Graph<idx_t> g(true, el.data(), 4, 3);
    const std::string path = temp_path("roundtrip");
    g.store(path);
    // The block is n, m and then the 2m ends in edge order, with no header and no padding.
    EXPECT_EQ(read_bytes(path), block<idx_t>({4, 3, 2, 0, 1, 2, 3, 1}));
    QZ::Graph<idx_t> h(path);
    EXPECT_EQ(h.vertices(), 4u);
    EXPECT_EQ(edge_list(h), edge_list(g));
    for (std::uint64_t v = 0; v < 4; ++v) EXPECT_EQ(incident(h, v), incident(g, v));
    std::remove(path.c_str());
}

TYPED_TEST(GraphTest, ReaderIgnoresWhatFollowsTheBlock) {
    using idx_t = TypeParam;
    const std::string path = temp_path("trailing");
    auto bytes = block<idx_t>({3, 1, 0, 2});
    // Nine extra bytes are more than one value of the widest index type. The reader must stop
    // after 2 + 2m values and not go by the file size.
    bytes.insert(bytes.end(), {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa, 0x99, 0x88, 0x77});
    write_bytes(path, bytes);
    QZ::Graph<idx_t> g(path);
    EXPECT_EQ(edge_list(g), (std::vector<Edge>{{0, 2}}));
    std::remove(path.c_str());
}

TYPED_TEST(GraphTest, BrokenBlocksAreRefusedNamingTheFile) {
    using idx_t = TypeParam;
    // Apart from the empty file, each block breaks one rule. Two edges need four ends, so the
    // third block is one value short. The self-loop in the last one is refused here, although a
    // wrapped list may contain one.
    const std::vector<std::vector<unsigned char>> blocks = {
        {},                // empty file
        block<idx_t>({3}), // no edge count
        [] {               // two edges announced, one stored
            auto b = block<idx_t>({3, 2, 0, 1, 1});
            return b;
        }(),
        block<idx_t>({3, 2, 0, 1, 1, 3}), // an end equal to n
        block<idx_t>({3, 1, 2, 2}),       // a self-loop
    };
    const std::string path = temp_path("broken");
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        write_bytes(path, blocks[k]);
        try {
            QZ::Graph<idx_t> g(path);
            ADD_FAILURE() << "block " << k << " was accepted";
        } catch (const std::out_of_range& e) {
            // The path must appear in the message, so that a user with several graph files can
            // tell which one is broken.
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
    }
    std::remove(path.c_str());
    // The file is gone now, and a missing one is refused as well. The braces matter: with
    // parentheses the statement could be read as declaring a variable named path.
    EXPECT_THROW(QZ::Graph<idx_t>{path}, std::out_of_range);
}

TEST(GraphBlock, PathBytesAreExact) {
    std::vector<std::uint8_t> el8 = {0, 1, 1, 2};
    const std::string p8 = temp_path("path8"), p16 = temp_path("path16");
    QZ::Graph<std::uint8_t>(true, el8.data(), 3, 2).store(p8);
    EXPECT_EQ(read_bytes(p8), (std::vector<unsigned char>{3, 2, 0, 1, 1, 2}));
    std::vector<std::uint16_t> el16 = {0, 1, 1, 2};
    QZ::Graph<std::uint16_t>(true, el16.data(), 3, 2).store(p16);
    // Each 16-bit value is written low byte first, so the same six values take twelve bytes.
    EXPECT_EQ(read_bytes(p16), (std::vector<unsigned char>{3, 0, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0}));
    std::remove(p8.c_str());
    std::remove(p16.c_str());
}

TEST(GraphBlock, EdgeCountBeyondTheIndexRangeIsRefused) {
    // 8-bit indices hold at most 128 edges; a block announcing 129 is refused before reading on.
    const std::string path = temp_path("range");
    // The header says 200 vertices and 129 edges. Every pair {e, e + 1} that follows is valid and
    // present, so the edge count is the only reason to refuse.
    std::vector<unsigned char> bytes = {200, 129};
    for (int e = 0; e < 129; ++e) {
        bytes.push_back(static_cast<unsigned char>(e));
        bytes.push_back(static_cast<unsigned char>(e + 1));
    }
    write_bytes(path, bytes);
    EXPECT_THROW(QZ::Graph<std::uint8_t>{path}, std::out_of_range);
    // Lowering the count to 128 and cutting the last pair leaves 2 + 256 bytes, a block exactly at
    // the limit.
    bytes[1] = 128;
    bytes.resize(2 + 2 * 128);
    write_bytes(path, bytes);
    QZ::Graph<std::uint8_t> g(path);
    EXPECT_EQ(g.edges(), 128u);
    EXPECT_EQ(g.num_neighbors(199), 0u);
    // Vertex 128 ends the chain and is touched only by edge 127. Vertices 129 to 199 have no edges
    // at all.
    EXPECT_EQ(g.num_neighbors(128), 1u);
    expect_consistent_incidence(g);
    std::remove(path.c_str());
}

TEST(GraphBlock, StoreToAnUnwritablePathIsRefused) {
    std::vector<std::uint32_t> el = {0, 1};
    QZ::Graph<std::uint32_t> g(true, el.data(), 2, 1);
    // The directory does not exist, so the file cannot be opened, and store must report that by an
    // exception.
    EXPECT_THROW(g.store("/nonexistent-dir/graph.bin"), std::out_of_range);
}

TEST(GraphInterface, ItypeHoldsTheIndexWidthCode) {
    // The first byte after the vtable pointer is the width code that host engines read.
    std::vector<std::uint16_t> el = {0, 1};
    QZ::Graph<std::uint16_t> g(true, el.data(), 2, 1);
    // The cast to the base class comes first, so that the bytes are counted from the start of the
    // AbstractGraph part. A member placed ahead of the code there would move it and break readers
    // that rely on this offset.
    const auto* bytes =
        reinterpret_cast<const unsigned char*>(static_cast<QZ::AbstractGraph<std::uint16_t>*>(&g));
    EXPECT_EQ(bytes[sizeof(void*)], 1);
}
