// Host reads during a run: host threads poll registers, the computed GVX, GEX and DIM among them, while
// the run changes other registers and the context's record of owned objects, or replaces and frees the
// graph in GPT and the container in MPT. The reads must see values the registers hold and, under the
// sanitizers, race with nothing and touch no freed memory.
#include <atomic>
#include <cstddef>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qz/vm/vm.h"
#include "vm_wrapper.h"

namespace {

using namespace QZ;

struct Case {
    const char* width; // index width of the graph and model
    const char* graph;
    std::size_t vertices, edges, dim;
};

// Makes a model over the three binary columns of four_rows.csv, then runs a loop that releases and
// makes strings (each a new entry of the record) while the host thread polls.
void poll_during_churn(const Case& c) {
    std::ostringstream out;
    vm_t vm(static_cast<std::ostream*>(&out));
    const std::string data = std::string(QZ_TEST_DATA_DIR) + "/four_rows.csv";
    std::vector<std::string> setup = {std::string("idx_t ") + c.width + " val_t FLT64",
                                      "DFN '" + data + "'",
                                      "LDX DPT;",
                                      std::string("GRA ") + c.graph,
                                      "LDX GPT;",
                                      "MODEL;"};
    vm.setCode(new std::vector<std::string>(setup));
    vm.run();
    ASSERT_EQ(vm.get(GVX), c.vertices);

    // Lines 1..4 loop 3000 times: a string released and a new one made, then the count.
    vm.setCode(new std::vector<std::string>{"# churn", "DEL GPS;", "CONCAT GPS GP0;", "INC GP0;",
                                            "BLT GP0 GP1 HP9;"});
    vm.set(GP1, 3000.0);
    vm.set(HP9, 0.0); // a jump to line 0 goes on with line 1
    std::atomic<bool> done{false};
    std::thread runner([&] {
        run_ctx(&vm);
        done = true;
    });
    char gvx[] = "GVX", gex[] = "GEX", dim[] = "DIM", mio[] = "MIO";
    std::size_t polls = 0;
    while (!done) {
        EXPECT_EQ(ctx_read_reg(&vm, gvx), c.vertices);
        EXPECT_EQ(ctx_read_reg(&vm, gex), c.edges);
        EXPECT_EQ(ctx_read_reg(&vm, dim), c.dim);
        EXPECT_EQ(ctx_read_reg(&vm, mio), 1000u);
        ++polls;
        if (::testing::Test::HasFailure()) break;
    }
    runner.join();
    EXPECT_EQ(vm.getR(GP0), 3000.0);
    ::testing::Test::RecordProperty("polls", static_cast<int>(polls));
}

TEST(HostReads, ComputedRegistersWhileTheRunChurnsTheRecord) {
    // Chain over 3 binary vertices: 2 edges of 4 weights; the complete graph: 3 edges.
    const std::vector<Case> cases = {
        {"UINT8", "CHAIN", 3, 2, 8}, {"UINT16", "FULL", 3, 3, 12}, {"UINT64", "CHAIN", 3, 2, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.width) + " " + c.graph);
        poll_during_churn(c);
    }
}

// The loop of `LOOP` makes, replaces and frees the graph and the container every way a program can, on
// the three binary columns of four_rows.csv: LDX GPT of a chain (3 vertices, 2 edges), MODEL over it (8
// weights), LDX GPT of the complete graph, which moves the container onto it (3 edges, 12 weights), DEL
// GPT and DEL MPT, then a Chow-Liu MODEL (its tree: 2 edges, 8 weights), which frees the complete graph
// it counted on, and DEL MPT and DEL GPT again. Between them each register holds its default, 0.
const std::vector<std::string> LOOP = {
    std::string("DFN '") + QZ_TEST_DATA_DIR + "/four_rows.csv'",
    "LDX DPT;",
    "# loop",
    "GRA CHAIN",
    "LDX GPT;",
    "MODEL;",
    "GRA FULL",
    "LDX GPT;",
    "DEL GPT;",
    "DEL MPT;",
    "GRA CHOWLIU",
    "LDX GPT;",
    "MODEL;",
    "DEL MPT;",
    "DEL GPT;",
    "INC GP0;",
    "BLT GP0 GP1 HP9;",
};

struct Polled {
    const char* name;
    std::set<std::size_t> values; // those the register holds during the loop
};

// Host threads poll GVX, GEX, DIM and two registers the loop leaves alone while one run goes through the
// loop; only the C interface is used, as a host would.
TEST(HostReads, ComputedRegistersWhileTheRunReplacesAndFreesTheGraphAndModel) {
    const std::vector<Polled> polled = {{"GVX", {0, 3}},
                                        {"GEX", {0, 2, 3}},
                                        {"DIM", {0, 8, 12}},
                                        {"MIO", {1000}},
                                        {"GP1", {0x4069000000000000}}}; // GP1 200.0
    void* ctx = create_ctx();
    ASSERT_NE(ctx, nullptr);
    std::vector<char*> lines;
    std::vector<std::string> text = LOOP;
    for (std::string& line : text) lines.push_back(line.data());
    ASSERT_TRUE(ctx_set_code(ctx, lines.data(), lines.size()));
    ASSERT_TRUE(ctx_write_reg(ctx, "GP1", 0x4069000000000000)); // 200 rounds
    ASSERT_TRUE(ctx_write_reg(ctx, "HP9", 0x4000000000000000)); // back to line 2
    for (const Polled& p : polled) EXPECT_TRUE(p.values.count(ctx_read_reg(ctx, p.name))) << p.name;

    std::atomic<bool> done{false};
    std::atomic<std::size_t> reads{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load(std::memory_order_relaxed)) {
                for (const Polled& p : polled) {
                    const std::size_t value = ctx_read_reg(ctx, p.name);
                    if (p.values.count(value) == 0 && wrong.fetch_add(1) < 5)
                        ADD_FAILURE() << p.name << " read " << value;
                }
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
    char message[256] = "";
    const int ran = try_run_ctx(ctx, message, sizeof message);
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(ran, 1) << message;
    EXPECT_EQ(ctx_read_reg(ctx, "GP0"), ctx_read_reg(ctx, "GP1"));
    EXPECT_EQ(wrong.load(), 0u) << "of " << reads.load() << " rounds of reads";
    destroy_ctx(ctx);
}

} // namespace
