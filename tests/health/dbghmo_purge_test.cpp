// Validity of the store's data, the invalidation cleanup and the retention
// purge over real relation files.
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgruinv.h"
#include "health/hm_env.h"
#include "platform/nls/ldi.h"

namespace {

ldidate year(int y) {
  ldidate d{};
  EXPECT_EQ(LdiDateConstructN(&d, y, 1, 1, 0, 0, 0, 0, nullptr, LDI_TSTZ), 0);
  return d;
}

// Row counts of the six relations, or of HM_INFO by info id.
uint32_t count(dbgc *ctx, uint32_t rid) {
  uint32_t n = 0;
  EXPECT_EQ(dbgripgrc_get_rcount(ctx, rid, nullptr, &n), 1) << rt::newest_error(ctx);
  return n;
}

// Rows of one relation inserted through one open insert context.
class Bulk {
 public:
  Bulk(dbgc *ctx, uint32_t rid) : ctx_(ctx), rid_(rid) { dbgripclr_clear_itcx(&it_); }
  ~Bulk() { EXPECT_EQ(dbgripsit_stop_iterator_p(ctx_, &it_), 1) << rt::newest_error(ctx_); }
  // The context keeps one record buffer for all its rows.
  template <class R>
  void add(const R &rec) {
    static_assert(sizeof(R) <= sizeof buf_);
    memcpy(buf_, &rec, sizeof rec);
    ASSERT_EQ(dbgrip_insdrv(ctx_, &it_, rid_, buf_, 0), 1) << rt::newest_error(ctx_);
  }

