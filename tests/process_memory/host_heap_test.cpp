// A failing run, a reset and a destroy never walk or trim the host's heap. Run in a process of its own
// (see CMakeLists.txt), whose heap the test fragments with two million free chunks before each call, as a
// host that frees many small objects would, and which defines the allocator's heap-walking entry points
// itself: the library's calls of them bind to these definitions, which count them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <ratio>
#include <string>
#include <vector>

#include <unistd.h>

#include "vm_wrapper.h"

// Calls of the allocator's entry points that walk or trim its heap, from anywhere in the process.
std::atomic<int> heap_walks{0};

extern "C" {
int malloc_trim(size_t) noexcept {
    ++heap_walks;
    return 0;
}
struct mallinfo2 mallinfo2() noexcept {
    ++heap_walks;
    return {};
}
int malloc_info(int, FILE*) noexcept {
    ++heap_walks;
    return 0;
}
void malloc_stats() noexcept {
    ++heap_walks;
}
}

namespace {

// Keeps every other one of 2·count small blocks, so that the heap holds `count` free chunks that
// cannot merge; releases those kept by the previous call first.
class FragmentedHeap {
public:
    explicit FragmentedHeap(std::size_t count) : count_(count) {}
    FragmentedHeap(const FragmentedHeap&) = delete;
    FragmentedHeap& operator=(const FragmentedHeap&) = delete;
    ~FragmentedHeap() { release(); }

    void fragment() {
        release();
        std::vector<void*> all(2 * count_);
        for (void*& p : all) p = std::malloc(48);
        kept_.reserve(count_);
        for (std::size_t i = 0; i < all.size(); i += 2) {
            kept_.push_back(all[i + 1]);
            std::free(all[i]);
        }
    }

private:
    void release() {
        for (void* p : kept_) std::free(p);
        kept_.clear();
    }

    std::size_t count_;
    std::vector<void*> kept_;
};

// Milliseconds that f takes.
template <typename F>
double milliseconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST(HostHeap, FailingRunResetAndDestroyDoNotWalkIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator is not the host's heap";
#endif
    FragmentedHeap heap(2000000);
    void* ctx = create_ctx();
    std::string line = "POP GPS;";
    char* code[] = {line.data()};
    ctx_set_code(ctx, code, 1);

    heap.fragment();
    const double run = milliseconds([&] { EXPECT_THROW(run_ctx(ctx), std::exception); });
    heap.fragment();
    const double reset = milliseconds([&] { EXPECT_TRUE(reset_ctx(ctx)); });
    void* other = create_ctx();
    heap.fragment();
    const double destroy = milliseconds([&] { destroy_ctx(other); });
    destroy_ctx(ctx);

    // The times are for a reader of the log (each call takes well under a millisecond; a walk of this heap
    // would take hundreds); the verdict is the count, which no load changes.
    std::printf("failing run %.3f ms, reset %.3f ms, destroy %.3f ms\n", run, reset, destroy);
    EXPECT_EQ(heap_walks.load(), 0);
}

// VmRSS of the process in bytes.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    ADD_FAILURE() << "no VmRSS in /proc/self/status";
    return 0;
}

// A table's codes go back to the system when the table is released, even where the host's heap would keep
// a block of their size: a host that freed a block of 32 MiB has raised glibc's threshold for giving
// blocks their own mapping, and its heap keeps up to 64 MiB of free memory at its top.
TEST(HostHeap, ReleasedTableCodesReturnToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator is not the host's heap";
#endif
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qz_codes_" + std::to_string(::getpid()) + ".csv"))
            .string();
    {
        // 2 million rows of 4 columns: 16 MiB of codes.
        std::ofstream out(path, std::ios::binary);
        const std::string rows = [] {
            std::string text;
            for (int i = 0; i < 1000; ++i) text += "a,b,a,b\n";
            return text;
        }();
        for (int i = 0; i < 2000; ++i) out << rows;
    }
    void* block = std::malloc(std::size_t{32} << 20);
    static_cast<volatile char*>(block)[0] = 1;
    std::free(block);

    void* ctx = create_ctx();
    std::vector<std::string> lines = {"HED 0", "DFN '" + path + "'", "LDX DPT;", "DEL DPT;"};
    std::vector<char*> code;
    for (std::string& line : lines) code.push_back(line.data());
    ctx_set_code(ctx, code.data(), code.size());
    const std::uint64_t before = resident_bytes();
    EXPECT_TRUE(run_ctx(ctx));
    const std::uint64_t after = resident_bytes();
    destroy_ctx(ctx);
    std::filesystem::remove(path);
    EXPECT_LT(after, before + (std::uint64_t{4} << 20))
        << "resident before " << before << ", after " << after;
}

} // namespace
