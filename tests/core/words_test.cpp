// The word tables: the numbers a selector takes for its words, the check that keeps engines and
// optimizers apart on ALG's numbers, and the lists the refusals name.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "qz/core/words.h"

namespace {

using namespace QZ;

// The library's four engines and a fifth numbered `code`: as the recipe for a new engine says (the
// first number after the last optimizer) or, wrongly, right after the last engine.
constexpr words::Table<InfType, 5> five_engines(unsigned code) {
    return {{{"LBP", codes::LBP},
             {"JT", codes::JT},
             {"SQM", codes::SQM},
             {"EXT", codes::EXTERN},
             {"NEW", static_cast<InfType>(code)}}};
}
constexpr auto FIVE_ENGINES_AFTER_OPTIMIZERS = five_engines(9);
constexpr auto FIVE_ENGINES_ON_GD = five_engines(4);
// The four engines alone, as the library's table held them when these tests were written.
constexpr words::Table<InfType, 4> FOUR_ENGINES{
    {{"LBP", codes::LBP}, {"JT", codes::JT}, {"SQM", codes::SQM}, {"EXT", codes::EXTERN}}};

TEST(Words, AnEngineOnAnOptimizersNumberIsCaught) {
    static_assert(words::distinct_codes(FIVE_ENGINES_AFTER_OPTIMIZERS, words::OPTIMIZER));
    static_assert(!words::distinct_codes(FIVE_ENGINES_ON_GD, words::OPTIMIZER));
    static_assert(words::distinct_codes(FIVE_ENGINES_ON_GD));
    constexpr words::Table<InfType, 2> TWICE{{{"A", codes::JT}, {"B", codes::JT}}};
    static_assert(!words::distinct_codes(TWICE));
    SUCCEED();
}

TEST(Words, CodesAreWrittenAsRuns) {
    const std::pair<std::string, std::string> cases[] = {
        {words::codes_text(FOUR_ENGINES), "0 to 3"},
        {words::codes_text(words::OPTIMIZER), "4 to 8"},
        {words::codes_text(words::GRAPH), "0 to 12"},
        {words::codes_text(FIVE_ENGINES_AFTER_OPTIMIZERS), "0 to 3, 9"},
        {words::codes_text(words::Table<InfType, 1>{{{"JT", codes::JT}}}), "1"},
        {words::codes_text(
             words::Table<InfType, 3>{{{"A", codes::JT}, {"B", codes::EXTERN}, {"C", codes::SQM}}}),
         "1, 3, 2"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

TEST(Words, ListsJoinTheLastWordWithOr) {
    const auto all = [](auto) { return true; };
    const auto none = [](auto) { return false; };
    const auto floating = [](OptType c) { return c == codes::GD || c == codes::PL1 || c == codes::FL1; };
    const auto two = [](InfType c) { return c == codes::LBP || c == codes::JT; };
    const auto one = [](InfType c) { return c == codes::SQM; };
    EXPECT_EQ(words::words_where(words::OPTIMIZER, floating), "GD, PL1 or FL1");
    EXPECT_EQ(words::words_where(words::OPTIMIZER, all), "GD, PL1, FL1, EA11 or IGD");
    EXPECT_EQ(words::words_where(FOUR_ENGINES, two), "LBP or JT");
    EXPECT_EQ(words::words_where(FOUR_ENGINES, one), "SQM");
    EXPECT_EQ(words::words_where(FOUR_ENGINES, none), "");
}

} // namespace
