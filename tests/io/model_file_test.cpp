// The model file: byte layout, round trips in every configuration, and refusal of files that are
// truncated or do not add up, without losing the file a failed store was to replace.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../support/config.h"
#include "io_fixture.h"
#include "qz/data/categorical_csv_data.h"
#include "qz/graph/generated.h"
#include "qz/graph/st_graph.h"
#include "qz/io/io.h"

namespace {

using io_test::append;
using io_test::EdgeListGraph;
using io_test::fill;
using io_test::read_bytes;
using io_test::ScratchDir;
using io_test::write_bytes;

using IO8 = QZ::IO<std::uint8_t, float>;

// The two-vertex chain of the worked example: states "0", "1", names A and B, gtype 1, T 1,
// num_instances 3, statistics 1..8, weights 0.5, 1.5, -2, 4 when asked.
struct Example {
    QZ::Chain<std::uint8_t> chain{2};
    IO8 io;
    explicit Example(bool weights) {
        fill(io, &chain, {2, 2}, {"A", "B"}, {{"0", "1"}, {"0", "1"}}, false);
        io.gtype = 1;
        io.T = 1;
        io.num_instances = 3;
        if (weights) io.w = new float[4]{0.5f, 1.5f, -2.0f, 4.0f};
    }
};

std::vector<unsigned char> example_bytes(bool weights) {
    // The 16 zero bytes are part of the list: g++ 12 reports a false out-of-bounds copy for
    // inserting them at the end.
    std::vector<unsigned char> b{0x02, 0x01, 0x00, 0x01, 0x01, 0, 0, 0, 0, 0, 0,
                                 0,    0,    0,    0,    0,    0, 0, 0, 0, 0};
    for (unsigned char x : {0x01, 0x00, 0x03, 0x00}) b.push_back(x);
    for (unsigned char x : {0x02, 0x41, 0x00, 0x30, 0x00, 0x31, 0x00}) b.push_back(x);
    for (unsigned char x : {0x02, 0x42, 0x00, 0x30, 0x00, 0x31, 0x00}) b.push_back(x);
    b.push_back(0x04);
    for (float e : {1.0f, 2.0f, 3.0f, 4.0f}) append(b, e);
    if (weights)
        for (float x : {0.5f, 1.5f, -2.0f, 4.0f}) append(b, x);
    return b;
}

// Reading fn must fail with std::logic_error whose message names fn.
template <typename I, typename V>
void expect_refused(const std::string& fn, const std::string& why = "") {
    try {
        QZ::IO<I, V> io(fn);
        ADD_FAILURE() << "read " << fn << " although " << why;
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(fn), std::string::npos) << e.what();
    }
}

