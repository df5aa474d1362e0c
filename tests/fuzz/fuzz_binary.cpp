// Fuzz target: the input is a binary data file, loaded from a file, then made a model over a
// generated graph and inferred. The first byte picks the index width and the graph kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qz_fuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz_fuzz::initialize();
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    qz_fuzz::write_file("in.bin", data + 1, size - 1);
    static const char* const widths[] = {"UINT8", "UINT16", "UINT32", "UINT64"};
    static const char* const kinds[] = {"CHAIN", "FULL", "STAR", "GRID"};
    const std::vector<std::string> lines = {
        std::string("idx_t ") + widths[choice & 3] + " val_t FLT64",
        "DFN 'in.bin'",
        "LDX DPT;",
        std::string("GRA ") + kinds[(choice >> 2) & 3],
        "LDX GPT;",
        "MODEL;",
        "INFER;",
        "GFN 'out.graph'",
        "OVW 1",
        "STORE GPT;",
    };
    qz_fuzz::run_program(lines);
    return 0;
}
