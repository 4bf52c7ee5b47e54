// Event groups brought up to date with a parent group, and groups repaired
// after the process changing them died at a step of the change.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgdi.h"
#include "kernel/kgh.h"
#include "support/latchhost.h"

using namespace dbgdt;

extern "C" void kghchk_new(kgsmp *ctx, kghds *heap);

namespace {

// A host table copied from the context's, with latches that record how
// they were taken.
struct LatchLog {
  std::vector<std::pair<kgslt *, int>> gets;
  std::vector<kgslt *> frees;
  int wait_answer = 1;
};
LatchLog *g_log = nullptr;
int LGet(kgsmp *, kgslt *l, int32_t mode, void *, uintptr_t) {
  g_log->gets.push_back({l, mode});
  return 1;
}
void LFree(kgsmp *, kgslt *l) { g_log->frees.push_back(l); }
void LInit(kgsmp *, kgslt *, void *) {}
int LWait(kgsmp *, kgslt *, kgslt *) { return g_log->wait_answer; }

struct Fixture {
  Env env;
  kgsf sf;
  const kgsf *saved;
  LatchLog log;
  kghds *heap = nullptr;
  dbgdEventGrp *P = nullptr, *C = nullptr;
  std::vector<std::unique_ptr<Spec>> specs;

  explicit Fixture(bool latched) {
    saved = env.gp->kgsfpt_;
    sf = *saved;
    if (latched) {
      sf.latch_get = LGet;
      sf.latch_free = LFree;
      sf.latch_init = LInit;
      sf.latch_size = 64;
      sf.latch_wait_test = LWait;
    }
    env.gp->kgsfpt_ = &sf;
    g_log = &log;
    // A heap of the shared kind: its groups carry latches.
    heap = static_cast<kghds *>(kghalf(env.gp, env.gp->kgsmpg_, KGH_DS_SIZE(1), 1, 0, "test group heap"));
    kghini(env.gp, heap, 8192, nullptr, 0, 0, KGH_NOSTAT, 1, nullptr, nullptr, 0, "grpheap");
    dbgdInitEventGrp(env.ctx, &P, env.gp, heap, 77, DBGD_GRP_SHARED);
    dbgdInitEventGrp(env.ctx, &C, env.gp, heap, 78, DBGD_GRP_SHARED);
  }
  ~Fixture() {
    dbgdSetActiveEventGrp(env.ctx, nullptr, nullptr);
    dbgdDestroyEventGrp(env.ctx, env.gp, &P);
    dbgdDestroyEventGrp(env.ctx, env.gp, &C);
    kghfrh(env.gp, heap);
    env.gp->kgsfpt_ = saved;
    g_log = nullptr;
  }
  // Settings made by commands in group g.
  void set(dbgdEventGrp *g, std::vector<uint64_t> targets) {
    std::vector<Spec *> ptrs;
    for (uint64_t t : targets) {
      specs.push_back(std::make_unique<Spec>(kEvent, t));
      ptrs.push_back(specs.back().get());
    }
    dbgdSetActiveEventGrp(env.ctx, g, nullptr);
    apply(env, ptrs);
    dbgdSetActiveEventGrp(env.ctx, nullptr, nullptr);
  }
  void unset(dbgdEventGrp *g, uint64_t target) {
    Spec pat(kEvent, target);
    dbgdSetActiveEventGrp(env.ctx, g, nullptr);
    remove(env, pat);
    dbgdSetActiveEventGrp(env.ctx, nullptr, nullptr);
  }
};

// The targets of a group's settings and their origins, and the body's
// own agreement: every listed setting is found through the hash.
std::vector<std::pair<uint64_t, uint32_t>> Contents(dbgdEventGrp *g) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  dbgdEventGrpBody *b = g->body_dbgdEventGrp;
  if (!b) return out;
  uint32_t n = 0;
  for (dbgdLink *l = b->settings_dbgdEventGrpBody.next_dbgdLink; l != &b->settings_dbgdEventGrpBody;
       l = l->next_dbgdLink, ++n) {
    dbgdEventNode *s = dbgdNodeOfList(l);
    EXPECT_EQ(dbgdLookupEventNode(b, s->gid_dbgdEventNode, s->target_dbgdEventNode, 0, 0), s);
    out.push_back({s->target_dbgdEventNode, s->origin_dbgdEventNode});
  }
  EXPECT_EQ(n, b->count_dbgdEventGrpBody);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DbgdSync, FirstCopiesSecondChangesNothing) {
  Fixture f(true);
  f.set(f.P, {1, 2, 3});
  uint64_t wm = 0;
  EXPECT_EQ(dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm), 1);
  EXPECT_EQ(wm, f.P->version_dbgdEventGrp);
  using V = std::vector<std::pair<uint64_t, uint32_t>>;
  EXPECT_EQ(Contents(f.C), (V{{1, 77}, {2, 77}, {3, 77}}));
  // Parent's latch in mode 9 first, then the child's in mode 5; freed child first.
  ASSERT_EQ(f.log.gets.size(), 2u);
  EXPECT_EQ(f.log.gets[0], std::make_pair(f.P->latch_dbgdEventGrp, 9));
  EXPECT_EQ(f.log.gets[1], std::make_pair(f.C->latch_dbgdEventGrp, 5));
  EXPECT_EQ(f.log.frees, (std::vector<kgslt *>{f.C->latch_dbgdEventGrp, f.P->latch_dbgdEventGrp}));
  EXPECT_TRUE(f.C->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
  uint64_t cver = f.C->version_dbgdEventGrp;
  EXPECT_EQ(dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm), 1);
  EXPECT_EQ(f.C->version_dbgdEventGrp, cver);
  EXPECT_EQ(Contents(f.C), (V{{1, 77}, {2, 77}, {3, 77}}));
  // A setting gone from the parent goes; the child's own stays; a changed
  // parent setting replaces the copy.
  f.set(f.C, {9});
  f.unset(f.P, 2);
  f.set(f.P, {3});
  EXPECT_EQ(dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm), 1);
  EXPECT_EQ(Contents(f.C), (V{{1, 77}, {3, 77}, {9, 78}}));
  dbgdEventNode *p3 = dbgdLookupEventNode(f.P->body_dbgdEventGrp, kEvent, 3, 0, 0);
  dbgdEventNode *c3 = dbgdLookupEventNode(f.C->body_dbgdEventGrp, kEvent, 3, 0, 0);
  EXPECT_EQ(c3->stamp_dbgdEventNode, p3->stamp_dbgdEventNode);
  // The host's wait test answering 0: the child's latch is not taken.
  f.log.gets.clear();
  f.log.wait_answer = 0;
  dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm);
  EXPECT_EQ(f.log.gets.size(), 1u);
}

