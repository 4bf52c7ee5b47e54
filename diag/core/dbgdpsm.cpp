// The one seam between the event-setting language and the lower layers
// (dbgdpsm.h): heaps, error frames, trace output and the NLS global area.
#include "diag/core/dbgdpsm.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgd_up.h"
#include "kernel/kgapi.h"
#include "platform/runtime/slrt.h"

namespace {

// Routes heap, error, trace and NLS calls to a kernel context picked per call: the diagnostic
// context's when it has one, else the one stored here for the calling thread. Heaps come from the
// context's heap utilities in the first case and from hand-built sub-heaps in the second, so a
// heap should be freed with the same kind of context that made it. A trace record must pass the
// flag test and then any filters before it reaches the host's tracing table and the sink. Threads
// that work without a diagnostic context have to set theirs first, because need() aborts
// otherwise.
thread_local kgsmp *g_kctx = nullptr;

// The NLS area of a thread that parses without a diagnostic context.
struct smthread {
  lxglo *glo = nullptr;
  // Runs at thread exit, so the area handed out to a thread must not be used after that thread has
  // ended.
  ~smthread() {
    if (glo) lxlterm(glo);
  }
};
thread_local smthread tls;

dbgdpsmSinkFn g_sink = nullptr;
void *g_sink_arg = nullptr;
int g_trace_event = -1;

void sinkText(const char *text, size_t len) {
  if (g_sink) g_sink(g_sink_arg, text, len);
}

// A context whose services are at hand.
inline bool live(const dbgc *ctx) { return ctx && ctx->gp; }
inline kghds *hp(void *heap) { return static_cast<kghds *>(heap); }

// The fired "trace" setting for the event language's component in the
// context's active event group, or null.
dbgdArgBlock *firedTrace(dbgc *ctx) {
  if (!live(ctx)) return nullptr;
  dbgdEventGrpBody *b = static_cast<dbgdEventGrpBody *>(ctx->act_body);
  // The full event check below runs only when this fast check on the group's body passes.
  if (!b || !dbgdFastChk(b, DBGD_COMP_EVENTS)) return nullptr;
  dbgdArgBlock *payload = nullptr;
  if (!dbgdChkEventInt(ctx, b, DBGD_EV_TRACE, DBGD_COMP_EVENTS, &payload)) return nullptr;
  return payload;
}

// Control flags of one of the language's trace points (defaults 0: the
// setting alone decides); 0 when it writes neither to memory nor to disk.
uint64_t trcFlags(dbgc *ctx, uint32_t lo, uint32_t hi, int level) {
  if (!lo && !hi) return 0;
  uint64_t f = 0;
  // All ones is a marker, not a set of flags: the answer then comes from the fired setting's
  // payload, and the point is off when no setting fires.
  if (lo == 0xFFFFFFFFu && hi == 0xFFFFFFFFu) {
    dbgdArgBlock *payload = firedTrace(ctx);
    if (!payload || !dbgd_trc.eval_ctrl_event) return 0;
    f = dbgd_trc.eval_ctrl_event(ctx, DBGD_COMP_EVENTS, uint32_t(level), 0, 0, payload);
  } else {
    if (!dbgd_trc.eval_ctrl_flags) return 0;
    f = dbgd_trc.eval_ctrl_flags(ctx, DBGD_COMP_EVENTS, uint32_t(level), 0, 0, lo, hi);
  }
  // Bit 0x2 is memory and 0x4 is disk. Flags such as 0x18, which carry neither, become 0, so
  // callers can test the result as a plain yes or no.
  return (f & 0x6) ? f : 0;
}

}  // namespace


extern "C" kgsmp *dbgdpsmKgsmp(dbgc *ctx) { return live(ctx) ? ctx->gp : g_kctx; }
extern "C" void dbgdpsmSetKgsmp(kgsmp *kctx) { g_kctx = kctx; }

namespace {

// The kernel context of a call: the diagnostic context's, else the one set
// for the thread. There is no other runtime to fall back on.
kgsmp *need(dbgc *ctx) {
  kgsmp *k = dbgdpsmKgsmp(ctx);
  if (!k) std::abort();  // a caller without a context is a programming error
  return k;
}

kghds *newSub(kgsmp *k, kghds *parent, const char *comment) {
  // The descriptor is a freeable block of the parent, which lets freeSub give it back separately
  // from the heap's contents.
  kghds *h = static_cast<kghds *>(kghalf(k, parent, KGH_DS_SIZE(1), 1, 0, comment));
  kghini(k, h, 4096, parent, KGH_NOALT, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, comment);
  return h;
}

void freeSub(kgsmp *k, kghds *parent, kghds *h) {
  // The contents go first because they are reached through the descriptor; once that is freed, h
  // can no longer be used.
  kghfrh(k, h);
  kghfrf(k, parent, h, "dbgdpsm heap");
  kghfrempty_ex(k, parent, 0);
}

}  // namespace

