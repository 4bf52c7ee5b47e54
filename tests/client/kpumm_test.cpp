// The client process context: process initialisation, generic contexts,
// per-thread blocks, the process lock, memory callbacks, error texts and
// the process key.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <latch>
#include <pthread.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/kpedbgev.h"
#include "client_env.h"
#include "kernel/kgh.h"
#include "osd/skgpstr.h"
#include "platform/runtime/slcl.h"

namespace {

using ct::Env;
using ct::Record;
// The plainest mode that the tests pin with. Threaded mode needs this bit as well, or the process
// ends.
constexpr uint32_t CLIENT = KPUMM_MD_CLIENT;

// Pins one record twice. The second call must add no profile lookups, create no new event list or
// NLS area, and leave the status word as it was.
TEST(KpummPin, SecondCallKeepsCallbacksAndTextAndStartsNothingAgain) {
  Env a("TVK_TCI_UCBPKG", nullptr), b("TVK_TCI_SHARED_MODE", nullptr);
  Record rec;
  kpummgl_t *r = rec.get();
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode, "first"), 0);
  // The diagnostics start-up read the profile once.
  ASSERT_NE(r->profile_kpummgl, nullptr);
  // Kept from the first pin and compared after the second, to show that the profile is not
  // searched again.
  uint32_t reads = r->profile_kpummgl->tab_nlpaprof.lookups_nlpatab;
  EXPECT_GT(reads, 0u);
  uint32_t st = kpummstf(r);
  EXPECT_EQ(st & (KPUMM_ST_INIT | KPUMM_ST_LFV | KPUMM_ST_UCB | KPUMM_ST_DBGPINIT),
            KPUMM_ST_INIT | KPUMM_ST_LFV | KPUMM_ST_UCB | KPUMM_ST_DBGPINIT);
  EXPECT_EQ(r->alloc_kpummgl, &ct::mem_alloc);
  EXPECT_NE(r->evlist_kpummgl, nullptr);
  EXPECT_NE(r->nlsg_kpummgl, nullptr);
  EXPECT_EQ(r->cversion_kpummgl, 0x9200000u);
  EXPECT_EQ(r->rtcaps_kpummgl[0], 2);
  EXPECT_EQ(r->rtcaps_kpummgl[1], 1);
  EXPECT_EQ(r->rtcaps_kpummgl[4], osnrep[25]);
  EXPECT_EQ(r->dbtz_kpummgl[20], 10);
  EXPECT_EQ(kpggGetSG(), r);
  kopdar *evl = r->evlist_kpummgl;
  lxglo *nls = r->nlsg_kpummgl;

  // Callbacks and text of a second environment are not taken.
  uint32_t mode2 = CLIENT;
  // Omitted callbacks are allowed and must not wipe the stored ones: the record keeps the first
  // call's functions, their context &rec and the text "first".
  ASSERT_EQ(kpummpin(&mode2, nullptr, nullptr, nullptr, nullptr, "second", r, nullptr), 0);
  EXPECT_EQ(r->profile_kpummgl->tab_nlpaprof.lookups_nlpatab, reads);
  EXPECT_EQ(r->alloc_kpummgl, &ct::mem_alloc);
  EXPECT_EQ(r->free_kpummgl, &ct::mem_free);
  EXPECT_EQ(r->umctx_kpummgl, &rec);
  EXPECT_STREQ(kpummglstr(), "first");
  EXPECT_EQ(r->evlist_kpummgl, evl);
  EXPECT_EQ(r->nlsg_kpummgl, nls);
  EXPECT_EQ(kpummstf(r), st);
  // The lock is free again after both calls.
  EXPECT_EQ(r->lkcnt_kpummgl, 0);
  EXPECT_EQ(sltstcu(kpummSltsCtx(), &r->lkowner_kpummgl), 0);
}

// A partial set gives 24321, whichever callback is missing; all three or none gives 0.
TEST(KpummPin, CallbacksMustBeAllGivenOrAllOmitted) {
  struct Case {
    bool a, f, t;
    int rc;
  } cases[] = {{true, false, false, 24321}, {false, true, false, 24321}, {true, true, false, 24321},
               {false, false, true, 24321}, {true, true, true, 0},       {false, false, false, 0}};
  for (const Case &c : cases) {
    Env u("TVK_TCI_UCBPKG", nullptr);
    Record rec;
    uint32_t mode = CLIENT;
    int rc = kpummpin(&mode, nullptr, c.a ? ct::mem_alloc : nullptr, c.f ? ct::mem_free : nullptr,
                      c.t ? reinterpret_cast<void *>(&ct::mem_cb3) : nullptr, "x", rec.get(), nullptr);
    EXPECT_EQ(rc, c.rc) << c.a << c.f << c.t;
    // The check comes before anything is stored: after 24321 the init bit is clear, the allocator
    // is still null and the lock count is back at 0.
    EXPECT_EQ(kpummstf(rec.get()) & KPUMM_ST_INIT, c.rc ? 0u : KPUMM_ST_INIT);
    if (c.rc) {
      EXPECT_EQ(rec.get()->alloc_kpummgl, nullptr);
      EXPECT_EQ(rec.get()->lkcnt_kpummgl, 0);
    }
  }
}

// 40 characters are cut to 29, and exactly 29 stay whole.
TEST(KpummPin, GlobalTextKeepsItsFirst29Characters) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  struct Case {
    std::string in, want;
  } cases[] = {{std::string(40, 'g'), std::string(29, 'g')},
               {std::string(29, 'h'), std::string(29, 'h')},
               {"abc", "abc"},
               {"", ""}};
  for (const Case &c : cases) {
    // A record keeps the text of its first pin, so each case needs a new one.
    Record rec;
    uint32_t mode = CLIENT;
    ASSERT_EQ(rec.pin(&mode, c.in.c_str()), 0);
    EXPECT_EQ(std::string(kpummglstr()), c.want);
  }
}

