// Fuzz target: the input is program text, one line per "\n", run in a fresh context under the line
// and memory budgets, in a directory that holds the data files of tests/fuzz/data/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Programs may write files (STORE, LOG): without "/" every name stays in the target's own
    // directory.
    for (std::size_t k = 0; k < size; ++k)
        if (data[k] == '/') return 0;
    qz_fuzz::begin_input();
    std::vector<std::string> lines(1);
    for (std::size_t k = 0; k < size; ++k) {
        const char c = static_cast<char>(data[k]);
        if (c == '\n')
            lines.emplace_back();
        else if (c != '\0') // a C string ends at its first zero byte
            lines.back().push_back(c);
    }
    qz_fuzz::run_program(lines);
    return 0;
}