TEST(DbgdSync, ErrorsAndNullGroups) {
  Fixture f(true);
  uint64_t wm = 0;
  EXPECT_EQ(dbgdSyncEventGrps(f.env.ctx, nullptr, nullptr, f.env.gp, nullptr, &wm), 0);
  EXPECT_EQ(errors(f.env.gp), "49151(0)");
  kgeres(f.env.gp);
  EXPECT_EQ(dbgdSyncEventGrps(nullptr, f.P, f.C, f.env.gp, nullptr, &wm), 0);
  // A failure under the latches releases both, child first, and is kept.
  f.set(f.P, {1, 2});
  f.log.gets.clear();
  f.sf.latch_get = [](kgsmp *k, kgslt *l, int32_t mode, void *o, uintptr_t w) {
    LGet(k, l, mode, o, w);
    if (mode == 5) kgesin(k, k->kgefac_, "test latch failure", 0);
    return 1;
  };
  EXPECT_EQ(dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm), 0);
  EXPECT_EQ(f.log.frees, (std::vector<kgslt *>{f.P->latch_dbgdEventGrp}));
  kgeres(f.env.gp);
}

// A child process synchronising a group in shared memory is killed by an
// action at a step of the change; the survivor repairs the group.
constexpr size_t kArena = 8 << 20;
struct Arena {
  size_t used;
  alignas(64) char mem[1];
};
Arena *g_arena = nullptr;
void *ArenaAlloc(kgsmp *, kghds *, size_t want, size_t, size_t *outsz, void **outaddr, uint32_t flags, uintptr_t,
                 const char *) {
  if (flags & 0x30000000u) return nullptr;
  size_t at = (g_arena->used + 63) & ~size_t(63);
  if (at + want > kArena - 128) return nullptr;
  g_arena->used = at + want;
  *outaddr = g_arena->mem + at;
  *outsz = want;
  return *outaddr;
}
void ArenaFree(kgsmp *, kghds *, void **addr, uint32_t, const char *) { *addr = nullptr; }

