// Debugging aids: stop in a debugger by raising SIGINT in the calling process.
#pragma once

namespace QZ {

// Raises SIGINT when b is true.
void breakIf(bool b);
// Raises SIGINT when b is false.
void breakIfNot(bool b);

} // namespace QZ
