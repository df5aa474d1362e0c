// What tests that name engines read from the word tables (core/words.h), so that an engine added there
// needs no change in them: the engines' words as the parser's and the operations' refusals list them,
// and a number that ALG and INF take for no engine and no optimizer.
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

// The engines' words as refusals list them ("LBP, JT, SQM or EXT") and their codes ("0 to 3"); the list
// and the runs are those of the word table's own helpers, which tests/core/words_test.cpp holds to fixed
// texts.
inline std::string engine_list() {
    return QZ::words::words_where(QZ::words::ENGINE, [](QZ::InfType) { return true; });
}
inline std::string engine_codes() {
    return QZ::words::codes_text(QZ::words::ENGINE);
}

// The library's own engines, all but the host's EXT, as a refusal offers them ("LBP, JT or SQM").
inline std::string library_engine_list() {
    return QZ::words::words_where(QZ::words::ENGINE,
                                  [](QZ::InfType code) { return code != QZ::codes::EXTERN; });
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
