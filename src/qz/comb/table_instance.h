// The one table of each kind in the process, built by its first request.
#pragma once

#include <atomic>
#include <mutex>

namespace QZ {

namespace detail {

// Held while a table is built: one lock for every table of the process. A child of fork() makes it anew,
// as a thread of the parent may have been building a table when the child was forked.
std::mutex& table_build_lock() noexcept;

} // namespace detail

// The table `made` points to, built by make() (a new List) on the first request; a build that throws
// leaves it unbuilt, and the next request starts over. `made` is a constant-initialized static of the
// table's kind, never a function-local static table: the first use of one forked while another thread of
// the parent was building it would wait for that thread for ever in the child, which here finds the table
// unbuilt and builds its own. A table is never destroyed: it serves until the process exits.
template <typename List, typename Make>
List& table_instance(std::atomic<List*>& made, Make make) {
    if (List* built = made.load(std::memory_order_acquire)) return *built;
    std::lock_guard<std::mutex> lock(detail::table_build_lock());
    if (List* built = made.load(std::memory_order_relaxed)) return *built;
    List* built = make();
    made.store(built, std::memory_order_release);
    return *built;
}

} // namespace QZ
