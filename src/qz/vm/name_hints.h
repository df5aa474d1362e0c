// Hints for a mistyped name in a refusal: the name of the language a word most likely meant.
#pragma once

#include <string>
#include <vector>

namespace QZ {

// The first of `names` that `word` equals but for letter case; else, for words of three characters or
// more, the first that swapping two neighbouring characters of `word` gives, then, of those one other edit
// gives (a character added, dropped or changed), the first of the longest common beginning with `word`;
// "" when none.
std::string likely_name(const std::string& word, const std::vector<std::string>& names);

// " (names are case-sensitive: NAME)" or " (did you mean NAME?)" for the likely name, "" when none.
std::string name_hint(const std::string& word, const std::vector<std::string>& names);

} // namespace QZ
