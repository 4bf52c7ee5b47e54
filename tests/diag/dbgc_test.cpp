// The diagnostic context: creation, sharing and ownership between
// libraries of one thread, release, destruction, thread-exit clean-up, the
// private kernel environment, the service-function table, lifecycle
// notifications, language handles and the client call table.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dbgc_testenv.h"
#include "diag/core/dbgcapi.h"
#include "diag/core/dbgcfmt.h"
#include "diag/core/dbgfcs.h"
#include "kernel/kgh.h"
#include "osd/kgds.h"
#include "osd/skgo.h"
#include "platform/nls/ldi.h"
#include "platform/nls/ldx.h"

namespace {

// A missing heap becomes a name that no expected value matches, so the comparison fails cleanly;
// building a string from a null pointer would not.
std::string heap_name(const kghds *h) { return h ? std::string(h->name) : "(none)"; }

// Releases every library's hold on the calling thread's contexts.
void release_all() {
  // Goes through all ids without asking which are held, because a release without a hold answers 0
  // and changes nothing.
  for (uint32_t lib = 0; lib < DBGC_LIB_COUNT; ++lib) {
    dbgc *c = nullptr;
    dbgc_rls_diagctx(lib, &c);
  }
}

class Ctx : public ::testing::Test {
 protected:
  // Tests run one after another on the same thread, so a context left over would leak into the
  // next one. Checking here makes the test that left it fail.
  void TearDown() override {
    release_all();
    dbgc *c = nullptr;
    EXPECT_EQ(dbgc_iget_diagctx(&c), 0);
    EXPECT_EQ(c, nullptr);
  }
  // As a member it is still alive while TearDown releases contexts, and goes after that.
  dt::Capture cap;
};

TEST_F(Ctx, LibrariesOfOneThreadShareOneContext) {
  dbgc *a = dt::make_ctx(5, dt::base("base5").c_str());
  dbgc *b = nullptr;
  // The second library gets a hold on the same context, not a new one, but keeps repository
  // parameters of its own. These stay unused as long as 5 is the owner.
  ASSERT_EQ(dbgc_new_diagctx(6, &b), 0);
  EXPECT_EQ(a, b);
  ASSERT_EQ(dbgc_iset_hvd_par(6, b, dt::base("base6").c_str(), 2, "p6", "i6"), 0);
  int owner = 0;
  dbgc_owner(5, a, &owner);
  EXPECT_EQ(owner, 1);
  dbgc_owner(6, a, &owner);
  EXPECT_EQ(owner, 0);

  // The lower id built it: the second library reuses it as it is.
  kgsmp *gp = a->gp;
  uint32_t serial = a->serial;
  // Succeeds without building anything: the kernel environment, the serial and the base directory
  // are still those that 5 set up.
  EXPECT_EQ(dbgc_init_all(6, b), 0);
  EXPECT_EQ(a->gp, gp);
  EXPECT_EQ(a->serial, serial);
  EXPECT_EQ(a->status, DBGC_ST_READY);
  EXPECT_STREQ(a->iparams->hvd_base, dt::base("base5").c_str());

  dbgc *got = nullptr;
  EXPECT_EQ(dbgc_get_diagctx(6, &got), 0);
  EXPECT_EQ(got, a);
  EXPECT_EQ(dbgc_cur_diagctx(6), a);  // the inline accessor agrees
  EXPECT_EQ(dbgc_get_diagctx(7, &got), 0);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(dbgc_cur_diagctx(7), nullptr);

  // A second hold by the same library is refused.
  EXPECT_EQ(dbgc_new_diagctx(5, &got), DBGC_ERR_LREF_STATE);
}

// Here the higher id builds first. When 5 joins and calls dbgc_init_all, it becomes owner and the
// context is rebuilt in place: same address, higher serial, and the base directory of 5 instead of
// that of 6.
TEST_F(Ctx, LowerIdTakesOverAndTheContextIsRebuilt) {
  dbgc *b = dt::make_ctx(6, dt::base("base6").c_str());
  dbgc *a = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(5, &a), 0);
  ASSERT_EQ(a, b);
  ASSERT_EQ(dbgc_iset_hvd_par(5, a, dt::base("base5").c_str(), 1, "p5", "i5"), 0);
  uint32_t serial = a->serial;
  EXPECT_EQ(dbgc_init_all(5, a), 0);
  int owner = 0;
  dbgc_owner(5, a, &owner);
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(a->status, DBGC_ST_READY);
  EXPECT_STREQ(a->iparams->hvd_base, dt::base("base5").c_str());
  EXPECT_GT(a->serial, serial);
  EXPECT_EQ(a->gp->dbgc_, a);
}

TEST_F(Ctx, OwnerReleaseRebuildsForTheNextLibrary) {
  dbgc *a = dt::make_ctx(5, dt::base("base5").c_str());
  dbgc *b = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(9, &b), 0);
  // These parameters lie unused until 5 lets go; the rebuild for library 9 is then made from them.
  // An heir that has set none gets a context that is not built.
  ASSERT_EQ(dbgc_iset_hvd_par(9, b, dt::base("base9").c_str(), 3, "p9", "i9"), 0);
  // The release sets a to null, so the address is kept here to show that the rebuilt context has
  // not moved.
  dbgc *keep = a;
  EXPECT_EQ(dbgc_rls_diagctx(5, &a), 0);
  EXPECT_EQ(a, nullptr);
  dbgc *now = nullptr;
  ASSERT_EQ(dbgc_get_diagctx(9, &now), 0);
  EXPECT_EQ(now, keep);   // same address
  EXPECT_EQ(dbgc_cur_diagctx(9), keep);
  int owner = 0;
  dbgc_owner(9, now, &owner);
  EXPECT_EQ(owner, 1);
  EXPECT_EQ(now->status, DBGC_ST_READY);
  EXPECT_STREQ(now->iparams->hvd_base, dt::base("base9").c_str());
  EXPECT_EQ(now->iparams->prod_type, 3u);
  EXPECT_EQ(dbgc_get_diagctx(5, &a), 0);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(dbgc_cur_diagctx(5), nullptr);
}

TEST_F(Ctx, ReleaseWithoutAHoldAndDestroy) {
  // A marker that is never dereferenced; it shows that the release writes null even when there was
  // nothing to release.
  dbgc *p = reinterpret_cast<dbgc *>(0x1);
  EXPECT_EQ(dbgc_rls_diagctx(7, &p), 0);
  EXPECT_EQ(p, nullptr);

  dbgc *a = dt::make_ctx(5);
  dbgc *b = nullptr, *c = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(6, &b), 0);
  ASSERT_EQ(dbgc_new_diagctx(8, &c), 0);
  // A library with no hold of its own lets nothing go.
  p = a;
  EXPECT_EQ(dbgc_rls_diagctx(7, &p), 0);
  dbgc *got = nullptr;
  EXPECT_EQ(dbgc_iget_diagctx(&got), 0);
  EXPECT_EQ(got, a);

  int destroyed = 0;
  EXPECT_EQ(dbgc_is_diagctx_destroyed(6, &destroyed), 0);
  EXPECT_EQ(destroyed, 0);
  // Unlike a release, a destroy from any holder, here 6 and not the owner 5, ends the context for
  // all of them. Each of the three then finds none.
  EXPECT_EQ(dbgc_destroy_diagctx(6, &b), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(dbgc_is_diagctx_destroyed(5, &destroyed), 0);
  EXPECT_EQ(destroyed, 1);
  for (uint32_t lib : {5u, 6u, 8u}) {
    EXPECT_EQ(dbgc_get_diagctx(lib, &got), 0);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(dbgc_cur_diagctx(lib), nullptr);
  }
  EXPECT_EQ(dbgc_iget_diagctx(&got), 0);
  EXPECT_EQ(got, nullptr);
}

