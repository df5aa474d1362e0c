// Conversions of program text to register values, and of numbers between the register kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace QZ {

// Converts a value text of the command language to T (the standard conversion errors pass
// through): numbers by the standard decimal conversions, bool true exactly for "true", "TRUE"
// and "1", char the text's second character, std::string* a new string without the first and
// last characters (the caller owns it), void* a decimal address.
template <typename T>
T get(const std::string& s);

template <>
double get<double>(const std::string& s);
template <>
float get<float>(const std::string& s);
template <>
unsigned long get<unsigned long>(const std::string& s);
template <>
unsigned long long get<unsigned long long>(const std::string& s);
template <>
long get<long>(const std::string& s);
template <>
int get<int>(const std::string& s);
template <>
unsigned int get<unsigned int>(const std::string& s);
template <>
unsigned short get<unsigned short>(const std::string& s);
template <>
unsigned char get<unsigned char>(const std::string& s);
template <>
void* get<void*>(const std::string& s);
template <>
std::string* get<std::string*>(const std::string& s);
template <>
bool get<bool>(const std::string& s);
template <>
char get<char>(const std::string& s);

// A new list (the caller owns it) of the comma-separated items of s, each converted by get<T>;
// an empty text gives an empty list, a trailing comma adds nothing, an empty item is an error.
template <typename T>
std::vector<T>* getL(const std::string& s);

extern template std::vector<unsigned char>* getL<unsigned char>(const std::string&);
extern template std::vector<unsigned short>* getL<unsigned short>(const std::string&);
extern template std::vector<unsigned int>* getL<unsigned int>(const std::string&);
extern template std::vector<unsigned long>* getL<unsigned long>(const std::string&);

// Register values read from a program's text whole, so that no part of a value is dropped without a
// word. Each throws std::invalid_argument, whose text says what the value must be, for a text it does
// not take.
//
// A whole decimal number: an optional sign, then digits and nothing else. A negative number wraps
// modulo 2^64 as the standard conversion does (-1 gives 2^64 - 1); beyond 64 bits std::out_of_range.
std::uint64_t whole_unsigned(const std::string& s);
// A decimal floating-point number over the whole text («0.5», «1e-8», «inf», a subnormal «1e-310» as
// rounded), never NaN nor hexadecimal; beyond the range of double, or a non-zero number that rounds to
// zero, std::out_of_range.
double whole_real(const std::string& s);
// true for "true", "TRUE" and "1", false for "false", "FALSE" and "0".
bool bool_word(const std::string& s);
// Whether s is written in quotes: at least two characters, each end a single or a double quote.
inline bool in_quotes(const std::string& s) {
    const auto quote = [](char c) { return c == '\'' || c == '"'; };
    return s.size() >= 2 && quote(s.front()) && quote(s.back());
}
// The character of a text that is one character in quotes («','»); std::out_of_range otherwise.
char quoted_char(const std::string& s);
// A new list (the caller owns it) as getL<unsigned long>, each item read by whole_unsigned.
std::vector<unsigned long>* whole_list(const std::string& s);

// 0 to 9 for the digits, all ones for any other character.
std::size_t toDigit(const char& c);

// The n characters at c read as a decimal number; all ones when one is not a digit, 0 for n = 0.
std::size_t toInt(const char* c, const std::size_t& n);

// A double as an unsigned 64-bit register value: truncation toward zero, values in [2^63, 2^64)
// exactly, negative values above -2^63 modulo 2^64. Outside that range the result saturates:
// NaN gives 0, values from 2^64 up (+inf included) give 2^64 - 1, values down from -2^63 (-inf
// included) give 2^63, the value -2^63 itself wraps to.
std::uint64_t to_unsigned_cell(double x);

// A double as a value of val_t: converted for floating point; for integers truncated toward zero
// and cut to the low bits of val_t (NaN gives 0, 300.7 becomes 44 in 8 bits).
template <typename val_t>
val_t to_value(double x) {
    if constexpr (std::is_floating_point_v<val_t>)
        return static_cast<val_t>(x);
    else
        return static_cast<val_t>(to_unsigned_cell(x));
}

} // namespace QZ