// The literal switch looks at the first four letters in either case: "true" and "TRUEx" turn it
// on, "tru" and "yes" do not. The shared mode must be a number other than 0: "3" is stored as 3,
// "0" and "abc" give 24482, and an empty value counts as not set.
TEST(KpummPin, EnvironmentSwitches) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  struct Case {
    const char *nchar, *shared, *nofetch;
    int rc;
    bool nlr, shrd, nof;
    int32_t shrdval;
  } cases[] = {
      {"true", nullptr, nullptr, 0, true, false, false, 0},
      {"TRUEx", nullptr, nullptr, 0, true, false, false, 0},
      {"TRUE", nullptr, nullptr, 0, true, false, false, 0},
      {"yes", nullptr, nullptr, 0, false, false, false, 0},
      {"tru", nullptr, nullptr, 0, false, false, false, 0},
      {nullptr, "0", nullptr, 24482, false, false, false, 0},
      {nullptr, "abc", nullptr, 24482, false, false, false, 0},
      {nullptr, "", nullptr, 0, false, false, false, 0},
      {nullptr, "3", nullptr, 0, false, true, false, 3},
      {nullptr, nullptr, "1", 0, false, false, true, 0},
      {nullptr, nullptr, "", 0, false, false, false, 0},
  };
  for (const Case &c : cases) {
    Env n("TVK_NCHAR_LITERAL_REPLACE", c.nchar), s("TVK_TCI_SHARED_MODE", c.shared),
        f("TVK_TCI_NO_OPTIMIZED_FETCH", c.nofetch);
    Record rec;
    uint32_t mode = CLIENT;
    std::string what = std::string(c.nchar ? c.nchar : "-") + "/" + (c.shared ? c.shared : "-") + "/" +
                       (c.nofetch ? c.nofetch : "-");
    EXPECT_EQ(rec.pin(&mode), c.rc) << what;
    if (c.rc) continue;
    EXPECT_EQ(kpummnlr() != 0, c.nlr) << what;
    EXPECT_EQ(kpummshrd() != 0, c.shrd) << what;
    // mode goes both ways: pin writes the bits that it derives from the environment into the
    // caller's word as well.
    EXPECT_EQ((mode & KPUMM_MD_SHARED) != 0, c.shrd) << what;
    EXPECT_EQ((mode & KPUMM_MD_NOOPTFETCH) != 0, c.nof) << what;
    // The fetch switch must reach the record too, not just the caller's word.
    EXPECT_EQ((kpummmdf(rec.get()) & KPUMM_MD_NOOPTFETCH) != 0, c.nof) << what;
    EXPECT_EQ(rec.get()->shrdmode_kpummgl, c.shrdval) << what;
  }
}

// Bits gather in the record: the second pin passes the client bit alone, and threads and objects
// stay on.
TEST(KpummPin, ModeBitsAreAddedToTheRecordOnly) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  uint32_t mode = CLIENT | KPUMM_MD_EVENTS | KPUMM_MD_OBJECT | KPUMM_MD_1000;
  ASSERT_EQ(rec.pin(&mode), 0);
  // Events imply threads; the caller's word gets the threaded bit back.
  EXPECT_TRUE(mode & KPUMM_MD_THREADED);
  EXPECT_TRUE(kpummtsf());
  EXPECT_TRUE(kpummevt());
  EXPECT_TRUE(kpummobj());
  EXPECT_TRUE(kpummmdf(rec.get()) & KPUMM_MD_1000);
  EXPECT_TRUE(kpummstf(rec.get()) & KPUMM_ST_TLSKEY);
  EXPECT_NE(rec.get()->htab_kpummgl, nullptr);   // events ask for the handle table
  EXPECT_FALSE(sltsThrIsNull(kpummSltsCtx(), &rec.get()->evowner_kpummgl));
  uint32_t plain = CLIENT;
  ASSERT_EQ(rec.pin(&plain), 0);
  EXPECT_TRUE(kpummtsf());
  EXPECT_TRUE(kpummobj());
}

TEST(KpummPinDeath, ThreadedWithoutClientModeEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // GoogleTest matches the pattern against standard error only, which is why the child joins
  // standard output to it.
  EXPECT_DEATH(
      {
        dup2(2, 1);   // the crash text goes to standard output
        Record rec;
        uint32_t mode = KPUMM_MD_THREADED;
        rec.pin(&mode);
      },
      "kpummpin: threaded mode on but not client mode");
}

// ---- user-callback packages ----------------------------------------------

struct UcbHome {
  std::string home = ct::tmpdir();
  // Puts one library under several names, "pkga" as lib/libpkga.so. They are copies because the
  // dynamic loader takes one file reached by two names as one library, and the packages would then
  // share an init counter.
  explicit UcbHome(std::initializer_list<const char *> names) {
    std::filesystem::create_directories(home + "/lib");
    for (const char *n : names)
      std::filesystem::copy_file(QUILL_UCB_LIB, home + "/lib/lib" + std::string(n) + ".so");
  }
  ~UcbHome() { std::filesystem::remove_all(home); }
};

// Reads the counter in this package's own copy of the library; -1 means that the symbol was not
// found.
int inits_of(lpmpkg *p) {
  auto *n = static_cast<int *>(dlsym(p->dl_lpmpkg, "qtucb_inits"));
  return n ? *n : -1;
}