TEST(ModelFile, WorkedExampleIsSeventyTwoBytes) {
    ScratchDir dir;
    const Example ex(true);
    const std::string fn = dir.file("m.qz");
    ex.io.store(fn);
    EXPECT_EQ(read_bytes(fn), example_bytes(true));

    const IO8 back(fn);
    EXPECT_TRUE(back.from_file);
    EXPECT_FALSE(back.is_external);
    EXPECT_EQ(back.woff, nullptr);
    EXPECT_EQ(back.odim, 0);
    EXPECT_EQ(back.sdim, 0);
    EXPECT_EQ(back.H, nullptr);
    ASSERT_NE(back.G, nullptr);
    std::unique_ptr<QZ::AbstractGraph<std::uint8_t>> graph(back.G);
    EXPECT_EQ(back.G->vertices(), 2);
    EXPECT_EQ(back.G->edges(), 1);
    EXPECT_EQ(back.dim, 4);
    EXPECT_EQ(std::vector<float>(back.w, back.w + 4), (std::vector<float>{0.5f, 1.5f, -2.0f, 4.0f}));
    EXPECT_EQ(std::vector<float>(back.E, back.E + 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(back.gtype, 1);
    EXPECT_EQ(back.num_instances, 3);
    EXPECT_EQ(*back.Xnames, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(*(*back.Ynames)[1], (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(back.llist.empty());
    EXPECT_TRUE(back.clist.empty());
}

TEST(ModelFile, WithoutWeightsIsFiftySixBytesAndReadsBackZeroWeights) {
    ScratchDir dir;
    const Example ex(false);
    const std::string fn = dir.file("m.qz");
    ex.io.store(fn);
    EXPECT_EQ(read_bytes(fn), example_bytes(false));
    const IO8 back(fn);
    std::unique_ptr<QZ::AbstractGraph<std::uint8_t>> graph(back.G);
    ASSERT_NE(back.w, nullptr);
    EXPECT_EQ(std::vector<float>(back.w, back.w + 4), std::vector<float>(4, 0.0f));
}

// Every cut of the worked example but the one after the statistics is refused, and so is a byte
// too many: the reader checks each length against what remains.
TEST(ModelFile, TruncatedOrOverlongFilesAreRefused) {
    ScratchDir dir;
    const auto full = example_bytes(true);
    for (size_t len = 0; len <= full.size() + 1; ++len) {
        if (len == 56 || len == full.size()) continue;
        std::vector<unsigned char> bytes(
            full.begin(), full.begin() + static_cast<std::ptrdiff_t>(std::min(len, full.size())));
        if (len > full.size()) bytes.push_back(0);
        const std::string fn = dir.file("cut" + std::to_string(len));
        write_bytes(fn, bytes);
        SCOPED_TRACE(len);
        expect_refused<std::uint8_t, float>(fn, "it has " + std::to_string(len) + " bytes");
    }
}

TEST(ModelFile, InconsistentLengthsAreRefused) {
    ScratchDir dir;
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    {
        // dim 3 with 3 statistics and 3 weights: the lengths add up, the graph needs 4.
        auto b = example_bytes(true);
        b[39] = 3;
        b.resize(40 + 24);
        cases.push_back({"dim mismatch", b});
    }
    {
        auto b = example_bytes(true);
        b[25] = 200; // vertex 0 announces 200 states
        cases.push_back({"state count beyond the file", b});
    }
    {
        auto b = example_bytes(true);
        b[0] = 250; // 250 vertex records cannot follow
        cases.push_back({"vertex count beyond the file", b});
    }
    {
        auto b = example_bytes(true);
        b[5] = 0xFF; // llist length 255 bytes
        cases.push_back({"list longer than the file", b});
    }
    {
        auto b = example_bytes(true);
        b[27] = 0x41; // name "A" runs into the state names: one name too few before dim
        cases.push_back({"missing terminator", b});
    }
    {
        auto b = example_bytes(true);
        b[3] = 2; // edge (0, 2) on two vertices
        cases.push_back({"edge end beyond the graph", b});
    }
    {
        // Vertex B of no states: the edge's block is empty, so dim 0 and no values add up.
        auto b = example_bytes(true);
        b.resize(32);
        for (unsigned char x : {0x00, 0x42, 0x00, 0x00}) b.push_back(x);
        cases.push_back({"vertex without states", b});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fn = dir.file("bad");
        write_bytes(fn, c.bytes);
        expect_refused<std::uint8_t, float>(fn, c.name);
    }
}

// A graph without vertices over 2^20 slices: no vertex record bounds the count, which the file alone
// sets; the slices are refused rather than walked by the spatio-temporal model (kernel 3) built on them.
TEST(ModelFile, SlicesOfAGraphWithoutVerticesAreRefused) {
    ScratchDir dir;
    using I = std::uint32_t;
    const std::string fn = dir.file("empty_slices");
    std::vector<unsigned char> b;
    append(b, I(0)); // n
    append(b, I(0)); // m
    append(b, I(0)); // gtype
    append(b, std::uint64_t(0));
    append(b, std::uint64_t(0));
    for (const I x : {I(1) << 20, I(3), I(1), I(0)}) append(b, x); // T, decay, rows, K
    append(b, I(0));                                               // dim
    write_bytes(fn, b);
    try {
        QZ::IO<I, double> io(fn);
        ADD_FAILURE() << "read";
    } catch (const std::logic_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(fn), std::string::npos) << what;
        EXPECT_NE(what.find("1048576 slices of a graph without vertices"), std::string::npos) << what;
    }
}

// Lengths near the 64-bit limit are refused before anything of that size is allocated.
TEST(ModelFile, HugeLengthsAreRefusedNotAllocated) {
    ScratchDir dir;
    using I = std::uint64_t;
    const std::string fn = dir.file("huge");
    struct Case {
        std::string name;
        I n;
        std::uint64_t list;
        I states;
    };
    const Case cases[] = {
        {"list length", 1, std::uint64_t(1) << 62, 1},
        {"vertex count", I(1) << 40, 0, 1},
        {"state count", 1, 0, I(1) << 61},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> b;
        append(b, c.n);
        append(b, I(0));
        append(b, I(0));   // gtype
        append(b, c.list); // llist
        append(b, std::uint64_t(0));
        for (int k = 0; k < 4; ++k) append(b, I(0));
        append(b, c.states); // Y[0]
        b.push_back(0);
        append(b, I(0)); // dim
        write_bytes(fn, b);
        expect_refused<I, double>(fn, c.name);
    }
}

TEST(ModelFile, NamesListsAndSettingsRoundTrip) {
    ScratchDir dir;
    QZ::Chain<std::uint16_t> chain(3);
    QZ::IO<std::uint16_t, double> io;
    const std::string long_name(200, 'x');
    fill(io, &chain, {1, 2, 3}, {"", "with blanks", std::string(64, 'n')},
         {{long_name}, {" ", ""}, {"a", "", "c"}}, true);
    io.gtype = 5;
    io.T = 0;
    io.decay = 12;
    io.K = 7;
    io.num_instances = 435;
    io.llist = "3,12,1";
    io.clist = "0";
    const std::string fn = dir.file("names.qz");
    io.store(fn);
    const QZ::IO<std::uint16_t, double> back(fn);
    std::unique_ptr<QZ::AbstractGraph<std::uint16_t>> graph(back.G);
    EXPECT_EQ(back.H, nullptr);
    EXPECT_EQ(*back.Xnames, *io.Xnames);
    for (size_t v = 0; v < 3; ++v) EXPECT_EQ(*(*back.Ynames)[v], *(*io.Ynames)[v]);
    EXPECT_EQ(std::vector<std::uint16_t>(back.Y, back.Y + 3), (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(back.gtype, 5);
    EXPECT_EQ(back.T, 0);
    EXPECT_EQ(back.decay, 12);
    EXPECT_EQ(back.K, 7);
    EXPECT_EQ(back.num_instances, 435);
    EXPECT_EQ(back.llist, "3,12,1");
    EXPECT_EQ(back.clist, "0");
    EXPECT_EQ(back.dim, 8); // 1 * 2 + 2 * 3
}

// A real model: HouseVotes84 on a chain over its 17 columns, in several configurations.
template <typename P>
class ModelFileRoundTrip : public ::testing::Test {};
using qz_test::Config;
using RoundTripConfigs = ::testing::Types<Config<std::uint8_t, float>, Config<std::uint8_t, std::uint8_t>,
                                          Config<std::uint16_t, double>, Config<std::uint32_t, float>,
                                          Config<std::uint32_t, std::uint32_t>, Config<std::uint64_t, double>,
                                          Config<std::uint64_t, std::uint64_t>>;
TYPED_TEST_SUITE(ModelFileRoundTrip, RoundTripConfigs);

TYPED_TEST(ModelFileRoundTrip, HouseVotesChainReadsBackEqual) {
    using I = typename TypeParam::idx_t;
    using V = typename TypeParam::val_t;
    QZ::CategoricalCSVData data(true, '?', false, nullptr);
    data.read(std::string(QZ_TEST_DATA_DIR) + "/HouseVotes84.csv");
    const size_t n = data.columns();
    ASSERT_EQ(n, 17u);
    std::vector<unsigned> Y(n);
    std::vector<std::vector<std::string>> ynames(n);
    for (size_t v = 0; v < n; ++v) {
        Y[v] = static_cast<unsigned>(data.categories(v));
        ynames[v] = data.categoryNames(v).strings();
    }
    std::unique_ptr<std::vector<std::string>> xnames(data.columnNames());
    // 8-bit statistics hold at most 255 entries: use the first 8 columns there.
    const size_t used = sizeof(I) == 1 ? 8 : n;
    Y.resize(used);
    ynames.resize(used);
    QZ::Chain<I> chain(static_cast<I>(used));
    QZ::IO<I, V> io;
    fill(io, &chain, Y, std::vector<std::string>(xnames->begin(), xnames->begin() + used), ynames, true);
    io.gtype = 1;
    io.num_instances = static_cast<I>(sizeof(I) == 1 ? 255 : data.size());

    ScratchDir dir;
    const std::string fn = dir.file("votes.qz");
    io.store(fn);
    const QZ::IO<I, V> back(fn);
    std::unique_ptr<QZ::AbstractGraph<I>> graph(back.G);
    ASSERT_EQ(back.G->vertices(), chain.vertices());
    ASSERT_EQ(back.G->edges(), chain.edges());
    for (I e = 0; e < chain.edges(); ++e) {
        I s, t, s2, t2;
        chain.edge(e, s, t);
        back.G->edge(e, s2, t2);
        EXPECT_EQ(s, s2);
        EXPECT_EQ(t, t2);
    }
    ASSERT_EQ(back.dim, io.dim);
    EXPECT_EQ(std::vector<V>(back.w, back.w + back.dim), std::vector<V>(io.w, io.w + io.dim));
    EXPECT_EQ(std::vector<V>(back.E, back.E + back.dim), std::vector<V>(io.E, io.E + io.dim));
    EXPECT_EQ(std::vector<I>(back.Y, back.Y + used), std::vector<I>(io.Y, io.Y + used));
    EXPECT_EQ(*back.Xnames, *io.Xnames);
    for (size_t v = 0; v < used; ++v) EXPECT_EQ(*(*back.Ynames)[v], *(*io.Ynames)[v]);
    EXPECT_EQ(back.num_instances, io.num_instances);
    EXPECT_EQ(back.itype, QZ::idx_code<I>());
    EXPECT_EQ(back.vtype, (QZ::val_code<I, V>()));
}

TEST(ModelFile, SpatioTemporalModelStoresTheBaseGraphAndReadsBackOverIt) {
    ScratchDir dir;
    QZ::Chain<std::uint32_t> base(2);
    QZ::STGraph<std::uint32_t> st(&base, 3);
    QZ::IO<std::uint32_t, float> io;
    std::vector<unsigned> Y(6, 2);
    std::vector<std::string> xnames;
    // Appended rather than "v" + text: g++ 12 reports a false overflow for inserting in front.
    for (int v = 0; v < 6; ++v) xnames.push_back(std::string(1, 'v').append(std::to_string(v)));
    fill(io, &st, Y, xnames, std::vector<std::vector<std::string>>(6, {"lo", "hi"}), true);
    io.H = &base;
    io.T = 3;
    io.decay = 5;
    const std::string fn = dir.file("st.qz");
    io.store(fn);
    const QZ::IO<std::uint32_t, float> back(fn);
    std::unique_ptr<QZ::AbstractGraph<std::uint32_t>> g(back.G), h(back.H);
    ASSERT_NE(back.H, nullptr);
    EXPECT_EQ(back.H->vertices(), 2u);
    EXPECT_EQ(back.H->edges(), 1u);
    EXPECT_EQ(back.G->vertices(), 6u);
    EXPECT_EQ(back.G->edges(), st.edges());
    EXPECT_EQ(back.T, 3u);
    EXPECT_EQ(back.dim, io.dim);
    EXPECT_EQ(std::vector<float>(back.w, back.w + back.dim), std::vector<float>(io.w, io.w + io.dim));
    EXPECT_EQ(*back.Xnames, xnames);
    // The graph block is the base graph's: n = 2, m = 1.
    const auto bytes = read_bytes(fn);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 1);
}

// Slices of slices of a two-vertex chain: the file's one graph block and slice count would read back
// as 4 vertices where the model has 8, so the store is refused before anything is written, and a
// file it was to replace stays as it was.
TEST(ModelFile, SlicesOfSlicesAreRefusedWithoutWriting) {
    ScratchDir dir;
    QZ::Chain<std::uint32_t> base(2);
    QZ::STGraph<std::uint32_t> inner(&base, 2);
    QZ::STGraph<std::uint32_t> outer(&inner, 2);
    for (const unsigned decay : {0u, 1u}) {
        SCOPED_TRACE(decay);
        QZ::IO<std::uint32_t, double> io;
        fill(io, &outer, std::vector<unsigned>(8, 2), {"a", "b", "c", "d", "e", "f", "g", "h"},
             std::vector<std::vector<std::string>>(8, {"x", "y"}), true);
        io.H = &inner;
        io.T = 2;
        io.decay = decay;
        const std::string fn = dir.file("nested.qz");
        try {
            io.store(fn);
            ADD_FAILURE() << "stored";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot store the model in MPT in '" + fn +
                          "': its graph is a spatio-temporal graph over a spatio-temporal graph (STGRAPH "
                          "applied twice), and a model file holds the time slices of one plain graph only");
        }
        EXPECT_EQ(dir.entries(), 0u);
    }
    const std::string fn = dir.file("kept.qz");
    Example(true).io.store(fn);
    const auto good = read_bytes(fn);
    QZ::IO<std::uint8_t, float> io;
    QZ::Chain<std::uint8_t> b8(2);
    QZ::STGraph<std::uint8_t> i8(&b8, 2), o8(&i8, 2);
    fill(io, &o8, std::vector<unsigned>(8, 2), {"a", "b", "c", "d", "e", "f", "g", "h"},
         std::vector<std::vector<std::string>>(8, {"x", "y"}), false);
    EXPECT_THROW(io.store(fn), std::logic_error);
    EXPECT_EQ(read_bytes(fn), good);
    EXPECT_EQ(dir.entries(), 1u);
}

// A plain graph with T >= 2 recorded would read back as a spatio-temporal graph with too few
// vertex records; the file records the graph's own slice count instead.
TEST(ModelFile, SlicesOfAPlainGraphAreStoredAsOne) {
    ScratchDir dir;
    Example ex(true);
    ex.io.T = 4;
    const std::string fn = dir.file("m.qz");
    ex.io.store(fn);
    const IO8 back(fn);
    std::unique_ptr<QZ::AbstractGraph<std::uint8_t>> graph(back.G);
    EXPECT_EQ(back.T, 1);
    EXPECT_EQ(back.H, nullptr);
}

TEST(ModelFile, MissingStatisticsAreWrittenAsZeros) {
    ScratchDir dir;
    Example ex(true);
    ex.io.drop_statistics();
    const std::string fn = dir.file("m.qz");
    ex.io.store(fn);
    auto expected = example_bytes(true);
    std::fill(expected.begin() + 40, expected.begin() + 56, 0);
    EXPECT_EQ(read_bytes(fn), expected);
}

// A failed store leaves the file it was to replace as it was, and no temporary file behind.
TEST(ModelFile, FailedStoreKeepsTheOldFile) {
    ScratchDir dir;
    const std::string fn = dir.file("m.qz");
    Example(true).io.store(fn);
    const auto good = read_bytes(fn);

    struct Case {
        std::string name;
        void (*spoil)(IO8&);
        bool out_of_range;
    };
    const Case cases[] = {
        {"missing vertex name", [](IO8& io) { io.Xnames->pop_back(); }, true},
        {"missing state names", [](IO8& io) { io.Ynames->back() = nullptr; }, true},
        {"state names that differ from the state count", [](IO8& io) { (*io.Ynames)[0]->pop_back(); }, false},
        {"name with a zero byte", [](IO8& io) { (*io.Xnames)[1] = std::string("B\0C", 3); }, false},
        {"no graph", [](IO8& io) { io.G = nullptr; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Example ex(false);
        auto* kept = ex.io.Ynames->back();
        c.spoil(ex.io);
        if (c.out_of_range)
            EXPECT_THROW(ex.io.store(fn), std::out_of_range);
        else
            EXPECT_THROW(ex.io.store(fn), std::logic_error);
        if (ex.io.Ynames->back() == nullptr) ex.io.Ynames->back() = kept;
        EXPECT_EQ(read_bytes(fn), good);
        EXPECT_EQ(dir.entries(), 1u);
    }
}

// A device, a FIFO or a directory in the file's place stays what it is: the store is refused, where
// renaming the written file over it would replace it with a plain file.
TEST(ModelFile, ATargetThatIsNoRegularFileIsRefusedAndKept) {
    ScratchDir dir;
    const Example ex(true);
    const std::string fifo = dir.file("fifo"), folder = dir.file("folder");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string fn;
        unsigned kind;
    } cases[] = {{fifo, S_IFIFO}, {folder, S_IFDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fn);
        try {
            ex.io.store(c.fn);
            ADD_FAILURE() << "stored over a file that is not regular";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot write model file '" + c.fn +
                                                 "': it names a device, a FIFO or a directory, not a regular "
                                                 "file the new one could replace");
        }
        struct stat info {};
        ASSERT_EQ(::lstat(c.fn.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & S_IFMT, c.kind);
    }
    EXPECT_EQ(dir.entries(), 2u);
}

TEST(ModelFile, UnwritablePathIsRefusedNamingTheFile) {
    ScratchDir dir;
    const Example ex(true);
    const std::string fn = dir.file("missing/dir/m.qz");
    try {
        ex.io.store(fn);
        FAIL() << "stored into a missing directory";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find(fn), std::string::npos) << e.what();
    }
    EXPECT_EQ(dir.entries(), 0u);
}

} // namespace

namespace {

// One of the twelve configurations by its widths and the words a program selects it with.
struct Stored {
    std::size_t I, V;
    std::string name;
    std::string file;
};

// Stores the chain over states 2, 3, 2 (12 weights) in configuration (I, V), with or without weights.
template <typename I, typename V>
Stored store_chain(const ScratchDir& dir, bool weights, const std::string& idx, const std::string& val) {
    QZ::Chain<I> chain(3);
    QZ::IO<I, V> io;
    fill(io, &chain, {2, 3, 2}, {"a", "b", "c"}, {{"n", "y"}, {"p", "q", "r"}, {"u", "v"}}, weights);
    io.gtype = 1;
    io.T = 1;
    io.num_instances = 9;
    const std::string name = "idx_t " + idx + " with val_t " + val;
    Stored s{sizeof(I), sizeof(V), name, dir.file(idx + "_" + val + (weights ? "_w" : "") + ".qz")};
    io.store(s.file);
    return s;
}

// Reads fn in configuration (I, V): "" when it reads, else the message of the refusal.
template <typename I, typename V>
std::string read_outcome(const std::string& fn) {
    try {
        QZ::IO<I, V> io(fn);
        delete io.G;
        return "";
    } catch (const std::logic_error& e) {
        return e.what();
    }
}

using Reader = std::string (*)(const std::string&);
struct ReadIn {
    std::size_t I, V;
    std::string name;
    Reader read;
};

} // namespace

// A file stored in one configuration and read in another: the file records no configuration, so
// a mismatch shows only where the widths change a size the reader checks. Then the refusal names
// the configuration the file was stored under and the one it is read under. The sizes cannot tell
// apart configurations of equal widths, nor values of width V with weights from values of width
// 2V without them (the tail is 2·dim·V bytes either way); those read.
TEST(ModelFile, ReadUnderAnotherConfigurationIsRefusedNamingIt) {
    using u8 = std::uint8_t;
    using u16 = std::uint16_t;
    using u32 = std::uint32_t;
    using u64 = std::uint64_t;
    ScratchDir dir;
    const ReadIn readers[] = {
        {1, 1, "idx_t UINT8 with val_t UINT8", read_outcome<u8, u8>},
        {1, 4, "idx_t UINT8 with val_t FLT32", read_outcome<u8, float>},
        {1, 8, "idx_t UINT8 with val_t FLT64", read_outcome<u8, double>},
        {2, 2, "idx_t UINT16 with val_t UINT16", read_outcome<u16, u16>},
        {2, 4, "idx_t UINT16 with val_t FLT32", read_outcome<u16, float>},
        {2, 8, "idx_t UINT16 with val_t FLT64", read_outcome<u16, double>},
        {4, 4, "idx_t UINT32 with val_t UINT32", read_outcome<u32, u32>},
        {4, 4, "idx_t UINT32 with val_t FLT32", read_outcome<u32, float>},
        {4, 8, "idx_t UINT32 with val_t FLT64", read_outcome<u32, double>},
        {8, 8, "idx_t UINT64 with val_t UINT64", read_outcome<u64, u64>},
        {8, 4, "idx_t UINT64 with val_t FLT32", read_outcome<u64, float>},
        {8, 8, "idx_t UINT64 with val_t FLT64", read_outcome<u64, double>},
    };
    int refused = 0;
    for (const bool weights : {true, false}) {
        const Stored stored[] = {
            store_chain<u8, u8>(dir, weights, "UINT8", "UINT8"),
            store_chain<u8, float>(dir, weights, "UINT8", "FLT32"),
            store_chain<u8, double>(dir, weights, "UINT8", "FLT64"),
            store_chain<u16, u16>(dir, weights, "UINT16", "UINT16"),
            store_chain<u16, float>(dir, weights, "UINT16", "FLT32"),
            store_chain<u16, double>(dir, weights, "UINT16", "FLT64"),
            store_chain<u32, u32>(dir, weights, "UINT32", "UINT32"),
            store_chain<u32, float>(dir, weights, "UINT32", "FLT32"),
            store_chain<u32, double>(dir, weights, "UINT32", "FLT64"),
            store_chain<u64, u64>(dir, weights, "UINT64", "UINT64"),
            store_chain<u64, float>(dir, weights, "UINT64", "FLT32"),
            store_chain<u64, double>(dir, weights, "UINT64", "FLT64"),
        };
        for (const Stored& s : stored) {
            for (const ReadIn& r : readers) {
                SCOPED_TRACE("stored under " + s.name + (weights ? " with" : " without") +
                             " weights, read under " + r.name);
                // The tail after dim holds dim·V bytes, twice that with weights.
                const std::size_t tail = (weights ? 2 : 1) * s.V;
                const bool fits = r.I == s.I && (tail == r.V || tail == 2 * r.V);
                const std::string message = r.read(s.file);
                if (fits) {
                    EXPECT_EQ(message, "");
                    continue;
                }
                ++refused;
                EXPECT_NE(
                    message.find("model file '" + s.file + "': it was stored under another configuration"),
                    std::string::npos)
                    << message;
                EXPECT_NE(message.find(s.name), std::string::npos) << message;
                EXPECT_NE(message.find(", not " + r.name + " "), std::string::npos) << message;
            }
        }
    }
    // Of the 144 pairs per file kind, 108 differ in the index width; of the 36 of equal index width,
    // 16 have equal value widths and 7 the width ratio 2 that the tail cannot tell from weights.
    EXPECT_EQ(refused, 2 * (108 + 36 - 16 - 7));
}

// A file that no configuration reads keeps the refusal of the field at fault.
TEST(ModelFile, CorruptFileKeepsItsOwnRefusal) {
    ScratchDir dir;
    const std::string fn = dir.file("short.qz");
    write_bytes(fn, {0x02, 0x01, 0x00});
    const std::string message = read_outcome<std::uint8_t, float>(fn);
    EXPECT_EQ(message.find("another configuration"), std::string::npos) << message;
    EXPECT_NE(message.find(fn), std::string::npos) << message;
}
