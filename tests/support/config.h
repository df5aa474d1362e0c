// A numeric configuration as one type, for typed tests over index widths and value types.
#pragma once

namespace qz_test {

template <typename I, typename V>
struct Config {
    using idx_t = I;
    using val_t = V;
};

} // namespace qz_test