// Libraries 13 and 14 share a context of the test type, apart from the one library 5 uses on the
// same thread, with its own kernel environment. dbgc_iget_diagctx keeps answering with the
// ordinary one.
TEST_F(Ctx, TestLibrariesHaveTheirOwnContext) {
  dbgc *d = dt::make_ctx(5);
  dbgc *t = dt::make_ctx(14);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(d, t);
  EXPECT_EQ(t->utype, DBGC_UTYPE_TEST);
  dbgc *t2 = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(13, &t2), 0);
  EXPECT_EQ(t2, t);
  dbgc *got = nullptr;
  EXPECT_EQ(dbgc_iget_diagctx(&got), 0);
  EXPECT_EQ(got, d);
  EXPECT_NE(t->gp, d->gp);
  EXPECT_EQ(dbgc_rls_diagctx(14, &t), 0);
  ASSERT_EQ(dbgc_get_diagctx(13, &got), 0);
  EXPECT_EQ(got, t2);
  EXPECT_EQ(dbgc_cur_diagctx(13), t2);
  // Its new owner set no repository parameters, so it stays a shell.
  EXPECT_EQ(got->status, DBGC_ST_CREATED);
}

TEST_F(Ctx, HostAttachedContextOfUsageTypeTwo) {
  dbgc *d = dt::make_ctx(5);
  dbgc *x = nullptr;
  ASSERT_EQ(dbgc_isgax_diagctx(6, &x), 0);
  EXPECT_NE(x, d);
  EXPECT_EQ(x->utype, DBGC_UTYPE_SGAX);
  ASSERT_EQ(dbgc_iset_hvd_par(6, x, dt::base("b").c_str(), 1, "p", "i"), 0);
  // Neither way of building works for this context: dbgc_init_all refuses it, and so does
  // attaching it to an environment that already belongs to another context.
  EXPECT_EQ(dbgc_init_all(6, x), DBGC_ERR_LREF_STATE);
  // Attached to the other context's kernel environment instead.
  EXPECT_EQ(dbgc_initx_pga(6, d->gp, x, d->fsga), DBGC_ERR_LREF_STATE);
  EXPECT_EQ(dbgc_rls_diagctx(6, &x), 0);
  EXPECT_EQ(x, nullptr);
}

TEST_F(Ctx, ThreadsGetIndependentContexts) {
  dbgc *mine = dt::make_ctx(5);
  dbgc *theirs = nullptr;
  kgsmp *their_gp = nullptr;
  std::thread t([&] {
    // The outer variables are written in the thread and read after the join, so they need no lock.
    // The context is gone by then; only its address is compared.
    theirs = dt::make_ctx(5);
    their_gp = theirs ? theirs->gp : nullptr;
    dbgc *c = nullptr;
    dbgc_iget_diagctx(&c);
    EXPECT_EQ(c, theirs);
    EXPECT_EQ(dbgc_rls_diagctx(5, &c), 0);
  });
  t.join();
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_NE(their_gp, mine->gp);
  dbgc *c = nullptr;
  dbgc_iget_diagctx(&c);
  EXPECT_EQ(c, mine);
  EXPECT_EQ(mine->status, DBGC_ST_READY);
}

TEST_F(Ctx, ThreadExitReleasesEverything) {
  // Taken before the thread starts, so that the count after the join shows whether the thread gave
  // back what it had added.
  uint32_t users = sltsusers();
  std::vector<std::string> calls;
  std::thread t([&] {
    dbgc *a = dt::make_ctx(6);
    dbgc *b = nullptr;
    EXPECT_EQ(dbgc_new_diagctx(5, &b), 0);
    EXPECT_EQ(dbgc_iset_hvd_par(5, b, dt::base("b5").c_str(), 1, "p", "i"), 0);
    EXPECT_EQ(dbgc_init_all(5, b), 0);   // 5 takes over from 6
    EXPECT_EQ(a, b);
    dt::make_ctx(15);
    dbgc *x = nullptr;
    EXPECT_EQ(dbgc_isgax_diagctx(7, &x), 0);
    EXPECT_GT(sltsusers(), users);
    // Cleared as the last step of the thread, so that what is found after the join comes from its
    // exit clean-up alone.
    dt::seen().calls.clear();
    // The thread ends holding three contexts.
  });
  t.join();
  EXPECT_EQ(sltsusers(), users);
  // Both built contexts were torn down: the process parts were freed.
  int freed = 0;
  // Two and not three: the context shared by 5 and 6 and the test context of 15 were built, while
  // the one from dbgc_isgax_diagctx never was and has no process part to free.
  for (const std::string &c : dt::seen().calls)
    if (c == "gxk:3") ++freed;
  EXPECT_EQ(freed, 2);
}

TEST_F(Ctx, ErrorNumbersOfMisuse) {
  dbgc *c = nullptr;
  // Id 20 is out of range. The calls that return a number say so with DBGC_ERR_LIBID, while the
  // inline accessor has no error to return and gives null.
  EXPECT_EQ(dbgc_new_diagctx(20, &c), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_isgax_diagctx(20, &c), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_get_diagctx(20, &c), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_cur_diagctx(20), nullptr);
  EXPECT_EQ(dbgc_rls_diagctx(20, &c), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_destroy_diagctx(20, &c), DBGC_ERR_LIBID);
  int flag = 0;
  EXPECT_EQ(dbgc_owner(20, nullptr, &flag), DBGC_ERR_LIBID);

  // The last argument leaves the context created but not built, so the state errors below can be
  // provoked before dbgc_init_all moves it on.
  c = dt::make_ctx(5, dt::base("b").c_str(), false);
  EXPECT_EQ(dbgc_init_all(20, c), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_init_all(6, c), DBGC_ERR_LREF_STATE);     // 6 holds nothing
  EXPECT_EQ(dbgc_iset_options(6, c, 1), DBGC_ERR_LREF_STATE);
  EXPECT_EQ(dbgc_iset_options(20, c, 1), DBGC_ERR_LIBID);
  // The attributes would come from library 6, which has no hold at this point.
  EXPECT_EQ(dbgc_isetx_zrv_copy_file_attr(5, c, 6), DBGC_ERR_LREF_STATE);
  EXPECT_EQ(dbgc_initx_pga(20, nullptr, c, nullptr), DBGC_ERR_LIBID);
  EXPECT_EQ(dbgc_mapx_sga(5, c, nullptr), DBGC_ERR_LREF_STATE);
  EXPECT_EQ(dbgc_init_pga(5, c, nullptr), DBGC_ERR_LREF_STATE);   // status 1
  EXPECT_EQ(dbgc_free_pga(5, c), DBGC_ERR_LREF_STATE);
  EXPECT_EQ(dbgcn_notify(0, nullptr, c), DBGC_ERR_NFY_KIND);
  EXPECT_EQ(dbgcn_notify(6, nullptr, c), DBGC_ERR_NFY_KIND);

  EXPECT_EQ(dbgc_init_all(5, c), 0);
  EXPECT_EQ(dbgc_init_all(5, c), DBGC_ERR_STATUS);         // status no longer 1

  // A library that may not take over from a lower id: 48752 on the host path.
  dbgc *d = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(9, &d), 0);
  // The same situation that dbgc_init_all passes over with 0 is reported as an error on this path.
  EXPECT_EQ(dbgc_initx_pga(9, c->gp, d, c->fsga), DBGC_ERR_REUSED);
}

