// Health-check records through real relation files: default run names,
// the named-run upsert, reads by key, memberships, deletes, batched
// deletes, the id sequence and the retry of lock time-outs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/engine/dbgrme.h"
#include "diag/repository/engine/dbgrmlm.h"
#include "diag/home/dbgrfs.h"
#include "health/hm_env.h"
#include "support/testutil.h"

namespace {

using hmt::HmTest;

// A run given no name gets "HM_RUN_" plus its id in decimal, both in the stored row and in the
// caller's own record. The two ids just below 2^64 check that the id is stored and printed as a
// full unsigned 64-bit number.
TEST_F(HmTest, UnnamedRunIsNamedAfterItsIdAndNamedRunKeepsItsName) {
  dbghmm_runrec r = hmt::run(42);
  uint64_t id = 0;
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &r, &id); }), "");
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(hmt::text(r.run_name), "HM_RUN_42");  // the caller's image is named in place
  dbghmm_runrec got;
  ASSERT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 42, &got); }), "");
  EXPECT_EQ(hmt::text(got.run_name), "HM_RUN_42");
  EXPECT_EQ(hmt::text(got.check_name), "DB Structure Integrity Check");
  EXPECT_EQ(got.status, 1u);
  EXPECT_EQ(got.start_time.len, DBGHM_JTIM_SIZE);  // "now" was stored
  EXPECT_EQ(got.end_time.len, 0u);

  // This id is 2^64-1, so a read that narrowed it or took it as signed would not give the same
  // number back.
  dbghmm_runrec n = hmt::run(18446744073709551615ull, "nightly");
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &n, &id); }), "");
  ASSERT_EQ(run_call([&] { dbghmm_read_runrec_byname(ctx(), "nightly", &got); }), "");
  EXPECT_EQ(uint64_t(got.run_id), 18446744073709551615ull);
  // The id has 20 digits, so with the 7 characters of "HM_RUN_" the default name comes to 27
  // characters, the longest reached here.
  dbghmm_runrec big = hmt::run(18446744073709551614ull);
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record2(ctx(), &big, &id); }), "");
  EXPECT_EQ(hmt::text(big.run_name), "HM_RUN_18446744073709551614");
}

// dbghmm_create_run_record2 takes the name as a key: a second "weekly" raises 48600 with that
// name, even though its run id is new.
TEST_F(HmTest, NamedRunTwiceIsRefusedWithTheStoredNameAndLeavesTheRow) {
  dbghmm_runrec a = hmt::run(7, "weekly", 1);
  uint64_t id = 0;
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record2(ctx(), &a, &id); }), "");
  EXPECT_EQ(id, 7u);
  dbghmm_runrec b = hmt::run(8, "weekly", 5);
  // The first create left 7 here. Without the reset, the check that a refused create hands out no
  // id could not tell a stale value from a new one.
  id = 0;
  EXPECT_EQ(run_call([&] { dbghmm_create_run_record2(ctx(), &b, &id); }), "48600('weekly')");
  EXPECT_EQ(id, 0u);
  dbghmm_runrec got;
  ASSERT_EQ(run_call([&] { dbghmm_read_runrec_byname(ctx(), "weekly", &got); }), "");
  EXPECT_EQ(uint64_t(got.run_id), 7u);
  EXPECT_EQ(got.status, 1u);
  // Status 1 and id 7 show the old row is unchanged; this read shows that the refused run was not
  // added beside it under its own id 8.
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 8, &got); }), "48601(8)");
  // An unnamed run through the named path: its default name is checked too.
  dbghmm_runrec c = hmt::run(9), d = hmt::run(9);
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record2(ctx(), &c, &id); }), "");
  EXPECT_EQ(run_call([&] { dbghmm_create_run_record2(ctx(), &d, &id); }), "48600('HM_RUN_9')");
}

