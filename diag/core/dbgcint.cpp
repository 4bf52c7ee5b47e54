// Helpers shared inside diag/core (dbgcint.h): errors raised in the context's
// facility, service-table output and typed-argument output.
#include "diag/core/dbgcint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Misuse without a generic context cannot be signalled; it ends the
// process as an error with no frame would.
[[noreturn]] void no_context(const char *name) {
  fprintf(stderr, "internal error %s without a kernel context\n", name);
  abort();
}

}  // namespace

extern "C" {

kgefa *dbgc_fac(dbgc *ctx) {
  if (!ctx->fac && ctx->gp) ctx->fac = ctx->gp->kgefac_;
  return ctx->fac;
}

void dbgc_ierr(dbgc *ctx, const char *name, int nargs, ...) {
  if (!ctx || !ctx->gp) no_context(name);
  uint64_t a[2] = {0, 0};
  va_list ap;
  va_start(ap, nargs);
  for (int i = 0; i < nargs && i < 2; ++i) a[i] = va_arg(ap, uint64_t);
  va_end(ap);
  kgefa *fac = dbgc_fac(ctx);
  switch (nargs) {
    case 0:
      kgesin(ctx->gp, fac, name, 0);
    case 1:
      kgesin(ctx->gp, fac, name, 1, KGE_NUM(a[0]));
    default:
      kgesin(ctx->gp, fac, name, 2, KGE_NUM(a[0]), KGE_NUM(a[1]));
  }
}

void dbgc_ierr_texts(dbgc *ctx, const char *name, const char *t1, const char *t2, const char *t3,
                     const char *t4) {
  if (!ctx || !ctx->gp) no_context(name);
  auto s = [](const char *t) { return t ? t : ""; };
  kgesin(ctx->gp, dbgc_fac(ctx), name, 4, KGE_STR(s(t1)), KGE_STR(s(t2)), KGE_STR(s(t3)),
         KGE_STR(s(t4)));
}

void dbgc_ierr_mixed(dbgc *ctx, const char *name, const char *text, uint64_t n1, uint64_t n2) {
  if (!ctx || !ctx->gp) no_context(name);
  kgesin(ctx->gp, dbgc_fac(ctx), name, 3, KGE_STR(text ? text : ""), KGE_NUM(n1), KGE_NUM(n2));
}

void dbgc_signal_text(dbgc *ctx, int32_t errnum, const char *text) {
  kgesec1(ctx->gp, dbgc_fac(ctx), errnum, KGE_STR(text ? text : ""));
}

void dbgc_signal_num(dbgc *ctx, int32_t errnum, uint64_t n) {
  kgesec1(ctx->gp, dbgc_fac(ctx), errnum, KGE_NUM(n));
}

int dbgc_trcprintf(dbgc *ctx, const char *fmt, ...) {
  if (!ctx || !ctx->gp || !ctx->gp->kgsfpt_ || !ctx->gp->kgsfpt_->trace_printf) return 0;
  // Room for a full path and its label; longer lines are cut.
  char buf[1200];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return 0;
  // The context's own trace service takes the text as it is.
  if (ctx->gp->kgsfpt_->trace_printf == dbgc_wrf)
    return dbgc_wrf_text(ctx->gp, buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
  return ctx->gp->kgsfpt_->trace_printf(ctx->gp, "%s", buf);
}

dbgc_typed_fn dbgc_typed_out(dbgc *ctx) {
  if (ctx && ctx->typed_out) return ctx->typed_out;
  if (ctx && ctx->gp && ctx->gp->kgsfpt_ && ctx->gp->kgsfpt_->trace_printf_typed)
    return ctx->gp->kgsfpt_->trace_printf_typed;
  return dbgc_wrfn;
}

}  // extern "C"
