// Fuzz target: the input is CSV text, handed to a context as the host's text in EDP, then made a
// chain model and inferred. The first byte picks the index width, the header, the shared categories
// and the graph kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qz_fuzz::Input input;
    if (!qz_fuzz::split_input(data, size, input)) return 0;
    qz_fuzz::begin_input();
    // EDP carries the address of the host's std::string, which stays alive during the run.
    const std::string text(reinterpret_cast<const char*>(input.data), input.size);
    static const char* const kinds[] = {"CHAIN", "FULL"};
    qz_fuzz::run_program(
        {
            qz_fuzz::types_line(input.choice, "FLT64"),
            std::string("HED ") + ((input.choice & 4) != 0 ? "1" : "0"),
            std::string("YYC ") + ((input.choice & 8) != 0 ? "1" : "0"),
            "LDX DPT;",
            std::string("GRA ") + kinds[(input.choice >> 4) & 1],
            "LDX GPT;",
            "MODEL;",
            "STATS;",
            "INFER;",
        },
        {{"EDP", reinterpret_cast<std::size_t>(&text)}});
    return 0;
}
