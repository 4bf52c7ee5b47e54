// The call-stack trace of a generic context: the OS layer's trace with the
// stack guard bands opened while it reads the stack.
#ifndef QUILL_KERNEL_KGDSG_H
#define QUILL_KERNEL_KGDSG_H

#include <cstdint>

#include "kernel/kgsm.h"
#include "osd/kgds.h"

extern "C" {

int kgdsdstsg(kgsmp *gp, kgds_out_context *out, int flags);

}  // extern "C"

#endif
