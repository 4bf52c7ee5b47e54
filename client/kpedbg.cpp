#include "client/kpedbg.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "client/kpumm.h"
#include "diag/repository/file/dbgrf.h"
#include "diag/trace/dbgt.h"
#include "osd/kgds.h"
#include "osd/skgdbg.h"
#include "osd/skgo.h"
#include "platform/runtime/slcl.h"

namespace {

// The platform's user output of a client is its standard error: the
// application's standard output is its own.
int target_fd(kgsmp *) { return 2; }

// Adapters for the call-stack output context.
int wrf_target(void *ctx, const char *fmt, int32_t count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = kpedbg_vwrf(static_cast<kgsmp *>(ctx), fmt, count, ap);
  va_end(ap);
  return n;
}
void fls_target(void *ctx) { kpedbg_fls(static_cast<kgsmp *>(ctx)); }
int wrf_zrv(void *ctx, const char *fmt, int32_t count, ...) {
  char buf[KPEDBG_CRASH_BUF];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  auto *g = static_cast<kgsmp *>(ctx);
  if (g && g->dbgc_) dbgtfPutStr(g->dbgc_, buf, size_t(n));
  return n;
}
void fls_zrv(void *ctx) { kpedbg_zrv_fls(static_cast<kgsmp *>(ctx)); }
int end_none(void *) { return 0; }
void fls_none(void *) { kpedbgEmptyFls(); }

}  // namespace

extern "C" {

void kpedbgout(kgsmp *target, const char *text, size_t len) {
  if (kpggGetSV()) {
    if (target && target->kgsfpt_ && target->kgsfpt_->trace_printf)
      target->kgsfpt_->trace_printf(target, "%.*s", int(len > INT_MAX ? INT_MAX : len), text);
    return;
  }
  if (dbgc *d = kpummTLSGDBGC(nullptr)) {
    dbgtfPutStr(d, text, len);
    return;
  }
  skguout(target_fd(target), text, len);
}

void kpedbgfls(kgsmp *target) {
  if (kpggGetSV()) {
    if (target && target->kgsfpt_ && target->kgsfpt_->trace_flush) target->kgsfpt_->trace_flush(target);
    return;
  }
  if (dbgc *d = kpummTLSGDBGC(nullptr)) {
    dbgtfFlush(d);
    return;
  }
  skgufls(target_fd(target));
}

int kpedbgwrf(kgsmp *target, const char *fmt, ...) {
  char buf[KPEDBG_WRF_BUF];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0 || n > KPEDBG_WRF_BUF - 1) n = KPEDBG_WRF_BUF - 1;
  kpedbgout(target, buf, size_t(n));
  return n;
}

int kpedbgwrfn(kgsmp *target, const char *fmt, int count, ...) {
  char buf[KPEDBG_WRF_BUF];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  kpedbgout(target, buf, size_t(n));
  return n;
}

int kpedbg_vwrf(kgsmp *target, const char *fmt, int count, va_list ap) {
  char buf[KPEDBG_CRASH_BUF];
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  if (target && target->kgsfpt_ && target->kgsfpt_->trace_write)
    target->kgsfpt_->trace_write(target, buf, size_t(n));
  else
    fputs(buf, stdout);
  return n;
}

int kpedbg_wrf(kgsmp *target, const char *fmt, int count, ...) {
  va_list ap;
  va_start(ap, count);
  int n = kpedbg_vwrf(target, fmt, count, ap);
  va_end(ap);
  return n;
}

void kpedbg_fls(kgsmp *target) {
  if (target && target->kgsfpt_ && target->kgsfpt_->trace_flush) target->kgsfpt_->trace_flush(target);
  else fflush(stdout);
}

int kpedbg_zrv_wrf(kgsmp *ctx, const char *fmt, int count, ...) {
  char buf[KPEDBG_CRASH_BUF];
  va_list ap;
  va_start(ap, count);
  int n = skgovprint(buf, sizeof buf, fmt, count, ap);
  va_end(ap);
  if (ctx && ctx->dbgc_) dbgtfPutStr(ctx->dbgc_, buf, size_t(n));
  return n;
}

void kpedbg_zrv_fls(kgsmp *ctx) {
  if (ctx && ctx->dbgc_) dbgtfFlush(ctx->dbgc_);
}

void kpedbgEmptyFls(void) {}

// Client threads run the repository switched on, so these are never needed.
int kpeDbgTraceCb(void *, const char *, size_t, int) { return 1; }
int kpeDbgAlertCb(void *, const char *, size_t, int) { return 1; }

void kpedbg_dmp_stack(kgsmp *target, uint32_t level) {
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  dbgc *d = (kpummstf(kpummcur()) & KPUMM_ST_DBG) ? kpummTLSGDBGC0(nullptr, 0) : nullptr;
  kgsmp *zg = d ? d->gp : nullptr;
  if (zg) {
    o.write_ = wrf_zrv;
    o.flush_ = fls_zrv;
    o.wctx_ = zg;
  } else {
    o.write_ = wrf_target;
    o.flush_ = fls_target;
    o.wctx_ = target;
  }
  o.write2_ = o.write_;
  o.end_ = end_none;
  o.ectx_ = o.wctx_;
  if (level > 4) {
    kgdsdst(&o, 0);
    return;
  }
  skgdsctx work;
  kgdsdsts(&work, &o, 0, KPEDBG_STACK_FRAMES, nullptr, nullptr, 0, 1);
  if (zg) dbgtfPutStr(zg->dbgc_, "\n", 1);
  else skguout(target_fd(target), "\n", 1);
}

void kpeDbgCrash(kgsmp *target, uint32_t level, const char *fmt, int count, ...) {
  if (fmt) {
    va_list ap;
    va_start(ap, count);
    kpedbg_vwrf(target, fmt, count, ap);
    va_end(ap);
  }
  // The message goes out before the stack dump and before the end.
  kpedbg_fls(target);
  kpedbg_dmp_stack(target, level);
  kpedbg_fls(target);
  fflush(stdout);
  if (level > 4) {
    // The core file goes to the repository home's core-dump directory, not
    // to whatever directory the client happens to run in.
    char dir[4096] = ".";
    dbgc *d = nullptr;
    bool home = dbgc_get_diagctx(6, &d) == 0 && d && d->gp && (d->hvd_flags & DBGC_HVD_ENABLED);
    if (!home || dbgrfgcdp_get_cdump_path(d, dir, sizeof dir) != 0 || !dir[0]) strcpy(dir, ".");
    skgdbgcra(dir);
  }
  skgdbgcra_nocore();
}

int32_t kpedbgGetCallStack(kgsmp *ctx, int32_t count, char *buf, size_t size, int32_t skip) {
  kgds_buf_context b;
  kgdsinit_buf_context(&b, buf, size);
  kgds_out_context o;
  memset(&o, 0, sizeof o);
  o.write_ = kgdswrbuf;
  o.flush_ = fls_none;
  o.wctx_ = &b;
  o.write2_ = kgdsno_write;
  o.end_ = end_none;
  o.ectx_ = ctx;
  skgdsctx work;
  return kgdsdsts(&work, &o, skip + 1, count, nullptr, nullptr, 0, 1);
}

}  // extern "C"