extern "C" void *dbgdpsmHeapNew(dbgc *ctx, void *parent, const char *comment) {
  if (live(ctx)) {
    kghds *h = nullptr;
    dbgdutlHeapAlloc(ctx, parent ? hp(parent) : ctx->heap, 1, &h);
    return h;
  }
  kgsmp *k = need(ctx);
  return newSub(k, parent ? hp(parent) : k->kgsmpg_, comment ? comment : "dbgdpsm heap");
}

extern "C" void dbgdpsmHeapFree(dbgc *ctx, void *parent, void **heap) {
  // The handle is cleared at the end, so a second call with the same variable stops here.
  if (!heap || !*heap) return;
  if (live(ctx)) {
    kghds *h = hp(*heap);
    dbgdutlHeapFree(ctx, parent ? hp(parent) : ctx->heap, &h);
  } else {
    kgsmp *k = need(ctx);
    freeSub(k, parent ? hp(parent) : k->kgsmpg_, hp(*heap));
  }
  *heap = nullptr;
}

extern "C" void *dbgdpsmAlloc(dbgc *ctx, void *heap, size_t size, const char *comment) {
  // A size of 0 is raised to 1, so the heap manager is not asked for an empty block.
  return kghalp(need(ctx), hp(heap), size ? size : 1, 1, 0, comment);
}

extern "C" void *dbgdpsmAllocF(dbgc *ctx, void *heap, size_t size, const char *comment) {
  return kghalf(need(ctx), hp(heap), size ? size : 1, 1, 0, comment);
}

extern "C" void dbgdpsmFree(dbgc *ctx, void *heap, void *block, const char *comment) {
  if (block) kghfrf(need(ctx), hp(heap), block, comment);
}

extern "C" void *dbgdpsmMark(dbgc *ctx, void *heap) {
  return heap ? kghmrk(need(ctx), hp(heap), 0) : nullptr;
}

extern "C" void dbgdpsmReset(dbgc *ctx, void *heap, void *mark) {
  if (heap && mark) kghrsp(need(ctx), hp(heap), static_cast<kghmark *>(mark));
}

// A sub-heap of the process's top heap, made on first use; it goes with
// the top heap's owner (dbgdpsmQcHeapFree).
extern "C" void *dbgdpsmQcHeap(kgsmp *kctx) {
  kgsmp *k = kctx ? kctx : need(nullptr);
  if (!k->kgsmqch_) k->kgsmqch_ = newSub(k, k->kgsmpg_, "qc heap");
  return k->kgsmqch_;
}

extern "C" void dbgdpsmQcHeapFree(kgsmp *kctx) {
  if (!kctx || !kctx->kgsmqch_) return;
  kghds *h = kctx->kgsmqch_;
  // The slot is cleared before the free, so that an error raised while freeing cannot leave the
  // context pointing at a half-freed heap.
  kctx->kgsmqch_ = nullptr;
  freeSub(kctx, kctx->kgsmpg_, h);
}

extern "C" uint32_t *dbgdpsmQcErrRec(kgsmp *) { return nullptr; }

extern "C" void dbgdpsmRec(kgsmp *kctx, int err, int nargs, ...) {
  kgsmp *k = kctx ? kctx : need(nullptr);
  va_list ap;
  va_start(ap, nargs);
  kgerev(k, k->kgefac_, err, nargs, ap);
  va_end(ap);
}

extern "C" void dbgdpsmSig(kgsmp *kctx, int err, int nargs, ...) {
  kgsmp *k = kctx ? kctx : need(nullptr);
  va_list ap;
  va_start(ap, nargs);
  kgesev(k, k->kgefac_, err, nargs, ap);
}

extern "C" void dbgdpsmSin(kgsmp *kctx, const char *name, int nargs, ...) {
  kgsmp *k = kctx ? kctx : need(nullptr);
  va_list ap;
  va_start(ap, nargs);
  kgesinv(k, k->kgefac_, name, nargs, ap);
}

extern "C" void dbgdpsmRse(kgsmp *kctx) { kgerse(kctx ? kctx : need(nullptr)); }

extern "C" int dbgdpsmTopErr(kgsmp *kctx) {
  // Reads the thread's context directly instead of through need(), so asking with no context at
  // all answers 0 and does not abort.
  kgsmp *k = kctx ? kctx : g_kctx;
  if (!k) return 0;
  int32_t n = kgetop(k);
  // Entries count from 0 with the newest last: with three errors recorded, entry 2 is read.
  return n > 0 ? kgeerr(k, n - 1) : 0;
}