// Library 5 has the lower id and may take over, but the context of 6 was never built and so has no
// private environment to rebuild. The refused call leaves its status as it was.
TEST_F(Ctx, TakeOverNeedsAPrivateEnvironment) {
  dbgc *b = dt::make_ctx(6, dt::base("b6").c_str(), false);   // created, never built
  dbgc *a = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(5, &a), 0);
  ASSERT_EQ(dbgc_iset_hvd_par(5, a, dt::base("b5").c_str(), 1, "p", "i"), 0);
  EXPECT_EQ(dbgc_init_all(5, a), DBGC_ERR_NO_PRIVENV);
  EXPECT_EQ(b->status, DBGC_ST_CREATED);
}

TEST_F(Ctx, ParameterSetters) {
  dbgc *c = dt::make_ctx(5, dt::base("b").c_str(), false);
  dbgc_iparams *ip = c->iparams;
  EXPECT_EQ(ip->hvd_mode, DBGC_HVD_OFF);
  EXPECT_EQ(ip->inmem_trace, 1);
  EXPECT_EQ(ip->bucket_size, -1);

  // Repository parameters: checks in order, earlier fields stay stored.
  const std::string b365(365, 'b'), b366(366, 'c'), id30(30, 'i'), id31(31, 'j');
  // make_ctx has already stored parameters, so they are wiped to let the table show what each
  // refused call leaves behind.
  memset(ip->hvd_base, 0, sizeof ip->hvd_base);
  ip->flags = 0;
  ip->prod_type = 0;
  // The checks run in the order base, product type, product id, instance id, and each value is
  // stored once its own check has passed. With "/good" and type 0 the base is kept and the type
  // stays 0; with "/good2", type 7 and an empty product id, both base and type are kept. The flag
  // that marks the set as complete stays off in every row.
  struct Case {
    const char *base;
    uint32_t type;
    const char *prod, *inst;
    int want;
    const char *base_after;
    uint32_t type_after;
  } cases[] = {
      {b366.c_str(), 4, "p", "i", DBGC_ERR_HVD_BASE, "", 0},
      {nullptr, 4, "p", "i", DBGC_ERR_HVD_BASE, "", 0},
      {"/good", 0, "p", "i", DBGC_ERR_HVD_PRODTYPE, "/good", 0},
      {"/good2", 7, "", "i", DBGC_ERR_HVD_PRODID, "/good2", 7},
      {"/good3", 8, id31.c_str(), "i", DBGC_ERR_HVD_PRODID, "/good3", 8},
      {"/good4", 9, "p", nullptr, DBGC_ERR_HVD_INSTID, "/good4", 9},
      {"/good5", 9, "p", id31.c_str(), DBGC_ERR_HVD_INSTID, "/good5", 9},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(dbgc_iset_hvd_par(5, c, k.base, k.type, k.prod, k.inst), k.want);
    EXPECT_STREQ(ip->hvd_base, k.base_after);
    EXPECT_EQ(ip->prod_type, k.type_after);
    EXPECT_EQ(ip->flags & DBGC_IP_HVD_SET, 0u);
  }
  // The longest values accepted: 365 characters of base and 30 of each id. One character more was
  // refused in the table above.
  EXPECT_EQ(dbgc_iset_hvd_par1(5, c, b365.c_str(), 11, id30.c_str(), id30.c_str(), 7), 0);
  EXPECT_EQ(ip->flags & DBGC_IP_HVD_SET, uint32_t(DBGC_IP_HVD_SET));
  EXPECT_EQ(ip->baseflag, 7u);
  EXPECT_EQ(std::string(ip->inst_id), id30);

  // Trace file attributes: prefix 1..64, process-id text 1..25, suffix up
  // to 64, together at most 61.
  struct Attr {
    // The total decides in the longer rows: 30 + 25 + 7 = 62 is refused and 30 + 25 + 6 = 61
    // accepted, likewise 1 + 1 + 60 against 1 + 1 + 59. A length of 0 is passed as a null pointer.
    size_t i, j, k;
    int want;
  } attrs[] = {{30, 25, 7, DBGC_ERR_PARAM}, {30, 25, 6, 0},  {0, 5, 0, DBGC_ERR_PARAM},
               {5, 0, 0, DBGC_ERR_PARAM},   {5, 26, 0, DBGC_ERR_PARAM}, {36, 25, 0, 0},
               {1, 1, 59, 0},               {1, 1, 60, DBGC_ERR_PARAM}};
  for (const Attr &a : attrs) {
    std::string p(a.i, 'p'), q(a.j, 'q'), s(a.k, 's');
    EXPECT_EQ(dbgc_iset_zrv_file_attr(5, c, a.i ? p.c_str() : nullptr, a.j ? q.c_str() : nullptr,
                                      a.k ? s.c_str() : nullptr, nullptr, 1000, nullptr),
              a.want)
        << a.i << "/" << a.j << "/" << a.k;
  }
  EXPECT_EQ(ip->trcattr.flags, uint32_t(DBGC_TFA_SET));
  // The 59 characters are from the last accepted row; the refused row after it, with 60, has not
  // overwritten them.
  EXPECT_EQ(std::string(ip->trcattr.suffix), std::string(59, 's'));
  EXPECT_EQ(dbgc_isetx_zrv_no_header(5, c), 0);

  // Repository switched off needs both write callbacks.
  dbgc_wricb cbs{nullptr, [](void *, const char *, size_t, int) { return 0; }, nullptr};
  EXPECT_EQ(dbgc_iset_hvd_enable(5, c, 0, nullptr), DBGC_ERR_WRICB);
  EXPECT_EQ(dbgc_iset_hvd_enable(5, c, 0, &cbs), DBGC_ERR_WRICB);
  EXPECT_EQ(dbgc_iset_hvd_enable(5, c, 1, &cbs), 0);
  EXPECT_EQ(ip->hvd_mode, DBGC_HVD_ON);
  int on = 0;
  EXPECT_EQ(dbgc_is_hvd_enabled_for_lib(5, c, &on), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(dbgc_isetx_hvd_part_enable(5, c), 0);
  EXPECT_EQ(ip->hvd_mode, DBGC_HVD_PARTIAL);

  // A last argument of 0 sets the bits and 1 clears them: 0x30 set, then 0x10 cleared, leaves
  // 0x20.
  EXPECT_EQ(dbgc_iset_option_toggle(5, c, 0x30, 0), 0);
  EXPECT_EQ(dbgc_iset_option_toggle(5, c, 0x10, 1), 0);
  EXPECT_EQ(ip->options, 0x20u);

  // Copying the attributes of another library's parameters.
  dbgc *c6 = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(6, &c6), 0);
  EXPECT_EQ(dbgc_isetx_zrv_copy_file_attr(6, c6, 5), 0);
  // Library 6 shares the context but has its own parameter block in its reference slot. c->iparams
  // still points to the block of the owner, 5.
  dbgc_lref &r6 = c->root->lref[6];
  EXPECT_EQ(std::string(r6.iparams->trcattr.suffix), std::string(59, 's'));
  EXPECT_EQ(r6.iparams->trcattr.flags, uint32_t(DBGC_TFA_SET | DBGC_TFA_NOHEADER));
  EXPECT_EQ(c->iparams, ip);   // 6's setters wrote only 6's parameters
}

