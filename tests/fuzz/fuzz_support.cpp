// Shared set-up of the fuzz targets.
#include "fuzz_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qz/core/line_budget.h"
#include "qz/core/memory_budget.h"
#include "vm_wrapper.h"

namespace qz_fuzz {

namespace {

// Swallows everything written to it.
class NullBuffer : public std::streambuf {
protected:
    // Returning EOF would signal failure and put the stream in a bad state, so an EOF argument is
    // answered with 0.
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

} // namespace

void initialize() {
    static bool done = false;
    if (done) return;
    done = true;
    // Static because mkdtemp fills in the name in place and the exit handler reads it later. It is
    // constructed before the handler is registered, so it is destroyed after the handler has run.
    static std::string dir = (std::filesystem::temp_directory_path() / "qz_fuzz_XXXXXX").string();
    // Going on without the change of directory would be destructive: begin_input deletes
    // everything in the current directory.
    if (::mkdtemp(dir.data()) == nullptr || ::chdir(dir.c_str()) != 0) std::abort();
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    });
    // Never destroyed: the standard streams are flushed after static objects are gone.
    static NullBuffer* const null_buffer = new NullBuffer;
    std::cout.rdbuf(null_buffer);
    QZ::set_memory_budget(MEMORY_BUDGET);
    QZ::set_line_budget(LINE_BUDGET);
}

void begin_input() {
    std::error_code ignored;
    std::vector<std::filesystem::path> entries;
    // The paths are collected before anything is removed, since deleting entries during the
    // iteration could disturb it.
    for (const auto& entry : std::filesystem::directory_iterator(".", ignored))
        entries.push_back(entry.path());
    for (const auto& path : entries) std::filesystem::remove_all(path, ignored);
    for (std::size_t k = 0; k < DATA_FILE_COUNT; ++k)
        write_file(DATA_FILES[k].name, DATA_FILES[k].bytes, DATA_FILES[k].size);
}

bool split_input(const std::uint8_t* data, std::size_t size, Input& input) {
    if (size == 0) return false;
    // A one-byte input is accepted with empty content. The pointer refers to the caller's buffer,
    // which must outlive `input`.
    input = {data[0], data + 1, size - 1};
    return true;
}

std::string types_line(std::uint8_t choice, const char* value_type) {
    static const char* const widths[] = {"UINT8", "UINT16", "UINT32", "UINT64"};
    // Only the two low bits count: a choice of 6 gives index 2, UINT32. The higher bits stay free
    // for the target's other settings.
    return std::string("idx_t ") + widths[choice & 3] + " val_t " + value_type;
}

void write_file(const std::string& name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The context is neither reset nor destroyed here, so a caller can run further lines on what this
// run left.
bool run_lines(void* ctx, const std::vector<std::string>& lines) {
    std::vector<char*> text;
    text.reserve(lines.size());
    // These pointers refer to the strings in `lines`, so the vector must stay unchanged during the
    // run.
    for (const std::string& line : lines) text.push_back(const_cast<char*>(line.c_str()));
    ctx_set_code(ctx, text.data(), text.size());
    try {
        run_ctx(ctx);
    } catch (const std::exception& e) {
        if (std::getenv("QZ_FUZZ_SHOW") != nullptr) std::fprintf(stderr, "failed: %s\n", e.what());
        return false;
    }
    return true;
}

void run_program(const std::vector<std::string>& lines,
                 const std::vector<std::pair<std::string, std::size_t>>& host_writes) {
    void* ctx = create_ctx();
    std::vector<char*> text;
    text.reserve(lines.size());
    for (const std::string& line : lines) text.push_back(const_cast<char*>(line.c_str()));
    ctx_set_code(ctx, text.data(), text.size());
    // Host writes come before the run so that the program's first line can already read them. A
    // value may be an address, as with EDP, and its object must live until the run ends.
    for (const auto& [name, value] : host_writes) ctx_write_reg(ctx, name.c_str(), value);
    try {
        run_ctx(ctx);
    } catch (const std::exception&) {
        // A clear error is a valid end of a hostile input.
    }
    // Reached after a failed run too, because the exception has been caught.
    reset_ctx(ctx);
    destroy_ctx(ctx);
}

} // namespace qz_fuzz

// libFuzzer calls this once before the first input, so the directory and budgets are in place when
// begin_input runs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz_fuzz::initialize();
    return 0;
}
