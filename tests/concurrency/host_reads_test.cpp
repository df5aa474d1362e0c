// Host reads during a run: a host thread polls registers, the computed GVX, GEX and DIM among them,
// while the run changes other registers and the context's record of owned objects (but never GPT or
// MPT). The reads must see the right values and, under ThreadSanitizer, race with nothing.
#include <atomic>
#include <cstddef>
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

} // namespace