 private:
  alignas(8) uint8_t buf_[sizeof(dbghmm_msgrec)];
  dbgc *ctx_;
  uint32_t rid_;
  dbgripitcx it_;
};

class PurgeTest : public hmt::HmTest {
 protected:
  // Rows written through the access layer, each owner with one HM_INFO
  // row and its messages.
  dbghmm_inforec info_of(uint64_t id) {
    dbghmm_inforec i;
    memset(&i, 0, sizeof i);
    i.info_id = id;
    hmt::set_text(i.name, "N");
    hmt::set_text(i.value, "v");
    return i;
  }
  dbghmm_msgrec msg_of(uint64_t obj, uint64_t grp) {
    dbghmm_msgrec m;
    memset(&m, 0, sizeof m);
    m.objid = obj;
    m.msgid = grp;
    m.msgno = 1003;
    return m;
  }
  void msg(uint64_t obj, uint64_t grp) {
    dbghmm_msgrec m = msg_of(obj, grp);
    ASSERT_EQ(run_call([&] { dbghmm_create_message_record(ctx(), &m); }), "");
  }
  void runs(uint64_t from, uint32_t n) {
    Bulk rb(ctx(), DBGHMM_RID_RUN), ib(ctx(), DBGHMM_RID_INFO);
    for (uint64_t id = from; id < from + n; ++id) {
      dbghmm_runrec r = hmt::run(id);
      r.run_name.len = uint16_t(snprintf(r.run_name.text, sizeof r.run_name.text, "R%llu", (unsigned long long)id));
      rb.add(r);
      dbghmm_inforec i = info_of(id);
      ib.add(i);
    }
  }
  // Findings id, groups id + 1 and id + 2.
  void findings(uint64_t from, uint32_t n, uint32_t status) {
    Bulk fb(ctx(), DBGHMM_RID_FDG), ib(ctx(), DBGHMM_RID_INFO), mb(ctx(), DBGHMM_RID_MSG);
    for (uint64_t id = from; id < from + 3 * n; id += 3) {
      dbghmm_fdgrec f;
      memset(&f, 0, sizeof f);
      f.fdg_id = id;
      f.status = status;
      f.msg_grpid = id + 1;
      f.damage_msggrp_id = id + 2;
      f.create_time.len = DBGHM_LEN_NOW;
      fb.add(f);
      dbghmm_inforec i = info_of(id);
      ib.add(i);
      dbghmm_msgrec m1 = msg_of(id, id + 1), m2 = msg_of(id, id + 2);
      mb.add(m1);
      mb.add(m2);
    }
  }
  void recos(uint64_t from, uint32_t n) {
    Bulk cb(ctx(), DBGHMM_RID_RECO), ib(ctx(), DBGHMM_RID_INFO), mb(ctx(), DBGHMM_RID_MSG);
    for (uint64_t id = from; id < from + 2 * n; id += 2) {
      dbghmm_recorec r;
      memset(&r, 0, sizeof r);
      r.recommendation_id = id;
      r.msg_grpid = id + 1;
      r.create_time.len = DBGHM_LEN_NOW;
      cb.add(r);
      dbghmm_inforec i = info_of(id);
      ib.add(i);
      dbghmm_msgrec m = msg_of(id, id + 1);
      mb.add(m);
    }
  }
};

TEST_F(PurgeTest, InvalidationClosesOpenFindingsWithReasonThree) {
  findings(10, 2, DBGHMO_FDG_OPEN);
  findings(100, 1, DBGHMO_FDG_CLOSED);
  uint32_t valid = 9;
  ASSERT_EQ(rc(dbghmo_is_hm_data_valid(ctx(), &valid)), "");
  EXPECT_EQ(valid, 1u);
  EXPECT_NE(rc(dbghmo_is_hm_data_valid(ctx(), nullptr)).find("dbghmo_is_hm_data_valid-1"), std::string::npos);
  // The cleanup refuses valid data.
  EXPECT_NE(rc(dbghmo_internal_invalidate(ctx(), nullptr)).find("dbghmo_internal_invalidate-1"), std::string::npos);
  EXPECT_EQ(rc(dbghmo_perform_validation(ctx())), "");  // valid: nothing to do

  ASSERT_EQ(rc(dbghmo_perform_invalidation(ctx(), 0)), "");
  ASSERT_EQ(rc(dbghmo_is_hm_data_valid(ctx(), &valid)), "");
  EXPECT_EQ(valid, 0u);
  dbghmm_fdgrec f;
  ASSERT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 10, &f); }), "");
  EXPECT_EQ(f.status, DBGHMO_FDG_OPEN);
  ASSERT_EQ(rc(dbghmo_perform_validation(ctx())), "");
  ASSERT_EQ(rc(dbghmo_is_hm_data_valid(ctx(), &valid)), "");
  EXPECT_EQ(valid, 1u);
  for (uint64_t id : {10, 13}) {
    ASSERT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), id, &f); }), "");
    EXPECT_EQ(f.status, DBGHMO_FDG_CLOSED);
    EXPECT_EQ(f.close_reason, DBGHMO_CLOSE_INVALIDATED);
    EXPECT_EQ(f.child_count, 0u);
  }
  ASSERT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 100, &f); }), "");
  EXPECT_EQ(f.close_reason, 0u);  // closed before: left alone

  findings(200, 1, DBGHMO_FDG_OPEN);
  ASSERT_EQ(rc(dbghmo_perform_invalidation(ctx(), DBGHMO_INVALIDATE_NOW)), "");
  ASSERT_EQ(rc(dbghmo_is_hm_data_valid(ctx(), &valid)), "");
  EXPECT_EQ(valid, 1u);
  ASSERT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 200, &f); }), "");
  EXPECT_EQ(f.close_reason, DBGHMO_CLOSE_INVALIDATED);
  // The invalidation table reaches the same cleanup.
  EXPECT_EQ(dbgruinvt[DBGRUINV_COMP_HM].cleanup, &dbghmo_internal_invalidate);
}