// Reads of absent keys raise an error that carries the key searched for, while deletes and updates
// of absent keys pass quietly.
TEST_F(HmTest, MissingKeysRaiseTheirErrorsAndLeaveNoFileOpen) {
  dbghmm_runrec r = hmt::run(1);
  uint64_t id;
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &r, &id); }), "");
  // Counted after a successful create, so files which that call may keep open are already in the
  // figure and only the failing reads can change it.
  uint32_t open0 = dbgrfnof_num_open_files(ctx(), 0);
  dbghmm_runrec rr;
  dbghmm_fdgrec fr;
  dbghmm_recorec cr;
  // A lookup by id and one by name fail with different codes: 48601 with the number, 48614 with
  // the quoted name.
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 2, &rr); }), "48601(2)");
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byname(ctx(), "HM_RUN_2", &rr); }), "48614('HM_RUN_2')");
  EXPECT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 3, &fr); }), "48602(3)");
  EXPECT_EQ(run_call([&] { dbghmm_read_recorec_byid(ctx(), 4, &cr); }), "48603(4)");
  // A read that raised its error before closing what it had opened would leave this count higher
  // than before.
  EXPECT_EQ(dbgrfnof_num_open_files(ctx(), 0), open0);
  // Deleting what is not there is no error.
  EXPECT_EQ(run_call([&] {
              dbghmm_delete_run_record(ctx(), 99);
              dbghmm_delete_fdg_record(ctx(), 99);
              dbghmm_delete_reco_record(ctx(), 99);
              dbghmm_delete_fdgset_record(ctx(), 99, 98);
              dbghmm_delete_info_records(ctx(), 99, nullptr, nullptr);
              dbghmm_delete_msg_records(ctx(), 99, 98, nullptr, nullptr);
              dbghmm_update_fdgset_record(ctx(), 99, 98, 1);
            }),
            "");
  // Run 1 is still readable, so none of the calls with absent keys fell back to touching other
  // rows.
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 1, &rr); }), "");
}

TEST_F(HmTest, FindingsRecommendationsRoundTripAndDeleteByKey) {
  dbghmm_fdgrec f;
  // Fields not set below are stored too, so they need a known value; zero also gives the time and
  // text lengths a defined start.
  memset(&f, 0, sizeof f);
  f.fdg_id = 11;
  f.run_id = 1;
  hmt::set_text(f.name, "Corrupt block");
  hmt::set_text(f.clsname, "PERSISTENT_DATA");
  f.priority = 1;
  f.msg_grpid = 12;
  f.damage_msggrp_id = 13;
  // The top bit is set, so this value only survives if all 64 bits are kept.
  f.hash_code = 0xFEDCBA9876543210ull;
  f.version = 3;
  // No time bytes are filled in. The length alone carries the marker that asks for the current
  // time.
  f.create_time.len = DBGHM_LEN_NOW;
  uint64_t id = 0;
  ASSERT_EQ(run_call([&] { dbghmm_create_fdg_record(ctx(), &f, &id); }), "");
  EXPECT_EQ(id, 11u);
  dbghmm_recorec c;
  memset(&c, 0, sizeof c);
  c.recommendation_id = 21;
  // The recommendation refers to finding 11 but has its own key 21, and each row is deleted by a
  // separate call below.
  c.fdg_id = 11;
  hmt::set_text(c.name, "Restore");
  c.msg_grpid = 22;
  c.est_repair_time = 600;
  ASSERT_EQ(run_call([&] { dbghmm_create_recommendation_record(ctx(), &c, &id); }), "");
  EXPECT_EQ(id, 21u);

  // Reading into fresh records makes sure the values compared come from the relation and not from
  // the records passed to the creates.
  dbghmm_fdgrec fg;
  dbghmm_recorec cg;
  ASSERT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 11, &fg); }), "");
  EXPECT_EQ(hmt::text(fg.name), "Corrupt block");
  EXPECT_EQ(hmt::text(fg.clsname), "PERSISTENT_DATA");
  EXPECT_EQ(uint64_t(fg.hash_code), 0xFEDCBA9876543210ull);
  EXPECT_EQ(uint64_t(fg.damage_msggrp_id), 13u);
  EXPECT_EQ(fg.version, 3u);
  EXPECT_EQ(fg.priority, 1u);
  ASSERT_EQ(run_call([&] { dbghmm_read_recorec_byid(ctx(), 21, &cg); }), "");
  EXPECT_EQ(hmt::text(cg.name), "Restore");
  EXPECT_EQ(cg.est_repair_time, 600u);
  EXPECT_EQ(uint64_t(cg.msg_grpid), 22u);

  ASSERT_EQ(run_call([&] { dbghmm_delete_fdg_record(ctx(), 11); }), "");
  ASSERT_EQ(run_call([&] { dbghmm_delete_reco_record(ctx(), 21); }), "");
  EXPECT_EQ(run_call([&] { dbghmm_read_fdgrec_byid(ctx(), 11, &fg); }), "48602(11)");
  EXPECT_EQ(run_call([&] { dbghmm_read_recorec_byid(ctx(), 21, &cg); }), "48603(21)");
}