TEST_F(Ctx, BuildOrderNotificationsAndHeaps) {
  dbgc *c = dt::make_ctx(5);
  ASSERT_NE(c, nullptr);
  // The whole sequence is compared, so a notification that is added, dropped or moved in the build
  // has to be reflected here.
  EXPECT_EQ(dt::seen().calls,
            (std::vector<std::string>{"kgstm:0", "trace:1", "trace:4", "trace:2", "event:2",
                                      "fctx:2", "gxk:2"}));
  kgsmp *gp = c->gp;
  EXPECT_EQ(gp->kgsfpt_, &dbgc_sf);
  EXPECT_EQ(gp->kgsdtf_, &c->kevent_word);
  EXPECT_EQ(gp->dbgc_, c);
  EXPECT_EQ(heap_name(gp->kgsmpg_), "pga heap");
  EXPECT_EQ(heap_name(gp->kgsmsp_->kgsmsg_), "sga heap");
  EXPECT_EQ(heap_name(c->heap), "diag pga");
  // The context's heap is a child of the process heap, while its shared part uses the shared heap
  // directly, without one of its own.
  EXPECT_EQ(c->heap->parent, gp->kgsmpg_);
  EXPECT_STREQ(kgefa_name(gp->kgefac_), "DUD");
  EXPECT_EQ(kgefa_internal(gp->kgefac_), 48001);
  EXPECT_EQ(kgefa_fatal(gp->kgefac_), 48002);
  ASSERT_NE(c->fsga, nullptr);
  EXPECT_EQ(c->fsga->status, DBGC_FSGA_READY);
  EXPECT_EQ(c->fsga->heap, gp->kgsmsp_->kgsmsg_);
  EXPECT_EQ(c->registry, &dbgfcsRegDefTab[0][0]);
  // The kernel layer's tables are registered as library 4.
  EXPECT_NE(dbgfcsIlcsGetDef(c, 0x40c0002), nullptr);

  dt::seen().calls.clear();
  EXPECT_EQ(dbgc_rls_diagctx(5, &c), 0);
  // The release is not the build run backwards: event comes first, then fctx, trace and gxk.
  EXPECT_EQ(dt::seen().calls,
            (std::vector<std::string>{"event:3", "fctx:3", "trace:3", "gxk:3", "fc:5"}));
}

TEST_F(Ctx, FailedNotificationStopsTheBuild) {
  // Replaces the event hook with one that still records its calls but signals an error at kind 2,
  // in the middle of the build.
  dbgc_hook.event_notify = [](uint32_t kind, dbgc *c) {
    dt::seen().calls.push_back("event:" + std::to_string(kind));
    if (kind == 2) kgesec0(c->gp, c->gp->kgefac_, 48123);
  };
  dbgc *c = dt::make_ctx(5, dt::base("b").c_str(), false);
  // The signalled number becomes the result of the build. The fctx and gxk steps that follow event
  // in a full build are missing from the calls, the status stays in transition and the error is
  // still on the stack.
  EXPECT_EQ(dbgc_init_all(5, c), 48123);
  EXPECT_EQ(dt::seen().calls,
            (std::vector<std::string>{"kgstm:0", "trace:1", "trace:4", "trace:2", "event:2"}));
  EXPECT_EQ(c->status, DBGC_ST_TRANSITION);
  EXPECT_EQ(dt::stack_text(c->gp), "48123");
  // Releasing tears down what was built.
  EXPECT_EQ(dbgc_rls_diagctx(5, &c), 0);
  EXPECT_EQ(c, nullptr);
}

TEST_F(Ctx, RepositoryPartFollowsTheEnableMode) {
  // These are static because the hooks are plain function pointers, so the lambdas bound to them
  // cannot capture anything.
  static std::vector<std::string> hvd;
  static int fail = 0;
  static int marker;
  dbgc_hook.hvd_init = [](dbgc *c, int mode) {
    hvd.push_back("init:" + std::to_string(mode));
    // A failing init leaves the repository pointer and flags unset. That is why the last row
    // expects no "del" when the context is released.
    if (fail) return fail;
    c->hvdctx = &marker;
    c->hvd_flags |= DBGC_HVD_BUILT | DBGC_HVD_ENABLED;
    return 0;
  };
  dbgc_hook.hvd_del = [](dbgc *c) {
    hvd.push_back("del");
    c->hvdctx = nullptr;
    return 0;
  };
  dbgc_wricb cbs{nullptr, [](void *, const char *, size_t, int) { return 0; },
                 [](void *, const char *, size_t, int) { return 0; }};
  // The modes reach the hook as other numbers: on arrives as 3, partial as 1, and off does not
  // call it at all.
  struct Case {
    int mode;   // 1 on, 2 off, 3 partial
    int err;
    std::vector<std::string> want;
    int enabled;
  } cases[] = {{1, 0, {"init:3", "del"}, 1},
               {3, 0, {"init:1", "del"}, 1},
               {2, 0, {}, 0},
               {1, 48123, {"init:3"}, 0}};
  for (const Case &k : cases) {
    hvd.clear();
    fail = k.err;
    // Created unbuilt, because the enable mode has to be in place before dbgc_init_all reads it.
    dbgc *c = dt::make_ctx(5, dt::base("b").c_str(), false);
    int set = k.mode == 1   ? dbgc_iset_hvd_enable(5, c, 1, nullptr)
              : k.mode == 2 ? dbgc_iset_hvd_enable(5, c, 0, &cbs)
                            : dbgc_isetx_hvd_part_enable(5, c);
    ASSERT_EQ(set, 0);
    EXPECT_EQ(dbgc_init_all(5, c), k.err) << k.mode;
    EXPECT_EQ(dbgc_is_hvd_enabled(c), k.enabled) << k.mode;
    EXPECT_EQ(dbgc_rls_diagctx(5, &c), 0);
    EXPECT_EQ(hvd, k.want) << k.mode;
  }
}