// The sixth name is dropped without an error. Packages fill the slots in the order of the
// variable, so slot 0 is pkga and slot 4 is pkge.
TEST(KpummUcb, SixPackagesLoadTheFirstFiveWithTheirInitEntries) {
  UcbHome h({"pkga", "pkgb", "pkgc", "pkgd", "pkge", "pkgf"});
  Env th("TALVEK_HOME", h.home.c_str()), u("TVK_TCI_UCBPKG", "pkga;pkgb;pkgc;pkgd;pkge;pkgf");
  Record rec;
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  EXPECT_TRUE(kpummstf(rec.get()) & KPUMM_ST_UCB);
  const char *names[] = {"pkga", "pkgb", "pkgc", "pkgd", "pkge"};
  for (int i = 0; i < 5; ++i) {
    lpmpkg *p = kpummCallbackDsc(i);
    ASSERT_NE(p, nullptr) << i;
    EXPECT_STREQ(p->name_lpmpkg, names[i]);
    // The entry symbol is the package name followed by "Init", so pkga runs pkgaInit.
    EXPECT_EQ(p->entry_lpmpkg, dlsym(p->dl_lpmpkg, (std::string(names[i]) + "Init").c_str()));
    EXPECT_EQ(inits_of(p), 1) << names[i];   // each copy ran its own entry once
  }
  EXPECT_EQ(kpummCallbackDsc(5), nullptr);
  // A second environment loads nothing again.
  uint32_t mode2 = CLIENT;
  ASSERT_EQ(rec.pin(&mode2), 0);
  // A count of 2 would mean that the second pin had run the entries again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(inits_of(kpummCallbackDsc(i)), 1);
}

// A plain name without a library makes pin fail, so rc 0 shows that the odd names were never
// tried: paths, a hyphen, 28 letters, an empty piece. The two good names take slots 0 and 1,
// without gaps for the skipped ones.
TEST(KpummUcb, NamesThatAreNotPlainIdentifiersAreSkipped) {
  UcbHome h({"pkgc", "pkgd"});
  std::string outside = h.home + "/../evil";
  std::string val = "../pkgc;pkg-x;" + std::string(28, 'a') + ";" + outside + ";pkgc;;pkgd";
  Env th("TALVEK_HOME", h.home.c_str()), u("TVK_TCI_UCBPKG", val.c_str());
  ct::write_profile(h.home, "DIAG_HVD_ENABLED = false\n");   // notes to the user output
  Record rec;
  uint32_t mode = CLIENT;
  testing::internal::CaptureStderr();
  // The result is kept and asserted after the capture has ended; an assertion that returned
  // earlier would leave standard error captured for later tests.
  int rc = rec.pin(&mode);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(rc, 0);
  ASSERT_NE(kpummCallbackDsc(0), nullptr);
  EXPECT_STREQ(kpummCallbackDsc(0)->name_lpmpkg, "pkgc");
  ASSERT_NE(kpummCallbackDsc(1), nullptr);
  EXPECT_STREQ(kpummCallbackDsc(1)->name_lpmpkg, "pkgd");
  EXPECT_EQ(kpummCallbackDsc(2), nullptr);
  EXPECT_NE(err.find("\"../pkgc\" skipped"), std::string::npos) << err;
  EXPECT_NE(err.find("\"pkg-x\" skipped"), std::string::npos) << err;
}

// In the first case pkga has a file and the second name has none. In the second case the file
// exists and is the same library, so only its name differs.
TEST(KpummUcb, APackageThatCannotLoadFailsTheStartUp) {
  UcbHome h({"pkga"});
  struct Case {
    const char *val;
  } cases[] = {{"pkga;pkgmissing"}, {"pkgbad"}};
  std::filesystem::copy_file(QUILL_UCB_LIB, h.home + "/lib/libpkgbad.so");
  for (const Case &c : cases) {
    Env th("TALVEK_HOME", h.home.c_str()), u("TVK_TCI_UCBPKG", c.val);
    Record rec;
    uint32_t mode = CLIENT;
    EXPECT_EQ(rec.pin(&mode), -1) << c.val;
    // One bad package leaves the whole step not done, even when a package before it could load,
    // and the lock is released on this way out.
    EXPECT_FALSE(kpummstf(rec.get()) & KPUMM_ST_UCB);
    EXPECT_EQ(rec.get()->lkcnt_kpummgl, 0);
  }
}

// ---- generic contexts and memory -----------------------------------------

TEST(KpummIni, TopHeapTakesItsExtentsFromTheRecordsCallbacks) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  EXPECT_EQ(kpummini(nullptr, nullptr, nullptr, nullptr, "x"), 24311);
  ct::Gctx g;
  // A context that init() has not set up yet is refused with the same code as a null one.
  EXPECT_EQ(kpummini(g.ctx.get(), nullptr, nullptr, nullptr, "x"), 24311);
  ASSERT_EQ(g.init(), 0);
  EXPECT_EQ(g.flag, 0);
  EXPECT_EQ(g.ctx->kgsdtf_, &g.flag);
  ASSERT_NE(g.ctx->kgsfpt_, nullptr);
  kghds *top = g.top();
  // Taken after init(), so the growth comes from the 3000-byte chunk and not from setting up the
  // heap.
  long before = ct::mem_allocs;
  void *p = kghalf(g.ctx.get(), top, 3000, 1, 0, "client chunk");
  ASSERT_NE(p, nullptr);
  EXPECT_GT(ct::mem_allocs, before);
  // A sub-heap is a heap of its own under the top heap.
  std::unique_ptr<uint64_t[]> sub(new uint64_t[(KGH_DS_SIZE(8) + 7) / 8]());
  // The size of a heap descriptor comes from KGH_DS_SIZE, so it lives in an array of 64-bit words:
  // the byte count is rounded up to whole words, the memory is aligned for it, and the () zeroes
  // it.
  auto *sh = reinterpret_cast<kghds *>(sub.get());
  ASSERT_EQ(kpummini(g.ctx.get(), sh, nullptr, top, "client sub"), 0);
  EXPECT_EQ(sh->parent, top);
  void *q = kghalf(g.ctx.get(), sh, 100, 1, 0, "sub chunk");
  ASSERT_NE(q, nullptr);
  // Frees the sub-heap as a whole, with the chunk q in it, while its parent is still there.
  kghfrh(g.ctx.get(), sh);
  kghfrf(g.ctx.get(), top, p, "client chunk");
}

