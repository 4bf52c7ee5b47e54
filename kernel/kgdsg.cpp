// Call-stack trace of a generic context (kgdsg.h): the OS layer's trace, with
// the stack guard bands opened while it reads.
#include "kernel/kgdsg.h"

#include "kernel/kge.h"
#include "osd/skgapi.h"

extern "C" int kgdsdstsg(kgsmp *gp, kgds_out_context *out, int flags) {
  // Guard bands are opened for reading and writing so the dumps of the
  // frames around them do not fault.
  if (gp) kge_stack_guard_prot(gp, 5);
  int rc = kgdsdst(out, uint32_t(flags));
  if (gp) kge_stack_guard_prot(gp, 0);
  return rc;
}
