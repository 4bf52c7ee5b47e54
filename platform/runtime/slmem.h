// Memory advice of the runtime library, apart from slrt.h so that its few
// callers alone depend on it.
#ifndef QUILL_PLATFORM_RUNTIME_SLMEM_H
#define QUILL_PLATFORM_RUNTIME_SLMEM_H

#include <cstddef>

extern "C" {

// Makes the whole pages inside [p, p + bytes) present for writing in one
// call, where a fault per page first touched costs more. Advice only: a
// kernel that cannot leaves them to their faults (0; 1 when done).
int ssMemPrefault(void *p, size_t bytes);

}  // extern "C"

#endif