// With a budget of 1000 a request for 1001 is refused and takes nothing from it; a request for 600
// leaves 400.
TEST(KpummMem, SharedExtentsStayWithinTheBudget) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  ct::Gctx g;
  ASSERT_EQ(g.init(), 0);
  kpummsgb_t budget{1000};
  g.ctx->kgsmp2_ = &budget;
  // Starts at a value that the call does not produce, so the 1 seen after the refusal was written
  // by the call.
  size_t out = 77;
  void *addr = nullptr;
  EXPECT_EQ(kpummasg(g.ctx.get(), nullptr, 1001, 0, &out, &addr, 0, 0, "big"), nullptr);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(addr, nullptr);
  EXPECT_EQ(budget.budget_kpummsgb, 1000);
  void *p = kpummasg(g.ctx.get(), nullptr, 600, 0, &out, &addr, 0, 0, "fits");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(addr, p);
  EXPECT_EQ(out, 600u);
  EXPECT_EQ(budget.budget_kpummsgb, 400);
  // Takes the address of the pointer and clears it, so the caller is not left with a stale
  // address.
  kpummfsg(g.ctx.get(), nullptr, &addr, 0, "fits");
  EXPECT_EQ(addr, nullptr);
}

// An environment's own callbacks serve the contexts that carry it.
struct EnvMem {
  int allocs = 0, frees = 0;
  // The first argument is the context stored beside the callbacks, here the EnvMem itself, so each
  // set of callbacks counts its own calls.
  static void *alloc(void *c, size_t n) {
    ++static_cast<EnvMem *>(c)->allocs;
    return ct::mem_alloc(nullptr, n);
  }
  static void free(void *c, void *p) {
    ++static_cast<EnvMem *>(c)->frees;
    ct::mem_free(nullptr, p);
  }
};

// The callbacks are found in steps: kgsmp4_ of the working context leads to the environment, and
// its gp_kpummenv to the context that holds them. The record's own allocator is not asked, or em
// would count nothing.
TEST(KpummMem, ProcessExtentsFollowTheEnvironment) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  ct::Gctx g, envg;
  ASSERT_EQ(g.init(), 0);
  EnvMem em;
  envg.ctx->kpggmal_ = EnvMem::alloc;
  envg.ctx->kpggmfr_ = EnvMem::free;
  envg.ctx->kpggmcx_ = &em;
  std::unique_ptr<kpummenv_t> env(new kpummenv_t());
  env->gp_kpummenv = envg.ctx.get();
  g.ctx->kgsmp4_ = env.get();
  size_t out = 0;
  void *addr = nullptr;
  ASSERT_NE(kpummapg(g.ctx.get(), nullptr, 256, 0, &out, &addr, 0, 0, "e"), nullptr);
  EXPECT_EQ(em.allocs, 1);
  EXPECT_EQ(out, 256u);
  kpummfpg(g.ctx.get(), nullptr, &addr, 0, "e");
  EXPECT_EQ(em.frees, 1);
  EXPECT_EQ(addr, nullptr);
  // env is declared after g and so is destroyed first; without the reset g would still point to it
  // during its own clean-up.
  g.ctx->kgsmp4_ = nullptr;
}

// ---- process lock and per-thread blocks ----------------------------------

TEST(KpummLock, TwoThreadsKeepTheCountRight) {
  Record rec;
  kpummgl_t *r = rec.get();
  long counter = 0;
  // counter is a plain long, so 2 x 20000 adds up to 40000 reliably only if the lock keeps the
  // threads apart.
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      kpummMutexAcquire(r);
      kpummMutexAcquire(r);   // recursive
      // Read under the lock: two acquires by this thread give 2, and a count from the other thread
      // would show here.
      EXPECT_EQ(r->lkcnt_kpummgl, 2);
      ++counter;
      kpummMutexRelease(r);
      kpummMutexRelease(r);
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 40000);
  EXPECT_EQ(r->lkcnt_kpummgl, 0);
  EXPECT_TRUE(r->lkstate_kpummgl & 0x1);
  EXPECT_NE(r->ltsh_kpummgl, nullptr);
}

// Fixture with a record in threaded mode, where a thread may get a block of its own instead of the
// process block.
struct Threaded : ::testing::Test {
  Env u{"TVK_TCI_UCBPKG", nullptr};
  Record rec;
  void SetUp() override {
    uint32_t mode = CLIENT | KPUMM_MD_THREADED;
    ASSERT_EQ(rec.pin(&mode), 0);
  }
  kpummtls_t *pblock() { return &rec.get()->pblock_kpummgl; }
};

