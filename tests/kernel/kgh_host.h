// A small host for the heap tests: a generic context with a service table
// whose trace output is kept, a memory-service table that hands out extents
// from malloc within a budget and counts them, and the heap stack's pop hook.
#ifndef QUILL_TESTS_KERNEL_KGH_HOST_H
#define QUILL_TESTS_KERNEL_KGH_HOST_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "kernel/kgsm.h"
#include "tests/support/printcap.h"

namespace kghtest {

// The memory-service table with the owner records the tests use.
struct HostMem {
  kgsfmem base;
  kghrcfree_t owner_free;     // recreatable chunks of type kOwnerType
  void *owner_release;
  const char *owner_name;
  kghsubfree_t sub_free;      // sub-heaps of heap type kSubType
  void *sub_release;
  const char *sub_name;
  kghacct_t acct;             // accounting callback
};
inline constexpr uint16_t kOwnerType = offsetof(HostMem, owner_free);
inline constexpr int16_t kSubType = offsetof(HostMem, sub_free);
inline constexpr uint16_t kAcctCat = offsetof(HostMem, acct);

class Host;
inline thread_local Host *g_host = nullptr;

class Host {
 public:
  Host() {
    g_host = this;
    memset(&ctx_, 0, sizeof ctx_);
    memset(&sms_, 0, sizeof sms_);
    memset(&sf_, 0, sizeof sf_);
    sf_.trace_printf = &Host::TracePrintf;
    sf_.trace_write = &Host::TraceWrite;
    sf_.alert_write = &Host::TraceWrite;
    sf_.trace_flush = [](kgsmp *) {};
    sf_.crash = [](kgsmp *) { abort(); };
    sf_.pop_hook = [](kgsmp *ctx, int32_t depth) { kghstack_err(ctx, depth); };
    sf_.internal_error = 48001;
    sf_.fatal_error = 48002;
    sf_.process_memory_error = 48003;
    sf_.shared_memory_error = 48004;
    sf_.heap_check_event = 10235;
    sf_.facility = "DUD";
    sf_.product = "KALVO";
    sf_.language = "AMERICAN_AMERICA.US7ASCII";
    memset(&mem_, 0, sizeof mem_);
    mem_.base.pga_alloc = &Host::ExtAlloc;
    mem_.base.pga_free = &Host::ExtFree;
    mem_.owner_free = &Host::OwnerFree;
    mem_.sub_free = &Host::SubFree;
    mem_.acct = &Host::Acct;
    memp_ = &mem_.base;
    sf_.extent_allocators = &memp_;
    ctx_.kgsfpt_ = &sf_;
    ctx_.kgsdtf_ = &events_;
    ctx_.kgsmsp_ = &sms_;
    kgefpi(&ctx_);
    kghinp(&ctx_, 4096, 0, 0);
    top_ = NewDesc(16);
    static const uint32_t sizes[16] = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536,
                                       131072, 262144, 524288, 1048576, 2097152, 4194304, 8388608};
    static const uint32_t types[16] = {0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000,
                                       0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000, 0x2000};
    kghini(&ctx_, top_, 8192, nullptr, KGHMEM_PGA, KGH_NOHET, KGH_NOSTAT, 16, sizes, types, 0, "pga heap");
    ctx_.kgsmpg_ = top_;
  }

  ~Host() {
    if (top_->flg & KGHF_INIT) {
      kghmpg_t *m = kghmpgp(&ctx_);
      m->seg = nullptr;   // segments die with the top heap
      kghfrh(&ctx_, top_);
    }
    for (auto &kv : live_) free(kv.first);
    if (g_host == this) g_host = nullptr;
  }

  kgsmp *ctx() { return &ctx_; }
  kghds *top() { return top_; }
  // The service and memory-service tables, for tests that add host services.
  kgsf *sf() { return &sf_; }
  HostMem *mem() { return &mem_; }

  // Descriptor memory owned by the host.
  kghds *NewDesc(int nbk) {
    descs_.emplace_back(new uint64_t[(KGH_DS_SIZE(nbk) + 7) / 8]());
    return reinterpret_cast<kghds *>(descs_.back().get());
  }

