// The texts of the parser's refusals: each names the text at fault and, where the answer is short,
// what the language accepts there. Every text begins with the parser's plain message.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qz/core/messages/interpreter.h"
#include "qz/vm/name_hints.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

// The token at pos: up to the next blank, tab or ';'.
std::string token_at(const std::string& s, std::size_t pos) {
    const std::size_t end = s.find_first_of(" \t;", pos);
    return s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

template <typename T>
std::string words_of(const std::vector<std::pair<std::string, T>>& list) {
    std::string words;
    for (const auto& [word, code] : list) {
        if (!words.empty()) words += ' ';
        words += word;
    }
    return words;
}

template <typename T>
std::vector<std::string> words_in(const std::vector<std::pair<std::string, T>>& list) {
    std::vector<std::string> words;
    for (const auto& [word, code] : list) words.push_back(word);
    return words;
}

// The words of a selector's list ("ALG": the engines', then the optimizers').
std::vector<std::string> selector_words(const vm_t& vm, const std::string& selector) {
    if (selector == "ALG") {
        std::vector<std::string> words = words_in(vm.InfL);
        const std::vector<std::string> optimizers = words_in(vm.OptL);
        words.insert(words.end(), optimizers.begin(), optimizers.end());
        return words;
    }
    if (selector == "idx_t") return words_in(vm.IdxL);
    if (selector == "val_t") return words_in(vm.ValL);
    if (selector == "REP") return words_in(vm.RepL);
    if (selector == "FMT") return words_in(vm.FmtL);
    return words_in(vm.GraL);
}

// The selector and the word it took right before the token at pos («ALG GD JT»: ALG and GD), or two empty
// texts when the two tokens before pos are no selector and its word.
std::pair<std::string, std::string> selector_before(const std::string& s, std::size_t pos) {
    std::vector<std::string> tokens;
    std::size_t at = pos;
    while (tokens.size() < 2) {
        while (at > 0 && (s[at - 1] == ' ' || s[at - 1] == '\t')) --at;
        const std::size_t end = at;
        while (at > 0 && s[at - 1] != ' ' && s[at - 1] != '\t') --at;
        if (at == end) return {};
        tokens.push_back(s.substr(at, end - at));
    }
    for (const char* selector : {"ALG", "GRA", "REP", "FMT", "idx_t", "val_t"})
        if (tokens[1] == selector) return {tokens[1], tokens[0]};
    return {};
}

// A value a register of this kind takes, for "as in MIO 5".
const char* value_example(vm_t::TypeType kind) {
    switch (kind) {
    case vm_t::REAL:
        return "0.5";
    case vm_t::STRING:
        return "'text'";
    case vm_t::BOOL:
        return "true";
    case vm_t::CHAR:
        return "','";
    case vm_t::POINTER:
        return "0";
    default:
        return "5";
    }
}

} // namespace

std::string vm_t::unknown_token_message(const std::string& s, std::size_t pos) {
    if (s[pos] == '#') return msg::note_needs_semicolon();
    if (s[pos] == '\r') return msg::carriage_return();
    std::size_t after = pos;
    const VarType v = getVar(s, after);
    if (v != UNKNOWN) {
        const std::string needs = msg::register_needs_value(
            register_name(v), v == LPT || v == IGN ? "10,4,0" : value_example(kind(v)));
        // A register after an operation's operands at the line's end («ADD GP0 GP1 GP2»).
        if (parser.execPending) return needs + " (" + surplus_operand(v) + ")";
        return needs;
    }
    const std::string word = token_at(s, pos);
    // A token glued to the one before it: the earlier name was read off the front of a longer word.
    if (pos > 0 && s[pos - 1] != ' ' && s[pos - 1] != '\t' && s[pos - 1] != ';') {
        const std::size_t from = s.find_last_of(" \t;", pos - 1);
        const std::size_t begin = from == std::string::npos ? 0 : from + 1;
        return msg::glued_token(word, s.substr(begin, pos - begin));
    }
    // A second word after the one a selector took: a selector reads one word, the rest of the line goes on.
    const auto [selector, taken] = selector_before(s, pos);
    if (!selector.empty()) {
        const std::vector<std::string> listed = selector_words(*this, selector);
        const bool in_list = std::find(listed.begin(), listed.end(), word) != listed.end();
        return msg::unknown_token(word, msg::after_selector_word(selector, taken, word, in_list) +
                                            (in_list ? "" : name_hint(word, language_names())));
    }
    return msg::unknown_token(word, name_hint(word, language_names()));
}

std::string vm_t::accepted_words(const std::string& selector) const {
    if (selector == "ALG")
        return msg::alg_accepts(words_of(InfL), words::codes_text(words::ENGINE), words_of(OptL),
                                words::codes_text(words::OPTIMIZER));
    if (selector == "idx_t")
        return msg::selector_accepts(selector, words_of(IdxL), words::codes_text(words::INDEX));
    if (selector == "val_t")
        return msg::selector_accepts(selector, words_of(ValL), words::codes_text(words::VALUE));
    if (selector == "REP")
        return msg::selector_accepts(selector, words_of(RepL), words::codes_text(words::REPRESENTATION));
    if (selector == "FMT")
        return msg::selector_accepts(selector, words_of(FmtL), words::codes_text(words::EXPORT));
    return msg::selector_accepts(selector, words_of(GraL), words::codes_text(words::GRAPH));
}

std::string vm_t::selector_refusal(const std::string& s, std::size_t at, const std::string& selector) const {
    const std::string text = token_at(s, at);
    return msg::selector_refused(accepted_words(selector), text,
                                 name_hint(text, selector_words(*this, selector)));
}

std::size_t vm_t::pending_operand_count() const {
    for (unsigned n = 1; n <= 3; ++n)
        for (const auto& [word, op] : operation_keywords(n))
            if (op == parser.op) return n;
    return 0;
}

std::string vm_t::pending_form() const {
    const VarType operands[] = {parser.target, parser.source, parser.loader};
    std::string form = keyword(parser.op);
    for (std::size_t i = 0; i < pending_operand_count(); ++i) {
        form += ' ';
        form += register_name(operands[i]);
    }
    return form;
}

std::string vm_t::surplus_operand(VarType v) const {
    const std::string op = keyword(parser.op);
    return msg::surplus_operand(msg::operand_form(op, pending_operand_count()), register_name(v));
}

std::string vm_t::glued_name(const std::string& s, std::size_t start, std::size_t name_end) const {
    const std::string word = token_at(s, start);
    return msg::read_as_register(word, s.substr(start, name_end - start),
                                 likely_name(word, language_names()));
}

} // namespace QZ