// The process block's context moves to its owner's new block only when create is set, the block is
// not busy and its handle stack is empty. The test blocks the move by each of these in turn, then
// allows it.
TEST_F(Threaded, TheOwnerOfTheProcessBlocksContextTakesItOver) {
  std::thread([&] {
    dbgc *mine = nullptr;
    // The context must be made on this thread, since the lookup compares the thread's context with
    // the one in the process block.
    ASSERT_EQ(dbgc_new_diagctx(6, &mine), 0);
    pblock()->dbgc_kpummtls = mine;
    pblock()->hsp_kpummtls = pblock()->hstack_kpummtls;
    // Without create, or while the process block is busy, the thread stays on it.
    EXPECT_EQ(kpummTLSGET1(nullptr, 0), pblock());
    pblock()->busy_kpummtls = 1;
    EXPECT_EQ(kpummTLSGET1(nullptr, 1), pblock());
    pblock()->busy_kpummtls = 0;
    // Any pointer will do: one entry makes the stack non-empty, and a block with pushed handles
    // must not be given up.
    pblock()->hstack_kpummtls[0] = this;
    pblock()->hsp_kpummtls = pblock()->hstack_kpummtls + 1;
    EXPECT_EQ(kpummTLSGET1(nullptr, 1), pblock());
    pblock()->hsp_kpummtls = pblock()->hstack_kpummtls;
    kpummtls_t *b = kpummTLSGET1(nullptr, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, pblock());
    EXPECT_EQ(b->dbgc_kpummtls, mine);
    EXPECT_EQ(b->hsp_kpummtls, b->hstack_kpummtls);
    // The context is moved, not shared: the process block loses it, so it has one holder.
    EXPECT_EQ(pblock()->dbgc_kpummtls, nullptr);
    EXPECT_EQ(kpummTLSGET1(nullptr, 1), b);
    EXPECT_EQ(kpummTLSGDBGC0(nullptr, 0), mine);
  }).join();
}

// Two threads each ask for a block and a context, and a repeated request must give the same block.
// The main thread compares the results after both have ended.
TEST_F(Threaded, EachThreadGetsItsOwnBlockAndContext) {
  kpummtls_t *blocks[2] = {};
  dbgc *ctxs[2] = {};
  dbgc *again[2] = {};
  std::latch both(2);
  auto run = [&](int i) {
    // Each thread writes only its own element, and the main thread reads after the joins, so the
    // arrays need no lock.
    blocks[i] = kpummTLSGET1(nullptr, 1);
    ctxs[i] = blocks[i] ? blocks[i]->dbgc_kpummtls : nullptr;
    dbgc *cur = nullptr;
    dbgc_get_diagctx(6, &cur);
    again[i] = cur;
    EXPECT_EQ(kpummTLSGET1(nullptr, 1), blocks[i]);
    // The thread's NLS copy follows the environment's area.
    kpummenv_t env{};
    // With this flag the thread works on the copy in its own block; without it the environment's
    // area is used directly.
    env.thrflags_kpummenv = 1;
    env.nls_kpummenv[0] = uint8_t(i + 1);
    auto *area = static_cast<uint8_t *>(kpummTLSGLOP(&env));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area, blocks[i]->nls_kpummtls);
    EXPECT_EQ(area[0], i + 1);
    // A freed block's address could be given to the other thread, and two separate blocks would
    // then compare equal.
    both.arrive_and_wait();   // neither block is freed before both are compared
  };
  std::thread t1(run, 0), t2(run, 1);
  t1.join();
  t2.join();
  ASSERT_NE(blocks[0], nullptr);
  ASSERT_NE(blocks[1], nullptr);
  EXPECT_NE(blocks[0], blocks[1]);
  EXPECT_NE(blocks[0], pblock());
  ASSERT_NE(ctxs[0], nullptr);
  EXPECT_NE(ctxs[0], ctxs[1]);
  EXPECT_EQ(again[0], ctxs[0]);
  EXPECT_EQ(again[1], ctxs[1]);
}

// The process block gets an address 64 bytes past the thread's real context. It stands for a
// foreign context, and the lookup must end the process instead of taking it over.
TEST_F(Threaded, AThreadWithAnotherContextThanTheProcessBlocksEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        // A thread without a block of its own yet.
        std::thread([&] {
          dbgc *mine = nullptr;
          dbgc_new_diagctx(6, &mine);
          pblock()->dbgc_kpummtls = reinterpret_cast<dbgc *>(uintptr_t(mine) + 64);
          kpummTLSGET1(nullptr, 1);
        }).join();
      },
      "kpummMTClientLookupTLS dbgc mismatch");
}

// Without threaded mode even a request with create set returns the process block, and the NLS area
// is the environment's own, not a copy.
TEST(KpummBlock, UnthreadedRecordsUseTheProcessBlock) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  uint32_t mode = CLIENT;
  ASSERT_EQ(rec.pin(&mode), 0);
  kpummtls_t *p = &rec.get()->pblock_kpummgl;
  EXPECT_EQ(kpummTLSGET1(nullptr, 1), p);
  kpummenv_t env{};
  env.nls_kpummenv[5] = 9;
  EXPECT_EQ(kpummTLSGLOP(&env), env.nls_kpummenv);   // not threaded: its own area
  EXPECT_EQ(kpummTLSGLOP(nullptr), nullptr);
  dbgc *c = p->dbgc_kpummtls;
  if (c) dbgc_destroy_diagctx(6, &p->dbgc_kpummtls);
}

// ---- handles: language, error text, recorded errors -----------------------

