// What every fuzz target shares: a working directory of its own, silenced output, a memory budget
// below libFuzzer's limit, and one guarded run of a program in a fresh context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz_fuzz {

// The memory budget of every target: well below libFuzzer's default limit of 2048 MB.
constexpr std::uint64_t MEMORY_BUDGET = std::uint64_t(256) << 20;
// The most lines one run of a program may execute (programs can loop).
constexpr std::uint64_t LINE_BUDGET = 20000;

// Once per process: moves into a fresh temporary directory holding small data files
// (d.csv, d.bin), silences standard output and sets the budgets. LLVMFuzzerInitialize, defined
// once for every target in fuzz_support.cpp, calls it.
void initialize();

// An input of the file and text targets: its first byte picks the settings of the run (index
// width, value type, graph kind, ...), the rest is the content under test.
struct Input {
    std::uint8_t choice;
    const std::uint8_t* data;
    std::size_t size;
};

// Splits an input into its settings byte and its content; false for an empty input.
bool split_input(const std::uint8_t* data, std::size_t size, Input& input);

// The line "idx_t W val_t V" with the index width the two low bits of `choice` pick.
std::string types_line(std::uint8_t choice, const char* value_type);

// Writes bytes to the named file in the working directory.
void write_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// Runs the lines in a new context, with the given host writes first; a failing line ends the run
// with its exception, which is caught. The context is reset and destroyed afterwards.
void run_program(const std::vector<std::string>& lines,
                 const std::vector<std::pair<std::string, std::size_t>>& host_writes = {});

} // namespace qz_fuzz
