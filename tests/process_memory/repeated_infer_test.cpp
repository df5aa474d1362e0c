// A repeated INFER finds the arrays of the one before it kept and faulted in, at every size: its page
// faults (minor and major, getrusage) stay a handful, whatever the host's allocator does with its own free
// memory. Page faults do not depend on the machine's load. Run in a process of its own (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm_wrapper.h"

namespace {

long page_faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

void run(void* ctx, std::vector<std::string> lines) {
    std::vector<char*> text;
    for (std::string& l : lines) text.push_back(l.data());
    ASSERT_TRUE(ctx_set_code(ctx, text.data(), text.size()));
    char message[256] = {};
    ASSERT_EQ(try_run_ctx(ctx, message, sizeof message), 1) << message;
}

TEST(RepeatedInfer, FaultsNoPageInAgain) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "this build takes every array from the heap and keeps none";
#endif
    // Chains whose arrays lie between a page and a megabyte, where the host's allocator trims and maps
    // afresh what the engines free.
    const struct {
        const char* engine;
        const char* setting;
        std::size_t states, vertices;
    } cases[] = {
        {"ALG JT", "TREE false", 3, 10000},
        {"ALG LBP", "TREE true", 2, 10000},
        {"ALG LBP", "MIL 1", 2, 100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + ", " + c.setting + ", " + std::to_string(c.states) +
                     " states, " + std::to_string(c.vertices) + " vertices");
        std::vector<std::uint16_t> codes(c.states * c.vertices);
        for (std::size_t r = 0; r < c.states; ++r)
            for (std::size_t j = 0; j < c.vertices; ++j)
                codes[r * c.vertices + j] = std::uint16_t((r + j) % c.states);
        void* ctx = create_ctx();
        ctx_write_reg(ctx, "EDP", reinterpret_cast<std::size_t>(codes.data()));
        ctx_write_reg(ctx, "NXX", c.states);
        ctx_write_reg(ctx, "GPX", codes.size() * sizeof(std::uint16_t));
        run(ctx, {"OMP 1", "SEED 7", "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "INITGAUSS;", "DEL DPT;",
                  c.engine, c.setting, "INFER;", "INFER;"});
        const long before = page_faults();
        run(ctx, {"INFER;"});
        EXPECT_LE(page_faults() - before, 32);
        destroy_ctx(ctx);
    }
}

} // namespace
