// The guard every operation that runs an engine over a model container keeps while the engine
// works: the built-in engines use the container's stored weights in place and decoding a model
// writes them, so the guard copies them on construction and copies them back on every way out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "qz/io/io.h"

namespace QZ::ops {

template <typename idx_t, typename val_t>
class StoredWeightsGuard {
public:
    // Copies the dim stored weights of io; the container must outlive the guard.
    explicit StoredWeightsGuard(IO<idx_t, val_t>& io)
        : io_(io), backup_(io.w, io.w == nullptr ? io.w : io.w + static_cast<std::size_t>(io.dim)) {}

    StoredWeightsGuard(const StoredWeightsGuard&) = delete;
    StoredWeightsGuard& operator=(const StoredWeightsGuard&) = delete;

    // Restores the weights bit for bit, also while an exception leaves the operation.
    ~StoredWeightsGuard() {
        if (io_.w != nullptr) std::copy(backup_.begin(), backup_.end(), io_.w);
    }

    // The weights as they were when the guard was made.
    const std::vector<val_t>& saved() const { return backup_; }

private:
    IO<idx_t, val_t>& io_;
    std::vector<val_t> backup_;
};

} // namespace QZ::ops
