// The memory budget bounds the library's running total; the process's resident memory also holds what the
// host's allocator keeps of freed small blocks, so its peak is watched here, not promised. Contexts on
// several threads run programs that try to pass a small budget (through the C interface, each until it is
// refused): the running total never passes the budget, and the peak resident memory above what the
// process held before the first context stays within the multiple of the budget measured for each case.
// Each case runs in a process of its own (see CMakeLists.txt): the peak read is the process's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../support/budget_guard.h"
#include "qz/core/memory_budget.h"
#include "vm_wrapper.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QZ_PEAK_UNDER_SANITIZER 1
#else
#define QZ_PEAK_UNDER_SANITIZER 0
#endif

namespace {

constexpr std::uint64_t BUDGET = std::uint64_t{64} << 20;

// A field of /proc/self/status in bytes (its kB figure).
std::uint64_t status_bytes(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    ADD_FAILURE() << "no " << field << " in /proc/self/status";
    return 0;
}

const std::string SOYBEAN = std::string("DFN '") + QZ_TEST_DATA_DIR + "/Soybean.csv'";

// `setup`, then `body` for ever: the run ends at the first line the budget refuses.
std::vector<std::string> repeated(std::vector<std::string> setup, const std::vector<std::string>& body) {
    setup.push_back("GP1 1e300");
    setup.push_back("GP2 " + std::to_string(setup.size()));
    setup.insert(setup.end(), body.begin(), body.end());
    setup.push_back("INC GP0;");
    setup.push_back("BLT GP0 GP1 GP2;");
    return setup;
}

const std::vector<std::string> TABLES = repeated({SOYBEAN}, {"LDX DPT;"});
const std::vector<std::string> MODELS = repeated({SOYBEAN, "LDX DPT;", "GRA CHAIN", "LDX GPT;"}, {"MODEL;"});
const std::vector<std::string> STRINGS = repeated({"GPS 'x'"}, {"CONCAT GPS GPS;"});

// A table of `rows` rows and 10 columns whose header and category names (up to `names` a column) are
// longer than a string's own buffer, written once into the temporary directory.
std::string long_names_file(int rows = 3000, int names = 2000) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qz_long_names_" + std::to_string(::getpid()) + ".csv"))
            .string();
    std::ofstream out(path);
    std::mt19937 random(3);
    for (int j = 0; j < 10; ++j) out << (j ? "," : "") << "column_with_a_long_name_" << j;
    for (int i = 0; i < rows; ++i) {
        out << '\n';
        for (int j = 0; j < 10; ++j)
            out << (j ? "," : "") << "category-name-long-" << j << '-' << random() % names;
    }
    return path;
}

// Runs the program in a new context and answers how it ended: "" when it completed, else the message.
std::string run_program(const std::vector<std::string>& lines) {
    void* ctx = create_ctx();
    std::vector<char*> code;
    for (const std::string& line : lines) code.push_back(const_cast<char*>(line.c_str()));
    ctx_set_code(ctx, code.data(), code.size());
    std::string ended;
    try {
        run_ctx(ctx);
    } catch (const std::exception& e) {
        ended = e.what();
    }
    destroy_ctx(ctx);
    return ended;
}