extern "C" void dbgdpsmTrcCtlPair(dbgc *ctx, uint32_t *flags, uint32_t *levels) {
  *flags = *levels = 0;
  dbgdArgBlock *payload = firedTrace(ctx);
  const dbgtTrcCtl *r = payload ? static_cast<const dbgtTrcCtl *>(payload->vblk_dbgdArgBlock) : nullptr;
  // The size is tested before the record is read; a missing or shorter block leaves the pair at
  // (0, 0).
  if (!r || payload->vsize_dbgdArgBlock < sizeof(dbgtTrcCtl)) return;
  *flags = r->dynflags;
  *levels = r->dynlevels;
}

extern "C" int dbgdpsmTrcOn(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level) {
  if (!ctllo && !ctlhi) return 0;
  // Without a context, all ones compares the test level: at the initial -1 a level 0 point is off,
  // and after dbgdpsmSetTraceEvent(3) levels up to 3 are on. Other nonzero control words count as
  // on.
  if (!live(ctx)) return ctllo == 0xFFFFFFFFu && ctlhi == 0xFFFFFFFFu ? g_trace_event >= level : 1;
  return trcFlags(ctx, ctllo, ctlhi, level) != 0;
}

extern "C" void dbgdpsmTrc(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level, const char *func,
                           const char *file, int line, const char *fmt, ...) {
  bool host = live(ctx) && dbgd_trc.trc;
  if (!g_sink && !host) return;
  uint64_t f = 0;
  if (live(ctx)) {
    f = trcFlags(ctx, ctllo, ctlhi, level);
    if (!f) return;
    // The value packs the flags word low and the levels word high. This bit of the levels word
    // says that filters apply, and the record is dropped when they refuse it or when no filter
    // service is installed.
    if ((f >> 32) & 0x40000000u) {
      if (!dbgd_trc.eval_filters ||
          !dbgd_trc.eval_filters(ctx, DBGD_COMP_EVENTS, 0, uint32_t(level), uint32_t(f),
                                 uint32_t(f >> 32), DBGT_BUCKET_DEFAULT, func, file, uint32_t(line)))
        return;
    }
  } else if (!dbgdpsmTrcOn(ctx, ctllo, ctlhi, level)) {
    return;
  }
  char pos[256];
  int n = std::snprintf(pos, sizeof pos, "%s:%d\x01", file, line);
  // A position that does not fit is left out whole instead of being cut, and the record then
  // starts with the message.
  if (n < 0 || size_t(n) >= sizeof pos) n = 0;
  pos[n] = 0;
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  if (m < 0) msg[0] = 0;
  if (host && (f & 0x6)) {
    // The message is passed as a text argument so that no '%' in it is
    // taken for a format.
    char tfmt[sizeof pos + 3];
    // pos holds at most 255 characters; the appended %s and the terminator bring that to 258,
    // which fits.
    std::snprintf(tfmt, sizeof tfmt, "%s%%s", pos);
    dbgd_trc.trc(ctx, DBGD_COMP_EVENTS, 0, uint32_t(f), uint32_t(f >> 32), func,
                 DBGT_BUCKET_DEFAULT, tfmt, 1, int(DBGT_ARG_TEXT), msg);
  }
  if (g_sink) {
    std::string all = std::string(pos) + msg;
    sinkText(all.data(), all.size());
  }
}

extern "C" void dbgdpsmPrintf(kgsmp *kctx, const char *fmt, ...) {
  bool host = kctx && kctx->kgsfpt_ && kctx->kgsfpt_->trace_printf;
  if (!g_sink && !host) return;
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (m < 0) return;
  if (host) kctx->kgsfpt_->trace_printf(kctx, "%s", buf);
  // vsnprintf answers the length the full text would have had. For 2000 characters m is 2000 while
  // buf holds 1023, so the length handed to the sink is capped.
  sinkText(buf, size_t(m) < sizeof buf ? size_t(m) : sizeof buf - 1);
}

extern "C" void dbgdpsmSetSink(dbgdpsmSinkFn fn, void *arg) {
  g_sink = fn;
  g_sink_arg = arg;
}

extern "C" void dbgdpsmSetTraceEvent(int level) { g_trace_event = level; }

extern "C" lxglo *dbgdpsmNlsGlobal(dbgc *ctx) {
  if (live(ctx)) {
    if (!ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    return static_cast<lxglo *>(ctx->nls.glo);
  }
  // Made once per thread and reused by its later calls; the smthread destructor releases it.
  if (!tls.glo) {
    int32_t st = 0;
    tls.glo = lxlinit(nullptr, 0, &st);
  }
  return tls.glo;
}
