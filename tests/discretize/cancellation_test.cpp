// A host thread cancelled while discretize runs unwinds through it to the thread's start, as through
// the context entry points: swallowing the cancellation's unwind would end the whole process.
#include "vm_wrapper.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

// The sanitizers' runtimes own the allocator, which this test replaces.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

// Set by a thread that is to act on its pending cancellation at its next allocation, which the library
// makes through this executable's operator new.
thread_local bool cancel_at_next_allocation = false;

void* discretize_cancelled(void*) {
    double in[] = {3, 1, 2, 5, 4};
    unsigned short out[5] = {};
    pthread_cancel(pthread_self()); // pending until a cancellation point
    cancel_at_next_allocation = true;
    DiscretizationModel m = discretize(out, in, 5, 2);
    release_discretization(&m);
    return nullptr; // the cancellation was never acted on, or discretize swallowed it
}

} // namespace

void* operator new(std::size_t size) {
    if (cancel_at_next_allocation) {
        cancel_at_next_allocation = false;
        pthread_testcancel();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

TEST(DiscretizeCancellation, ACancelledThreadUnwindsThroughIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pthread_t thread;
            if (pthread_create(&thread, nullptr, &discretize_cancelled, nullptr) != 0) std::exit(2);
            void* result = nullptr;
            pthread_join(thread, &result);
            std::exit(result == PTHREAD_CANCELED ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

#endif
