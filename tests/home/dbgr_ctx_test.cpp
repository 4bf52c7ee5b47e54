// The repository context: creation and deletion, the current-home accessor,
// test-action flags, the metadata cache and the state dumps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/core/dbgc_up.h"
#include "diag/language/dbgve.h"
#include "diag/home/dbgr.h"
#include "kernel/kgg.h"
#include "repository/repo_env.h"

namespace {

// The trace hook is a plain function with no state of its own, so the captured text has to live in
// a global. It is cleared when a TraceCapture is made, not when it ends.
std::string g_trace;
void capture(dbgc *, const char *text, size_t len) { g_trace.append(text, len); }

class TraceCapture {
 public:
  // The whole hook table is copied before one entry is replaced, and the destructor puts the copy
  // back. A test that leaves early on a failed ASSERT therefore restores the hooks too.
  TraceCapture() : saved_(dbgc_hook) {
    g_trace.clear();
    dbgc_hook.trcfile_put = capture;
  }
  ~TraceCapture() { dbgc_hook = saved_; }

 private:
  dbgc_hooks saved_;
};

TEST(HvdCtx, CreatedReadyAndDeleted) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0);
  dbgc *ctx = repo.ctx();
  dbgrhvdctx *hvd = repo.hvd();
  ASSERT_NE(hvd, nullptr);
  EXPECT_EQ(hvd->flags, uint32_t(DBGR_F_READY | DBGR_F_PHASE1 | DBGR_F_PHASE2));
  EXPECT_EQ(ctx->hvd_flags, uint32_t(DBGC_HVD_BUILT | DBGC_HVD_ENABLED));
  EXPECT_EQ(DBGR_GET_HVDHOME(ctx, 0), &hvd->defhome);
  EXPECT_EQ(DBGR_GET_HVDHOME(ctx, 1), nullptr);
  // Without the extended open-file option, frag points at storage inside the context itself and
  // there is no stack. ExtendedOpenFileTracking checks the opposite case.
  EXPECT_EQ(hvd->frag, hvd->fragembed);
  EXPECT_EQ(hvd->stack, nullptr);
  std::string errs;
  // A home number out of range raises instead of returning null, so the call runs under
  // kge_protect. The error text is copied inside the handler, before kgeres_where is called.
  kge_protect(repo.gp(), [&] { DBGR_GET_HVDHOME(ctx, 2); }, [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "48001(DBGR_GET_HVDHOME,2)");

  const hvdhome &h = hvd->defhome;
  EXPECT_EQ(std::string(h.homedir), repo.home());
  EXPECT_EQ(std::string(h.basedir), repo.base());
  EXPECT_STREQ(h.relpath, "diag/kalvo/db/db1/");
  EXPECT_STREQ(h.prodname, "kalvo");
  // The id hashes product type, product id and instance id run together without separators: "1",
  // "db" and "db1" give the six characters "1dbdb1".
  EXPECT_EQ(h.hvdid, kgghash("1dbdb1", 6, 0));
  ASSERT_NE(ctx->hvd_cache, nullptr);

  // hvd is still read after the delete: the structure stays where it is with its flags cleared,
  // and the later creation must fill that same address.
  EXPECT_EQ(dbgrdap_del_hvd_pga(ctx), 0);
  EXPECT_EQ(hvd->flags, 0u);
  EXPECT_EQ(ctx->hvd_flags, 0u);
  EXPECT_EQ(ctx->hvd_cache, nullptr);
  EXPECT_EQ(dbgrdap_del_hvd_pga(ctx), 0);  // not ready: nothing to do
  // Created again in place.
  EXPECT_EQ(dbgriap_init_hvd_pga(ctx, 3), 0);
  EXPECT_EQ(repo.hvd(), hvd);
  EXPECT_TRUE(hvd->flags & DBGR_F_READY);
}