TEST(KpummHdl, LanguageOfAHandle) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  kpummenv_t env{};
  // Made-up addresses: the languages are only passed on and compared, never read.
  auto *l1 = reinterpret_cast<lxlhd *>(uintptr_t(0x1000));
  auto *l2 = reinterpret_cast<lxlhd *>(uintptr_t(0x2000));
  auto *h1 = reinterpret_cast<lxlhd *>(uintptr_t(0x3000));
  env.deflang_kpummenv = l1;
  env.lang2_kpummenv = l2;
  struct Case {
    uint8_t type;
    lxlhd *hdef, *h2;
    int which;
    lxlhd *want;
  } cases[] = {{3, h1, h1, 0, l1}, {3, h1, h1, 1, l2}, {9, nullptr, nullptr, 0, l1},
               {9, h1, nullptr, 0, h1}, {9, nullptr, h1, 1, h1}, {9, h1, nullptr, 1, l2}};
  for (const Case &c : cases) {
    std::unique_ptr<kpummhdl_t> h(new kpummhdl_t());
    h->htype_kpummhdl = c.type;
    h->env_kpummhdl = &env;
    h->deflang_kpummhdl = c.hdef;
    h->lang2_kpummhdl = c.h2;
    void *area = nullptr;
    lxlhd *lang = nullptr;
    kpummgnls(h.get(), &area, &lang, c.which);
    EXPECT_EQ(area, env.nls_kpummenv);
    EXPECT_EQ(lang, c.want) << int(c.type) << "/" << c.which;
  }
}

TEST(KpummErr, ErrorTextComesFromTheMessageFile) {
  char buf[600];
  size_t n = kpugemlc(nullptr, nullptr, 24321, buf, sizeof buf);
  EXPECT_STREQ(buf, "TVK-24321: memory callbacks must be all given or all omitted\n");
  EXPECT_EQ(n, strlen(buf));
  char small[10];
  // The size includes the terminator: 10 bytes hold 9 characters, and the return value is the
  // length written, not that of the full message.
  EXPECT_EQ(kpugemlc(nullptr, nullptr, 24321, small, sizeof small), 9u);
  EXPECT_STREQ(small, "TVK-24321");
  // A message-less number still names itself.
  kpugemlc(nullptr, nullptr, 24999, buf, sizeof buf);
  EXPECT_EQ(std::string(buf).rfind("TVK-24999: ", 0), 0u) << buf;
}

// Fixture with one handle of type 3, tied through its environment to the test context and the
// record, the path that kpuseb() needs to find the lock context and the block.
struct HdlFixture : ::testing::Test {
  Env u{"TVK_TCI_UCBPKG", nullptr};
  Record rec;
  ct::Gctx g;
  std::unique_ptr<kpummenv_t> env{new kpummenv_t()};
  std::unique_ptr<kpummhdl_t> h{new kpummhdl_t()};
  void SetUp() override {
    uint32_t mode = CLIENT;
    ASSERT_EQ(rec.pin(&mode), 0);
    ASSERT_EQ(g.init(), 0);
    g.ctx->kpgglts_ = kpummSltsCtx();
    env->gp_kpummenv = g.ctx.get();
    env->record_kpummenv = rec.get();
    // Together with the handle type this makes kpuseb() push the handle on the block's stack.
    env->flags_kpummenv = KPUMM_ENV_TRACK;
    h->env_kpummhdl = env.get();
    h->htype_kpummhdl = 3;
    h->hflg_kpummhdl = 0x4;
    // The handle is only zeroed when it is made, so its mutex and owner must be set up before the
    // first kpuseb(); TearDown() destroys the mutex again.
    sltsmxi(nullptr, &h->lkmx_kpummhdl);
    sltstidinit(nullptr, &h->lkowner_kpummhdl);
  }
  void TearDown() override { sltsmxd(nullptr, &h->lkmx_kpummhdl); }
  kpummtls_t *pblock() { return &rec.get()->pblock_kpummgl; }
  bool lock_free() {
    bool free = false;
    // Tried from another thread, because the owner of a recursive mutex could lock it again and
    // the answer would be wrong.
    std::thread([&] {
      free = pthread_mutex_trylock(&h->lkmx_kpummhdl.mx_sltsmx) == 0;
      if (free) pthread_mutex_unlock(&h->lkmx_kpummhdl.mx_sltsmx);
    }).join();
    return free;
  }
};

// 5000 bytes are cut to the buffer size less one, which leaves room for the terminator.
TEST_F(HdlFixture, RecordedTextIsCutToTheBuffer) {
  std::string longtext(5000, 'e');
  EXPECT_EQ(kpuseb(h.get(), 1017, longtext.data(), longtext.size()), 0);
  EXPECT_EQ(h->errlen_kpummhdl, sizeof h->errbuf_kpummhdl - 1);
  EXPECT_EQ(strlen(h->errbuf_kpummhdl), sizeof h->errbuf_kpummhdl - 1);
  EXPECT_EQ(h->errtext_kpummhdl, h->errbuf_kpummhdl);
  EXPECT_EQ(h->errcode_kpummhdl, 1017);
  EXPECT_EQ(h->errpres_kpummhdl, 1);
  EXPECT_TRUE(h->flags_kpummhdl & 0x4);
  // A later error replaces the earlier one, and the new terminator hides what is left of the long
  // text.
  EXPECT_EQ(kpuseb(h.get(), 1, "short", 5), 0);
  EXPECT_STREQ(h->errbuf_kpummhdl, "short");
  EXPECT_EQ(h->errlen_kpummhdl, 5u);
  EXPECT_TRUE(lock_free());
}

