// The call-stack trace of a generic context: the OS layer's trace with the
// stack guard bands opened while it reads the stack.
#ifndef QUILL_KERNEL_KGDSG_H
#define QUILL_KERNEL_KGDSG_H

#include <cstdint>

#include "kernel/kgsm.h"

extern "C" {

struct kgds_out_context;  // the OS layer's trace output (osd/skgds.h)

int kgdsdstsg(kgsmp *gp, kgds_out_context *out, int flags);

}  // extern "C"

#endif
