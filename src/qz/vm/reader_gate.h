// The lock between host threads that read a context's objects during a run and the run that changes them.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cerrno>

namespace QZ {

// A readers-writer lock whose waiting writer goes first: once the run asks for it alone, readers that come
// later wait for it, so that hosts reading in a loop never hold the run up for longer than the reads already
// in progress. Neither side may take it twice on one thread. Meets SharedLockable (std::shared_lock,
// std::unique_lock); no call throws.
class ReaderGate {
public:
    ReaderGate() noexcept {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    ~ReaderGate() { pthread_rwlock_destroy(&lock_); }
    ReaderGate(const ReaderGate&) = delete;
    ReaderGate& operator=(const ReaderGate&) = delete;

    void lock() noexcept { pthread_rwlock_wrlock(&lock_); }
    void unlock() noexcept { pthread_rwlock_unlock(&lock_); }
    // Waits while the system's count of readers is full (EAGAIN), which no host's threads reach in practice.
    void lock_shared() noexcept {
        while (pthread_rwlock_rdlock(&lock_) == EAGAIN) sched_yield();
    }
    void unlock_shared() noexcept { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_;
};

} // namespace QZ