// Repair through the clean-up entry the host calls with the dead holder's
// latch, or straight through the group.
void RunCrashAtMarkers(bool via_latch) {
  for (uint32_t marker : {2u, 5u, 6u, 7u}) {
    SCOPED_TRACE(via_latch ? "through the latch" : "through the group");
    Env env;
    qt::LatchHost lh(kArena + (1 << 20));
    g_arena = static_cast<Arena *>(lh.take(kArena));
    kgsfmem mem = **env.gp->kgsfpt_->extent_allocators;
    mem.sga_alloc = ArenaAlloc;
    mem.sga_free = ArenaFree;
    kgsfmem *memp = &mem;
    kgsf sf = *env.gp->kgsfpt_;
    sf.extent_allocators = &memp;
    if (via_latch) lh.install(&sf);
    const kgsf *saved = env.gp->kgsfpt_;
    env.gp->kgsfpt_ = &sf;
    // Latched groups live in a shared heap, changed under the pool latch.
    kgsms *sms = env.gp->kgsmsp_;
    kgslt *saved_lat = sms->kghlat_p;
    if (via_latch) sms->kghlat_p = lh.latch();
    auto *heap = static_cast<kghds *>(lh.take(KGH_DS_SIZE(1)));
    kghini(env.gp, heap, 65536, nullptr, KGHMEM_SGA, KGH_NOHET, KGH_NOSTAT, 1, nullptr, nullptr, via_latch ? 1 : 0,
           "grpheap");
    ASSERT_EQ(heap->rec, via_latch ? 9 : 0);
    dbgdEventGrp **slots = static_cast<dbgdEventGrp **>(lh.take(2 * sizeof(void *)));
    uint32_t gflags = via_latch ? DBGD_GRP_SHARED : 0;
    dbgdInitEventGrp(env.ctx, &slots[0], env.gp, heap, 77, gflags);
    dbgdInitEventGrp(env.ctx, &slots[1], env.gp, heap, 78, gflags);
    dbgdEventGrp *P = slots[0], *C = slots[1];
    // Enough parent settings to make the child's table grow.
    std::vector<std::unique_ptr<Spec>> specs;
    std::vector<Spec *> ptrs;
    for (uint64_t t = 1; t <= 40; ++t) {
      specs.push_back(std::make_unique<Spec>(kEvent, 100 + t));   // 40 buckets of 64 in use
      ptrs.push_back(specs.back().get());
    }
    dbgdSetActiveEventGrp(env.ctx, P, nullptr);
    apply(env, ptrs);
    dbgdSetActiveEventGrp(env.ctx, nullptr, nullptr);
    Spec mark(DBGD_EV_EVEPPDEBUG, marker);
    mark.action(kActCrash);
    pid_t pid = fork();
    if (pid == 0) {
      apply(env, {&mark});   // in the child's own active group
      uint64_t wm = 0;
      dbgdSyncEventGrpsDirect(env.ctx, P, C, env.gp, nullptr, &wm);
      _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "marker " << marker;
    ASSERT_NE(C->body_dbgdEventGrp, nullptr);
    uint32_t step = C->body_dbgdEventGrp->step_dbgdEventGrpBody;
    EXPECT_NE(step, 0u) << "marker " << marker;
    if (via_latch) {
      ASSERT_NE(C->latch_dbgdEventGrp, nullptr);
      // Both latches were held by the dead child: the parent's group was
      // only read, so its clean-up finds nothing to repair.
      EXPECT_TRUE(C->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
      EXPECT_FALSE(P->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
      for (dbgdEventGrp *g : {C, P}) {
        auto *m = reinterpret_cast<pthread_mutex_t *>(g->latch_dbgdEventGrp);
        ASSERT_EQ(pthread_mutex_trylock(m), EOWNERDEAD) << "marker " << marker;
        pthread_mutex_consistent(m);
        dbgdRecoverEventGrp(env.gp, nullptr, g->latch_dbgdEventGrp);
        pthread_mutex_unlock(m);
      }
      EXPECT_FALSE(C->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
    } else {
      dbgdRecoverEventGrpI(env.ctx, env.gp, C);
    }
    EXPECT_EQ(kgetop(env.gp), 0) << errors(env.gp);
    ASSERT_NE(C->body_dbgdEventGrp, nullptr);
    EXPECT_EQ(C->body_dbgdEventGrp->step_dbgdEventGrpBody, 0u);
    auto got = Contents(C);
    for (auto &e : got) EXPECT_EQ(e.second, 77u);
    int err = kge_protect(env.gp, [&] { kghchk_new(env.gp, C->body_dbgdEventGrp->subheap_dbgdEventGrpBody); },
                          [&](int) { kgekeep(env.gp); });
    EXPECT_EQ(err, 0) << "marker " << marker;
    // A full synchronisation then brings the whole parent over.
    uint64_t wm = 0;
    EXPECT_EQ(dbgdSyncEventGrps(env.ctx, P, C, env.gp, nullptr, &wm), 1);
    EXPECT_EQ(Contents(C).size(), 40u) << "marker " << marker;
    env.gp->kgsfpt_ = saved;
    sms->kghlat_p = saved_lat;
  }
}

TEST(DbgdSyncCrash, ChildKilledAtMarkersIsRecovered) { RunCrashAtMarkers(false); }
TEST(DbgdSyncCrash, LatchedGroupIsRecoveredThroughItsLatch) { RunCrashAtMarkers(true); }

// The clean-up entry acts only on a group whose change it interrupted.
TEST(DbgdSyncRecover, OnlyALatchedGroupIsRepaired) {
  Fixture f(true);
  f.set(f.P, {101, 102, 103});
  dbgdEventGrp *C = f.C;
  ASSERT_NE(C->latch_dbgdEventGrp, nullptr);
  // No context or no latch: nothing happens.
  dbgdRecoverEventGrp(nullptr, nullptr, C->latch_dbgdEventGrp);
  dbgdRecoverEventGrp(f.env.gp, nullptr, nullptr);
  uint64_t wm = 0;
  ASSERT_EQ(dbgdSyncEventGrps(f.env.ctx, f.P, f.C, f.env.gp, nullptr, &wm), 1);
  ASSERT_NE(C->body_dbgdEventGrp, nullptr);
  dbgdEventGrpBody *b = C->body_dbgdEventGrp;
  uint32_t count = b->count_dbgdEventGrpBody;
  ASSERT_GT(count, 0u);
  // An unlink of the first setting cut short before the count fell.
  dbgdEventNode *s = dbgdNodeOfList(b->settings_dbgdEventGrpBody.next_dbgdLink);
  b->inflight_dbgdEventGrpBody = s;
  b->step_dbgdEventGrpBody = DBGD_STEP_UNLINK_LIST;
  dbgdLink *l = &s->list_dbgdEventNode;
  l->prev_dbgdLink->next_dbgdLink = l->next_dbgdLink;
  l->next_dbgdLink->prev_dbgdLink = l->prev_dbgdLink;
  C->flags_dbgdEventGrp &= ~(uint32_t)DBGD_GRP_LATCHED;
  dbgdRecoverEventGrp(f.env.gp, nullptr, C->latch_dbgdEventGrp);
  EXPECT_EQ(b->step_dbgdEventGrpBody, (uint32_t)DBGD_STEP_UNLINK_LIST) << "a group not latched is left alone";
  C->flags_dbgdEventGrp |= DBGD_GRP_LATCHED;
  dbgdRecoverEventGrp(f.env.gp, nullptr, C->latch_dbgdEventGrp);
  EXPECT_EQ(b->step_dbgdEventGrpBody, 0u);
  EXPECT_EQ(b->inflight_dbgdEventGrpBody, nullptr);
  EXPECT_FALSE(C->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
  EXPECT_EQ(b->count_dbgdEventGrpBody, count - 1);
  // The list is whole again and no longer holds the setting.
  uint32_t n = 0;
  for (dbgdLink *x = b->settings_dbgdEventGrpBody.next_dbgdLink; x != &b->settings_dbgdEventGrpBody; x = x->next_dbgdLink) {
    EXPECT_EQ(x->next_dbgdLink->prev_dbgdLink, x);
    EXPECT_NE(x, l);
    ++n;
  }
  EXPECT_EQ(n, count - 1);
  EXPECT_EQ(kgetop(f.env.gp), 0) << errors(f.env.gp);
}

}  // namespace