// Every HM_FDG_SET row as (set, finding, flags).
std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> sets(dbgc *ctx) {
  std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> out;
  dbgripitcx it;
  // The context must be cleared before the first call; the loop then passes the same one each
  // time, as it holds the position of the scan.
  dbgripclr_clear_itcx(&it);
  dbghmm_fdgsetrec r;
  for (;;) {
    // A false return is an error, not the end of the rows. It is reported with the engine's text,
    // and the rows read so far are returned.
    if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_FDGSET, nullptr, DBGRIP_MODE_READ, &r, nullptr)) {
      ADD_FAILURE() << rt::newest_error(ctx);
      break;
    }
    // The end flag is tested before the record is used, because the call that sets it delivers no
    // row.
    if (it.flags & DBGRIPIT_EOD) break;
    out.emplace_back(r.fdg_set_id, r.fdg_id, r.flags);
  }
  // Sorting by set, then finding, frees the tests from the order in which the relation returns its
  // rows.
  std::sort(out.begin(), out.end());
  return out;
}

// The pairs overlap on purpose: (1,10) shares its set with (1,11) and its finding with (2,10). A
// statement that matched on one column only would change an extra row.
TEST_F(HmTest, MembershipUpdateAndDeleteTouchOnlyTheirPair) {
  // Only the first element spells out std::pair; the element type deduced from it applies to the
  // other braced pairs.
  for (auto [s, f] : {std::pair{1ull, 10ull}, {1, 11}, {2, 10}}) {
    dbghmm_fdgsetrec r;
    memset(&r, 0, sizeof r);
    r.fdg_set_id = s;
    r.fdg_id = f;
    r.create_time.len = DBGHM_LEN_NOW;
    ASSERT_EQ(run_call([&] { dbghmm_create_fdgset_record(ctx(), &r); }), "");
  }
  ASSERT_EQ(run_call([&] { dbghmm_update_fdgset_record(ctx(), 1, 11, 6); }), "");
  using T = std::tuple<uint64_t, uint64_t, uint32_t>;
  EXPECT_EQ(sets(ctx()), (std::vector<T>{{1, 10, 0}, {1, 11, 6}, {2, 10, 0}}));
  ASSERT_EQ(run_call([&] { dbghmm_delete_fdgset_record(ctx(), 1, 10); }), "");
  EXPECT_EQ(sets(ctx()), (std::vector<T>{{1, 11, 6}, {2, 10, 0}}));

  // A pair stored twice: the first row goes, the second is reported.
  dbghmm_fdgsetrec r;
  memset(&r, 0, sizeof r);
  r.fdg_set_id = 2;
  r.fdg_id = 10;
  // Creating a membership does not check for an existing one, so (2,10) is now stored twice.
  ASSERT_EQ(run_call([&] { dbghmm_create_fdgset_record(ctx(), &r); }), "");
  std::string e = run_call([&] { dbghmm_delete_fdgset_record(ctx(), 2, 10); });
  // The label and the key pair are searched for separately, as the error text holds more than
  // these two parts.
  EXPECT_NE(e.find("dbghmm_delete_fdgset_record-1"), std::string::npos) << e;
  EXPECT_NE(e.find(",2,10)"), std::string::npos) << e;
  // Two rows of (2,10) were stored and one is left: the delete of the first row stays in effect
  // although the call ended in an error.
  EXPECT_EQ(sets(ctx()), (std::vector<T>{{1, 11, 6}, {2, 10, 0}}));
}

// Each call returns the first number of its block. If the first call gives n = 1, its three
// numbers are 1 to 3, the next block is just 4, and the last starts at 5. The start value itself
// is not fixed by the test.
TEST_F(HmTest, AllocationsHandOutConsecutiveDisjointBlocks) {
  uint64_t n = 0, m = 0, k = 0;
  ASSERT_EQ(rc(dbghmm_alloc_newseq(ctx(), DBGHMM_RID_RUN, nullptr, &n, 3)), "");
  ASSERT_EQ(rc(dbghmm_alloc_newseq(ctx(), DBGHMM_RID_RUN, nullptr, &m, 1)), "");
  ASSERT_EQ(rc(dbghmm_alloc_newseq(ctx(), DBGHMM_RID_RUN, nullptr, &k, 2)), "");
  EXPECT_EQ(m, n + 3);
  EXPECT_EQ(k, n + 4);
}

