// The guard of the C entry points: no exception leaves one, yet a cancelled thread goes on unwinding.
#pragma once

#include <version> // __GLIBCXX__, under the GNU library
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

namespace QZ {

// Answers f(), or `failed` when f throws: no exception leaves a C entry point, whatever it meets (an
// allocation that fails, a lock the system refuses). A thread cancelled inside f unwinds by an exception
// that must reach the thread's start, so it passes.
template <typename R, typename F>
R guarded(R failed, F&& f) {
    try {
        return f();
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw;
#endif
    } catch (...) {
        return failed;
    }
}

} // namespace QZ
