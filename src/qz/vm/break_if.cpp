// Debugging aids: stop in a debugger by raising SIGINT in the calling process.
#include "qz/vm/break_if.h"

#include <csignal>

namespace QZ {

void breakIf(bool b) {
    if (b) std::raise(SIGINT);
}

void breakIfNot(bool b) {
    breakIf(!b);
}

} // namespace QZ
