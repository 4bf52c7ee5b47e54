#include "diag/core/dbgdpsm.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "diag/core/dbgc.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdtrc.h"
#include "kernel/kgh.h"
#include "platform/runtime/slrt.h"

namespace {

// A heap: its blocks and its sub-heaps, all released together.
struct smheap {
  smheap *parent = nullptr;
  std::vector<smheap *> kids;
  std::vector<void *> blocks;
};

struct smerr {
  int num;
  std::vector<std::string> args;
};

struct smmark {
  size_t nblocks;
  size_t nkids;
};

struct smthread {
  std::vector<smerr> errs;
  lxglo *glo = nullptr;
  void *qcheap = nullptr;
  ~smthread();
};
thread_local smthread tls;
thread_local kgsmp *g_kctx = nullptr;

void heapRelease(smheap *h);
smthread::~smthread() {
  if (glo) lxlterm(glo);
  if (qcheap) heapRelease(static_cast<smheap *>(qcheap));
}

dbgdpsmSinkFn g_sink = nullptr;
void *g_sink_arg = nullptr;
int g_trace_event = -1;
thread_local unsigned g_fail_in = 0;

void heapRelease(smheap *h) {
  for (smheap *k : h->kids) heapRelease(k);
  for (void *b : h->blocks) std::free(b);
  delete h;
}

bool failNow() {
  if (g_fail_in == 0) return false;
  return --g_fail_in == 0;
}

void *heapAlloc(void *heap, size_t size) {
  smheap *h = static_cast<smheap *>(heap);
  if (!h || failNow()) return nullptr;
  void *p = std::calloc(1, size ? size : 1);
  if (p) h->blocks.push_back(p);
  return p;
}

smerr makeErr(int err, int nargs, va_list ap) {
  smerr e{err, {}};
  for (int i = 0; i < nargs; i++) {
    int type = va_arg(ap, int);
    char buf[32];
    if (type == KGE_ARG_NUM) {
      std::snprintf(buf, sizeof buf, "%llu", (unsigned long long)va_arg(ap, uint64_t));
      e.args.emplace_back(buf);
    } else if (type == KGE_ARG_TEXT) {
      int len = va_arg(ap, int);
      const char *p = va_arg(ap, const char *);
      e.args.emplace_back(p && len > 0 ? std::string(p, size_t(len)) : std::string());
    } else {
      std::snprintf(buf, sizeof buf, "0x%lX", va_arg(ap, unsigned long));
      e.args.emplace_back(buf);
    }
  }
  return e;
}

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
  if (lo == 0xFFFFFFFFu && hi == 0xFFFFFFFFu) {
    dbgdArgBlock *payload = firedTrace(ctx);
    if (!payload || !dbgd_trc.eval_ctrl_event) return 0;
    f = dbgd_trc.eval_ctrl_event(ctx, DBGD_COMP_EVENTS, uint32_t(level), 0, 0, payload);
  } else {
    if (!dbgd_trc.eval_ctrl_flags) return 0;
    f = dbgd_trc.eval_ctrl_flags(ctx, DBGD_COMP_EVENTS, uint32_t(level), 0, 0, lo, hi);
  }
  return (f & 0x6) ? f : 0;
}

}  // namespace


extern "C" kgsmp *dbgdpsmKgsmp(dbgc *ctx) { return live(ctx) ? ctx->gp : g_kctx; }
extern "C" void dbgdpsmSetKgsmp(kgsmp *kctx) { g_kctx = kctx; }

extern "C" void *dbgdpsmHeapNew(dbgc *ctx, void *parent, const char *) {
  if (live(ctx)) {
    kghds *h = nullptr;
    dbgdutlHeapAlloc(ctx, parent ? hp(parent) : ctx->heap, 1, &h);
    return h;
  }
  if (failNow()) return nullptr;
  smheap *h = new smheap;
  h->parent = static_cast<smheap *>(parent);
  if (h->parent) h->parent->kids.push_back(h);
  return h;
}

extern "C" void dbgdpsmHeapFree(dbgc *ctx, void *parent, void **heap) {
  if (!heap || !*heap) return;
  if (live(ctx)) {
    kghds *h = hp(*heap);
    dbgdutlHeapFree(ctx, parent ? hp(parent) : ctx->heap, &h);
    *heap = nullptr;
    return;
  }
  smheap *h = static_cast<smheap *>(*heap);
  if (h->parent) {
    auto &k = h->parent->kids;
    for (size_t i = 0; i < k.size(); i++)
      if (k[i] == h) {
        k.erase(k.begin() + long(i));
        break;
      }
  }
  heapRelease(h);
  *heap = nullptr;
}

extern "C" void *dbgdpsmAlloc(dbgc *ctx, void *heap, size_t size, const char *comment) {
  if (live(ctx)) return kghalp(ctx->gp, hp(heap), size ? size : 1, 1, 0, comment);
  return heapAlloc(heap, size);
}

extern "C" void *dbgdpsmAllocF(dbgc *ctx, void *heap, size_t size, const char *comment) {
  if (live(ctx)) return kghalf(ctx->gp, hp(heap), size ? size : 1, 1, 0, comment);
  return heapAlloc(heap, size);
}

extern "C" void dbgdpsmFree(dbgc *ctx, void *heap, void *block, const char *comment) {
  if (live(ctx)) {
    if (block) kghfrf(ctx->gp, hp(heap), block, comment);
    return;
  }
  smheap *h = static_cast<smheap *>(heap);
  if (!h || !block) return;
  for (size_t i = 0; i < h->blocks.size(); i++)
    if (h->blocks[i] == block) {
      std::free(block);
      h->blocks.erase(h->blocks.begin() + long(i));
      return;
    }
}

