// What tests that name engines read from the word tables (core/words.h), so that an engine added there
// needs no change in them: the engines' words as the parser's refusals list them, and a number that ALG
// and INF take for no engine and no optimizer.
#pragma once

#include <cstddef>
#include <string>

#include "qz/core/words.h"

namespace qz_test {

// The engines' words, separated by blanks, in the table's order ("LBP JT SQM EXT").
inline std::string engine_words() {
    std::string words;
    for (const auto& [word, code] : QZ::words::ENGINE)
        words += (words.empty() ? "" : " ") + std::string(word);
    return words;
}

// The smallest number that names neither an engine nor an optimizer.
constexpr std::size_t unknown_engine_code() {
    for (std::size_t code = 0;; ++code) {
        bool used = false;
        for (const auto& row : QZ::words::ENGINE) used = used || static_cast<std::size_t>(row.second) == code;
        for (const auto& row : QZ::words::OPTIMIZER)
            used = used || static_cast<std::size_t>(row.second) == code;
        if (!used) return code;
    }
}

} // namespace qz_test
