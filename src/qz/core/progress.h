// The progress callback a host hands in through register CBP.
#pragma once

#include <cstddef>

namespace QZ {

// Called with the step just reached, the number of steps in all and the phase ("PREDICT",
// "SAMPLE", "SCORE"; structure learning in MODEL: "CHOWLIU", "ELEMGM S ", "ELEMGM E ",
// "ENTROPY", "MUTUAL INFORMATION", "SORT", "SELECTING CLIQUES").
// The phase text is valid only during the call.
using prg_func = void (*)(std::size_t step, std::size_t total, const char* phase);

} // namespace QZ
