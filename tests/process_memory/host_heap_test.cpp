// The library's large blocks go back to the system when they are freed, whatever the host's heap keeps.
// Run in a process of its own (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vm_wrapper.h"

namespace {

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
