// Client diagnostic output (kpedbg.h): trace-file or user-output text, the
// crash path, signal-handler registration and call-stack dumps of the client
// layer.
#include "client/kpedbg.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "client/kpumm.h"
#include "diag/home/dbgrapi.h"
#include "diag/extractor/dbgeapi.h"
#include "diag/trace/dbgtapi.h"
#include "kernel/kgapi.h"
#include "diag/repository/engine/dbgrm_up.h"
#include "osd/skgapi.h"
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
    if (!home || !dbgrfgcdp_get_cdump_path(d, dir, sizeof dir) || !dir[0]) strcpy(dir, ".");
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

int kpeDbgSignalHandlerRegister(kpummgl_t *record) {
  slos err;
  slosClear(&err);
  // A handler that is already registered counts as success.
  if (skgesigRegisterHandler(&err, kpeDbgSignalHandler, record, 0) == 4) {
    kpeDbgReportOSError(record, &err, "kpeDbgSignalHandlerRegister");
    return -1;
  }
  return 0;
}

int kpeDbgSignalHandlerDeregister(kpummgl_t *record) {
  slos err;
  slosClear(&err);
  if (skgesigDeregisterHandler(&err, kpeDbgSignalHandler, 0) == 4) {
    kpeDbgReportOSError(record, &err, "kpeDbgSignalHandlerDeregister");
    return -1;
  }
  return 0;
}

void kpeDbgSignalHandler(skgesigSignal *sig, void *) {
  const char *desc = skgesigSignalMessage(sig);
  int32_t len = skgesigSignalMessageLen(sig);
  dbgc *d = nullptr;
  dbgc_get_diagctx(6, &d);
  // Without a repository there is nowhere to raise the incident.
  if (!d || !dbgc_is_hvd_enabled(d)) {
    uint32_t level = (kpummstf(kpummcur()) & KPUMM_ST_RESTRICTED) ? 1 : 5;
    kpeDbgCrash(nullptr, level, "TVK-24550: signal received: %.*s\n", 2, sizeof(int32_t), len, size_t(len) + 1,
                desc);
  }
  skgesigSignalSetActionFlg(sig, 0);
  uint64_t id = 0;
  // A push answers 1 on success; with the frame context off it leaves no id.
  bool pushed = dbgecPushPtr_int(d, KPEDBG_SIG_ATTR, sig,
                                 "FILE:kpedbg LINE:1039 FUNCTION:kpeDbgSignalHandler() ID:dbgec*", &id) == 1 &&
                id != 0;
  dbgePostErrorDirect(d, "tci", KPEDBG_SIG_ERR, 1, 2, KGE_NUM(skgesigSignalOSCode(sig)),
                      KGE_TXT(desc, len < 0 ? 0 : len));
  if (pushed) dbgecPop(d, id);
  DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x18, 0, "kpeDbgSignalHandler", nullptr, "exit:  fcn=%s(void)\n", 1, DBGA_STR,
           "kpeDbgSignalHandler");
}

int32_t kpeDbgReportOSError(kpummgl_t *, slos *err, const char *caller) {
  kpummtls_t *b = kpummTLSGET1(nullptr, 1);
  dbgc *d = b ? b->dbgc_kpummtls : nullptr;
  if (b && b == &kpummcur()->pblock_kpummgl) d = __atomic_load_n(&b->dbgc_kpummtls, __ATOMIC_ACQUIRE);
  DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x18, 0, "kpeDbgReportOSError", nullptr, "entry: fcn=%s\n", 1, DBGA_STR,
           "kpeDbgReportOSError");
  char msg[80] = "", name[10] = "";
  if (slosDep2Mesg(err->depinfo_slos, msg, sizeof msg) == 1) slosDep2String(err->depinfo_slos, name, sizeof name);
  const bool info = err->otherinfo_slos[0] != '\0';
  if (d)
    DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x1c, 0, "kpeDbgReportOSError", nullptr, "%s(%s): %s: OS Error(%s): %s%s%s\n", 7,
             DBGA_STR, caller ? caller : "", DBGA_STR, err->location_slos, DBGA_STR, err->opname_slos, DBGA_STR, name,
             DBGA_STR, msg, DBGA_STR, info ? "; " : "", DBGA_STR, info ? err->otherinfo_slos : "");
  DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x18, 0, "kpeDbgReportOSError", nullptr, "exit:  fcn=%s(%ld)\n", 2, DBGA_STR,
           "kpeDbgReportOSError", DBGA_UB8, uint64_t(int64_t(err->category_slos)));
  return err->category_slos;
}

namespace {

bool tracked(const kpummhdl_t *h) { return h->htype_kpummhdl == 3 || h->htype_kpummhdl == 4 || h->htype_kpummhdl == 9; }

}  // namespace

void kpeDbgHdlPreopTLS(kpummhdl_t *h, kpummtls_t *b) {
  if (!h || !b || !tracked(h)) return;
  if (!b->hsp_kpummtls) b->hsp_kpummtls = b->hstack_kpummtls;
  if (h->htype_kpummhdl == 9) h->lasttls_kpummhdl = b;
  if (b->hsp_kpummtls >= b->hstack_kpummtls + KPUMM_HSTACK)
    kpeDbgCrash(nullptr, 0, "KPEDBG_HDL_PUSH_FCPTRMAX", 0);
  *b->hsp_kpummtls++ = h;
}

void kpeDbgHdlPostopTLS(kpummhdl_t *h, kpummtls_t *b) {
  if (!h || !b || !tracked(h)) return;
  // An unmatched pop must not walk below the stack.
  if (!b->hsp_kpummtls || b->hsp_kpummtls <= b->hstack_kpummtls) {
    b->hsp_kpummtls = b->hstack_kpummtls;
    dbgc *d = b == &kpummcur()->pblock_kpummgl ? __atomic_load_n(&b->dbgc_kpummtls, __ATOMIC_ACQUIRE)
                                               : b->dbgc_kpummtls;
    if (d)
      DBGT_TRC(d, KPEDBG_COMP, 0, 4, 0x1c, 0, "kpeDbgHdlPostopTLS", nullptr,
               "kpeDbgHdlPostop: handle stack empty, handle %p not popped\n", 1, DBGA_PTR, (void *)h);
    return;
  }
  --b->hsp_kpummtls;
}

void kpeDbgHdlPreop(kpummhdl_t *h) {
  if (h && tracked(h)) kpeDbgHdlPreopTLS(h, kpummHdlTLS(h));
}

void kpeDbgHdlPostop(kpummhdl_t *h) {
  if (h && tracked(h)) kpeDbgHdlPostopTLS(h, kpummHdlTLS(h));
}

int kpeDbgProcessShutdown(kpummgl_t *r, int skip) {
  if (!(kpummstf(r) & KPUMM_ST_DBGPINIT)) return 0;
  if (skip) {
    kpummstclr(r, KPUMM_ST_DBGPINIT);
    return 0;
  }
  int rc = kpeDbgSignalHandlerDeregister(r);
  if (rc == 0) kpummstclr(r, KPUMM_ST_DBGPINIT);
  return rc;
}

}  // extern "C"
