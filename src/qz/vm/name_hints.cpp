// Hints for a mistyped name: equality but for letter case, then one edit.
#include "qz/vm/name_hints.h"

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace QZ {

namespace {

bool equal_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether swapping two neighbouring characters of a gives b, the most frequent slip.
bool swapped_neighbours(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i]) ++i;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.compare(i + 2, std::string::npos, b, i + 2, std::string::npos) == 0;
}

// Whether one insertion, deletion, substitution or swap of neighbours turns a into b (a != b).
bool one_edit_apart(const std::string& a, const std::string& b) {
    const std::size_t m = a.size(), n = b.size();
    if (m > n + 1 || n > m + 1) return false;
    std::size_t i = 0;
    while (i < m && i < n && a[i] == b[i]) ++i;
    if (m == n) {
        if (i == m) return false;
        if (a.compare(i + 1, std::string::npos, b, i + 1, std::string::npos) == 0) return true;
        return i + 1 < m && a[i] == b[i + 1] && a[i + 1] == b[i] &&
               a.compare(i + 2, std::string::npos, b, i + 2, std::string::npos) == 0;
    }
    // The longer one has an extra character at i.
    return m > n ? a.compare(i + 1, std::string::npos, b, i, std::string::npos) == 0
                 : b.compare(i + 1, std::string::npos, a, i, std::string::npos) == 0;
}

std::size_t common_prefix(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

} // namespace

std::string likely_name(const std::string& word, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        if (name != word && equal_ignoring_case(word, name)) return name;
    if (word.size() < 3) return "";
    for (const std::string& name : names)
        if (swapped_neighbours(word, name)) return name;
    // Of the names one edit away, the one that keeps most of the word's beginning: a slip is likelier
    // further in (STEP: STP, not SEP).
    const std::string* best = nullptr;
    std::size_t best_prefix = 0;
    for (const std::string& name : names) {
        if (name == word || !one_edit_apart(word, name)) continue;
        const std::size_t prefix = common_prefix(word, name);
        if (best == nullptr || prefix > best_prefix) {
            best = &name;
            best_prefix = prefix;
        }
    }
    return best != nullptr ? *best : "";
}

std::string name_hint(const std::string& word, const std::vector<std::string>& names) {
    const std::string name = likely_name(word, names);
    if (name.empty()) return "";
    if (equal_ignoring_case(word, name)) return " (names are case-sensitive: " + name + ")";
    return " (did you mean " + name + "?)";
}

} // namespace QZ
