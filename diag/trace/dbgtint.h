// Helpers the tracing modules share: named internal errors with up to six
// number arguments, and the trace context of a diagnostic context.
#ifndef QUILL_DIAG_TRACE_DBGTINT_H
#define QUILL_DIAG_TRACE_DBGTINT_H

#include <cstdarg>
#include <cstdint>

#include "diag/core/dbgcapi.h"
#include "diag/trace/dbgt.h"

// Raises the internal error name with n (at most 6) number arguments.
[[noreturn]] void dbgt_ierr(dbgc *ctx, const char *name, int n, uint64_t a1 = 0, uint64_t a2 = 0,
                            uint64_t a3 = 0, uint64_t a4 = 0, uint64_t a5 = 0, uint64_t a6 = 0);

inline dbgtc *dbgt_tctx(dbgc *ctx) { return ctx ? static_cast<dbgtc *>(ctx->trcctx) : nullptr; }
// A bucket argument resolved: DBGTB_DEFAULT becomes the context's default
// bucket (or none); the body of dbgtbResolve.
inline dbgtbBucket *dbgt_bucket(dbgc *ctx, dbgtbBucket *b) {
  if (b != DBGTB_DEFAULT) return b;
  dbgtc *t = dbgt_tctx(ctx);
  return t ? t->def_bucket_dbgtc : nullptr;
}
// The name of a component, from the trace context's last look-up while
// no table was registered or removed since.
inline const char *dbgt_comp_name(dbgc *ctx, uint32_t gid) {
  dbgtc *t = dbgt_tctx(ctx);
  uint32_t gen = dbgfcsRegGeneration();
  if (t && t->compgid_dbgtc == gid && t->compgen_dbgtc == gen && gid) return t->compname_dbgtc;
  const char *name = dbgfcoName(ctx, gid);
  if (t) {
    t->compgid_dbgtc = gid;
    t->compgen_dbgtc = gen;
    t->compname_dbgtc = name;
  }
  return name;
}
inline uint64_t dbgt_hx(const void *p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// The process's last record time stamp, one for the memory and disk roads.
extern uint64_t dbgt_last_ts;

// Records for memory with fixed-size arguments are reserved and packed in
// one pass; tests clear this to compare with the general road.
extern int dbgt_one_pass;

// Plain records for the disk take the short road (dbgt_disk_seam.plain);
// tests clear this to compare with the full road.
extern int dbgt_disk_plain;

// The formatter writes the common conversions itself; tests clear this to
// compare with the C library's formatting of every conversion.
extern int dbga_fmt_direct;

// The va_lists begun on this thread and not ended yet: tests check it is
// back to its old value after an error unwound through a callback.
extern __thread int dbgt_va_open __attribute__((tls_model("initial-exec")));

// Ends a va_list when its scope is left, also when an error unwinds
// through it; made right after va_start or va_copy, in place of va_end.
class dbgtVaEnd {
 public:
  explicit dbgtVaEnd(va_list &ap) : ap_(ap) { ++dbgt_va_open; }
  ~dbgtVaEnd() {
    va_end(ap_);
    --dbgt_va_open;
  }
  dbgtVaEnd(const dbgtVaEnd &) = delete;
  dbgtVaEnd &operator=(const dbgtVaEnd &) = delete;

 private:
  va_list &ap_;
};

#endif