TEST_F(Ctx, ServiceFunctions) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  dt::seen().trace.clear();
  // A line end is added where the text has none, so "one" becomes a line and "two" does not get a
  // second one. Empty text writes nothing, not even the line end.
  dbgc_out(gp, "one", 3);
  dbgc_out(gp, "two\n", 4);
  dbgc_out(gp, "", 0);
  EXPECT_EQ(dt::seen().trace, "one\ntwo\n");

  dt::seen().trace.clear();
  EXPECT_EQ(gp->kgsfpt_->trace_printf(gp, "%s=%d\n", "x", 42), 5);
  std::string big(1023, 'z');
  // 1023 characters still go out. With one more the result is 0 and nothing is written, not even a
  // shortened line.
  EXPECT_EQ(dbgc_wrf(gp, "%s", big.c_str()), 1023);
  big += 'z';
  EXPECT_EQ(dbgc_wrf(gp, "%s", big.c_str()), 0);
  EXPECT_EQ(dt::seen().trace, "x=42\n" + std::string(1023, 'z'));

  // The context's text printer writes through the trace service as that
  // service formats "%s": a percent sign stays text, a line of 1024
  // characters or more is dropped.
  dt::seen().trace.clear();
  // The count is that of the finished text: 7 for "100% of", then a space, "7", "%" and the line
  // end make 11. The percent sign inside the argument is not taken for a conversion.
  EXPECT_EQ(dbgc_trcprintf(c, "%s %d%%\n", "100% of", 7), 11);
  std::string line(1023, 'y');
  EXPECT_EQ(dbgc_trcprintf(c, "%s", line.c_str()), 1023);
  EXPECT_EQ(dbgc_trcprintf(c, "%sy", line.c_str()), 0);
  EXPECT_EQ(dbgc_trcprintf(c, "%s%s", line.c_str(), line.c_str()), 0);
  EXPECT_EQ(dt::seen().trace, "100% of 7%\n" + line);

  dt::seen().trace.clear();
  // After the format comes the number of arguments, then a size and a value for each: 3 with "abc"
  // and 4 with 7.
  EXPECT_EQ(dbgc_wrfn(gp, "%s-%u", 2, 3, "abc", 4, 7u), 5);
  EXPECT_EQ(dt::seen().trace, "abc-7");

  EXPECT_EQ(dbgc_pec(gp, 10235), 0);
  dbgc_fls(gp);
  EXPECT_EQ(dt::seen().flushes, 1);

  EXPECT_EQ(dbgcgti(gp), 0);
  // The request is used up by the first question: dbgcgti answers 1 once and 0 after that.
  EXPECT_EQ(dbgc_set_interrupt(5), 5);
  EXPECT_EQ(dbgcgti(gp), 1);
  EXPECT_EQ(dbgcgti(gp), 0);

  EXPECT_EQ(dbgc_set_interrupt_state(c, 0) & DBGC_FLG_INTR_OK, 0u);
  EXPECT_EQ(dbgc_is_chk_interrupt_okay(c), 0);
  dbgc_set_interrupt_state(c, 1);
  EXPECT_EQ(dbgc_is_chk_interrupt_okay(c), 1);
  EXPECT_EQ(dbgc_get_gp(c), gp);
  EXPECT_EQ(dbgc_get_gp(nullptr), nullptr);
}

namespace fmtcase {

// Turns a variable argument list into the va_list that the formatter takes. The result is the
// length, or -1 when the format is not served.
int quick(char *buf, size_t size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = dbgcfmt::vformat(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// The quick formatter against the C library's, one format and its
// arguments: what it serves it prints byte for byte as vsnprintf does, and
// it serves what the dumps print most.
template <class... A>
void same(bool served, const char *fmt, A... a) {
  char want[256], got[256];
  int wn = snprintf(want, sizeof want, fmt, a...);
  // The filler makes a missing terminator visible: the comparison below covers one byte past the
  // text, where '#' would differ from zero.
  std::memset(got, '#', sizeof got);
  int gn = quick(got, sizeof got, fmt, a...);
  if (!served) {
    EXPECT_EQ(gn, -1) << fmt;
    return;
  }
  ASSERT_EQ(gn, wn) << fmt;
  EXPECT_EQ(std::string(got, size_t(gn) + 1), std::string(want, size_t(wn) + 1)) << fmt;
}

}  // namespace fmtcase

TEST(QuickFormat, PrintsWhatTheCLibraryPrints) {
  using fmtcase::same;
  int x = 0;
  same(true, "plain text, no conversion\n");
  same(true, "");
  same(true, "%d|%i|%u|%x|%X", -42, 7, 4000000000u, 0xbeefu, 0xbeefu);
  same(true, "%d %d %u", INT32_MIN, INT32_MAX, 0u);
  same(true, "%5d|%-5d|%05d|%-05d|%05d|%3d", 42, 42, 42, 42, -42, -12345);
  same(true, "%02d:%02X:%08X:%016llX", 7, 10u, 0xdeadbeefu, 0x1234ULL);
  same(true, "%lld %llu %lld %llX", INT64_MIN, UINT64_MAX, -1LL, 0xfedcba9876543210ULL);
  same(true, "%ld %lu %lx %zu %zd %jd %td", -5L, 6UL, 255UL, size_t(77), ssize_t(-3), intmax_t(-9), ptrdiff_t(-2));
  // The values are wider than the length modifiers, so both sides must cut them: 70000 prints as
  // 4464 for %hd, 300 as 44 for %hhd and 65537 as 1 for %hx.
  same(true, "%hd %hu %hhd %hhu %hx", 70000, 70000, 300, 300, 65537);
  // The argument before each text printed with .* is its precision: 2 makes "abcdef" print as
  // "ab", and 3 in a left-aligned field of 8 prints "abc" and five spaces.
  same(true, "[%s] [%10s] [%-10s] [%.3s] [%.*s] [%8.2s] [%-8.*s]", "abc", "abc", "abc", "abcdef", 2, "abcdef",
       "abcdef", 3, "abcdef");
  same(true, "[%.*s]", -1, "negative precision prints all");
  same(true, "[%c][%3c][%-3c]", 'a', 'b', 'c');
  same(true, "%p %p", static_cast<void *>(&x), reinterpret_cast<void *>(uintptr_t(0x10)));
  same(true, "100%% of %s%%", "it");
  same(true, "  [%02d]: ID=%lld (%p):\n", 3, 12345678901LL, static_cast<void *>(&x));
  // Left to the C library: floats, other flags, '*' widths, precisions of
  // numbers, a null text or pointer, padded pointers, unknown conversions.
  same(false, "%f", 1.5);
  same(false, "%+d", 3);
  same(false, "% d", 3);
  same(false, "%#x", 3u);
  same(false, "%*d", 4, 3);
  same(false, "%.3d", 3);
  same(false, "%s", static_cast<const char *>(nullptr));
  same(false, "%p", static_cast<void *>(nullptr));
  same(false, "%20p", static_cast<void *>(&x));
  same(false, "%05s", "a");
  same(false, "%5%");
  same(false, "%n", &x);
  same(false, "%Lf", 1.0L);
}

TEST(QuickFormat, AnOverlongLineIsLeftToTheCLibrary) {
  char buf[8];
  // Seven characters and the terminator fill the 8 bytes exactly. An eighth character, whether
  // from plain text, an argument or a field width, gives -1.
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "1234567"), 7);
  EXPECT_STREQ(buf, "1234567");
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "12345678"), -1);
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "%s", "12345678"), -1);
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "%8d", 1), -1);
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "abcd%d", 12345), -1);
  EXPECT_EQ(fmtcase::quick(buf, sizeof buf, "%7d", -1), 7);
  EXPECT_STREQ(buf, "     -1");
  // With size 0 there is no room even for the terminator, while size 1 is enough for an empty
  // text.
  EXPECT_EQ(fmtcase::quick(buf, 0, "x"), -1);
  EXPECT_EQ(fmtcase::quick(buf, 1, ""), 0);
}