// kpuseb() normally pushes the handle, records the error and pops it again. With flag 0x40 the
// entry stays on the stack while the handle's lock is still given back.
TEST_F(HdlFixture, KeepFlagLeavesTheHandlePushedButReleasesItsLock) {
  // Start-up went through, so the unthreaded record's handles use its process block.
  ASSERT_TRUE(kpummstf(rec.get()) & KPUMM_ST_DBGPINIT);
  pblock()->hsp_kpummtls = pblock()->hstack_kpummtls;
  EXPECT_EQ(kpuseb(h.get(), 1, "a", 1), 0);
  EXPECT_EQ(pblock()->hsp_kpummtls, pblock()->hstack_kpummtls);   // pushed and popped
  h->flags_kpummhdl |= 0x40;
  EXPECT_EQ(kpuseb(h.get(), 2, "b", 1), 0);
  ASSERT_EQ(pblock()->hsp_kpummtls, pblock()->hstack_kpummtls + 1);
  EXPECT_EQ(pblock()->hstack_kpummtls[0], h.get());
  EXPECT_TRUE(lock_free());
  EXPECT_EQ(sltstcu(nullptr, &h->lkowner_kpummhdl), 0);
  // Untracked types are never pushed.
  h->htype_kpummhdl = 5;
  EXPECT_EQ(kpuseb(h.get(), 3, "c", 1), 0);
  // Still the one entry from before: flag 0x40 is set, but type 5 is not pushed at all.
  EXPECT_EQ(pblock()->hsp_kpummtls, pblock()->hstack_kpummtls + 1);
  // Empties the stack, which would otherwise keep a pointer to a handle that the fixture is about
  // to destroy.
  pblock()->hsp_kpummtls = pblock()->hstack_kpummtls;
}

// The key is the host name, a dot and the process id. A buffer of exactly the key's length has no
// room for the terminator, so it is refused with -1 and left untouched.
TEST(KpummKey, ProcessKeyMustFitWithItsTerminator) {
  char name[256], id[31];
  size_t nl = sigpnmu(name, sizeof name);
  skgposidstr(id, sizeof id, 0);
  std::string want = std::string(name, nl) + "." + id;
  std::vector<char> buf(want.size() + 1, 'x');
  EXPECT_EQ(kpummProcIdKey(buf.data(), uint16_t(buf.size())), 1);
  EXPECT_EQ(std::string(buf.data()), want);
  std::vector<char> small(want.size(), 'x');
  EXPECT_EQ(kpummProcIdKey(small.data(), uint16_t(small.size())), -1);
  EXPECT_EQ(small[0], 'x');   // nothing written
}

TEST(KpummAccessors, ReadTheCurrentRecord) {
  Env u("TVK_TCI_UCBPKG", nullptr);
  Record rec;
  kpummgl_t *r = rec.get();
  kpummgl_t *got = nullptr;
  EXPECT_EQ(kpummgg(&got), 0);
  EXPECT_EQ(got, r);
  EXPECT_EQ(kpummdbg(), 0);
  kpummstset(r, KPUMM_ST_DBG | KPUMM_ST_GXK | KPUMM_ST_LIGHT);
  // kpummdbg() answers 0 or 1, while the next two accessors return the status bit itself.
  EXPECT_EQ(kpummdbg(), 1);
  EXPECT_EQ(kpummdbgGXK(), KPUMM_ST_GXK);
  EXPECT_EQ(kpummlightclnt(), KPUMM_ST_LIGHT);
  EXPECT_EQ(kpummSltsCtx(), nullptr);   // no holder before the first lock
  EXPECT_EQ(kpummLtsCtx(), nullptr);
  EXPECT_STREQ(kpummNS(), "");
  EXPECT_EQ(kpummGetTZI(), nullptr);
  EXPECT_EQ(kpummRunTimeCaps(), r->rtcaps_kpummgl);
  EXPECT_EQ(kpummGetdbtz(), r->dbtz_kpummgl);
  EXPECT_EQ(kpummCallbackDsc(-1), nullptr);
  // Without a current record kpummgg() falls back to the static kpummgl.
  kpggSetSG(nullptr);
  EXPECT_EQ(kpummgg(&got), 0);
  EXPECT_EQ(got, &kpummgl);
}

}  // namespace