TEST(HvdCtx, ExtendedOpenFileTracking) {
  rt::RepoOpts o;
  o.options = DBGR_OPT_EXTOPEN;
  rt::Repo repo(o);
  ASSERT_EQ(repo.rc(), 0);
  dbgrhvdctx *hvd = repo.hvd();
  EXPECT_TRUE(hvd->flags & DBGR_F_EXTOPEN);
  EXPECT_NE(hvd->frag, hvd->fragembed);
  EXPECT_NE(hvd->stack, nullptr);
  EXPECT_EQ(dbgrdap_del_hvd_pga(repo.ctx()), 0);
  EXPECT_EQ(hvd->frag, nullptr);
}

TEST(HvdCtx, TestActionCountdown) {
  rt::Repo repo;
  dbgrhvdctx *hvd = repo.hvd();
  // With a count of 2, the first two INTR calls return 0 and the third returns 1. OPEN is asked
  // only after that, and acts on each of its three calls. WRITE was not set, so it never acts
  // here.
  hvd->testflags = DBGR_TA_INTR | DBGR_TA_OPEN;
  hvd->testcount = 2;
  EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_INTR), 0);
  EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_INTR), 0);
  EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_INTR), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_OPEN), 1);
  EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_WRITE), 0);
  EXPECT_EQ(dbgr_clr_test_flag(repo.ctx(), DBGR_TA_OPEN), 1);
  EXPECT_EQ(dbgr_test_action(repo.ctx(), DBGR_TA_OPEN), 0);
  EXPECT_EQ(hvd->testflags, DBGR_TA_INTR);
}

TEST(HvdCtx, Dumps) {
  rt::Repo repo;
  // The capture starts after the repository is built, so set-up output stays out of g_trace and
  // the dump can be compared from its first character.
  TraceCapture cap;
  dbgrDmpHVDDiagInfo(repo.ctx());
  // 0x601 is READY, PHASE1 and PHASE2 together, the flags CreatedReadyAndDeleted finds on a
  // default repository.
  const std::string want_start = "----- HVD Diagnostic Information Dump -----\nHVD Flags: 0x601\nRetries: 0\nHVD Home #0\n";
  EXPECT_EQ(g_trace.substr(0, want_start.size()), want_start);
  EXPECT_NE(g_trace.find("  Base Directory: " + repo.base() + "\n  Home Directory: " + repo.home() +
                         "\n  Relative Path: diag/kalvo/db/db1/\n"),
            std::string::npos)
      << g_trace;
  EXPECT_NE(g_trace.find("Home Loc #0: 0\nTest Action: 0x0, 0\n----- HDS Open Files Dump -----\n"
                         "----- END HDS Open Files Dump -----\n----- END HVD Diagnostic Information Dump -----\n"),
            std::string::npos)
      << g_trace;
}

// ---------------------------------------------------------------------------
// The metadata cache.

class Cache : public ::testing::Test {
 protected:
  // The home's set-up read its control row through a canned predicate whose
  // compiled tree kind 1 holds: the tests start from an empty kind.
  void SetUp() override {
    for (uint32_t i = 0; i < cache()->cap[1]; ++i) {
      dbgrmdce *e = cache()->ent[1][i];
      if (!e->keylen) continue;
      // The key is copied out of the slot first, because the call below empties that slot while it
      // still needs the key. A keylen of 0 marks a slot already empty.
      std::string key(reinterpret_cast<const char *>(e->key), size_t(e->keylen));
      uintptr_t v = 0;
      uint16_t refs = 0;
      ASSERT_EQ(dbgrde_take_entry(ctx(), 1, key.data(), int16_t(key.size()), 0, nullptr, &v, &refs), 1);
      if (v) {
        // The cached value is a pointer kept as an integer. Taking the entry hands it to the
        // caller, so the heap of the predicate has to be cleaned up here.
        kghds *heap = reinterpret_cast<dbgve_pred *>(v)->heap_dbgve_pred;
        dbgvec_cleanup(ctx(), nullptr, &heap);
      }
    }
  }
  rt::Repo repo;
  dbgc *ctx() { return repo.ctx(); }
  dbgrmdc *cache() { return static_cast<dbgrmdc *>(ctx()->hvd_cache); }
  // Returns 1 when stored and 0 when refused. A new entry starts out pinned, so a test must
  // release it with DBGR_REL_LOCK before the slot can be reused or the value replaced.
  int store(uint32_t kind, const std::string &key, uintptr_t v, int ext = 0, const char *home = nullptr) {
    return dbgrce_create_entry1(ctx(), kind, key.data(), int16_t(key.size()), v, nullptr, ext, home);
  }
  // The call returns 1 for a hit and for a miss; only found tells them apart. A miss comes back as
  // 0, so a stored value of 0 looks the same as no entry. A hit also pins the entry.
  uintptr_t lookup(uint32_t kind, const std::string &key, int ext = 0, const char *home = nullptr) {
    uintptr_t v = 0;
    int found = 0;
    EXPECT_EQ(dbgrfe_find_entry1(ctx(), kind, key.data(), int16_t(key.size()), &v, ext, home, &found), 1);
    return found ? v : 0;
  }
  int release(uint32_t kind, const std::string &key, uint32_t bits, int ext = 0, const char *home = nullptr) {
    return dbgrfr_find_release(ctx(), kind, key.data(), int16_t(key.size()), ext, home, bits);
  }
  // Counts slots by key alone and ignores the home, so one name cached for two homes counts as 2.
  int count_key(uint32_t kind, const std::string &key) {
    int n = 0;
    for (uint32_t i = 0; i < cache()->cap[kind]; ++i) {
      dbgrmdce *e = cache()->ent[kind][i];
      if (e->keylen == int16_t(key.size()) && memcmp(e->key, key.data(), key.size()) == 0) ++n;
    }
    return n;
  }
};