  // A private sub-heap of the parent with one free list.
  kghds *SubHeap(kghds *parent, size_t extsz, const char *name, int het = KGH_NOHET) {
    kghds *h = NewDesc(1);
    kghini(&ctx_, h, extsz, parent, KGH_NOALT, het, KGH_NOSTAT, 1, nullptr, nullptr, 0, name);
    return h;
  }

  const std::string &trace() const { return trace_; }
  void ClearTrace() { trace_.clear(); }
  size_t live_extents() const { return live_.size(); }
  size_t extent_allocs() const { return allocs_; }
  void set_budget(size_t bytes) { budget_ = bytes; }
  size_t used() const { return used_; }
  int reports() const { return reports_; }

  // Owner callback of recreatable chunks: records the chunk and frees it
  // unless it was asked to keep it.
  std::vector<void *> owner_calls;
  std::vector<void *> keep;
  std::vector<kghds *> sub_calls;
  std::vector<std::pair<int, size_t>> acct_calls;

 private:
  static int TracePrintf(kgsmp *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = qt::vappend(g_host->trace_, fmt, ap);
    va_end(ap);
    return n;
  }
  static int TraceWrite(kgsmp *, const char *text, size_t len) {
    g_host->trace_.append(text, len);
    return (int)len;
  }
  static void *ExtAlloc(kgsmp *, kghds *, size_t desired, size_t minimum, size_t *outsz, void **outaddr,
                        uint32_t flags, uintptr_t, const char *) {
    Host *h = g_host;
    if (flags & 0x20000000u) {   // report mode
      h->reports_++;
      return nullptr;
    }
    size_t sz = desired;
    if (h->used_ + sz > h->budget_) sz = minimum;
    if (h->used_ + sz > h->budget_) return nullptr;
    void *p = aligned_alloc(16, (sz + 15) & ~size_t(15));
    if (!p) return nullptr;
    h->live_[p] = sz;
    h->used_ += sz;
    h->allocs_++;
    *outsz = sz;
    *outaddr = p;
    return p;
  }
  static void ExtFree(kgsmp *, kghds *, void **addr, uint32_t, const char *) {
    Host *h = g_host;
    auto it = h->live_.find(*addr);
    if (it != h->live_.end()) {
      h->used_ -= it->second;
      h->live_.erase(it);
    }
    free(*addr);
    *addr = nullptr;
  }
  static int OwnerFree(kgsmp *ctx, kghds *heap, void *addr) {
    Host *h = g_host;
    h->owner_calls.push_back(addr);
    for (void *k : h->keep)
      if (k == addr) return 0;
    void *slot = addr;
    kghfre(ctx, heap, &slot, KGHAL_RECR, "owner free");
    return 1;
  }
  static int SubFree(kgsmp *ctx, kghds *sub, kghword) {
    g_host->sub_calls.push_back(sub);
    kghfrh(ctx, sub);
    return 1;
  }
  static void Acct(kgsmp *, kghds *, void *, int alloc, size_t size, uint32_t, const char *) {
    g_host->acct_calls.emplace_back(alloc, size);
  }

  kgsmp ctx_;
  kgsms sms_;
  kgsf sf_;
  HostMem mem_;
  kgsfmem *memp_;
  int32_t events_ = 0;
  kghds *top_;
  std::vector<std::unique_ptr<uint64_t[]>> descs_;
  std::string trace_;
  std::map<void *, size_t> live_;
  size_t budget_ = SIZE_MAX / 2;
  size_t used_ = 0;
  size_t allocs_ = 0;
  int reports_ = 0;
};

// The error a protected call ended with: its number and, for an internal
// error, the text of its first argument (a code or a name).
struct Caught {
  int32_t err = 0;
  std::string first;
};

template <class F>
Caught Catch(kgsmp *ctx, F &&body) {
  Caught c;
  c.err = kge_protect(ctx, body, [&](int) { kgekeep(ctx); });
  if (c.err) {
    int32_t len = 0;
    int32_t top = kgetop(ctx);
    const char *t = top > 0 ? kgeprm(ctx, top - 1, 1, &len) : nullptr;
    if (t) c.first.assign(t, (size_t)len);
    kgeres(ctx);
  }
  return c;
}

