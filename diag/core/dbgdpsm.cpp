#include "diag/core/dbgdpsm.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

extern "C" kgsmp *dbgdpsmKgsmp(dbgc *) { return g_kctx; }
extern "C" void dbgdpsmSetKgsmp(kgsmp *kctx) { g_kctx = kctx; }

extern "C" void *dbgdpsmHeapNew(dbgc *, void *parent, const char *) {
  if (failNow()) return nullptr;
  smheap *h = new smheap;
  h->parent = static_cast<smheap *>(parent);
  if (h->parent) h->parent->kids.push_back(h);
  return h;
}

extern "C" void dbgdpsmHeapFree(dbgc *, void *, void **heap) {
  if (!heap || !*heap) return;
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

extern "C" void *dbgdpsmAlloc(dbgc *, void *heap, size_t size, const char *) {
  return heapAlloc(heap, size);
}

extern "C" void *dbgdpsmAllocF(dbgc *, void *heap, size_t size, const char *) {
  return heapAlloc(heap, size);
}

extern "C" void dbgdpsmFree(dbgc *, void *heap, void *block, const char *) {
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
  smheap *h = static_cast<smheap *>(heap);
  smmark *m = static_cast<smmark *>(heapAlloc(heap, sizeof(smmark)));
  if (!m) return nullptr;
  m->nblocks = h->blocks.size();
  m->nkids = h->kids.size();
  (void)ctx;
  return m;
}

extern "C" void dbgdpsmReset(dbgc *, void *heap, void *mark) {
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

extern "C" int dbgdpsmTrcOn(dbgc *, uint32_t ctllo, uint32_t ctlhi, int level) {
  if (!ctllo && !ctlhi) return 0;
  if (ctllo == 0xFFFFFFFFu && ctlhi == 0xFFFFFFFFu) return g_trace_event >= level;
  return 1;
}

extern "C" void dbgdpsmTrc(dbgc *ctx, uint32_t ctllo, uint32_t ctlhi, int level, const char *,
                           const char *file, int line, const char *fmt, ...) {
  if (!g_sink || !dbgdpsmTrcOn(ctx, ctllo, ctlhi, level)) return;
  char buf[1024];
  int n = std::snprintf(buf, sizeof buf, "%s:%d\x01", file, line);
  if (n < 0 || size_t(n) >= sizeof buf) n = 0;
  va_list ap;
  va_start(ap, fmt);
  int m = std::vsnprintf(buf + n, sizeof buf - size_t(n), fmt, ap);
  va_end(ap);
  size_t len = size_t(n) + (m < 0 ? 0 : size_t(m));
  if (len >= sizeof buf) len = sizeof buf - 1;
  sinkText(buf, len);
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

extern "C" lxglo *dbgdpsmNlsGlobal(dbgc *) {
  if (!tls.glo) {
    int32_t st = 0;
    tls.glo = lxlinit(nullptr, 0, &st);
  }
  return tls.glo;
}
