// Host reads beside a reset: one thread polls registers through ctx_read_reg while another resets the
// context. Every read of a register names that register and answers a value it really holds, the one
// before the reset or its default after it; never all ones, never an exception, and, under
// ThreadSanitizer, never memory the reset freed.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <thread>
#include <vector>

#include "concurrency_support.h"

namespace {

using namespace QZ;

struct Watched {
    const char* name;
    std::size_t before; // what the round gives it before the reset
    std::size_t after;  // its default
};

// The registers the round writes or fills (a chain of 6 binary vertices: 5 edges, 20 weights, held in
// GPT and MPT), and two it leaves alone.
const std::vector<Watched> WATCHED = {
    {"LNZ", std::bit_cast<std::size_t>(2.5), 0},
    {"RES", std::bit_cast<std::size_t>(-1.25), 0},
    {"LNN", 3, 0},
    {"GVX", 6, 0},
    {"GEX", 5, 0},
    {"DIM", 20, 0},
    {"MIO", 1000, 1000},
    {"EPL", std::bit_cast<std::size_t>(1e-6), std::bit_cast<std::size_t>(1e-6)},
};

TEST(ResetReads, EveryReadAnswersTheRegistersValueBeforeOrAfterTheReset) {
    std::ostringstream out;
    vm_t vm(static_cast<std::ostream*>(&out));
    void* ctx = &vm;
    constexpr int ROUNDS = 200;
    // Round r: the resetter fills the context while the reader waits, then publishes go = r and, once
    // the reader has read once, resets; the reader reads until it has seen the reset end, then
    // acknowledges, so no read meets the filling of the next round.
    std::atomic<int> go{-1}, reading{-1}, reset_done{-1}, acknowledged{-1};
    std::atomic<std::size_t> wrong{0}, reads{0};
    std::thread reader([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            while (go.load() != r) std::this_thread::yield();
            bool last = false;
            do {
                last = reset_done.load() == r;
                for (const Watched& w : WATCHED) {
                    const std::size_t value = ctx_read_reg(ctx, w.name);
                    if (value != w.before && value != w.after) {
                        if (wrong.fetch_add(1) < 5) ADD_FAILURE() << w.name << " read " << value;
                    }
                    reads.fetch_add(1, std::memory_order_relaxed);
                }
                reading.store(r);
            } while (!last);
            acknowledged.store(r);
        }
    });
    for (int r = 0; r < ROUNDS; ++r) {
        qz_test::hold_binary_model(vm, new Chain<std::uint64_t>(6));
        ASSERT_TRUE(ctx_write_reg(ctx, "LNZ", WATCHED[0].before));
        ASSERT_TRUE(ctx_write_reg(ctx, "RES", WATCHED[1].before));
        ASSERT_TRUE(ctx_write_reg(ctx, "LNN", WATCHED[2].before));
        go.store(r);
        while (reading.load() != r) std::this_thread::yield();
        EXPECT_TRUE(reset_ctx(ctx));
        reset_done.store(r);
        while (acknowledged.load() != r) std::this_thread::yield();
    }
    reader.join();
    EXPECT_EQ(wrong.load(), 0u) << "of " << reads.load() << " reads";
}

} // namespace