namespace {

// The server flag is only ever set, so each case runs in a child.
TEST(KpummServer, InsideAServerTheServersContextServesEveryThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation in the child would not reach the parent, so the checks are gathered in ok
  // and returned as the exit code: 0 all held, 1 one failed, 2 no context. The shared mode value
  // "0", which fails a client's pin, does no harm to a server environment.
  EXPECT_EXIT(
      {
        bool ok = true;
        ct::Gctx srv;
        ok = ok && srv.init() == 0;
        kpggpg_t pg{};
        dbgc *sd = nullptr;
        // The thread may hold a context of id 6 already (the test heap's).
        if (dbgc_new_diagctx(6, &sd) != 0 || !sd) dbgc_get_diagctx(6, &sd);
        if (!ok || !sd) exit(2);
        sd->hvd_flags |= DBGC_HVD_ENABLED;
        srv.ctx->dbgc_ = sd;
        srv.ctx->kpggpg_ = &pg;
        kpggSetPG(srv.ctx.get());
        kpggSetSV();
        ok = ok && kpggGetSV() == -128;
        kpummtls_t *b = kpummTLSGET1(nullptr, 1);
        ok = ok && b == &pg.tls_kpggpg && b->dbgc_kpummtls == sd && b->hsp_kpummtls == b->hstack_kpummtls;
        // No lock is taken inside a server.
        Record rec;
        kpummMutexAcquire(rec.get());
        ok = ok && rec.get()->lkcnt_kpummgl == 0 && rec.get()->ltsh_kpummgl == nullptr;
        // A server environment: diagnostics follow the server's context; no shared mode.
        Env s("TVK_TCI_SHARED_MODE", "0");
        uint32_t mode = KPUMM_MD_SHARED;
        ok = ok && rec.pin(&mode) == 0;
        ok = ok && (kpummstf(rec.get()) & (KPUMM_ST_DBG | KPUMM_ST_GXK)) == (KPUMM_ST_DBG | KPUMM_ST_GXK);
        ok = ok && !(mode & KPUMM_MD_SHARED) && rec.get()->evlist_kpummgl == nullptr;
        ok = ok && (kpummstf(rec.get()) & KPUMM_ST_LFV);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// Heap statistics over a tree of named sub-heaps of a client context.
struct HeapStats : ::testing::Test {
  Env u{"TVK_TCI_UCBPKG", nullptr};
  // With diagnostics off the heap dump goes to standard error, where the last test captures it.
  ct::DiagOff off;
  Record rec;
  ct::Gctx g;
  std::vector<std::unique_ptr<uint64_t[]>> subs;
  // One entry more than the limit, as a guard that must stay zero.
  kpummhst_t table[KPUMM_HST_MAX + 1]{};
  void SetUp() override {
    uint32_t mode = CLIENT;
    ASSERT_EQ(rec.pin(&mode), 0);
    ASSERT_EQ(g.init(), 0);
    kpummpgastat_t *st = kpummstat(g.ctx.get());
    ASSERT_EQ(sltsmxi(nullptr, &st->mx_kpummpgastat), 0);
    st->table_kpummpgastat = table;
    st->collect_kpummpgastat = 1;
    // 30 sub-heaps and the top heap make 31, more than the table can take. The names run from
    // sub100 to sub129, so ten of them share the prefix "sub10".
    for (int i = 0; i < 30; ++i) {
      subs.emplace_back(new uint64_t[(KGH_DS_SIZE(8) + 7) / 8]());
      auto *h = reinterpret_cast<kghds *>(subs.back().get());
      std::string name = "sub" + std::to_string(100 + i);
      ASSERT_EQ(kpummini(g.ctx.get(), h, nullptr, g.top(), name.c_str()), 0);
      // One chunk in each, so that no heap is empty when the statistics are taken.
      ASSERT_NE(kghalf(g.ctx.get(), h, 64, 1, 0, "stat chunk"), nullptr);
    }
  }
  void TearDown() override {
    // Sub-heaps go back while their parent and the context still exist, the newest first.
    for (auto it = subs.rbegin(); it != subs.rend(); ++it) kghfrh(g.ctx.get(), reinterpret_cast<kghds *>(it->get()));
    sltsmxd(nullptr, &kpummstat(g.ctx.get())->mx_kpummpgastat);
  }
};

TEST_F(HeapStats, ATreeOfThirtyOneHeapsFillsTwentyFiveEntries) {
  kpummpgastat_t *st = kpummstat(g.ctx.get());
  st->collect_kpummpgastat = 0;
  kpummmemst(g.ctx.get(), g.top());
  EXPECT_EQ(st->count_kpummpgastat, 0u);   // collection off
  st->collect_kpummpgastat = 1;
  kpummmemst(g.ctx.get(), g.top());
  // The pass stops at the limit without an error; the heaps that do not fit are left out.
  EXPECT_EQ(st->count_kpummpgastat, uint32_t(KPUMM_HST_MAX));
  std::set<std::string> names;
  for (int i = 0; i < KPUMM_HST_MAX; ++i) {
    // insert() reports false for a name already in the set, so no heap may take two entries.
    EXPECT_TRUE(names.insert(table[i].name_kpummhst).second) << table[i].name_kpummhst;
    EXPECT_EQ(table[i].pid_kpummhst, uint32_t(getpid()));
    EXPECT_EQ(table[i].ctx_kpummhst, g.ctx.get());
    EXPECT_EQ(table[i].free_kpummhst, kghasp(g.ctx.get(), table[i].heap_kpummhst));
  }
  EXPECT_EQ(table[KPUMM_HST_MAX].heap_kpummhst, nullptr);   // never written past the table
  // A second pass refreshes the entries in place.
  kpummmemst(g.ctx.get(), g.top());
  // Entries are found again by their heap; if they were added anew, the count or the guard entry
  // would change.
  EXPECT_EQ(st->count_kpummpgastat, uint32_t(KPUMM_HST_MAX));
}

TEST_F(HeapStats, LookupByNamePrefixAndDump) {
  kpummpgastat_t *st = kpummstat(g.ctx.get());
  kpummmemst(g.ctx.get(), g.top());
  // With 25 entries at least 24 are sub-heaps, so at most 6 of the 30 are left out and at least 4
  // of the ten "sub10" names are in the table, whatever the order of the walk.
  kpummhst_t *e = kpummSearchHeap(table, "sub10", st->count_kpummpgastat);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->name_kpummhst).rfind("sub10", 0), 0u);
  // The search must return the first match, so no entry before e may have the prefix.
  for (kpummhst_t *p = table; p < e; ++p) EXPECT_NE(std::string(p->name_kpummhst).rfind("sub10", 0), 0u);
  EXPECT_EQ(kpummSearchHeap(table, "nosuch", st->count_kpummpgastat), nullptr);
  EXPECT_EQ(kpummUpdateMem(nullptr, "x", 1, nullptr, nullptr), 0);
  EXPECT_EQ(kpummhdmp(g.ctx.get(), nullptr), 0);
  EXPECT_EQ(kpummhdmp(g.ctx.get(), "nosuch"), 0);
  testing::internal::CaptureStderr();
  // Answer 1 means that a heap was found and dumped; a null or unknown name gives 0.
  EXPECT_EQ(kpummhdmp(g.ctx.get(), e->name_kpummhst), 1);
  std::string dump = testing::internal::GetCapturedStderr();
  EXPECT_NE(dump.find(e->name_kpummhst), std::string::npos) << dump.substr(0, 400);
}

}  // namespace
