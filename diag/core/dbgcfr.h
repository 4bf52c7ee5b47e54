// The error-frame helpers the modules of every layer share, built on
// dbgc_protect: the generic context and message facility of a context,
// running a body in an error frame (1 or 0, or the body's own result),
// running one whose errors are dropped, passing on an error a call left on
// the stack, and raising internal and numbered errors of the context's
// facility. A module names the ones it uses with a using-declaration.
#ifndef QUILL_DIAG_CORE_DBGCFR_H
#define QUILL_DIAG_CORE_DBGCFR_H

#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "kernel/kgapi.h"

namespace dbgcfr {

inline kgsmp *gp(dbgc *ctx) { return ctx->gp; }
inline kgefa *fac(dbgc *ctx) { return dbgc_fac(ctx); }
// The kernel's own facility, for code that holds only the generic context.
inline kgefa *fac(kgsmp *gp) { return gp->kgefac_; }

// Runs body in an error frame: 1 when it completed, 0 with its error kept
// on the stack for the caller (also 0 without a context).
template <class F>
int framed(dbgc *ctx, F &&body) {
  if (!ctx) return 0;
  return dbgc_protect(ctx, body) ? 0 : 1;
}

// Runs body (returning an int) in an error frame: its result when it
// completed, 0 with its error kept (also 0 without a context).
template <class F>
int framed_rc(dbgc *ctx, F &&body) {
  if (!ctx) return 0;
  int r = 0;
  int err = dbgc_protect(ctx, [&] { r = body(); });
  return err ? 0 : r;
}

// Runs body; what it leaves on the error stack, raised or kept, is dropped.
template <class F>
void quietly(dbgc *ctx, F &&body) {
  int32_t top = kgetop(ctx->gp);
  dbgc_protect(ctx, body);
  kge::drop_to(ctx->gp, top);
}

// Runs body; an error it raises is dropped, while errors it kept without
// raising stay on the stack.
template <class F>
void quietly_if_raised(dbgc *ctx, F &&body) {
  int32_t top = kgetop(ctx->gp);
  if (dbgc_protect(ctx, body)) kge::drop_to(ctx->gp, top);
}

// A call that answered 0 left its error on the stack: raise it again.
inline void ok(dbgc *ctx, int rc) {
  if (!rc) kgerse(ctx->gp);
}

[[noreturn]] inline void internal(dbgc *ctx, const char *tag) { kgesin(ctx->gp, dbgc_fac(ctx), tag, 0); }
inline void need(dbgc *ctx, const void *p, const char *tag) {
  if (!p) internal(ctx, tag);
}
[[noreturn]] inline void raise(dbgc *ctx, int err) { kgesec0(ctx->gp, dbgc_fac(ctx), err); }

}  // namespace dbgcfr

#endif
