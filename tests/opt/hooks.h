// Host hooks for the tests: plain functions that record the state records they receive.
#pragma once

#include <functional>
#include <vector>

#include "qz/opt/opt_state.h"

namespace qz_test {

template <typename idx_t, typename val_t>
struct Recorder {
    using State = QZ::OptState<idx_t, val_t>;
    struct Seen {
        State state;
        std::vector<val_t> weights;
        std::vector<val_t> extra;
    };
    static inline std::vector<Seen> updates;
    static inline std::vector<Seen> progresses;
    static inline std::vector<Seen> gradients;
    static inline std::vector<Seen> proxes;
    // Optional action run by the update hook after recording (e.g. to stop the run).
    static inline std::function<void(State*)> on_update;

    static void clear() {
        updates.clear();
        progresses.clear();
        gradients.clear();
        proxes.clear();
        on_update = nullptr;
    }
    static Seen snapshot(const State* o) {
        Seen s{*o, {}, {}};
        if (o->weights) s.weights.assign(o->weights, o->weights + o->dim);
        if (o->extra) s.extra.assign(o->extra, o->extra + o->dim);
        return s;
    }
    static void update(State* o) {
        updates.push_back(snapshot(o));
        if (on_update) on_update(o);
    }
    static void progress(State* o) { progresses.push_back(snapshot(o)); }
    static void gradient(State* o) { gradients.push_back(snapshot(o)); }
    // A proximal hook that leaves the point where it is.
    static void prox_nothing(State* o) { proxes.push_back(snapshot(o)); }
};

} // namespace qz_test