TEST_F(Cache, CapacitiesAndPinnedFullKind) {
  const uint16_t caps[] = {100, 10, 1, 1, 100};
  for (int k = 0; k < DBGR_CACHE_KINDS; ++k) EXPECT_EQ(cache()->cap[k], caps[k]);
  // Values start at 1 because lookup returns 0 for a miss. All ten entries stay pinned, so the
  // eleventh store finds no slot to take over.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(store(1, "key" + std::to_string(i), uintptr_t(i + 1)), 1);
  EXPECT_EQ(store(1, "eleventh", 11), 0);
  std::string e = repo.take_errors();
  EXPECT_EQ(e.substr(0, 28), "48001(dbgric_create_entry_2,") << e;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(lookup(1, "key" + std::to_string(i)), uintptr_t(i + 1));
}

TEST_F(Cache, PinsAndLeastRecentlyReleased) {
  // Kind 1 filled and released in the order 3, 0, 1, 2, ...: key3 goes first.
  for (int i = 0; i < 10; ++i) ASSERT_EQ(store(1, "k" + std::to_string(i), uintptr_t(i)), 1);
  // The release order, not the store order, decides which entry goes. key "k3" is stored fourth
  // but released first, so it is the oldest when "new" needs a slot.
  for (int i : {3, 0, 1, 2, 4, 5, 6, 7, 8, 9}) ASSERT_EQ(release(1, "k" + std::to_string(i), DBGR_REL_LOCK), 1);
  uintptr_t old = 0;
  // The value pushed out is handed back through old, here the 3 stored under "k3", so that the
  // caller can dispose of it.
  ASSERT_EQ(dbgrce_create_entry1(ctx(), 1, "new", 3, 42, &old, 0, nullptr), 1);
  EXPECT_EQ(old, 3u);
  EXPECT_EQ(lookup(1, "k3"), 0u);
  EXPECT_EQ(lookup(1, "new"), 42u);

  // A store over an entry a lookup still pins is refused after the dump.
  TraceCapture cap;
  // "new" is pinned twice at this point, once by its store and once by the lookup above. Both
  // releases below are needed before the same store is accepted.
  EXPECT_EQ(store(1, "new", 43), 0);
  EXPECT_EQ(repo.take_errors(), "48001(dbgrce_create_entry_2,1,1,2)");
  EXPECT_NE(g_trace.find("Inputs are:\n================\naddr = "), std::string::npos) << g_trace;
  EXPECT_NE(g_trace.find("LRU Position [3] = Inuse\n"), std::string::npos) << g_trace;
  ASSERT_EQ(release(1, "new", DBGR_REL_REF | DBGR_REL_LOCK), 1);
  ASSERT_EQ(release(1, "new", DBGR_REL_LOCK), 1);
  EXPECT_EQ(store(1, "new", 43), 1);
  EXPECT_EQ(release(1, "absent", DBGR_REL_LOCK), 0);
  EXPECT_EQ(repo.take_errors(), "48001(dbgrce_find_release_2,1,2)");
}

