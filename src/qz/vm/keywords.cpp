// The keyword tables of the command language.
#include <array>
#include <string>
#include <vector>

#include "qz/vm/vm.h"

namespace QZ {

namespace {

// Ties each word of the command language to its operation code and operand count, in one table
// that the functions below search in order. operation_keywords gives the words for one operand
// count, keyword goes back from a code to its word for messages, and language_names lists the
// words together with selectors, registers and aliases. A new keyword therefore needs only a row
// here, plus a case where the interpreter executes it.
struct KeywordRow {
    const char* word;
    // The code often has another name than the word: LDX is LOAD, DEL is FREE and FLR is FLOOR.
    vm_t::OpType op;
    // The number of registers the operation takes, from 0 to 3.
    unsigned operands;
};

// Table order is the order in which the parser tries keywords; no keyword is a prefix of another.
constexpr std::array<KeywordRow, 63> KEYWORDS{{
    {"ESTIMATE", vm_t::ESTIMATE, 0},
    {"STATS", vm_t::STATS, 0},
    {"MODEL", vm_t::MODEL, 0},
    {"INFER", vm_t::INFER, 0},
    {"PREDICT", vm_t::PREDICT, 0},
    {"SCORE", vm_t::SCORE, 0},
    {"SAMPLE", vm_t::SAMPLE, 0},
    {"SET", vm_t::SET, 0},
    {"DUMP", vm_t::DUMP, 0},
    {"DROP", vm_t::DROP, 0},
    {"STGRAPH", vm_t::CST, 0},
    {"BOLTZMANNTREE", vm_t::CBT, 0},
    {"JUNCTIONTREE", vm_t::CJT, 0},
    {"FLATGRAPH", vm_t::FLG, 0},
    {"SECHO", vm_t::SECHO, 0},
    {"CLEARSTACK", vm_t::CLS, 0},
    {"INITLATENT", vm_t::INITLAT, 0},
    {"CLOSEDFORM", vm_t::CLOSEDFORM, 0},
    {"INITGAUSS", vm_t::INITGAUSS, 0},
    {"INITZERO", vm_t::INITZERO, 0},
    {"HIDE", vm_t::HIDE, 1},
    {"SQRT", vm_t::SQRT, 1},
    {"ABS", vm_t::ABS, 1},
    {"INC", vm_t::INC, 1},
    {"DEC", vm_t::DEC, 1},
    {"ECHO", vm_t::ECHO, 1},
    {"NECHO", vm_t::NECHO, 1},
    {"LDX", vm_t::LOAD, 1},
    {"STORE", vm_t::STORE, 1},
    {"DEL", vm_t::FREE, 1},
    {"BRA", vm_t::BRANCH, 1},
    {"FLR", vm_t::FLOOR, 1},
    {"PUSH", vm_t::PUSH, 1},
    {"POP", vm_t::POP, 1},
    {"EDG", vm_t::EDGE, 1},
    {"MAX", vm_t::MAXV, 2},
    {"MIN", vm_t::MINV, 2},
    {"ADD", vm_t::ADD, 2},
    {"SUB", vm_t::SUB, 2},
    {"MOD", vm_t::MOD, 2},
    {"MUL", vm_t::MUL, 2},
    {"CONCAT", vm_t::CONCAT, 2},
    {"DIV", vm_t::DIV, 2},
    {"MOV", vm_t::MOV, 2},
    {"BNZ", vm_t::BNZ, 2},
    {"LDW", vm_t::LDW, 2},
    {"LDE", vm_t::LDE, 2},
    {"LDP", vm_t::LDP, 2},
    {"STW", vm_t::STW, 2},
    {"GTT", vm_t::GETTIME, 2},
    {"STT", vm_t::SETTIME, 2},
    {"GNX", vm_t::GETNSTATES, 2},
    {"GSX", vm_t::GETVSTATES, 2},
    {"GNN", vm_t::GETNUMNEIGHBORS, 2},
    {"PSI", vm_t::LOGPOT, 2},
    {"BLT", vm_t::BLT, 3},
    {"BNE", vm_t::BNE, 3},
    {"ACC", vm_t::ACC, 3},
    {"RMSE", vm_t::RMSE, 3},
    {"CPY", vm_t::CPY, 3},
    {"LDD", vm_t::LDD, 3},
    {"TRANSLATE", vm_t::TRANS, 3},
    {"MEMCOPY", vm_t::MCPY, 3},
}};

} // namespace

// Keeps table order, so n = 3 starts with BLT and BNE. A count no row has gives an empty list.
vm_t::KeywordList vm_t::operation_keywords(unsigned n) {
    KeywordList list;
    for (const auto& row : KEYWORDS)
        if (row.operands == n) list.emplace_back(row.word, row.op);
    return list;
}

// A code without a row comes back as its number in decimal, so callers always get some text.
std::string vm_t::keyword(OpType op) {
    for (const auto& row : KEYWORDS)
        if (row.op == op) return row.word;
    return std::to_string(static_cast<unsigned>(op));
}

std::vector<std::string> vm_t::language_names() const {
    std::vector<std::string> names;
    for (const auto& row : KEYWORDS) names.emplace_back(row.word);
    // These selector words have no row in KEYWORDS, so they are added by hand.
    for (const char* selector : {"idx_t", "val_t", "ALG", "REP", "FMT", "GRA"}) names.emplace_back(selector);
    for (const auto& [name, v, k] : VARS) names.push_back(name);
    // One register may have several aliases, and each is listed. Nothing removes duplicates or
    // sorts the result.
    for (const auto& [v, aliases] : ALIAS) names.insert(names.end(), aliases.begin(), aliases.end());
    return names;
}

} // namespace QZ