TEST_F(Ctx, DefaultDump) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  // Gives the dump an error to report: level 3 shows its number, whereas level 1000 writes the
  // heading line and no error. Both ask for a call stack, until the option below turns that off.
  kgerec0(gp, gp->kgefac_, 48555);
  dt::seen().trace.clear();
  dbgc_dmp(gp, 3);
  const std::string &t = dt::seen().trace;
  EXPECT_EQ(t.rfind("Starting a Diag Context default dump (level=3)\n", 0), 0u);
  EXPECT_NE(t.find("48555"), std::string::npos);
  EXPECT_EQ(dt::seen().callstacks, 1);

  dt::seen().trace.clear();
  dbgc_dmp(gp, 1000);
  EXPECT_EQ(dt::seen().trace, "Starting a Diag Context default dump (level=1000)\n");
  EXPECT_EQ(dt::seen().callstacks, 2);

  ASSERT_EQ(dbgc_iset_options(5, c, DBGC_OPT_NO_CALLSTACK), 0);
  dbgc_dmp(gp, 1000);
  EXPECT_EQ(dt::seen().callstacks, 2);

  // An incident dump is the default dump unless the extractor is active.
  dt::seen().trace.clear();
  dbgc_idmp(gp, 1001);
  EXPECT_EQ(dt::seen().trace, "Starting a Diag Context default dump (level=1001)\n");
  c->flags |= DBGC_FLG_GXKPCTX;
  dt::seen().trace.clear();
  dbgc_idmp(gp, 1001);
  EXPECT_EQ(dt::seen().trace, "");
  // The flag is taken off again so that the rest of the test runs on an ordinary context.
  c->flags &= ~uint32_t(DBGC_FLG_GXKPCTX);

  dt::seen().trace.clear();
  dbgcDFWDebugDump(c);
  EXPECT_EQ(dt::seen().trace.rfind("dbgcDFWDebugDump: Performing a short diagnostic dump\n"
                                   "Starting a Diag Context default dump (level=0)\n",
                                   0),
            0u);
  // Clears the error recorded at the start, so it does not stay on the stack.
  kgeres_where(gp, "test");

  kgds_out_context out;
  // Filled with a pattern, so that the nulls and zeros checked below must have been written by
  // dbgc_init_kgds_cb.
  memset(&out, 0x5a, sizeof out);
  dbgc_init_kgds_cb(gp, &out);
  EXPECT_EQ(out.wctx_, gp);
  EXPECT_EQ(out.ectx_, gp);
  EXPECT_EQ(out.diag_, nullptr);
  EXPECT_EQ(out.ctab_, nullptr);
  EXPECT_EQ(out.ntrans_, 0);
  // Both write functions are the context's typed trace write.
  dt::seen().trace.clear();
  ASSERT_NE(out.write_, nullptr);
  ASSERT_NE(out.write2_, nullptr);
  out.write_(out.wctx_, "frame %d\n", 1, 4, 7);
  out.write2_(out.ectx_, "%s\n", 1, 8, "warn");
  EXPECT_EQ(dt::seen().trace, "frame 7\nwarn\n");
  ASSERT_NE(out.flush_, nullptr);
  ASSERT_NE(out.end_, nullptr);
  out.flush_(out.wctx_);
  EXPECT_EQ(out.end_(out.ectx_), 0);
}

// With the real call-stack writer bound, the default dump writes the
// thread's call stack, its binary dump and flushes, into the trace.
TEST_F(Ctx, DefaultDumpWritesTheCallStack) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  // Puts the real writer back for this test, in place of the one that merely counts calls.
  dbgc_hook.callstack = dbgc_hook_default.callstack;
  ASSERT_NE(dbgc_hook.callstack, nullptr);
  dt::seen().trace.clear();
  int flushes = dt::seen().flushes;
  dbgc_dmp(gp, 3);
  const std::string &t = dt::seen().trace;
  // The searches that follow start from this position, so a match in the text before the call
  // stack does not count.
  size_t cs = t.find("\n\n----- Call Stack Trace -----\n");
  ASSERT_NE(cs, std::string::npos) << t;
  EXPECT_NE(t.find("\nkgdsdstsg()+", cs), std::string::npos);
  EXPECT_NE(t.find("\ndbgc_dmp()+", cs), std::string::npos);
  EXPECT_NE(t.find("--------------------- Binary Stack Dump ---------------------", cs), std::string::npos);
  EXPECT_NE(t.find("----- End of Call Stack Trace -----", cs), std::string::npos);
  EXPECT_GT(dt::seen().flushes, flushes);
}

namespace joincase {
// Each write becomes an entry of its own, so tests can check how many writes there were as well as
// their bytes.
std::vector<std::string> puts;
void put(dbgc *, const char *text, size_t len) { puts.emplace_back(text, len); }
// The answer of the second hook: whether the trace file takes joined pieces. Tests change it to
// compare both ways.
int whole = 1;
int is_whole(dbgc *) { return whole; }
}  // namespace joincase

