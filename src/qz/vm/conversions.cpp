// Conversions of program text to register values.
#include "qz/vm/conversions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qz/core/messages/interpreter.h"

namespace QZ {

template <>
double get<double>(const std::string& s) {
    return std::stod(s);
}

template <>
float get<float>(const std::string& s) {
    return std::stof(s);
}

template <>
unsigned long get<unsigned long>(const std::string& s) {
    return std::stoul(s, nullptr, 10);
}

template <>
unsigned long long get<unsigned long long>(const std::string& s) {
    return std::stoull(s, nullptr, 10);
}

template <>
long get<long>(const std::string& s) {
    return std::stol(s, nullptr, 10);
}

template <>
int get<int>(const std::string& s) {
    return std::stoi(s, nullptr, 10);
}

template <>
unsigned int get<unsigned int>(const std::string& s) {
    return static_cast<unsigned int>(std::stoi(s, nullptr, 10));
}

template <>
unsigned short get<unsigned short>(const std::string& s) {
    return static_cast<unsigned short>(get<unsigned int>(s));
}

template <>
unsigned char get<unsigned char>(const std::string& s) {
    // The number is read as an int and then cut to the low 8 bits, so 300 gives 44.
    return static_cast<unsigned char>(get<unsigned int>(s));
}

template <>
void* get<void*>(const std::string& s) {
    return reinterpret_cast<void*>(std::stoul(s, nullptr, 10));
}

template <>
std::string* get<std::string*>(const std::string& s) {
    // Covers an empty pair of quotes, and keeps size() - 2 below from wrapping around for a
    // shorter text.
    if (s.size() <= 2) return new std::string();
    return new std::string(s, 1, s.size() - 2);
}

template <>
bool get<bool>(const std::string& s) {
    return s == "true" || s == "TRUE" || s == "1";
}

template <>
char get<char>(const std::string& s) {
    // at() throws std::out_of_range for a text of fewer than two characters.
    return s.at(1);
}

namespace {

// The comma-separated items of s, each converted by `item`; a trailing comma adds nothing.
template <typename T, typename F>
std::vector<T>* list_of(const std::string& s, F item) {
    // The unique_ptr frees the partial list when an item's conversion throws; ownership passes to
    // the caller only at the end.
    auto list = std::make_unique<std::vector<T>>();
    std::size_t pos = 0;
    // An empty text never enters the loop, and after a trailing comma pos equals the size: "1,2,"
    // ends with pos 4. An empty item in the middle, as in "1,,2", still reaches the converter as
    // an empty text.
    while (pos < s.size()) {
        const std::size_t comma = s.find(',', pos);
        const std::size_t end = comma == std::string::npos ? s.size() : comma;
        list->push_back(item(s.substr(pos, end - pos)));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return list.release();
}

} // namespace

template <typename T>
std::vector<T>* getL(const std::string& s) {
    return list_of<T>(s, [](const std::string& item) { return get<T>(item); });
}

// The template's body is visible only here, so an element type used elsewhere needs its
// instantiation in this list, matching the extern declarations in the header.
template std::vector<unsigned char>* getL<unsigned char>(const std::string&);
template std::vector<unsigned short>* getL<unsigned short>(const std::string&);
template std::vector<unsigned int>* getL<unsigned int>(const std::string&);
template std::vector<unsigned long>* getL<unsigned long>(const std::string&);

std::uint64_t whole_unsigned(const std::string& s) {
    std::size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // Catches both the empty text and a lone sign.
    if (i == s.size()) throw std::invalid_argument(msg::NOT_A_WHOLE_DECIMAL_NUMBER);
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') throw std::invalid_argument(msg::NOT_A_WHOLE_DECIMAL_NUMBER);
    // The digits are already checked, so only the range can fail here. Unchecked, the conversion
    // would skip leading blanks and read "12ab" as 12.
    return std::stoul(s, nullptr, 10);
}

double whole_real(const std::string& s) {
    // The standard conversion skips white space before the number; a register's text begins with it.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
        throw std::invalid_argument(msg::NOT_ONE_REAL_NUMBER);
    // The standard conversion also reads hexadecimal («0x1p-3»); a register's number is decimal.
    const std::size_t lead = s[0] == '-' || s[0] == '+' ? 1 : 0;
    // The size test keeps s[lead + 1] inside the text; with lead 1, "-0x1p-3" is caught as well.
    if (s.size() > lead + 1 && s[lead] == '0' && (s[lead + 1] == 'x' || s[lead + 1] == 'X'))
        throw std::invalid_argument(msg::HEXADECIMAL_IS_NO_REAL);
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would otherwise be taken for this call's.
    errno = 0;
    const double x = std::strtod(s.c_str(), &end);
    const int error = errno;
    // The first test finds that nothing was converted, the second that text is left over, as in
    // "0.5x".
    if (end == s.c_str() || end != s.c_str() + s.size())
        throw std::invalid_argument(msg::NOT_ONE_REAL_NUMBER);
    // strtod accepts the word "nan", which therefore passes the whole-text test above.
    if (std::isnan(x)) throw std::invalid_argument(msg::NAN_IS_NO_VALUE);
    // A range error also flags every subnormal that is not exact (1e-310): taken as rounded. Refused are
    // the numbers beyond the largest double and those that round to zero below the least subnormal.
    if (error == ERANGE && (std::isinf(x) || x == 0.0)) throw std::out_of_range(s);
    return x;
}

bool bool_word(const std::string& s) {
    if (s == "true" || s == "TRUE" || s == "1") return true;
    if (s == "false" || s == "FALSE" || s == "0") return false;
    throw std::invalid_argument(s);
}

char quoted_char(const std::string& s) {
    if (s.size() != 3 || !in_quotes(s)) throw std::out_of_range(s);
    return s[1];
}

std::vector<unsigned long>* whole_list(const std::string& s) {
    // Stricter than getL: "1, 2" is refused for the blank before the 2.
    return list_of<unsigned long>(s, [](const std::string& item) { return whole_unsigned(item); });
}

std::size_t toDigit(const char& c) {
    if (c < '0' || c > '9') return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(c - '0');
}

std::size_t toInt(const char* c, const std::size_t& n) {
    std::size_t result = 0;
    std::size_t power = 1;
    // Runs from the last character to the first, and not at all for n = 0. "407" adds 7 * 1, 0 *
    // 10 and 4 * 100.
    for (std::size_t i = n; i-- > 0;) {
        const std::size_t d = toDigit(c[i]);
        if (d == static_cast<std::size_t>(-1)) return d;
        result += d * power;
        power *= 10;
    }
    return result;
}

std::uint64_t to_unsigned_cell(double x) {
    constexpr double TWO_63 = 9223372036854775808.0;
    constexpr double TWO_64 = 18446744073709551616.0;
    // NaN fails every comparison below and would reach the final cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    if (x >= TWO_64) return UINT64_MAX;
    // Too large for int64_t, so these values are converted directly.
    if (x >= TWO_63) return static_cast<std::uint64_t>(x);
    if (x <= -TWO_63) return std::uint64_t{1} << 63;
    // Goes through the signed type because casting a negative double straight to unsigned is
    // undefined; -1.5 becomes -1 and then 2^64 - 1.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
}

} // namespace QZ
