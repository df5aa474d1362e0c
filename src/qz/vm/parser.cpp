// The parser of the command language: lines under the program counter LNN, tokens, register
// assignments, selectors, and the operation record handed to the interpreter at ";".
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/line_budget.h"
#include "qz/core/messages/interpreter.h"
#include "qz/vm/conversions.h"
#include "qz/vm/name_hints.h"
#include "qz/vm/vm.h"

namespace QZ {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t skip_blanks(const std::string& s, std::size_t pos) {
    while (pos < s.size() && is_blank(s[pos])) ++pos;
    return pos;
}

bool begins_with(const std::string& s, std::size_t pos, const std::string& word) {
    return s.compare(pos, word.size(), word) == 0;
}

// The number form of a selector: decimal digits, then nothing but blanks before the line's ";"
// or its end; «GRA ;» reads as position 0. Answers the position after the digits, or npos when
// the text at pos is not of that form.
std::size_t selector_number_end(const std::string& s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    const std::size_t after = skip_blanks(s, end);
    if (after < s.size() && s[after] != ';') return std::string::npos;
    return end;
}

} // namespace

bool vm_t::parse(bool) {
    // A run that failed may have left an operation recorded; it never carries into the next run.
    parser.execPending = false;
    parser.op = OpType::SET;
    std::uint64_t lines_run = 0;
    while (true) {
        const std::size_t line = get(LNN);
        if (code == nullptr || line >= code->size()) break;
        check_line_budget(lines_run++);
        // A context being destroyed ends its run before the next line (an interrupt does not: the run goes
        // on, and only long work stops).
        if (stopRequest.load(std::memory_order_relaxed)) throw Interrupted();
        const std::string text = (*code)[line];
        const LineScope line_scope;
        parse0(text);
        set(LNN, static_cast<std::size_t>(get(LNN) + 1));
    }
    set(LNN, static_cast<std::size_t>(0));
    return true;
}

bool vm_t::parse0(std::string s) {
    if (!s.empty() && s[0] == '#') return true;
    std::size_t pos = 0;
    while (pos < s.size()) {
        pos = parseNext(s, pos);
        postProcess();
    }
    if (parser.execPending) throw std::logic_error(msg::unexpected_end_of_line(pending_form()));
    return true;
}

std::size_t vm_t::parseNext(const std::string& s, std::size_t pos) {
    const KeywordList* tables[] = {&ARGS0, &ARGS1, &ARGS2, &ARGS3};
    for (std::size_t n = 0; n < 4; ++n) {
        for (const auto& [word, code_of_word] : *tables[n]) {
            if (!begins_with(s, pos, word)) continue;
            parser.op = code_of_word;
            pos += word.size();
            VarType* operands[] = {&parser.target, &parser.source, &parser.loader};
            for (std::size_t i = 0; i < n; ++i) *operands[i] = parseVar(s, pos, word, i, n);
            if (n > 0) parser.trace_reg = parser.target;
            parser.execPending = true;
            return pos;
        }
    }

    if (begins_with(s, pos, "idx_t")) return select(s, pos, IDX, 5, IdxL, "idx_t");
    if (begins_with(s, pos, "val_t")) return select(s, pos, VAL, 5, ValL, "val_t");
    if (begins_with(s, pos, "ALG")) {
        std::size_t at = pos;
        if (parseSetter(at, s, "ALG", INF, 3, InfL)) return at;
        at = pos;
        if (parseSetter(at, s, "ALG", OPT, 3, OptL)) return at;
        throw std::logic_error(selector_refusal(s, skip_blanks(s, pos + 3), "ALG"));
    }
    if (begins_with(s, pos, "REP")) return select(s, pos, REP, 3, RepL, "rep");
    if (begins_with(s, pos, "FMT")) return select(s, pos, FMT, 3, FmtL, "graph format");
    if (begins_with(s, pos, "GRA")) return select(s, pos, GRA, 3, GraL, "graph");

    if (s[pos] == ';') {
        if (parser.execPending) exec();
        parser.op = OpType::SET;
        parser.trace_reg = NOOP;
        return s.size();
    }
    if (is_blank(s[pos])) {
        parser.trace_reg = NOOP;
        return pos + 1;
    }
    return parse_assignment(s, pos);
}