TEST_F(PurgeTest, ManualPurgeTakesEveryOldRowWithItsInformationAndMessages) {
  runs(1, 1203);
  findings(5000, 3, DBGHMO_FDG_CLOSED);
  findings(6000, 2, DBGHMO_FDG_OPEN);
  recos(7000, 3);
  msg(999999, 424242);  // another owner's message of another group
  ldidate old = year(2000), future = year(2100);
  EXPECT_EQ(rc(dbghmo_purge_hm_schema(ctx(), nullptr, 0)), "");
  EXPECT_EQ(rc(dbghmo_purge_hm_schema(ctx(), &old, 0)), "");
  EXPECT_EQ(count(ctx(), DBGHMM_RID_RUN), 1203u);
  ASSERT_EQ(rc(dbghmo_purge_hm_schema(ctx(), &future, 0)), "");
  EXPECT_EQ(count(ctx(), DBGHMM_RID_RUN), 0u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_FDG), 2u);   // the open ones stay
  EXPECT_EQ(count(ctx(), DBGHMM_RID_RECO), 0u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_INFO), 2u);  // those of the open findings
  EXPECT_EQ(count(ctx(), DBGHMM_RID_MSG), 5u);   // theirs, and the other owner's
}

TEST_F(PurgeTest, AutomaticPurgeTakesFiveHundredOfEach) {
  runs(1, 1200);
  findings(10000, 1200, DBGHMO_FDG_CLOSED);
  recos(20000, 1200);
  ldidate future = year(2100);
  ASSERT_EQ(rc(dbghmo_purge_hm_schema(ctx(), &future, 1)), "");
  EXPECT_EQ(count(ctx(), DBGHMM_RID_RUN), 700u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_FDG), 700u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_RECO), 700u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_INFO), 2100u);
  EXPECT_EQ(count(ctx(), DBGHMM_RID_MSG), 2100u);
  ASSERT_EQ(rc(dbghmo_purge_hm_schema(ctx(), &future, 0)), "");
  for (uint32_t rid = DBGHMM_RID_RUN; rid <= DBGHMM_RID_MSG; ++rid) {
    if (rid != DBGHMM_RID_FDGSET) {
      EXPECT_EQ(count(ctx(), rid), 0u) << rid;
    }
  }
}

}  // namespace

namespace {

// A purge killed part way: the next purge finishes the work, and no
// information or message row of a purged finding is left behind. The kill
// comes later each time one lands, and sooner after a purge that ended
// first, so that a fast machine still meets purges under way.
TEST_F(PurgeTest, KilledPurgeLeavesNothingOfPurgedFindingsOnceRepeated) {
  std::string base = repo.base();
  ldidate future = year(2100);
  int killed = 0;
  useconds_t delay = 30000;
  for (int round = 0; round < 12 && killed < 3; ++round) {
    findings(100000 + round * 10000, 300, DBGHMO_FDG_CLOSED);
    pid_t pid = hmt::fork_base_child(base, [&](dbgc *cx, const std::function<void()> &ready) {
      ready();
      dbghmo_purge_hm_schema(cx, &future, 0);
    });
    ASSERT_GT(pid, 0);
    usleep(delay);
    kill(pid, SIGKILL);
    int st;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (WIFSIGNALED(st)) {
      ++killed;
      delay += 120000;
    } else {
      delay /= 4;
    }
    rt::RepoOpts o;
    o.base = base.c_str();
    std::thread again([&] {
      rt::Repo fresh(o);
      ASSERT_EQ(fresh.rc(), 0);
      EXPECT_EQ(dbghmo_purge_hm_schema(fresh.ctx(), &future, 0), 1) << rt::newest_error(fresh.ctx());
      EXPECT_EQ(count(fresh.ctx(), DBGHMM_RID_FDG), 0u);
      EXPECT_EQ(count(fresh.ctx(), DBGHMM_RID_INFO), 0u) << "round " << round;
      EXPECT_EQ(count(fresh.ctx(), DBGHMM_RID_MSG), 0u) << "round " << round;
    });
    again.join();
  }
  EXPECT_GT(killed, 0) << "every purge ended before it was killed";
}

}  // namespace
