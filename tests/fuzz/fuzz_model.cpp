// Fuzz target: the input is a model file (its graph block first), loaded, inferred, scored on the
// small data file, used to complete that file's missing cells by perturb-and-MAP, and stored again.
// The first byte picks the index width and the value type.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz_fuzz::Input input;
    if (!qz_fuzz::split_input(data, size, input)) return 0;
    qz_fuzz::begin_input();
    qz_fuzz::write_file("in.model", input.data, input.size);
    qz_fuzz::run_program({
        qz_fuzz::types_line(input.choice, (input.choice & 4) != 0 ? "FLT64" : "FLT32"),
        "MFN 'in.model'",
        "LDX MPT;",
        "INFER;",
        "MOV GP0 DIM;",
        "DFN 'd.csv'",
        "LDX DPT;",
        "SCORE;",
        "SAMPLE;",
        "MFN 'out.model'",
        "OVW 1",
        "STORE MPT;",
    });
    return 0;
}