// An entry released and then found again is pinned: a store that needs a
// slot does not take it.
TEST_F(Cache, PinnedEntryIsNeverEvicted) {
  // Kind 3 has a capacity of 1, so "other" could only go into this slot. The lookup pins the
  // released entry again, and that alone makes the store fail.
  ASSERT_EQ(store(3, "IMPT_DEF_CACHE_HANDLE", 7), 1);
  ASSERT_EQ(release(3, "IMPT_DEF_CACHE_HANDLE", DBGR_REL_LOCK), 1);
  EXPECT_EQ(lookup(3, "IMPT_DEF_CACHE_HANDLE"), 7u);
  EXPECT_EQ(store(3, "other", 8), 0);
  std::string e = repo.take_errors();
  EXPECT_EQ(e.substr(0, 28), "48001(dbgric_create_entry_2,") << e;
  EXPECT_EQ(lookup(3, "IMPT_DEF_CACHE_HANDLE"), 7u);
}

// A key already cached is found before an empty slot is taken.
TEST_F(Cache, NoDuplicateEntries) {
  ASSERT_EQ(store(4, "view a", 1), 1);
  ASSERT_EQ(store(4, "view b", 2), 1);
  ASSERT_EQ(release(4, "view a", DBGR_REL_LOCK), 1);
  ASSERT_EQ(release(4, "view b", DBGR_REL_LOCK), 1);
  // Destroying "view a" leaves a hole in slot 0, ahead of "view b". A store that took the first
  // empty slot would leave "view b" cached twice.
  ASSERT_EQ(dbgrde_destroy_entry(ctx(), 4, "view a", 6, 0), 1);
  EXPECT_EQ(cache()->ent[4][0]->keylen, 0);
  ASSERT_EQ(store(4, "view b", 3), 1);
  EXPECT_EQ(count_key(4, "view b"), 1);
  EXPECT_EQ(lookup(4, "view b"), 3u);
  // Destroying a key that is not cached counts as success, unlike releasing one, which returns 0
  // and raises an error.
  EXPECT_EQ(dbgrde_destroy_entry(ctx(), 4, "never", 5, 0), 1);
}

TEST_F(Cache, PerHomeEntries) {
  const char *h1 = "/h1/diag/kalvo/p/i";
  const char *h2 = "/h2/diag/kalvo/p/i";
  // With ext set to 1 the home is part of the match, so the second store does not collide with the
  // pinned first entry and gets a slot of its own.
  ASSERT_EQ(store(0, "INCIDENT", 11, 1, h1), 1);
  ASSERT_EQ(store(0, "INCIDENT", 22, 1, h2), 1);  // the first is still pinned
  EXPECT_EQ(count_key(0, "INCIDENT"), 2);
  EXPECT_EQ(lookup(0, "INCIDENT", 1, h1), 11u);
  EXPECT_EQ(lookup(0, "INCIDENT", 1, h2), 22u);
  EXPECT_EQ(lookup(0, "INCIDENT", 1, "/h3/diag/kalvo/p/i"), 0u);
  // Without the extended name space the home is not compared.
  EXPECT_EQ(lookup(0, "INCIDENT"), 11u);

  // Released before the store of another home: taken over.
  ASSERT_EQ(store(0, "PROBLEM", 1, 1, h1), 1);
  ASSERT_EQ(release(0, "PROBLEM", DBGR_REL_LOCK, 1, h1), 1);
  ASSERT_EQ(store(0, "PROBLEM", 2, 1, h2), 1);
  EXPECT_EQ(count_key(0, "PROBLEM"), 1);
  EXPECT_EQ(lookup(0, "PROBLEM", 1, h2), 2u);
  EXPECT_EQ(lookup(0, "PROBLEM", 1, h1), 0u);
}

}  // namespace