// HM_INFO rows by info id.
std::map<uint64_t, int> info_counts(dbgc *ctx) {
  std::map<uint64_t, int> out;
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbghmm_inforec r;
  for (;;) {
    if (!dbgrip_relation_iterator(ctx, &it, DBGHMM_RID_INFO, nullptr, DBGRIP_MODE_READ, &r, nullptr)) {
      ADD_FAILURE() << rt::newest_error(ctx);
      break;
    }
    if (it.flags & DBGRIPIT_EOD) break;
    // Rows are counted per id, so a delete that removed only one of two rows with the same id
    // would show as 1.
    ++out[r.info_id];
  }
  return out;
}

// One caller-owned iterator runs the same delete twice, the second time with other ids in the
// bound list.
TEST_F(HmTest, BatchedDeletesReexecuteWithChangedBinds) {
  for (uint64_t id = 1; id <= 6; ++id)
    for (int k = 0; k < 2; ++k) {
      // Ids 1 to 6 get two rows each, P0 and P1, which makes 12 rows in all.
      dbghmm_inforec r;
      memset(&r, 0, sizeof r);
      r.info_id = id;
      hmt::set_text(r.name, "P" + std::to_string(k));
      hmt::set_text(r.value, "v");
      ASSERT_EQ(run_call([&] { dbghmm_create_info_record(ctx(), &r); }), "");
    }
  uint64_t ids[2] = {1, 3};
  // The list holds a pointer to ids, not the numbers. The array has to stay alive, and in place,
  // until the iterator is stopped.
  dbgrmevec list{2, DBGRM_T_SEQ, 0, 0, ids};
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "info_id in :1");
  dbgrippred_add_bind(ctx(), &pred, &list, 8, DBGRIP_BT_LIST, 1);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  it.flags |= DBGRIPIT_CBKEEP | DBGRIPIT_SVC32;
  // With a predicate passed in, the id argument 0 selects nothing; the rows of ids 1 and 3 go.
  ASSERT_EQ(run_call([&] { dbghmm_delete_info_records(ctx(), 0, &it, &pred); }), "");
  // After the first delete the iterator must not count as finished, and must be marked to start
  // again, or the second call would have nothing to run.
  EXPECT_FALSE(it.flags & DBGRIPIT_EOD);
  EXPECT_TRUE(it.flags & DBGRIPIT_RESTART);
  // Only the array changes. The predicate and its bind stay as they are, so the second delete
  // takes ids 4 and 6.
  ids[0] = 4;
  ids[1] = 6;
  ASSERT_EQ(run_call([&] { dbghmm_delete_info_records(ctx(), 0, &it, &pred); }), "");
  // The deletes leave the kept iterator open, so its owner has to stop it once the last one is
  // done.
  dbgripsit_stop_iterator_p(ctx(), &it);
  EXPECT_EQ(info_counts(ctx()), (std::map<uint64_t, int>{{2, 2}, {5, 2}}));
  // Without iterator and predicate, the id argument chooses the rows.
  ASSERT_EQ(run_call([&] { dbghmm_delete_info_records(ctx(), 5, nullptr, nullptr); }), "");
  EXPECT_EQ(info_counts(ctx()), (std::map<uint64_t, int>{{2, 2}}));
}

// Two relations are removed beforehand, and the schema destroy must still succeed and take away
// the rest.
TEST_F(HmTest, SchemaDestroyCountsMissingRelationsAsDestroyed) {
  ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), DBGHMM_RID_FDG, 0, nullptr), 1) << rt::newest_error(ctx());
  ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), DBGHMM_RID_MSG, 0, nullptr), 1) << rt::newest_error(ctx());
  EXPECT_EQ(rc(dbghms_destroy_hm_schema(ctx())), "");
  // The loop relies on the relation ids being consecutive from DBGHMM_RID_RUN to DBGHMM_RID_MSG.
  // Error 48119 for each one shows that it is gone.
  for (uint32_t rid = DBGHMM_RID_RUN; rid <= DBGHMM_RID_MSG; ++rid)
    EXPECT_EQ(rc(dbgripdr2_destroy_relation_2(ctx(), rid, 0, nullptr)).substr(0, 5), "48119") << rid;
  EXPECT_EQ(rc(dbghms_create_hm_schema(ctx())), "");
  EXPECT_EQ(rc(dbghms_create_hm_schema(ctx())), "");  // existing relations are no failure
}

