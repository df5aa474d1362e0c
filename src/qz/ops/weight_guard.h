// The guard every operation that runs an engine over a model container keeps while the engine
// works: the built-in engines use the container's stored weights in place and decoding a model
// writes them, so the guard copies them on construction and copies them back on every way out
// (ESTIMATE keeps an accepted fit's weights).
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/core/large_array.h"
#include "qz/core/team.h"
#include "qz/io/io.h"

namespace QZ::ops {

template <typename idx_t, typename val_t>
class StoredWeightsGuard {
public:
    // Copies the dim stored weights of io; the container must outlive the guard.
    // A stop requested meanwhile ends it with Interrupted (hundreds of megabytes of weights take a good part
    // of a second to copy): the copy is made piece by piece, by a team.
    explicit StoredWeightsGuard(IO<idx_t, val_t>& io) : io_(io) {
        if (io.w == nullptr) return;
        const std::size_t dim = io.dim;
        const StopCheck stop_check;
        backup_.reserve(dim);
        for (std::size_t at = 0; at < dim; at += STOP_FILL) {
            if (at > 0) throw_if_stopped(stop_check);
            backup_.resize(std::min(dim, at + STOP_FILL));
        }
        const int team = work_team_size(dim);
        const val_t* from = io.w;
        val_t* to = backup_.data();
        parallel_chunks_or_stop(
            dim, std::min(team_chunk(dim, team, std::size_t(1) << 16), STOP_FILL), team,
            [&](std::size_t lo, std::size_t hi, TeamStop&) { std::copy(from + lo, from + hi, to + lo); });
    }

    StoredWeightsGuard(const StoredWeightsGuard&) = delete;
    StoredWeightsGuard& operator=(const StoredWeightsGuard&) = delete;

    // Restores the weights bit for bit, also while an exception leaves the operation, unless the
    // operation kept its result.
    ~StoredWeightsGuard() {
        if (restore_ && io_.w != nullptr) copy(backup_.data(), io_.w, backup_.size());
    }

    // Leaves the weights as they are now when the guard ends.
    void keep_current() { restore_ = false; }
    // Restores the weights when the guard ends again (after keep_current, while nothing could write them).
    void restore_at_end() { restore_ = true; }

    // The weights as they were when the guard was made.
    const LargeArray<val_t>& saved() const { return backup_; }

private:
    // A large model's weights are copied by a team (see core/team.h).
    // Should the team not form (its bookkeeping cannot be allocated), the calling thread copies alone.
    static void copy(const val_t* from, val_t* to, std::size_t count) noexcept {
        try {
            parallel_items(count, 1, std::size_t(1) << 16,
                           [&](std::size_t lo, std::size_t hi) { std::copy(from + lo, from + hi, to + lo); });
        } catch (...) {
            std::copy(from, from + count, to);
        }
    }

    IO<idx_t, val_t>& io_;
    LargeArray<val_t> backup_;
    bool restore_ = true;
};

} // namespace QZ::ops