namespace gathercase {
// Longer than the 1024-byte buffer of expected(), so the formatter has to cut it.
std::string big(3000, 'b');
// Pieces of every shape a call-stack writer sends: what the formatter
// makes of each is what the trace must receive.
int pieces(kgsmp *, kgds_out_context *o, int) {
  for (int round = 0; round < 40; ++round) {
    o->write_(o->wctx_, " \n", 0);
    o->write_(o->wctx_, "", 0);
    o->write_(o->wctx_, "plain text without conversions\n", 0);
    o->write_(o->wctx_, "100%% sure\n", 0);
    o->write_(o->wctx_, "%s\n", 1, 8, "R1 0000000000000001 R2 00000000DEADBEEF ");
    o->write_(o->wctx_, "%s\n", 1, 8, "");
    o->write_(o->wctx_, "%s\n", 1, 8, static_cast<const char *>(nullptr));
    o->write_(o->wctx_, "%s\n", 1, 8, big.c_str());
    o->write_(o->wctx_, big.c_str(), 0);
    o->write_(o->wctx_, "%s", 1, 8, "a block of lines\nand more\n");
    o->write_(o->wctx_, "[%d] (%s -> %s) ==========\n", 3, 4, round, 8, "caller()+4", 8, "callee()");
    o->write2_(o->ectx_, "%s\n", 1, 8, "to the second writer");
  }
  return 0;
}
// Formats the pieces of pieces() one at a time. Both functions must list the same pieces in the
// same order, so a change to one needs the same change in the other. The round number in the
// bracketed line shows up pieces that change places.
std::string expected() {
  std::string all;
  char buf[1024];
  // A negative result counts as nothing; converted directly, it would become a huge length.
  auto add = [&](int n) { all.append(buf, size_t(n > 0 ? n : 0)); };
  for (int round = 0; round < 40; ++round) {
    add(skgoprint(buf, sizeof buf, " \n", 0));
    add(skgoprint(buf, sizeof buf, "", 0));
    add(skgoprint(buf, sizeof buf, "plain text without conversions\n", 0));
    add(skgoprint(buf, sizeof buf, "100%% sure\n", 0));
    add(skgoprint(buf, sizeof buf, "%s\n", 1, 8, "R1 0000000000000001 R2 00000000DEADBEEF "));
    add(skgoprint(buf, sizeof buf, "%s\n", 1, 8, ""));
    add(skgoprint(buf, sizeof buf, "%s\n", 1, 8, static_cast<const char *>(nullptr)));
    add(skgoprint(buf, sizeof buf, "%s\n", 1, 8, big.c_str()));
    add(skgoprint(buf, sizeof buf, big.c_str(), 0));
    add(skgoprint(buf, sizeof buf, "%s", 1, 8, "a block of lines\nand more\n"));
    add(skgoprint(buf, sizeof buf, "[%d] (%s -> %s) ==========\n", 3, 4, round, 8, "caller()+4", 8, "callee()"));
    add(skgoprint(buf, sizeof buf, "%s\n", 1, 8, "to the second writer"));
  }
  return all;
}
}  // namespace gathercase

// The default dump gathers the call-stack writer's pieces: the trace gets
// exactly what formatting each piece alone makes, long pieces cut as the
// formatter cuts them.
TEST_F(Ctx, GatheredCallStackPiecesAreFormattedAsAlone) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  dbgc_hook.trcfile_put = joincase::put;
  dbgc_hook.trcfile_whole = joincase::is_whole;
  dbgc_hook.callstack = gathercase::pieces;
  joincase::whole = 1;
  joincase::puts.clear();
  // At level 1000 the dump is one heading line and then the writer's pieces, so what follows the
  // heading can be compared whole.
  dbgc_dmp(gp, 1000);
  std::string got;
  for (auto &p : joincase::puts) got += p;
  std::string head = "Starting a Diag Context default dump (level=1000)\n";
  ASSERT_EQ(got.rfind(head, 0), 0u) << got.substr(0, 200);
  EXPECT_EQ(got.substr(head.size()), gathercase::expected());
  // The writer sends 40 rounds of 12 pieces, 480 in all; fewer writes than that show that pieces
  // were put together.
  EXPECT_LT(joincase::puts.size(), 40u * 12);
}

// Joined text reaches the trace in few writes, with the same bytes and in
// the same order as the writes one by one; flushes and the end let it out,
// and where the trace file does not take joined pieces nothing changes.
TEST_F(Ctx, JoinedTextKeepsItsBytesAndOrder) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  dbgc_hook.trcfile_put = joincase::put;
  dbgc_hook.trcfile_whole = joincase::is_whole;
  auto lines = [&](int from) {
    for (int i = from; i < from + 300; ++i) dbgc_trcprintf(c, "line %d: %s\n", i, "some text of a dump");
    gp->kgsfpt_->trace_printf(gp, "service %s\n", "write");
    dbgc_out(gp, "out", 3);
  };
  std::string one_by_one;
  joincase::puts.clear();
  lines(0);
  size_t separate = joincase::puts.size();
  // 300 lines and the service write make 301; dbgc_out accounts for two more, its text and the
  // line end it adds.
  EXPECT_EQ(separate, 303u);
  for (auto &p : joincase::puts) one_by_one += p;

  for (int whole : {1, 0}) {
    joincase::whole = whole;
    joincase::puts.clear();
    dbgc_textjoin j;
    dbgc_join_text_begin(c, &j);
    // A second join of the thread does nothing, its end lets nothing out.
    dbgc_textjoin inner;
    dbgc_join_text_begin(c, &inner);
    EXPECT_EQ(inner.live, 0);
    lines(0);
    dbgc_join_text_end(&inner);
    size_t before_end = joincase::puts.size();
    dbgc_join_text_end(&j);
    std::string joined;
    for (auto &p : joincase::puts) {
      // No write may be longer than the join's own buffer, so a full buffer has to be let out
      // before more is added.
      EXPECT_LE(p.size(), sizeof j.buf);
      joined += p;
    }
    EXPECT_EQ(joined, one_by_one) << whole;
    if (whole) {
      // At least ten times fewer: with 303 separate writes, at most 30 are allowed here. The next
      // check shows that the end of the join lets out text still being held.
      EXPECT_LT(joincase::puts.size() * 10, separate);
      EXPECT_LT(before_end, joincase::puts.size());
    } else {
      EXPECT_EQ(joincase::puts.size(), separate);
    }
  }

  // A flush of the trace writes what was joined before it; after the end
  // every write goes out at once again.
  joincase::whole = 1;
  joincase::puts.clear();
  dbgc_textjoin j;
  dbgc_join_text_begin(c, &j);
  dbgc_trcprintf(c, "first\n");
  // Nothing has reached the file yet: the line waits in the join until the flush.
  EXPECT_TRUE(joincase::puts.empty());
  dbgc_fls(gp);
  ASSERT_EQ(joincase::puts.size(), 1u);
  EXPECT_EQ(joincase::puts[0], "first\n");
  dbgc_join_text_end(&j);
  dbgc_trcprintf(c, "after\n");
  ASSERT_EQ(joincase::puts.size(), 2u);
  EXPECT_EQ(joincase::puts[1], "after\n");
}

TEST_F(Ctx, AlertOutput) {
  static std::string got;
  got.clear();
  dbgc *c = dt::make_ctx(5, dt::base("b").c_str(), false);
  dbgc_wricb cbs{&got,
                 [](void *, const char *, size_t, int) { return 0; },
                 [](void *arg, const char *t, size_t n, int z) {
                   // Appends "!" when the last argument is not zero, so the plain "alert" expected
                   // below also shows that the callback was given 0.
                   static_cast<std::string *>(arg)->append(t, n).append(z ? "!" : "");
                   return 0;
                 }};
  ASSERT_EQ(dbgc_iset_hvd_enable(5, c, 0, &cbs), 0);
  ASSERT_EQ(dbgc_init_all(5, c), 0);
  dbgc_oua(c->gp, "alert text", 5);
  EXPECT_EQ(got, "alert");
  EXPECT_EQ(dt::seen().alert, "");

  // With the repository on, one alert-log message of type 6 at level 16.
  ASSERT_EQ(dbgc_iset_hvd_enable(5, c, 1, nullptr), 0);
  dbgc_oua(c->gp, "alert text", 5);
  EXPECT_EQ(dt::seen().alert, "6/16/dbgc_oua:alert");
  EXPECT_EQ(got, "alert");
}

