// The language reference in docs/reference.md against the library's own tables: every operation
// keyword with its operand count, every register with its kind, every selector word.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "qz/vm/vm.h"

namespace {

using QZ::vm_t;

std::string reference_text() {
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/docs/reference.md");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text from the heading `from` to the heading `to` (or the end).
std::string section(const std::string& doc, const std::string& from, const std::string& to) {
    const std::size_t a = doc.find("\n" + from + "\n");
    if (a == std::string::npos) return "";
    const std::size_t b = doc.find("\n" + to + "\n", a);
    return doc.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The table row that documents `name`: the line that starts with "| `name` |", or "" when none.
std::string row_of(const std::string& doc, const std::string& name) {
    const std::string start = "| `" + name + "` |";
    std::istringstream lines(doc);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(start, 0) == 0) return line;
    return "";
}

// The cell after the name in a table row, blanks trimmed.
std::string second_cell(const std::string& row) {
    const std::size_t a = row.find('|', 1);
    const std::size_t b = row.find('|', a + 1);
    std::string cell = row.substr(a + 1, b - a - 1);
    cell.erase(0, cell.find_first_not_of(' '));
    cell.erase(cell.find_last_not_of(' ') + 1);
    return cell;
}

class Reference : public ::testing::Test {
protected:
    std::ostringstream out;
    vm_t vm{&out};
    std::string doc = reference_text();
    std::string operations = section(doc, "## Operations", "## Registers");
    std::string registers = section(doc, "## Registers", "## Worked examples");
};

TEST_F(Reference, DocumentsEveryKeywordWithItsOperandCount) {
    ASSERT_FALSE(doc.empty()) << "docs/reference.md is missing";
    std::size_t keywords = 0;
    for (unsigned n = 0; n <= 3; ++n)
        for (const auto& [word, op] : vm_t::operation_keywords(n)) {
            ++keywords;
            const std::string row = row_of(operations, word);
            ASSERT_FALSE(row.empty()) << word << " has no row in the reference";
            EXPECT_EQ(second_cell(row).substr(0, 1), std::to_string(n)) << word << ": " << row;
        }
    EXPECT_EQ(keywords, 63u);
}

TEST_F(Reference, DocumentsEveryRegisterWithItsKind) {
    const char* const KINDS[] = {"integer", "real", "string", "bool", "pointer", "char"};
    ASSERT_EQ(vm.VARS.size(), 110u);
    for (const auto& [name, v, kind] : vm.VARS) {
        const std::string row = row_of(registers, name);
        ASSERT_FALSE(row.empty()) << name << " has no row in the reference";
        EXPECT_EQ(second_cell(row), KINDS[kind]) << name << ": " << row;
    }
}

TEST_F(Reference, NamesEverySelectorWord) {
    std::vector<std::string> words;
    for (const auto& [w, c] : vm.IdxL) words.push_back(w);
    for (const auto& [w, c] : vm.ValL) words.push_back(w);
    for (const auto& [w, c] : vm.InfL) words.push_back(w);
    for (const auto& [w, c] : vm.OptL) words.push_back(w);
    for (const auto& [w, c] : vm.RepL) words.push_back(w);
    for (const auto& [w, c] : vm.FmtL) words.push_back(w);
    for (const auto& [w, c] : vm.GraL) words.push_back(w);
    for (const auto& w : words) EXPECT_NE(doc.find("`" + w + "`"), std::string::npos) << w;
}

} // namespace
