// Fuzz target: the input is a binary data file, loaded from a file, then made a model over a
// generated graph and inferred. The first byte picks the index width and the graph kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz_fuzz::Input input;
    if (!qz_fuzz::split_input(data, size, input)) return 0;
    qz_fuzz::begin_input();
    qz_fuzz::write_file("in.bin", input.data, input.size);
    static const char* const kinds[] = {"CHAIN", "FULL", "STAR", "GRID"};
    qz_fuzz::run_program({
        qz_fuzz::types_line(input.choice, "FLT64"),
        "DFN 'in.bin'",
        "LDX DPT;",
        std::string("GRA ") + kinds[(input.choice >> 2) & 3],
        "LDX GPT;",
        "MODEL;",
        "INFER;",
        "GFN 'out.graph'",
        "OVW 1",
        "STORE GPT;",
    });
    return 0;
}
