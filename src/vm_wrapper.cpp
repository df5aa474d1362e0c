// C entry points of the library (placeholder until the context functions land).
#include "vm_wrapper.h"

extern "C" int version(void) { return 1; }
