// C entry points of the library.
#include "vm_wrapper.h"

#include "qz/core/interrupt.h"

// True at load; cleared by ctrlchandler.
extern "C" {
volatile bool __run = true;
}

extern "C" int version(void) {
    return 1;
}
