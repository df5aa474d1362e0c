// The value that marks a vertex as unobserved, in observations and in state rows alike.
#pragma once

#include <type_traits>

namespace QZ {

// -1, or all bits set for integer values: never a state of any vertex.
template <typename val_t>
constexpr val_t unobserved_value() {
    if constexpr (std::is_floating_point_v<val_t>)
        return val_t(-1);
    else
        return static_cast<val_t>(~val_t(0));
}

} // namespace QZ