template <typename T>
std::size_t vm_t::select(const std::string& s, std::size_t pos, VarType vt, std::size_t off,
                         const std::vector<std::pair<std::string, T>>& L, const std::string& tag) {
    const std::size_t at = skip_blanks(s, pos + off);
    if (!parseSetter(pos, s, tag, vt, off, L))
        throw std::logic_error(selector_refusal(s, at, s.substr(pos, off)));
    return pos;
}

template <typename T>
bool vm_t::parseSetter(std::size_t& pos, const std::string& s, const std::string& tag, VarType vt,
                       std::size_t off, const std::vector<std::pair<std::string, T>>& L) {
    parser.trace_reg = vt;
    const std::size_t at = skip_blanks(s, pos + off);
    if (at >= s.size()) throw std::logic_error(msg::cannot_set(tag, accepted_words(s.substr(pos, off))));
    const std::size_t number_end = selector_number_end(s, at);
    std::size_t number = static_cast<std::size_t>(-1);
    // More than 19 digits cannot name a list position; they would only wrap around.
    if (number_end != std::string::npos && number_end - at <= 19)
        number = toInt(s.c_str() + at, number_end - at);
    for (const auto& [word, code] : L) {
        std::size_t next;
        if (begins_with(s, at, word))
            next = at + word.size();
        else if (number == static_cast<std::size_t>(code))
            next = number_end;
        else
            continue;
        set(vt, static_cast<std::size_t>(code));
        pos = next;
        return true;
    }
    return false;
}

VarType vm_t::parseVar(const std::string& s, std::size_t& pos, const std::string& word, std::size_t index,
                       std::size_t count) {
    const std::size_t after_word = pos;
    pos = skip_blanks(s, pos);
    VarType v = pos < s.size() ? getVar(s, pos) : UNKNOWN;
    if (v != UNKNOWN) return v;
    std::string fault;
    if (pos >= s.size() || s[pos] == ';') {
        fault = msg::operands_end_after(index);
    } else {
        const std::string text = s.substr(pos, s.find_first_of(" \t;", pos) - pos);
        if ((text[0] >= '0' && text[0] <= '9') || text[0] == '-' || text[0] == '.')
            fault = msg::number_as_operand(text);
        else if (index == 0 && pos == after_word) // glued to the keyword, as «MODAL»
            fault = msg::operand_glued(word, text, likely_name(word + text, language_names()));
        else
            fault = msg::names_no_register(text) + name_hint(text, language_names());
    }
    throw std::logic_error(
        msg::cannot_parse_argument(static_cast<unsigned>(parser.op), msg::operand_form(word, count), fault));
}

VarType vm_t::getVar(std::string s, std::size_t& pos) {
    for (const auto& row : VARS) {
        const VarType v = std::get<1>(row);
        if (begins_with(s, pos, std::get<0>(row))) {
            pos += std::get<0>(row).size();
            return v;
        }
        auto alias = ALIAS.find(v);
        if (alias == ALIAS.end()) continue;
        for (const std::string& name : alias->second) {
            if (begins_with(s, pos, name)) {
                pos += name.size();
                return v;
            }
        }
    }
    return UNKNOWN;
}

std::size_t vm_t::parse_assignment(const std::string& s, std::size_t pos) {
    const std::size_t start = pos;
    const VarType v = getVar(s, pos);
    if (v == UNKNOWN) throw std::logic_error(unknown_token_message(s, start));
    // A name followed by more of a word («INFRE»): the rest is read as the value.
    const bool glued =
        pos < s.size() && !is_blank(s[pos]) && s[pos] != ';' && s[pos] != '\'' && s[pos] != '"';
    const std::size_t name_end = pos;
    pos = skip_blanks(s, pos);
    if (pos >= s.size()) throw std::logic_error(unknown_token_message(s, start));

    std::size_t end;
    std::string value;
    if (s[pos] == '\'' || s[pos] == '"') {
        const std::size_t close = s.find_first_of("'\"", pos + 1);
        end = close == std::string::npos ? s.size() : close + 1;
        value = s.substr(pos, end - pos);
    } else {
        const std::size_t stop = s.find_first_of(" \t;", pos + 1);
        end = stop == std::string::npos ? s.size() : stop;
        // The carriage return of a CR LF line end is not part of a bare value at the line's end.
        const bool cr = end == s.size() && end - pos > 1 && s[end - 1] == '\r';
        value = s.substr(pos, end - pos - (cr ? 1 : 0));
    }
    // A register written after an operation's operands and right before its ';' («ADD GP0 GP1 GP2;»):
    // the operation takes fewer registers than the line names.
    if (value[0] == ';' && parser.execPending) throw std::invalid_argument(surplus_operand(v));
    try {
        assign(v, value);
    } catch (const std::invalid_argument& e) {
        if (!glued) throw;
        throw std::invalid_argument(e.what() + glued_name(s, start, name_end));
    } catch (const std::out_of_range& e) {
        if (!glued) throw;
        throw std::out_of_range(e.what() + glued_name(s, start, name_end));
    }
    parser.trace_reg = v;
    return end;
}