extern "C" void *dbgdpsmMark(dbgc *ctx, void *heap) {
  // A heap of the heap manager is marked by the heap manager.
  if (live(ctx)) return heap ? kghmrk(ctx->gp, hp(heap), 0) : nullptr;
  smheap *h = static_cast<smheap *>(heap);
  smmark *m = static_cast<smmark *>(heapAlloc(heap, sizeof(smmark)));
  if (!m) return nullptr;
  m->nblocks = h->blocks.size();
  m->nkids = h->kids.size();
  return m;
}

extern "C" void dbgdpsmReset(dbgc *ctx, void *heap, void *mark) {
  if (live(ctx)) {
    if (heap && mark) kghrsp(ctx->gp, hp(heap), static_cast<kghmark *>(mark));
    return;
  }
  smheap *h = static_cast<smheap *>(heap);
  const smmark *m = static_cast<const smmark *>(mark);
  if (!h || !m) return;
  size_t nb = m->nblocks, nk = m->nkids;
  while (h->kids.size() > nk) {
    heapRelease(h->kids.back());
    h->kids.pop_back();
  }
  while (h->blocks.size() > nb) {
    std::free(h->blocks.back());
    h->blocks.pop_back();
  }
}

extern "C" void *dbgdpsmQcHeap(kgsmp *) {
  if (!tls.qcheap) tls.qcheap = new smheap;
  return tls.qcheap;
}

extern "C" uint32_t *dbgdpsmQcErrRec(kgsmp *) { return nullptr; }

extern "C" void dbgdpsmRec(kgsmp *kctx, int err, int nargs, ...) {
  va_list ap;
  va_start(ap, nargs);
  if (kctx)
    kgerev(kctx, kctx->kgefac_, err, nargs, ap);
  else
    tls.errs.push_back(makeErr(err, nargs, ap));
  va_end(ap);
}

extern "C" void dbgdpsmSig(kgsmp *kctx, int err, int nargs, ...) {
  va_list ap;
  va_start(ap, nargs);
  if (kctx) kgesev(kctx, kctx->kgefac_, err, nargs, ap);
  tls.errs.push_back(makeErr(err, nargs, ap));
  va_end(ap);
  throw dbgdpsmUnwind{};
}

extern "C" void dbgdpsmSin(kgsmp *kctx, const char *name, int nargs, ...) {
  va_list ap;
  va_start(ap, nargs);
  if (kctx) kgesinv(kctx, kctx->kgefac_, name, nargs, ap);
  smerr e = makeErr(DBGDPSM_INTERNAL, nargs, ap);
  va_end(ap);
  e.args.insert(e.args.begin(), name ? name : "");
  tls.errs.push_back(e);
  throw dbgdpsmUnwind{};
}

extern "C" void dbgdpsmRse(kgsmp *kctx) {
  if (kctx) kgerse(kctx);
  throw dbgdpsmUnwind{};
}

extern "C" int dbgdpsmTopErr(kgsmp *kctx) {
  if (kctx) {
    int32_t n = kgetop(kctx);
    return n > 0 ? kgeerr(kctx, n - 1) : 0;
  }
  return tls.errs.empty() ? 0 : tls.errs.back().num;
}

extern "C" int dbgdpsmErrCount(void) { return int(tls.errs.size()); }

extern "C" int dbgdpsmErrNum(int idx) {
  return idx >= 0 && size_t(idx) < tls.errs.size() ? tls.errs[size_t(idx)].num : 0;
}

extern "C" const char *dbgdpsmErrArg(int idx, int j) {
  if (idx < 0 || size_t(idx) >= tls.errs.size()) return nullptr;
  const auto &a = tls.errs[size_t(idx)].args;
  return j >= 1 && size_t(j) <= a.size() ? a[size_t(j - 1)].c_str() : nullptr;
}

extern "C" int dbgdpsmErrArgCount(int idx) {
  return idx >= 0 && size_t(idx) < tls.errs.size() ? int(tls.errs[size_t(idx)].args.size()) : 0;
}

extern "C" void dbgdpsmErrClear(void) { tls.errs.clear(); }

extern "C" void dbgdpsmTrcCtlPair(dbgc *ctx, uint32_t *flags, uint32_t *levels) {
  *flags = *levels = 0;
  dbgdArgBlock *payload = firedTrace(ctx);
  const dbgtTrcCtl *r = payload ? static_cast<const dbgtTrcCtl *>(payload->vblk_dbgdArgBlock) : nullptr;
  if (!r || payload->vsize_dbgdArgBlock < sizeof(dbgtTrcCtl)) return;
  *flags = r->dynflags;
  *levels = r->dynlevels;
}

extern "C" int dbgdpsmTrcOn(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level) {
  if (!ctllo && !ctlhi) return 0;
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
  sinkText(buf, size_t(m) < sizeof buf ? size_t(m) : sizeof buf - 1);
}

extern "C" void dbgdpsmSetSink(dbgdpsmSinkFn fn, void *arg) {
  g_sink = fn;
  g_sink_arg = arg;
}

extern "C" void dbgdpsmSetTraceEvent(int level) { g_trace_event = level; }

extern "C" void dbgdpsmFailAlloc(unsigned n) { g_fail_in = n; }

extern "C" lxglo *dbgdpsmNlsGlobal(dbgc *ctx) {
  if (live(ctx)) {
    if (!ctx->nls.glo) dbgfdin_diagctx_init_nls(ctx);
    return static_cast<lxglo *>(ctx->nls.glo);
  }
  if (!tls.glo) {
    int32_t st = 0;
    tls.glo = lxlinit(nullptr, 0, &st);
  }
  return tls.glo;
}
