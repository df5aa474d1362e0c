// The lock under which the process's tables are built.
#include "qz/comb/table_instance.h"

#include <pthread.h>

#include <mutex>
#include <new>

namespace QZ::detail {

namespace {

std::mutex table_lock;

// Only the thread that forked goes on in a child: a build another thread had under way never ends there.
void remake_table_lock_in_child() noexcept {
    new (&table_lock) std::mutex;
}
[[maybe_unused]] const bool table_lock_remade_at_fork =
    pthread_atfork(nullptr, nullptr, remake_table_lock_in_child) == 0;

} // namespace

std::mutex& table_build_lock() noexcept {
    return table_lock;
}

} // namespace QZ::detail
