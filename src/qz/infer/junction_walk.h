// What the passes of junction-tree inference write as they walk a layout (junction_layout.h), which stays
// read-only: the stack of the message walk and one digit per run of the deepest table walk (sub_table.h).
// One walk per engine, sized for its layout when made; its room is charged with the layout.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "qz/core/interrupt.h"
#include "qz/infer/junction_layout.h"

namespace QZ {

template <typename idx_t>
class JunctionWalk {
public:
    explicit JunctionWalk(const JunctionLayout<idx_t>& layout)
        : off_(layout.link_offsets()), adj_(layout.links()) {
        stack_.reserve(std::max<std::size_t>(layout.cliques(), 1));
        digit_.resize(layout.most_members());
    }

    // Calls send(B, C, S) for every message of the subtree of C away from `parent`, on an explicit stack,
    // the neighbours of a clique in the junction tree's incident-edge order: towards C in post-order
    // (collect), or away from C (distribute), where each clique sends to all its children, then done(clique)
    // is called, then its children's subtrees follow in order.
    template <typename Send, typename Done>
    void for_each_message(idx_t C, idx_t parent, bool towards, Send&& send, Done&& done);
    // Every message of the whole tree from clique 0, as above, checking for a stop request before each.
    template <typename Send, typename Done>
    void each_message(bool towards, Send&& send, Done&& done) {
        const StopCheck stop_check;
        for_each_message(
            0, 0, towards,
            [&](idx_t B, idx_t C, idx_t S) {
                throw_if_stopped(stop_check);
                send(B, C, S);
            },
            std::forward<Done>(done));
    }
    template <typename Send>
    void each_message(bool towards, Send&& send) {
        each_message(towards, std::forward<Send>(send), [](std::size_t) {});
    }

    // Room for one digit per outer run of any layout's walk.
    std::size_t* digit() { return digit_.data(); }

private:
    struct Frame {
        std::size_t clique;
        std::size_t parent;
        std::size_t sep;
        std::size_t next; // next link of the clique
    };
    static_assert(sizeof(Frame) == JunctionLayout<idx_t>::WALK_FRAME_BYTES, "the layout charges the frames");
    static constexpr std::size_t NONE = JunctionLayout<idx_t>::NONE;

    // The layout's tree neighbours (JunctionLayout::links), which stay put once it is built.
    const std::size_t* off_;
    const typename JunctionLayout<idx_t>::Link* adj_;
    std::vector<Frame> stack_;
    std::vector<std::size_t> digit_;
};

template <typename idx_t>
template <typename Send, typename Done>
void JunctionWalk<idx_t>::for_each_message(idx_t C, idx_t parent, bool towards, Send&& send, Done&& done) {
    // The stack never holds more frames than there are cliques, the capacity reserved at set-up.
    stack_.clear();
    stack_.push_back({C, parent, NONE, off_[C]});
    while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (!towards) {
            const Frame at = f;
            stack_.pop_back();
            for (std::size_t i = off_[at.clique]; i < off_[at.clique + 1]; ++i)
                if (adj_[i].clique != at.parent)
                    send(static_cast<idx_t>(at.clique), static_cast<idx_t>(adj_[i].clique),
                         static_cast<idx_t>(adj_[i].sep));
            done(at.clique);
            for (std::size_t i = off_[at.clique + 1]; i-- > off_[at.clique];)
                if (adj_[i].clique != at.parent)
                    stack_.push_back({adj_[i].clique, at.clique, adj_[i].sep, 0});
            continue;
        }
        if (f.next == off_[f.clique + 1]) {
            const Frame finished = f;
            stack_.pop_back();
            if (!stack_.empty())
                send(static_cast<idx_t>(finished.clique), static_cast<idx_t>(finished.parent),
                     static_cast<idx_t>(finished.sep));
            continue;
        }
        const auto l = adj_[f.next++];
        if (l.clique == f.parent) continue;
        stack_.push_back({l.clique, f.clique, l.sep, off_[l.clique]});
    }
}

} // namespace QZ
