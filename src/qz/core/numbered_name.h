// Names made of a letter and a decimal number ("X3", "h0"): default column, latent and state names.
#pragma once

#include <cstddef>
#include <string>

namespace QZ {

// The number is appended to the letter: writing the letter in front of the number's text makes g++ 12
// report a false overlap (-Wrestrict) inside std::string.
inline std::string numbered_name(char letter, std::size_t k) {
    std::string name(1, letter);
    name += std::to_string(k);
    return name;
}

} // namespace QZ