// Runs the programs on `threads` threads under BUDGET, thread t starting with program t and going on
// with the others in turn (every thread runs every program, `rounds` times). Each run completes or is
// refused by the budget, the running total never passes the budget, and the peak resident memory stays
// within `times` the budget above the resident memory before the first context.
void expect_peak_within_bound(const std::vector<std::vector<std::string>>& programs, std::size_t threads,
                              std::uint64_t budget_bytes = BUDGET, double times = 1.25,
                              std::size_t rounds = 1) {
    if (QZ_PEAK_UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no peak of ours";
    const std::uint64_t before = status_bytes("VmRSS");
    const qz_test::BudgetGuard budget(budget_bytes);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> most_charged{0};
    std::thread watch([&] {
        while (!done) {
            most_charged = std::max<std::uint64_t>(most_charged, QZ::memory_charged());
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::vector<std::vector<std::string>> ended(threads);
    std::vector<std::thread> runs;
    for (std::size_t t = 0; t < threads; ++t)
        runs.emplace_back([&, t] {
            for (std::size_t k = 0; k < rounds * programs.size(); ++k)
                ended[t].push_back(run_program(programs[(t + k) % programs.size()]));
        });
    for (std::thread& run : runs) run.join();
    done = true;
    watch.join();
    const std::uint64_t peak = status_bytes("VmHWM");
    for (std::size_t t = 0; t < threads; ++t)
        for (const std::string& e : ended[t])
            EXPECT_TRUE(e.empty() || e.find("memory budget") != std::string::npos) << e;
    EXPECT_LE(most_charged, budget_bytes);
    const double ratio = static_cast<double>(peak - before) / static_cast<double>(budget_bytes);
    std::printf("budget %llu MiB, resident before %.1f MiB, peak %.1f MiB: %.3f times the budget above it\n",
                static_cast<unsigned long long>(budget_bytes >> 20), before / 1048576.0, peak / 1048576.0,
                ratio);
    EXPECT_LE(static_cast<double>(peak),
              static_cast<double>(before) + times * static_cast<double>(budget_bytes));
}

// Four contexts, each running in turn a program for every way of reaching past the budget: a junction
// tree over Soybean's complete graph, 10^9 sampled rows, a hidden layer of 200,000 units, 10^6 time
// slices, cliques of eight columns, a string doubling, and models and tables made in loops without DEL.
const std::vector<std::vector<std::string>> MIX = {
    {SOYBEAN, "LDX DPT;", "GRA FULL", "LDX GPT;", "MODEL;", "ALG JT", "INFER;"},
    {SOYBEAN, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "MODEL;", "DEL DPT;", "GNU 1000000000", "SAMPLE;"},
    {SOYBEAN, "LDX DPT;", "GRA RBM", "LPT 36,200000,0", "LDX GPT;", "INITLATENT;", "MODEL;"},
    {SOYBEAN, "LDX DPT;", "GRA CHAIN", "LDX GPT;", "TXX 1000000", "STGRAPH;"},
    {SOYBEAN, "LDX DPT;", "GRA CLIQUES", "KXX 8", "LDX GPT;", "MODEL;"},
    STRINGS,
    MODELS,
    TABLES,
};

// The strings and the small objects of the loops live in the host's heap, which keeps some of what they
// free: the peak reaches 1.1-1.4 times the budget with one malloc arena.
TEST(PeakMemory, FourContextsMix) {
    expect_peak_within_bound(MIX, 4, BUDGET, 1.75);
}

// Not run by CTest: the peak of the mix run `QZ_MIX_ROUNDS` times (3 when unset) by each of the four contexts
// under a budget of `QZ_MIX_BUDGET_MIB` MiB, printed for the README's ranges, which take it over ten or more
// processes per configuration (the command is in the README).
TEST(PeakMemory, FourContextsMixMeasured) {
    const char* budget_mib = std::getenv("QZ_MIX_BUDGET_MIB");
    const char* rounds = std::getenv("QZ_MIX_ROUNDS");
    if (budget_mib == nullptr) GTEST_SKIP() << "QZ_MIX_BUDGET_MIB names the budget to measure under";
    expect_peak_within_bound(MIX, 4, std::strtoull(budget_mib, nullptr, 10) << 20,
                             std::numeric_limits<double>::infinity(),
                             rounds != nullptr ? std::strtoull(rounds, nullptr, 10) : 3);
}

TEST(PeakMemory, TablesInALoop) {
    expect_peak_within_bound({TABLES}, 1);
}

TEST(PeakMemory, TablesOfLongNamesInALoop) {
    const std::string file = long_names_file();
    expect_peak_within_bound({repeated({"DFN '" + file + "'"}, {"LDX DPT;"})}, 1);
    std::filesystem::remove(file);
}

// A file of 10 MB of long names whose codes take 1 MB is read under a budget of 4 MiB, in blocks of its
// own: the read completes, and the process's peak stays within the budget's bound.
TEST(PeakMemory, FileOfLongNamesAboveTheBudget) {
    if (QZ_PEAK_UNDER_SANITIZER)
        GTEST_SKIP() << "a sanitizer's shadow memory and quarantine are no peak of ours";
    const std::string file = long_names_file(45000, 100);
    const std::uint64_t before = status_bytes("VmRSS"), budget_bytes = std::uint64_t{4} << 20;
    {
        const qz_test::BudgetGuard budget(budget_bytes);
        EXPECT_EQ(run_program({"DFN '" + file + "'", "LDX DPT;"}), "");
    }
    EXPECT_LE(status_bytes("VmHWM"), before + budget_bytes + budget_bytes / 4);
    std::filesystem::remove(file);
}

// A CSV file whose line `at` (0: the header, 1: the first row) holds 12 million separators is refused
// under a budget of 32 MiB before a string or an array per field is made.
void expect_separators_refused(int at) {
    const std::string commas(std::size_t{12} << 20, ',');
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qz_separators_" + std::to_string(::getpid()) + ".csv"))
            .string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << (at == 0 ? commas + "\na,b\n" : "a\n" + commas);
    expect_peak_within_bound({{"DFN '" + path + "'", "LDX DPT;"}}, 1, std::uint64_t{32} << 20);
    std::filesystem::remove(path);
}

TEST(PeakMemory, HeaderOfSeparators) {
    expect_separators_refused(0);
}

TEST(PeakMemory, RowOfSeparators) {
    expect_separators_refused(1);
}

TEST(PeakMemory, ModelsInALoop) {
    expect_peak_within_bound({MODELS}, 1);
}

TEST(PeakMemory, StringDoubling) {
    expect_peak_within_bound({STRINGS}, 1);
}

} // namespace