// Runs f in a protected block; answers the name of the internal error that
// unwound from it (the first argument of the newest entry), or "", and
// clears the messages.
template <class F>
std::string InternalError(kgsmp *ctx, F &&f) {
  int err = kge_protect(ctx, [&] { f(); }, [&](int) { kgekeep(ctx); });
  if (!err) return "";
  int32_t len = 0;
  const char *a = kgeprm(ctx, kgetop(ctx) - 1, 1, &len);
  std::string name = a ? std::string(a, len) : std::string("?");
  kgermsg(ctx);
  return name;
}

// Sum of the sizes on every free list of a heap, and their count.
inline size_t FreeBytes(kghds *h, size_t *count = nullptr) {
  size_t t = 0, n = 0;
  kghbk *bk = kghbkt(h);
  for (unsigned i = 0; i < h->nbk; ++i) {
    for (kghlst *p = bk[i].lst.fwd; p != &bk[i].lst; p = p->fwd) {
      auto *c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(p) - offsetof(kghfree, node));
      t += c->hdr & KGH_SZ_MASK;
      ++n;
    }
  }
  if (count) *count = n;
  return t;
}

// Walks every extent and chunk of a heap and checks the links that tie them:
// owner words, previous-chunk words, sizes, the last bit, no two free
// neighbours, and that every free chunk is on a free list.
inline std::string CheckHeap(kghds *h) {
  std::set<kghchk *> onlist;
  kghbk *bk = kghbkt(h);
  for (unsigned i = 0; i < h->nbk; ++i)
    for (kghlst *p = bk[i].lst.fwd; p != &bk[i].lst; p = p->fwd) {
      if (p->fwd->back != p) return "broken free list";
      onlist.insert(reinterpret_cast<kghchk *>(reinterpret_cast<char *>(p) - offsetof(kghfree, node)));
    }
  size_t nfree = 0;
  for (kghext *x = h->ext; x; x = x->next) {
    if (x->heap != h) return "extent owner";
    kghchk *prev = nullptr;
    for (kghchk *c = reinterpret_cast<kghchk *>(x + 1);; c = reinterpret_cast<kghchk *>(reinterpret_cast<char *>(c) + (c->hdr & KGH_SZ_MASK))) {
      if ((c->hdr & KGH_MAGIC_MASK) != KGH_MAGIC) return "bad magic";
      if (c->prev != prev) return "bad previous-chunk word";
      size_t s = c->hdr & KGH_SZ_MASK;
      if (s < KGH_MINCHK || s % KGH_WORD) return "bad size";
      if ((c->hdr & KGH_CLS_MASK) == KGH_CLS_FREE) {
        ++nfree;
        if (!onlist.count(c)) return "free chunk not on a list";
        if (prev && (prev->hdr & KGH_CLS_MASK) == KGH_CLS_FREE) return "two free neighbours";
      }
      prev = c;
      if (c->hdr & KGH_LAST) break;
    }
  }
  size_t markers = 0;
  for (kghchk *c : onlist) if ((c->hdr & KGH_SZ_MASK) == 0) ++markers;
  if (onlist.size() != nfree + markers) return "listed chunk not free";
  return "";
}

inline kghchk *HeaderOf(void *addr, uint32_t hdr = KGH_FRBHDR) {
  return reinterpret_cast<kghchk *>(static_cast<char *>(addr) - hdr);
}
inline size_t ChunkSize(void *addr, uint32_t hdr = KGH_FRBHDR) { return HeaderOf(addr, hdr)->hdr & KGH_SZ_MASK; }
// Bytes of chunks a heap's extents hold: each holder less the extent header
// (and the holder's own header).
inline size_t ChunkBytes(kghds *h) {
  size_t t = 0;
  for (kghext *x = h->ext; x; x = x->next) {
    uint32_t hs = x->next ? KGH_FRBHDR : KGH_RCRHDR;
    t += (HeaderOf(x, hs)->hdr & KGH_SZ_MASK) - hs - KGH_EXTHDR;
  }
  return t;
}
inline size_t Extents(kghds *h) {
  size_t n = 0;
  for (kghext *x = h->ext; x; x = x->next) ++n;
  return n;
}
// The chunk size kghalf makes for a request.
inline size_t HalfChunk(size_t size) {
  size_t n = KGH_ROUND(size + KGH_FRBHDR);
  return n < KGH_MINCHK ? KGH_MINCHK : n;
}

}  // namespace kghtest

#endif