// Attempts seen by the seam; the simulated variant re-arms the engine's
// relation-lock fault before every attempt.
uint32_t g_attempts = 0;
// The last argument is the number of the attempt, counted from 1, so g_attempts ends as the number
// of attempts made.
void count_attempt(dbgc *, uint32_t, uint32_t n) { g_attempts = n; }
void fail_lock(dbgc *ctx, uint32_t, uint32_t n) {
  g_attempts = n;
  dbgrhvdctx *hvd = static_cast<dbgrhvdctx *>(ctx->hvdctx);
  hvd->testflags |= DBGR_TA_RELLOCK;
  hvd->testcount = 0;
}
// Installs an attempt hook for one scope. The destructor also runs when an ASSERT leaves the test
// early, so no hook reaches the next test. It sets the pointer to null and restores no earlier
// hook, so two of these must not be nested.
struct Seam {
  explicit Seam(void (*f)(dbgc *, uint32_t, uint32_t)) {
    g_attempts = 0;
    dbghmm_attempt_seam = f;
  }
  ~Seam() { dbghmm_attempt_seam = nullptr; }
};

TEST_F(HmTest, InsertsGiveUpAfterThreeHundredLockTimeouts) {
  dbghmm_runrec r = hmt::run(5);
  uint64_t id = 0;
  {
    Seam s(fail_lock);
    EXPECT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &r, &id); }).substr(0, 5), "48132");
    EXPECT_EQ(g_attempts, 300u);
  }
  // The last attempt left the lock fault armed. It has to be cleared before the read below, which
  // uses the same context.
  static_cast<dbgrhvdctx *>(ctx()->hvdctx)->testflags = 0;
  dbghmm_runrec got;
  // None of the 300 failed attempts left a row behind.
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 5, &got); }), "48601(5)");
  // Other errors are not retried.
  Seam s(count_attempt);
  dbghmm_runrec dup = hmt::run(6);
  ASSERT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &dup, &id); }), "");
  EXPECT_EQ(g_attempts, 1u);
}

// Another process holds HM_RUN's relation lock until the insert's second
// attempt begins, so the first one waits its full lock wait and times out:
// the insert tries again and gets in once the lock is free.
std::string g_release;
// The hook is a plain function pointer and can capture nothing, which is why the path is a global.
// The file is created at attempt 2 and not before, so the first attempt meets a held lock.
void release_on_retry(dbgc *, uint32_t, uint32_t n) {
  g_attempts = n;
  if (n == 2) close(open(g_release.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
}
TEST_F(HmTest, InsertRetriesWhileAnotherProcessHoldsTheLock) {
  // Set before the fork, because the child works on its own copy of this variable.
  g_release = repo.base() + "/release";
  pid_t pid = hmt::fork_base_child(repo.base(), [](dbgc *cx, const std::function<void()> &ready) {
    dbgrmlmlr *lock = nullptr;
    // The child does not wait for the lock. If it cannot have it at once, it leaves with code 4,
    // and the test fails on the exit status.
    if (dbgc_protect(cx, [&] { dbgrmlmal_acquire_lock(cx, &lock, "HM_RUN", DBGRMLM_MODE, DBGRMLM_WAIT_NONE, nullptr); }))
      _exit(4);
    // Called only once the lock is held, so that the parent's insert is sure to run into it.
    ready();
    if (!qt::wait_until([] { return qt::exists(g_release); }, 120000)) _exit(6);  // no second attempt came
    dbgc_protect(cx, [&] { dbgrmlmrl_release_lock(cx, &lock); });
  });
  ASSERT_GT(pid, 0);
  Seam s(release_on_retry);
  dbghmm_runrec r = hmt::run(77);
  uint64_t id = 0;
  EXPECT_EQ(run_call([&] { dbghmm_create_run_record(ctx(), &r, &id); }), "");
  // More than two attempts are allowed: the holder notices the file some time after attempt 2
  // starts, and that attempt may time out as well.
  EXPECT_GE(g_attempts, 2u);
  // This has to come after the check of g_attempts, which it overwrites with 2, and before
  // waitpid, which would otherwise last until the child gives up waiting.
  release_on_retry(ctx(), 0, 2);  // frees the holder even when no retry came
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  dbghmm_runrec got;
  EXPECT_EQ(run_call([&] { dbghmm_read_runrec_byid(ctx(), 77, &got); }), "");
}

}  // namespace
