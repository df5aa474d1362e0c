// Fuzz target: the input is CSV text, handed to a context as the host's text in EDP, then made a
// chain model and inferred. The first byte picks the index width, the header, the shared categories
// and the graph kind.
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
    // EDP carries the address of the host's std::string, which stays alive during the run.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    static const char* const widths[] = {"UINT8", "UINT16", "UINT32", "UINT64"};
    static const char* const kinds[] = {"CHAIN", "FULL"};
    const std::vector<std::string> lines = {
        std::string("idx_t ") + widths[choice & 3] + " val_t FLT64",
        std::string("HED ") + ((choice & 4) != 0 ? "1" : "0"),
        std::string("YYC ") + ((choice & 8) != 0 ? "1" : "0"),
        "LDX DPT;",
        std::string("GRA ") + kinds[(choice >> 4) & 1],
        "LDX GPT;",
        "MODEL;",
        "STATS;",
        "INFER;",
    };
    qz_fuzz::run_program(lines, {{"EDP", reinterpret_cast<std::size_t>(&text)}});
    return 0;
}
