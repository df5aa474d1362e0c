// Fuzz target: the input is a model file (its graph block first), loaded, inferred, scored on the
// small data file and stored again. The first byte picks the index width and the value type.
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
    qz_fuzz::write_file("in.model", data + 1, size - 1);
    static const char* const widths[] = {"UINT8", "UINT16", "UINT32", "UINT64"};
    static const char* const values[] = {"FLT32", "FLT64"};
    const std::vector<std::string> lines = {
        std::string("idx_t ") + widths[choice & 3] + " val_t " + values[(choice >> 2) & 1],
        "MFN 'in.model'",
        "LDX MPT;",
        "INFER;",
        "MOV GP0 DIM;",
        "DFN 'd.csv'",
        "LDX DPT;",
        "SCORE;",
        "MFN 'out.model'",
        "OVW 1",
        "STORE MPT;",
    };
    qz_fuzz::run_program(lines);
    return 0;
}