namespace {

// The value of `text` converted by `convert`; the conversion errors keep their types but name the
// register, the text and why the text was not taken.
template <typename F>
auto converted(const std::string& reg, const std::string& text, const char* what, F convert) {
    try {
        return convert();
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(msg::value_not_converted(reg, text, what) + ": " + e.what());
    } catch (const std::out_of_range&) {
        throw std::out_of_range(msg::value_out_of_range(reg, text));
    }
}

} // namespace

void vm_t::assign(VarType v, const std::string& text) {
    const std::string reg = register_name(v);
    if (v == LPT || v == IGN) {
        std::unique_ptr<std::vector<std::size_t>> list(
            converted(reg, text, "a list of numbers", [&] { return QZ::whole_list(text); }));
        store_list(v, std::move(list));
        return;
    }
    switch (kind(v)) {
    case TypeType::STRING: {
        // The conversion drops the first and last characters as the quotes: a text that does not
        // begin and end with one would lose characters of its own.
        if (!QZ::in_quotes(text)) throw std::logic_error(msg::text_needs_quotes(reg));
        store_string(v, std::unique_ptr<std::string>(QZ::get<std::string*>(text)));
        break;
    }
    case TypeType::POINTER: {
        const std::uint64_t address =
            converted(reg, text, "an address", [&] { return QZ::whole_unsigned(text); });
        check_object_write(v, static_cast<std::size_t>(address));
        set(v, reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
        break;
    }
    case TypeType::BOOL: {
        bool b;
        try {
            b = QZ::bool_word(text);
        } catch (const std::invalid_argument&) {
            throw std::invalid_argument(msg::bool_needs_word(reg, text));
        }
        set(v, b);
        break;
    }
    case TypeType::REAL:
        set(v, converted(reg, text, "a number", [&] { return QZ::whole_real(text); }));
        break;
    case TypeType::CHAR: {
        char c;
        try {
            c = QZ::quoted_char(text);
        } catch (const std::out_of_range&) {
            if (QZ::in_quotes(text))
                throw std::out_of_range(msg::char_not_one(reg, text.substr(1, text.size() - 2)));
            throw std::out_of_range(msg::char_needs_quotes(reg, text));
        }
        set(v, c);
        break;
    }
    case TypeType::INTEGER:
    default:
        set(v, static_cast<std::size_t>(
                   converted(reg, text, "a number", [&] { return QZ::whole_unsigned(text); })));
        break;
    }
}

void vm_t::postProcess() {
    if (parser.trace_reg == NOOP || get(DBG) < 3) return;
    showLine();
    const VarType v = parser.trace_reg;
    char tag[16];
    std::snprintf(tag, sizeof tag, "R%02u", static_cast<unsigned>(v));
    *channel << tag << '\t';
    switch (kind(v)) {
    case TypeType::STRING:
        if (const std::string* str = getS(v)) *channel << *str;
        break;
    case TypeType::REAL:
        *channel << getR(v);
        break;
    case TypeType::POINTER:
        *channel << getP(v);
        break;
    default:
        *channel << static_cast<std::uint32_t>(get(v));
        break;
    }
    *channel << std::endl;
}

void vm_t::showLine() {
    *channel << static_cast<std::uint32_t>(get(LNN) + 1) << '\t';
}

} // namespace QZ
