// Calls on a busy context: while a run of a context is in progress, run_ctx, ctx_set_code, ctx_write_reg
// and reset_ctx on it answer false (try_run_ctx 0) at once, from any thread, and never wait for the run. The
// run under test holds itself in the host's progress callback until the racing call has returned, so a call
// that waited for the run would never return (the callback gives up after a while and the test fails).
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "concurrency_support.h"

namespace {

using namespace QZ;
using Clock = std::chrono::steady_clock;

// What the progress callback does: wait until a racing call has returned, then run `inside` (if set).
std::atomic<bool> racer_returned{false};
std::atomic<bool> gave_up{false};
std::function<void()> inside;

void hold_until_racer_returned(std::size_t, std::size_t, const char*) {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (!racer_returned.load() && Clock::now() < until) std::this_thread::yield();
    if (!racer_returned.load()) gave_up = true;
    if (inside) inside();
}

// A context whose program samples one row over a small model, calling the progress callback once.
void* busy_context() {
    void* ctx = create_ctx();
    auto* vm = static_cast<vm_t*>(ctx);
    qz_test::hold_binary_model(*vm, new Kn<std::uint64_t>(3));
    vm->setCode(new std::vector<std::string>{"DEL DPT;", "PAM 0", "GNU 1", "GRE 1", "SAMPLE;"});
    char cbp[] = "CBP";
    ctx_write_reg(ctx, cbp, reinterpret_cast<size_t>(&hold_until_racer_returned));
    return ctx;
}

// Starts a() and b() on two threads at the same instant; answers what each returned.
std::array<bool, 2> race(const std::function<bool()>& a, const std::function<bool()>& b) {
    std::atomic<int> ready{0};
    std::array<bool, 2> answers{};
    auto start = [&](int i, const std::function<bool()>& call) {
        return std::thread([&, i] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            answers[i] = call();
            racer_returned = true;
        });
    };
    std::thread ta = start(0, a), tb = start(1, b);
    ta.join();
    tb.join();
    return answers;
}

constexpr int TRIALS = 300;

TEST(BusyContext, TwoRacingRunsOfOneContextAnswerTrueOnce) {
    void* ctx = busy_context();
    int both = 0, neither = 0;
    for (int trial = 0; trial < TRIALS && !gave_up; ++trial) {
        racer_returned = false;
        const auto answers = race([&] { return run_ctx(ctx); }, [&] { return run_ctx(ctx); });
        both += answers[0] && answers[1];
        neither += !answers[0] && !answers[1];
    }
    EXPECT_FALSE(gave_up) << "a racing run_ctx waited for the run in progress";
    EXPECT_EQ(both, 0);
    EXPECT_EQ(neither, 0);
    destroy_ctx(ctx);
}

// A host call started together with a run either comes first (and the run still runs) or meets the run
// and answers false; the run itself always runs.
TEST(BusyContext, HostCallsRacingARunNeverMakeItWaitOrFail) {
    char gp3[] = "GP3";
    char line[] = "SAMPLE;";
    char* program[] = {line};
    struct Call {
        const char* name;
        std::function<bool(void*)> call;
    };
    const std::vector<Call> calls = {
        {"ctx_write_reg", [&](void* ctx) { return ctx_write_reg(ctx, gp3, 7); }},
        {"ctx_set_code", [&](void* ctx) { return ctx_set_code(ctx, program, 1); }},
        {"reset_ctx", [&](void* ctx) { return reset_ctx(ctx); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        int refused_runs = 0, answered_calls = 0;
        for (int trial = 0; trial < TRIALS && !gave_up; ++trial) {
            // A fresh context each time: reset_ctx and ctx_set_code undo what busy_context set up.
            void* ctx = busy_context();
            racer_returned = false;
            bool ran = false;
            std::atomic<int> ready{0};
            std::thread runner([&] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                try {
                    ran = run_ctx(ctx);
                } catch (const std::exception&) {
                    ran = true; // ran, and failed on the program that a winning host call installed
                }
            });
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            answered_calls += c.call(ctx);
            racer_returned = true;
            runner.join();
            refused_runs += !ran;
            destroy_ctx(ctx);
        }
        EXPECT_FALSE(gave_up) << c.name << " waited for the run in progress";
        EXPECT_EQ(refused_runs, 0);
        ::testing::Test::RecordProperty(std::string(c.name) + "_answered", answered_calls);
    }
}

// During a run, every one of the four calls answers false, and try_run_ctx 0 without touching its
// message: from another thread, and from the run's own thread (a host callback).
TEST(BusyContext, EveryCallAnswersFalseDuringARun) {
    void* ctx = busy_context();
    char gp3[] = "GP3";
    char line[] = "GP0 1";
    char* program[] = {line};
    auto every_call = [&] {
        char message[] = "untouched";
        const bool tried =
            try_run_ctx(ctx, message, sizeof message) != 0 || std::string(message) != "untouched";
        std::vector<bool> answers = {run_ctx(ctx), ctx_set_code(ctx, program, 1), ctx_write_reg(ctx, gp3, 7),
                                     reset_ctx(ctx), tried};
        return answers;
    };
    std::vector<bool> from_callback, from_other;
    inside = [&] {
        from_callback = every_call();
        std::thread other([&] { from_other = every_call(); });
        other.join();
    };
    racer_returned = true;
    EXPECT_TRUE(run_ctx(ctx));
    inside = nullptr;
    EXPECT_EQ(from_callback, std::vector<bool>(5, false));
    EXPECT_EQ(from_other, std::vector<bool>(5, false));
    // Nothing was written: GP3 keeps its default, and the program is still the sampling one.
    EXPECT_EQ(ctx_read_reg(ctx, gp3), 0u);
    EXPECT_NE(static_cast<vm_t*>(ctx)->getP(DPT), nullptr);
    destroy_ctx(ctx);
}

} // namespace
