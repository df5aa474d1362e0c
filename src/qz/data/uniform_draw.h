// The integer type in which a uniform draw over an index type runs.
#pragma once

#include <type_traits>

namespace QZ {

// The standard has no uniform distribution over unsigned char; the draws of libstdc++ do not
// depend on the width asked for, so 8-bit indices draw as unsigned short with the same results.
template <typename T>
using uniform_draw_t = std::conditional_t<(sizeof(T) < sizeof(unsigned short)), unsigned short, T>;

} // namespace QZ