TEST_F(Ctx, SignallingWhileDisabledCrashes) {
  dbgc *c = dt::make_ctx(5);
  kgsmp *gp = c->gp;
  EXPECT_EQ(dbgfe_pop(gp, 1), 0);
  c->sig_disabled = 1;
  c->sig_disabled_by = "somefunc";
  // GoogleTest runs the statement in a child process, so the crash does not reach this one. The
  // empty pattern accepts any output.
  EXPECT_DEATH(dbgfe_pop(gp, 1), "");
  // Set back in this process, since the context is still to be released by TearDown.
  c->sig_disabled = 0;
}

TEST_F(Ctx, Help) {
  dbgc *c = dt::make_ctx(5);
  // Sends the help text to the capture, where it can be compared.
  c->typed_out = dt::typed_out;
  dt::seen().trace.clear();
  dbgc_help(c, "nonsense", nullptr, nullptr, 0);
  EXPECT_EQ(dt::seen().trace, "Error, unknown help topic \"nonsense\"\n\n");
  dt::seen().trace.clear();
  // With a component name, the topic lists that component and its children, each child indented
  // two columns further.
  dbgc_help(c, "COMPONENT", "diag_testp", nullptr, 0);
  EXPECT_EQ(dt::seen().trace,
            "\n  diag_testp                   Diagnostic component test parent (dbgt)\n"
            "    diag_testc1                Diagnostic component test child 1\n"
            "    diag_testc2                Diagnostic component test child 2\n\n");
}

TEST_F(Ctx, LanguageAndDateHandles) {
  dbgc *c = dt::make_ctx(5);
  EXPECT_EQ(c->nls.glo, nullptr);
  // The handles are made on demand: they are null after the build and filled by this call. The
  // error callback's argument is the context, which the date context stores as errarg.
  EXPECT_EQ(dbgfdid_diagctx_init_date(c, dbgc_ldx_errcb, c), 0);
  ASSERT_NE(c->nls.glo, nullptr);
  ASSERT_NE(c->nls.lxhnd, nullptr);
  EXPECT_STREQ(static_cast<lxlhd *>(c->nls.lxhnd)->lxlhdfull, "AMERICAN_AMERICA.US7ASCII");
  ASSERT_NE(c->nls.datectx, nullptr);
  EXPECT_EQ(static_cast<ldxctx *>(c->nls.datectx)->errarg, c);

  ldidate d;
  lditz utc{0, 0, 0};
  ASSERT_EQ(LdiDateConstructN(&d, 2024, 3, 5, 7, 8, 9, 123456000, &utc, LDI_TSTZ), 0);
  // The texts are in the order of the masks. The fraction of 123456000 nanoseconds prints as
  // .123456 with the first mask and as .123 with the second.
  const char *want[DBGC_DATEFMT_COUNT] = {
      "2024-03-05 07:08:09.123456 +00:00", "2024-03-05T07:08:09.123+00:00",
      "Tue Mar 05 07:08:09 2024", "05-MAR-24 07:08:09", "2024-03-05 07:08:09 GMT+00:00"};
  auto *glo = static_cast<lxglo *>(c->nls.glo);
  auto *hnd = static_cast<lxlhd *>(c->nls.lxhnd);
  for (int i = 0; i < DBGC_DATEFMT_COUNT; ++i) {
    ASSERT_NE(c->nls.mask[i], nullptr);
    ASSERT_NE(c->nls.dflt[i], nullptr);
    char buf[100];
    size_t len = 0;
    ASSERT_EQ(LdiDateToString(glo, hnd, &d, 6, static_cast<const ldifmt *>(c->nls.mask[i]), buf,
                              sizeof buf, &len),
              0);
    EXPECT_EQ(std::string(buf, len), want[i]) << i;
  }
  // The date context's own output format.
  char buf[100];
  size_t len = 0;
  ASSERT_EQ(LdiDateToString(glo, hnd, &d, 0, static_cast<ldxctx *>(c->nls.datectx)->outfmt, buf,
                            sizeof buf, &len),
            0);
  EXPECT_EQ(std::string(buf, len), "05-MAR-24 07:08:09");

  // A refused format goes to the error callback, which signals it.
  std::string e;
  // The format "QQQ" is refused; the callback raises the error as a signal, and caught() collects
  // it so that the test goes on.
  dt::caught(c->gp,
             [&] {
               char out[200];
               ldxsto(static_cast<ldxctx *>(c->nls.datectx), "QQQ", 3, out, sizeof out);
             },
             &e);
  EXPECT_EQ(e, "1821");
}

TEST_F(Ctx, ClientCallTable) {
  dbgc *c = dt::make_ctx(5);
  EXPECT_EQ(dbgcoVerifyTci(nullptr), 0);
  EXPECT_EQ(dbgcoVerifyTci(c), 0);
  dbgc_cbf *t1 = nullptr, *t2 = nullptr;
  // Making the table a second time returns the one already there, so entries set earlier are kept.
  ASSERT_EQ(dbgcoSetupTci(c, &t1), 1);
  ASSERT_EQ(dbgcoSetupTci(c, &t2), 1);
  EXPECT_EQ(t1, t2);
  auto fn = reinterpret_cast<dbgc_cbf>(&dbgc_get_gp);
  // Any function will do, since the check looks for entries that are set and does not call them.
  // The twelve filled here are not enough; entry 12, the thirteenth, completes the table.
  for (int i = 0; i < 12; ++i) t1[i] = fn;
  EXPECT_EQ(dbgcoVerifyTci(c), 0);
  EXPECT_EQ(c->flags & DBGC_FLG_TCI_OK, 0u);
  t1[12] = fn;
  EXPECT_EQ(dbgcoVerifyTci(c), 1);
  EXPECT_NE(c->flags & DBGC_FLG_TCI_OK, 0u);
  t1[3] = nullptr;
  EXPECT_EQ(dbgcoVerifyTci(c), 1);   // verified once, not looked at again
}

TEST_F(Ctx, MemoryServices) {
  dbgc *c = dt::make_ctx(5);
  size_t got = 99;
  void *addr = nullptr;
  // The block comes back both as the result and through the address pointer, and got, preset to
  // 99, receives the size obtained. The free calls take the address of that pointer and set it to
  // null.
  void *p = dbgciapg(c->gp, nullptr, 4096, 1024, &got, &addr, 0, 0, "t");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, addr);
  EXPECT_EQ(got, 4096u);
  dbgcifpg(c->gp, nullptr, &addr, 0, "t");
  EXPECT_EQ(addr, nullptr);
  p = dbgciasg(c->gp, nullptr, 64, 0, &got, &addr, 0, 0, "t");
  ASSERT_NE(p, nullptr);
  dbgcifsg(c->gp, nullptr, &addr, 0, "t");
  EXPECT_EQ(addr, nullptr);
  EXPECT_EQ(dbgcimsfp, &dbgcimsfv);
  // The two values are byte offsets of the allocation members in the function table, so they
  // change when kgsfmem is laid out differently.
  EXPECT_EQ(dbgciatp, offsetof(kgsfmem, pga_alloc));
  EXPECT_EQ(dbgciats, offsetof(kgsfmem, sga_alloc));
  EXPECT_EQ(dbgci_fsizes[0], 256u);
  EXPECT_EQ(dbgci_fsizes[15], 8388608u);
}

}  // namespace
