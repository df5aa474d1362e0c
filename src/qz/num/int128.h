// The 128-bit integer types of the library: exact sums of 64-bit weights and the double words of
// multi-word arithmetic.
#pragma once

namespace QZ {

__extension__ typedef unsigned __int128 uint128_t;
__extension__ typedef __int128 int128_t;

} // namespace QZ
