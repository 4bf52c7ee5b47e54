// Test environment of flood control: a stand-alone context mapped onto a
// fixed shared area that lives in anonymous shared memory (so forked
// children count in the same tables), a shared heap carving its extents
// from that memory, a host gate made of a process-shared robust mutex, and
// a settable clock.
#ifndef QUILL_TESTS_EXTRACTOR_FC_ENV_H
#define QUILL_TESTS_EXTRACTOR_FC_ENV_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>

#include "diag/core/dbgc.h"
#include "diag/extractor/dbgef.h"
#include "diag/extractor/dbgefcs.h"
#include "diag/extractor/dbgefg.h"
#include "kernel/kge.h"
#include "kernel/kgh.h"
#include "platform/runtime/slrt.h"
#include "support/kge_host.h"
#include "support/latchhost.h"
#include "support/testutil.h"

namespace fct {

constexpr uint32_t kLib = 5;

// The clock in centiseconds.
inline uint64_t g_now_cs = 100000;
inline uint64_t clock_ns() { return g_now_cs * 10000000ull; }
inline void advance_min(uint32_t minutes) { g_now_cs += uint64_t(minutes) * 6000; }

// The host gate: a robust process-shared mutex made on first use inside
// the zero-filled gate object. refuse makes the next gets fail.
struct Gate {
  uint32_t state;          // 0 new, 1 being made, 2 ready
  pthread_mutex_t m;
};
inline int g_refuse = 0;
inline int g_gets = 0;
inline int gate_fn(kgsmp *, void *obj, int op) {
  auto *g = static_cast<Gate *>(obj);
  if (op == 1) return pthread_mutex_unlock(&g->m) == 0;
  if (__atomic_load_n(&g_refuse, __ATOMIC_RELAXED)) return 0;
  __atomic_add_fetch(&g_gets, 1, __ATOMIC_RELAXED);
  uint32_t s = __atomic_load_n(&g->state, __ATOMIC_ACQUIRE);
  if (s != 2) {
    uint32_t zero = 0;
    if (__atomic_compare_exchange_n(&g->state, &zero, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      pthread_mutexattr_t a;
      pthread_mutexattr_init(&a);
      pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
      pthread_mutex_init(&g->m, &a);
      pthread_mutexattr_destroy(&a);
      __atomic_store_n(&g->state, 2, __ATOMIC_RELEASE);
    } else {
      while (__atomic_load_n(&g->state, __ATOMIC_ACQUIRE) != 2) sched_yield();
    }
  }
  int rc = pthread_mutex_lock(&g->m);
  // A holder that died: its half-done change is repaired by the table.
  if (rc == EOWNERDEAD) rc = pthread_mutex_consistent(&g->m);
  return rc == 0;
}

// Extents of the shared heap, carved from the shared mapping.
constexpr size_t kArena = 16 << 20;
struct Arena {
  size_t used;
  alignas(64) char mem[1];
};
inline Arena *g_arena = nullptr;
inline void *arena_alloc(kgsmp *, kghds *, size_t want, size_t, size_t *outsz, void **outaddr, uint32_t flags,
                         uintptr_t, const char *) {
  if (flags & 0x30000000u) return nullptr;
  size_t at = (g_arena->used + 63) & ~size_t(63);
  if (at + want > kArena - 128) return nullptr;
  g_arena->used = at + want;
  *outaddr = g_arena->mem + at;
  *outsz = want;
  return *outaddr;
}
inline void arena_free(kgsmp *, kghds *, void **addr, uint32_t, const char *) { *addr = nullptr; }

class Env {
 public:
  // gate: install the host gate; init: initialise the block as the
  // area's owner (enabled, implicit and macro windows); hvd: with a
  // repository home that incidents can be made in.
  explicit Env(bool gate = true, bool init = true, uint16_t implwin = 0, uint16_t macrowin = 0, bool hvd = false)
      : lh_(kArena + (1 << 20)) {
    g_refuse = 0;
    g_gets = 0;
    g_now_cs = 100000;
    saved_clock_ = slrt_set_clock(SLRT_CLOCK_REALTIME, clock_ns);
    EXPECT_EQ(dbgc_new_diagctx(kLib, &ctx), 0);
    EXPECT_EQ(dbgc_iset_hvd_par(kLib, ctx, dir_.path().c_str(), 1, "prod", "inst"), 0);
    if (hvd) {
      EXPECT_EQ(dbgc_iset_hvd_enable(kLib, ctx, 1, nullptr), 0);
    }
    EXPECT_EQ(dbgc_init_all(kLib, ctx), 0);
    gp = ctx->gp;
    if (gate) {
      EXPECT_EQ(dbgc_isetx_fc_par(kLib, ctx, reinterpret_cast<dbgc_cbf>(gate_fn), sizeof(Gate)), 0);
    }
    g_arena = static_cast<Arena *>(lh_.take(kArena));
    saved_sf_ = gp->kgsfpt_;
    sf_ = *saved_sf_;
    mem_ = **saved_sf_->extent_allocators;
    mem_.sga_alloc = arena_alloc;
    mem_.sga_free = arena_free;
    memp_ = &mem_;
    sf_.extent_allocators = &memp_;
    // Flood control is tested on its own: errors it raises while holding
    // the gate are not posted to the extractor, which would ask for the
    // gate again.
    sf_.error_hook = nullptr;
    gp->kgsfpt_ = &sf_;
    heap = static_cast<kghds *>(lh_.take(KGH_DS_SIZE(1)));
    kghini(gp, heap, 65536, nullptr, KGHMEM_SGA, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, 0, "fc test sga");
    fsga = lh_.take<dbgc_fsga>();
    fsga->heap = heap;
    fsga->status = DBGC_FSGA_READY;
    saved_fsga_ = ctx->fsga;
    EXPECT_EQ(dbgc_mapx_sga(kLib, ctx, fsga), 0);
    if (init) init_block(1, implwin, macrowin);
  }
  ~Env() {
    dbgefg_cut_seam = nullptr;
    g_refuse = 0;
    kgeres_where(gp, "test");
    dbgefcsFree(ctx);
    ctx->fsga = saved_fsga_;
    gp->kgsfpt_ = saved_sf_;
    EXPECT_EQ(dbgc_rls_diagctx(kLib, &ctx), 0);
    slrt_set_clock(SLRT_CLOCK_REALTIME, saved_clock_);
  }
  Env(const Env &) = delete;
  Env &operator=(const Env &) = delete;

  // Initialises as the owner of the area, which a private environment is
  // not: its mark is lifted for the call.
  void init_block(uint32_t enabled, uint16_t implwin, uint16_t macrowin) {
    // Put back also when the initialisation raises an error.
    struct Restore {
      dbgc *c;
      uint32_t f;
      ~Restore() { c->flags = f; }
    } restore{ctx, ctx->flags};
    ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
    dbgefcsInit(ctx, enabled, implwin, macrowin);
  }

  dbgefcs_block *blk() { return dbgefcsBlock(ctx); }
  dbgefg_ht *err() { return &blk()->error; }
  dbgefg_ht *act() { return &blk()->action; }
  qt::LatchHost &lh() { return lh_; }

  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
  kghds *heap = nullptr;
  dbgc_fsga *fsga = nullptr;

 private:
  qt::TempDir dir_;
  qt::LatchHost lh_;
  slrt_clock_fn saved_clock_ = nullptr;
  const kgsf *saved_sf_ = nullptr;
  kgsf sf_{};
  kgsfmem mem_{};
  kgsfmem *memp_ = nullptr;
  dbgc_fsga *saved_fsga_ = nullptr;
};

// Runs f in an error frame; the error number (0 when none) and the error
// stack as text.
template <class F>
int caught(kgsmp *gp, F &&f, std::string *errors = nullptr) {
  std::string text;
  int err = kge_protect(gp, f, [&](int) { text = kge_stack_text(gp); });
  kgeres_where(gp, "test");
  if (errors) *errors = text;
  return err;
}

inline dbgefg_countctl ctl(uint16_t n, uint16_t l, uint16_t r, uint16_t m, uint16_t t) {
  dbgefg_countctl c;
  dbgefgResetCountControl(&c);
  c.n = n;
  c.l = l;
  c.r = r;
  c.m = m;
  c.t = t;
  return c;
}

inline uint16_t len(const char *s) { return uint16_t(strlen(s)); }

}  // namespace fct

#endif
