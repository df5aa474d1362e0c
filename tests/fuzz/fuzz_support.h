// What every fuzz target shares: a working directory of its own, silenced output, a memory budget
// below libFuzzer's limit, and one guarded run of a program in a fresh context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qz_fuzz {

// The memory budget of every target. libFuzzer runs with -rss_limit_mb a little above it plus the
// process's own size (see README), so that memory beyond the budget is reported.
constexpr std::uint64_t MEMORY_BUDGET = std::uint64_t(256) << 20;
// The most lines one run of a program may execute (programs can loop).
constexpr std::uint64_t LINE_BUDGET = 20000;

// A data file compiled into the targets from tests/fuzz/data/ (fuzz_data.cpp, generated).
struct DataFile {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
extern const DataFile DATA_FILES[];
extern const std::size_t DATA_FILE_COUNT;

// Once per process: moves into a fresh temporary directory, silences standard output and sets the
// budgets. LLVMFuzzerInitialize, defined once for every target in fuzz_support.cpp, calls it.
void initialize();

// Empties the working directory and writes the data files into it, so that every input starts
// from the same files whatever earlier inputs wrote. Every target calls it first.
void begin_input();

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

// Sets the lines as the program of the context and runs it; false when a line failed (its
// exception is caught: a clear error is a valid end of a hostile input). With QZ_FUZZ_SHOW set in
// the environment the message goes to standard error.
bool run_lines(void* ctx, const std::vector<std::string>& lines);

// Runs the lines in a new context, with the given host writes first; a failing line ends the run
// with its exception, which is caught. The context is reset and destroyed afterwards.
void run_program(const std::vector<std::string>& lines,
                 const std::vector<std::pair<std::string, std::size_t>>& host_writes = {});

} // namespace qz_fuzz
