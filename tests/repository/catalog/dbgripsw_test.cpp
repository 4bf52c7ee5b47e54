// The sweep of one staged object: the lock, the callback's opcodes, the
// renames, the completion alert, the failure classes and the SWEEPERR
// rows with their retry limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/repository/catalog/dbgripit.h"
#include "diag/repository/catalog/dbgripsw.h"
#include "osd/skgo.h"
#include "repository/sweep_env.h"
#include "repository/stg_inc.h"

namespace fs = std::filesystem;

namespace {

using stg::Raised;
using stg::raised;
using sw::Recorder;

// The tests stage a document, sweep it, and compare the callback's opcode log, the file's name,
// the alerts and the SWEEPERR rows. A file goes from stgx_ (in flight) to stg1_ (first sweep),
// stg2_ (sweepable) and stg3_ (archived), or gets _err when set aside. In the log, 2 begins, 3
// applies the section whose id follows, 4 ends, 5 removes earlier rows, 6 aborts and 7 sweeps an
// old-style object. Recorder's hook and log are static, so a test that sweeps repeatedly clears
// the log between runs.
class Sweep : public sw::SweepTest {};

TEST_F(Sweep, FirstSweepRenamesAppliesEverySectionAlertsAndArchives) {
  write_incident(4711);
  // Rows are written only once the file has its sweepable name.
  std::vector<bool> sweepable_at_section;
  // The hook is static but captures a local by reference, so it must not be called once this test
  // has returned.
  Recorder::hook = [&](dbgc *, stgcx *s) {
    if (s->cbop == DBGRIPSW_OP_SECTION) sweepable_at_section.push_back(fs::exists(sweep("stg2_4711_inc.swp")));
  };
  uint32_t out = 0;
  Raised r = sweep_one(4711, DBGRIPSN_FIRST_SWEEP, &out);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  EXPECT_EQ(Recorder::log, (std::vector<std::string>{"2", "3:0", "3:2", "3:4", "3:5", "4"}));
  // One entry for each of the four sections. A rename that came after the first row would show as
  // false here; a sweep killed in that gap would then restart under the stg1_ name without
  // removing the rows already written.
  EXPECT_EQ(sweepable_at_section, std::vector<bool>(4, true));
  EXPECT_TRUE(fs::exists(stage("stg3_4711_inc.stg")));
  EXPECT_FALSE(fs::exists(sweep("stg1_4711_inc.swp")));
  EXPECT_FALSE(fs::exists(sweep("stg2_4711_inc.swp")));
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].text, "Sweep [Incident][4711]: completed\n");
  EXPECT_EQ(alerts[0].type, 3u);
  EXPECT_EQ(alerts[0].comp, 0x0105000Fu);
  EXPECT_EQ(alerts[0].level, 8u);
  EXPECT_EQ(alerts[0].fn, "dbgripsto_sweep_staged_obj");
  EXPECT_EQ(sweeperr_rows(4711).size(), 0u);
}

TEST_F(Sweep, SectionsReachTheCallbackWithTheirValues) {
  write_incident(31);
  std::vector<uint64_t> ids;
  Recorder::hook = [&](dbgc *, stgcx *s) {
    if (s->cbop != DBGRIPSW_OP_SECTION || !s->currec) return;
    // Every section record holds the incident id; the header's comes
    // after its staging context.
    uint64_t id = 0;
    // The record arrives as an untyped pointer, so the id is copied out by offset: the offset of
    // iid in the header, 0 in the other sections.
    size_t at = s->sid == DBGRIPST_SID_STIH ? offsetof(dbgristih, iid) : 0;
    memcpy(&id, static_cast<const char *>(s->currec) + at, sizeof id);
    ids.push_back(id);
  };
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(31, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  // Parentheses make four copies of 31; braces would make a list holding 4 and 31.
  EXPECT_EQ(ids, std::vector<uint64_t>(4, 31));
}

TEST_F(Sweep, ADeclinedObjectKeepsItsNameAndWritesNoAlert) {
  stg_inc h;
  fill(&h, 8);
  ASSERT_EQ(write(&h, 8, DBGRIPST_FID_INCIDENT2).err, 0);
  // The callback declines by clearing the accepted bit during begin. That is decided before the
  // rename, so the file keeps its stg1_ name and a later sweep can still take it.
  Recorder::hook = [](dbgc *, stgcx *s) {
    if (s->cbop == DBGRIPSW_OP_BEGIN) s->swflags &= ~DBGRIPSW_ACCEPTED;
  };
  uint32_t out = 0;
  Raised r = sweep_one(8, DBGRIPSN_FIRST_SWEEP, &out, DBGRIPST_FID_INCIDENT2);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(out, DBGRIPSW_NOT_SWEPT);
  EXPECT_EQ(Recorder::log, std::vector<std::string>{"2"});
  EXPECT_TRUE(fs::exists(sweep("stg1_8_inc2.swp")));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Sweep, ALeftOverSweepableFileHasItsRowsRemovedFirst) {
  write_incident(12);
  to_sweepable(12);
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(12, DBGRIPSN_SWEEPABLE, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  // Opcode 5 has to come before the first section: the sweepable name means an earlier sweep may
  // have written some rows, and applying the sections over them would leave duplicates.
  EXPECT_EQ(Recorder::log, (std::vector<std::string>{"2", "5", "3:0", "3:2", "3:4", "3:5", "4"}));
  EXPECT_TRUE(fs::exists(stage("stg3_12_inc.stg")));
}

// Nothing would write the rows of a file type without a callback: it is
// declined rather than archived as if applied.
TEST_F(Sweep, AFileTypeWithoutCallbackIsDeclined) {
  stg_inc h;
  fill(&h, 9);
  ASSERT_EQ(write(&h, 9, DBGRIPST_FID_HM).err, 0);
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(9, DBGRIPSN_FIRST_SWEEP, &out, DBGRIPST_FID_HM).err, 0);
  EXPECT_EQ(out, DBGRIPSW_NOT_SWEPT);
  EXPECT_TRUE(fs::exists(sweep("stg1_9_hm.swp")));
  EXPECT_TRUE(Recorder::log.empty());
  EXPECT_TRUE(alerts.empty());
  // So is an incident while the incident layer's callback is absent.
  write_incident(10);
  // This is a different case from the file type above. There the table entry has no slot at all;
  // here the entry still points to a slot, but the slot is empty. Both must lead to a decline.
  dbgripst_swcb_slot = nullptr;
  ASSERT_EQ(sweep_one(10, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_NOT_SWEPT);
  EXPECT_TRUE(fs::exists(sweep("stg1_10_inc.swp")));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Sweep, OldStyleObjectsAreSweptByTheCallbackAlone) {
  xt::put(sweep("sweep_14.swp"), "Creation Timestamp = x\n");
  // With opcode 7 the callback does the whole sweep and reports the outcome through cbstatus.
  // There is no begin, section or end call, and no completion alert.
  Recorder::hook = [](dbgc *, stgcx *s) { s->cbstatus = DBGRIPSW_SWEPT; };
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(14, DBGRIPSN_OLD_SWEEP, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  EXPECT_EQ(Recorder::log, std::vector<std::string>{"7"});
  EXPECT_TRUE(alerts.empty());
}

TEST_F(Sweep, TheFileTypeTableNamesOneReplaceableSlot) {
  // The table holds the address of the slot, not the callback, so a single assignment to the slot
  // changes the callback for both incident file types.
  EXPECT_EQ(dbgripstfilt[DBGRIPST_FID_INCIDENT].swcb, &dbgripst_swcb_slot);
  EXPECT_EQ(dbgripstfilt[DBGRIPST_FID_INCIDENT2].swcb, &dbgripst_swcb_slot);
  EXPECT_EQ(dbgripstfilt[DBGRIPST_FID_HM].swcb, nullptr);
  EXPECT_EQ(dbgripstfilt[DBGRIPST_FID_OLDSTYLE].swcb, nullptr);
  EXPECT_EQ(dbgripgswcb_get_sweep_cb(&dbgripstfilt[DBGRIPST_FID_INCIDENT2]), &Recorder::cb);
}

// ---------------------------------------------------------------------------
// The lock.

TEST_F(Sweep, TheLockRecordAndItsStatuses) {
  write_incident(77);
  struct Case {
    uint32_t fid;
    uint32_t lo, hi;
    uint32_t id2;
  };
  // The second id: the file type's discriminator, or the high word.
  for (Case c : {Case{DBGRIPST_FID_INCIDENT, 77, 0, 1}, Case{DBGRIPST_FID_INCIDENT2, 77, 0, 2},
                 Case{DBGRIPST_FID_HM, 77, 0, 0x100}, Case{DBGRIPST_FID_OLDSTYLE, 77, 5, 5}}) {
    dbgripswlck lk{};
    uint32_t st = 0;
    uint32_t typ = c.fid == DBGRIPST_FID_OLDSTYLE ? DBGRIPSN_OLD_SWEEP : DBGRIPSN_FIRST_SWEEP;
    // The return value says only that the call worked; whether the lock was obtained is in st. It
    // is 1 for held, gone and busy alike.
    ASSERT_EQ(dbgripgsl_get_sweep_lock(ctx(), c.fid, c.lo, c.hi, typ, &lk, &st), 1) << repo.take_errors();
    EXPECT_EQ(lk.id1, c.lo);
    EXPECT_EQ(lk.id2, c.id2) << c.fid;
    // For the old-style case the words 5 and 77 join to 5 * 4294967296 + 77 = 21474836557. The
    // full id is kept in oid, whatever id2 holds.
    EXPECT_EQ(lk.oid, uint64_t(c.hi) << 32 | c.lo);
    // Only the Incident file exists.
    EXPECT_EQ(st, c.fid == DBGRIPST_FID_INCIDENT ? DBGRIPSW_LK_HELD : DBGRIPSW_LK_GONE) << c.fid;
    // A handle exists exactly when the status is held: when the file is gone, no lock is kept for
    // it.
    EXPECT_EQ(lk.hdl != nullptr, st == DBGRIPSW_LK_HELD);
    if (st == DBGRIPSW_LK_HELD) {
      // Held: a second try reports the other holder and takes nothing.
      dbgripswlck again{};
      uint32_t st2 = 0;
      // The second attempt comes from the same context, so the lock is not re-entrant: code that
      // already holds it cannot sweep the object through the normal call.
      ASSERT_EQ(dbgripgsl_get_sweep_lock(ctx(), c.fid, c.lo, c.hi, typ, &again, &st2), 1);
      EXPECT_EQ(st2, DBGRIPSW_LK_BUSY);
      EXPECT_EQ(again.hdl, nullptr);
      EXPECT_EQ(kgetop(k()), 0);
      uint32_t out = 0;
      ASSERT_EQ(sweep_one(77, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
      EXPECT_EQ(out, DBGRIPSW_NOTHING);
      EXPECT_TRUE(Recorder::log.empty());
      EXPECT_TRUE(fs::exists(sweep("stg1_77_inc.swp")));
    }
    // Freeing is called for the gone cases too, where the handle is null, and must succeed there
    // as well.
    ASSERT_EQ(dbgripfsl_free_sweep_lock(ctx(), &lk), 1);
    EXPECT_EQ(lk.hdl, nullptr);
  }
}

TEST_F(Sweep, AFileGoneBeforeTheLockIsNothingToSweepAndLeavesNoLock) {
  uint32_t out = 0;
  // A missing file is an outcome, not a failure: the call succeeds and no SWEEPERR row counts
  // against the object's retry limit.
  ASSERT_EQ(sweep_one(55, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
  EXPECT_TRUE(Recorder::log.empty());
  EXPECT_EQ(sweeperr_rows(55).size(), 0u);
  // The lock was let go: the object is swept once its file is there.
  write_incident(55);
  ASSERT_EQ(sweep_one(55, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
}

TEST_F(Sweep, TwoProcessesOnOneObjectOneSweepsTheOtherFindsNothing) {
  write_incident(60);
  // The child reports on ready that it is inside its begin callback, then waits on go. This pins
  // the parent's attempt to a moment when the lock is certainly held, without relying on timing.
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Recorder::hook = [&](dbgc *, stgcx *s) {
      if (s->cbop != DBGRIPSW_OP_BEGIN) return;
      char c = 'r';
      if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(100);
    };
    uint32_t out = 0;
    int rc = dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT, 60, 0, &out, DBGRIPSN_FIRST_SWEEP);
    // The sweep's outcome travels to the parent as the exit status, with 100 and 101 kept for pipe
    // and sweep failures. _exit skips the destructors and exit handlers, which would otherwise run
    // in the child on state inherited from the parent.
    _exit(rc == 1 ? int(out) : 101);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The child holds the lock inside its begin callback.
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(60, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
  // After the fork each process has its own copy of the log, so an empty log here means the
  // parent's own attempt never reached the callback.
  EXPECT_TRUE(Recorder::log.empty());
  ASSERT_EQ(::write(go[1], &c, 1), 1);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), int(DBGRIPSW_SWEPT));
  EXPECT_TRUE(fs::exists(stage("stg3_60_inc.stg")));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A sweep killed at any step leaves a file that the next range sweep
// finishes: from the first-sweep name afresh, from the sweepable name
// after opcode 5, from the archive not at all.
TEST_F(Sweep, ASweepKilledAtAnyStepIsFinishedByTheNextSweep) {
  struct Point {
    uint32_t op;
    int nth;                 // the nth call with op dies
    std::vector<std::string> after;
  };
  const std::vector<std::string> fresh{"2", "3:0", "3:2", "3:4", "3:5", "4"};
  const std::vector<std::string> redo{"2", "5", "3:0", "3:2", "3:4", "3:5", "4"};
  // The expected logs follow from the name the file has when the process dies. At begin it is
  // still stg1_, so the sweep starts afresh. At any section it is stg2_, so rows are removed
  // first, even when the first section was the one interrupted. At end it is already in the
  // archive, so nothing is left to do.
  const Point points[] = {{DBGRIPSW_OP_BEGIN, 1, fresh}, {DBGRIPSW_OP_SECTION, 1, redo},
                          {DBGRIPSW_OP_SECTION, 3, redo}, {DBGRIPSW_OP_SECTION, 4, redo},
                          {DBGRIPSW_OP_END, 1, {}}};
  uint64_t id = 100;
  for (const Point &p : points) {
    ++id;
    write_incident(id);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int seen = 0;
      Recorder::hook = [&](dbgc *, stgcx *s) {
        // SIGKILL lets no cleanup code run, so the lock is never released explicitly. The range
        // sweep below succeeds only because the lock does not outlive its process.
        if (s->cbop == p.op && ++seen == p.nth) raise(SIGKILL);
      };
      uint32_t out = 0;
      dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT, uint32_t(id), 0, &out, DBGRIPSN_FIRST_SWEEP);
      // Reached only if the chosen call never came; the parent's WIFSIGNALED check then fails
      // instead of passing a sweep that was never interrupted.
      _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(st)) << p.op << "/" << p.nth;
    Recorder::log.clear();
    std::vector<std::pair<uint64_t, uint32_t>> seen;
    uint32_t stopped = 9;
    Raised r = range(DBGRIPST_FID_INCIDENT, id, id, &stopped, 0, &seen);
    ASSERT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(Recorder::log, p.after) << p.op << "/" << p.nth;
    EXPECT_TRUE(fs::exists(stage("stg3_" + std::to_string(id) + "_inc.stg"))) << p.op << "/" << p.nth;
    // The range sweep reports the one unfinished object, or none when the kill came after
    // archiving.
    EXPECT_EQ(seen.size(), p.after.empty() ? 0u : 1u);
  }
}

TEST_F(Sweep, AReSweepTakesTheLockBeforeMovingTheArchive) {
  write_incident(40);
  uint32_t out = 0;
  ASSERT_EQ(sweep_one(40, DBGRIPSN_FIRST_SWEEP, &out).err, 0);
  ASSERT_TRUE(fs::exists(stage("stg3_40_inc.stg")));
  // Another holder: the archive stays where it is.
  dbgripswlck lk{};
  uint32_t st = 0;
  // Asking with the archive name type makes the lock look for the stg3_ file, the only one left
  // after the first sweep.
  ASSERT_EQ(dbgripgsl_get_sweep_lock(ctx(), DBGRIPST_FID_INCIDENT, 40, 0, DBGRIPSN_ARCHIVE, &lk, &st), 1);
  ASSERT_EQ(st, DBGRIPSW_LK_HELD);
  // Drops the first sweep's entries, so that the later comparison covers the re-sweep alone.
  Recorder::log.clear();
  ASSERT_EQ(dbgriprsao_resweep_archobj(ctx(), DBGRIPST_FID_INCIDENT, 40, 0, &out), 1) << repo.take_errors();
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
  EXPECT_TRUE(fs::exists(stage("stg3_40_inc.stg")));
  EXPECT_FALSE(fs::exists(sweep("stg2_40_inc.swp")));
  EXPECT_TRUE(Recorder::log.empty());
  ASSERT_EQ(dbgripfsl_free_sweep_lock(ctx(), &lk), 1);
  // Free: the rows go and come again from the archived file.
  ASSERT_EQ(dbgriprsao_resweep_archobj(ctx(), DBGRIPST_FID_INCIDENT, 40, 0, &out), 1) << repo.take_errors();
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  // The archived file goes through the sweepable name again, so the log is that of a leftover
  // file: opcode 5 removes the rows of the first sweep before the sections write them anew.
  EXPECT_EQ(Recorder::log, (std::vector<std::string>{"2", "5", "3:0", "3:2", "3:4", "3:5", "4"}));
  EXPECT_TRUE(fs::exists(stage("stg3_40_inc.stg")));
  // No archive: nothing to sweep.
  ASSERT_EQ(dbgriprsao_resweep_archobj(ctx(), DBGRIPST_FID_INCIDENT, 41, 0, &out), 1);
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
}

TEST_F(Sweep, AnInFlightFileIsRepairedThenSwept) {
  stg_inc h;
  fill(&h, 44);
  ASSERT_EQ(write(&h, 44, DBGRIPST_FID_INCIDENT, false).err, 0);
  ASSERT_TRUE(fs::exists(sweep("stgx_44_inc.swp")));
  uint32_t out = 0;
  // One call ends the document and takes it through the whole sweep, from the in-flight name to
  // the archive.
  Raised r = raised(k(), [&] { dbgripfssx_force_sweep_stgx(ctx(), DBGRIPST_FID_INCIDENT, 44, 0, &out); });
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
  EXPECT_TRUE(fs::exists(stage("stg3_44_inc.stg")));
  EXPECT_FALSE(fs::exists(sweep("stgx_44_inc.swp")));
}

TEST_F(Sweep, NoRepositoryIsRefused) {
  write_incident(1);
  uint32_t out = 0;
  {
    // The inner block limits how long the repository is off; it is back before the fixture is used
    // again below.
    sw::RepoOff off(ctx());
    ASSERT_EQ(dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT, 1, 0, &out, DBGRIPSN_FIRST_SWEEP), 0);
  }
  // Position 1 is the newest error. The general "not swept" error lies on top of its cause, and
  // both must be read before take_errors empties the stack.
  EXPECT_EQ(kgegec(k(), 1), DBGRIPSW_ERR_NOTSWEPT);
  EXPECT_EQ(kgegec(k(), 2), DBGRIPSW_ERR_NOREPO);
  repo.take_errors();
  EXPECT_TRUE(Recorder::log.empty());
  EXPECT_TRUE(fs::exists(sweep("stg1_1_inc.swp")));
}

// ---------------------------------------------------------------------------
// Failures.

constexpr int32_t kInternal = 48001;   // a named internal error of the facility

// A raise of 0 stands for an internal error instead of a numbered one. An rc of 1 means the sweep
// absorbs the failure and answers with outcome; with 0 the errors stay on the stack and outcome is
// not checked. desc is the text expected in the SWEEPERR row, and aborted says whether opcode 6
// follows.
struct Failure {
  const char *name;
  int32_t raise;             // raised by the callback at its first section
  uint32_t outcome;
  int rc;
  const char *desc;
  bool aborted;
};

// Each parameter fails at a section, after the rename, so every class is tested with the file
// under its stg2_ name.
class SweepFailure : public sw::SweepTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(SweepFailure, IsClassifiedRecordedAndAnswered) {
  const Failure &f = GetParam();
  write_incident(90);
  Recorder::hook = [&](dbgc *c, stgcx *s) {
    if (s->cbop != DBGRIPSW_OP_SECTION) return;
    // Here the raised error lies on top of a recorded 48191, so the stack already holds two errors
    // when the failure is classified. The row must still show 48121 as its first error.
    if (f.raise == 48121) {
      kgerec0(c->gp, dbgc_fac(c), 48191);
      kgesec0(c->gp, dbgc_fac(c), 48121);
    }
    if (f.raise) kgesec0(c->gp, dbgc_fac(c), f.raise);
    // Reached only when raise is 0, since kgesec0 does not return.
    kgesin(c->gp, dbgc_fac(c), "test_sweep_failure", 0);
  };
  uint32_t out = 0;
  int32_t top = 0, below = 0;
  int rc = dbgripsto_sweep_staged_obj(ctx(), DBGRIPST_FID_INCIDENT, 90, 0, &out, DBGRIPSN_FIRST_SWEEP);
  // The codes are copied first because take_errors clears the stack.
  top = kgegec(k(), 1);
  below = kgegec(k(), 2);
  std::string stack = repo.take_errors();
  EXPECT_EQ(rc, f.rc) << stack;
  if (f.rc) {
    EXPECT_EQ(out, f.outcome);
    EXPECT_EQ(top, 0) << stack;
  } else {
    EXPECT_EQ(top, DBGRIPSW_ERR_NOTSWEPT) << stack;
    EXPECT_EQ(below, f.raise ? f.raise : kInternal) << stack;
  }
  bool aborted = !Recorder::log.empty() && Recorder::log.back() == "6";
  EXPECT_EQ(aborted, f.aborted);
  std::vector<sw::ErrRow> rows = sweeperr_rows(90);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, f.desc);
  // The row names the error the callback raised, not the "not swept" error that the caller finds
  // on top of it.
  EXPECT_EQ(rows[0].e1, uint32_t(f.raise ? f.raise : kInternal));
  EXPECT_EQ(rows[0].time_len, DBGRIPST_JTIM_LEN);
  // The file stays sweepable for the next attempt; no completion alert.
  EXPECT_TRUE(fs::exists(sweep("stg2_90_inc.swp")));
  // Only completion alerts are ruled out; a failure may write alerts of other kinds.
  for (const sw::Alert &a : alerts) EXPECT_EQ(a.text.find("Sweep ["), std::string::npos) << a.text;
  // The lock is free again.
  Recorder::hook = nullptr;
  // The retry must name the sweepable file, because the failed attempt had already renamed it.
  ASSERT_EQ(sweep_one(90, DBGRIPSN_SWEEPABLE, &out).err, 0);
  EXPECT_EQ(out, DBGRIPSW_SWEPT);
}

// There are three kinds of answer. The first three errors only postpone the object: the call
// succeeds and there is no abort. A version mismatch also returns success, but aborts. Anything
// else aborts and is passed to the caller.
INSTANTIATE_TEST_SUITE_P(
    Classes, SweepFailure,
    ::testing::Values(Failure{"Busy", 48223, DBGRIPSW_NOT_SWEPT, 1, "dbgripswi: Staged object not swept", false},
                      Failure{"LockTime", 48132, DBGRIPSW_NOT_SWEPT, 1, "dbgripswi: Staged object not swept", false},
                      Failure{"OpenCause", 48121, DBGRIPSW_NOT_SWEPT, 1, "dbgripswi: Staged object not swept", false},
                      Failure{"Version", 48324, DBGRIPSW_NOT_SWEPT, 1, "dbgripswi: incompatible staging file", true},
                      Failure{"Other", 48304, 0, 0, "dbgripswi: sweep failed", true},
                      Failure{"Internal", 0, 0, 0, "dbgripswi: sweep failed", true}),
    [](const ::testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

TEST_F(Sweep, AnIncompatibleFileIsSetAsideAtItsFourthFailure) {
  write_incident(93);
  // The reader refuses any staging file version but 3.
  std::string doc = qt::read_file(sweep("stg1_93_inc.swp"));
  size_t at = doc.find("staging_file_version=\"3\"");
  ASSERT_NE(at, std::string::npos);
  // The attribute name, equals sign and opening quote take 22 characters, so this is the digit
  // itself: 3 becomes 2 and the document keeps its length.
  doc[at + 22] = '2';
  xt::put(sweep("stg1_93_inc.swp"), doc);
  if (!views_work()) GTEST_SKIP() << "needs the catalogue view v_swperrcount";
  // The first attempt starts from the stg1_ file and renames it before the reader refuses it, so
  // the later attempts must look for the sweepable name.
  uint32_t typ = DBGRIPSN_FIRST_SWEEP;
  for (int attempt = 1; attempt <= 4; ++attempt) {
    uint32_t out = 0;
    Raised r = sweep_one(93, typ, &out);
    ASSERT_EQ(r.err, 0) << r.stack;
    EXPECT_EQ(out, DBGRIPSW_NOT_SWEPT);
    EXPECT_EQ(sweeperr_rows(93).size(), size_t(attempt));
    // Each attempt adds its row before the limit is tested. Three rows leave the file in place;
    // the fourth reaches the limit and sets it aside within the same call.
    EXPECT_EQ(fs::exists(sweep("stg2_93_inc_err.swp")), attempt == 4) << attempt;
    EXPECT_EQ(fs::exists(sweep("stg2_93_inc.swp")), attempt < 4) << attempt;
    typ = DBGRIPSN_SWEEPABLE;
  }
  EXPECT_EQ(sweeperr_rows(93)[0].e1, uint32_t(DBGRIPST_ERR_VERSION));
}

TEST_F(Sweep, AMissingSweepableFileIsSetAsideAtOnce) {
  write_incident(94);
  // Between the lock and the reader the document goes; what the reader
  // finds in its place is no regular file.
  Recorder::hook = [&](dbgc *, stgcx *s) {
    if (s->cbop != DBGRIPSW_OP_BEGIN) return;
    fs::remove(sweep("stg1_94_inc.swp"));
    // A directory under the sweepable name exists but cannot be read as a document, so the failure
    // arises in the reader and not in the check made with the lock.
    fs::create_directory(sweep("stg2_94_inc.swp"));
  };
  uint32_t out = 0;
  Raised r = sweep_one(94, DBGRIPSN_FIRST_SWEEP, &out);
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(out, DBGRIPSW_NOTHING);
  EXPECT_EQ(Recorder::log, std::vector<std::string>{"2"});
  std::vector<sw::ErrRow> rows = sweeperr_rows(94);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].desc, "dbgripswi: staging file not found");
  EXPECT_EQ(rows[0].e1, uint32_t(DBGRIPST_ERR_NOFILE));
  // The directory itself gets the _err name after a single failure, unlike an incompatible file,
  // which gets four attempts.
  EXPECT_TRUE(fs::exists(sweep("stg2_94_inc_err.swp")));
  EXPECT_FALSE(fs::exists(sweep("stg2_94_inc.swp")));
}

// ---------------------------------------------------------------------------
// SWEEPERR rows and the retry limit.

TEST_F(Sweep, RecordingKeepsTheTwoNewestErrorsAndNeverFails) {
  kgerec0(k(), dbgc_fac(ctx()), 48191);
  kgerec0(k(), dbgc_fac(ctx()), 48121);
  dbgriprsem_record_sweep_errmsg(ctx(), DBGRIPST_FID_INCIDENT, 5, 1, "dbgripswi: sweep failed");
  // The caller's errors stay for the caller.
  EXPECT_EQ(kgegec(k(), 1), 48121);
  repo.take_errors();
  dbgriprsem_record_sweep_errmsg(ctx(), DBGRIPST_FID_INCIDENT, 5, 1, "no errors");
  EXPECT_EQ(kgetop(k()), 0);
  // The id was passed as low word 5 and high word 1, so the rows belong to 4294967301, not to 5.
  std::vector<sw::ErrRow> rows = sweeperr_rows((uint64_t(1) << 32) | 5);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].e1, 48121u);
  EXPECT_EQ(rows[0].e2, 48191u);
  // With an empty error stack a row is still written, with 0 in both error columns.
  EXPECT_EQ(rows[1].e1, 0u);
  EXPECT_EQ(rows[1].e2, 0u);
  EXPECT_EQ(rows[1].desc, "no errors");
  EXPECT_EQ(rows[1].time_len, DBGRIPST_JTIM_LEN);
  // Without a repository the row is lost, not the caller's errors.
  kgerec0(k(), dbgc_fac(ctx()), 48304);
  {
    sw::RepoOff off(ctx());
    dbgriprsem_record_sweep_errmsg(ctx(), DBGRIPST_FID_INCIDENT, 6, 0, "x");
  }
  // Exactly one error remains: the failed recording adds none of its own to the caller's stack.
  EXPECT_EQ(kgetop(k()), 1);
  EXPECT_EQ(kgegec(k(), 1), 48304);
  repo.take_errors();
  EXPECT_EQ(sweeperr_rows(6).size(), 0u);
}

TEST_F(Sweep, TheRetryLimitSetsAsideByCount) {
  write_incident(70);
  // Limit 0: at once; a missing file: nothing happens.
  dbgriphse_handle_sweep_retry(ctx(), DBGRIPST_FID_INCIDENT, 70, 0, DBGRIPSW_RETRY_NOW, DBGRIPSN_FIRST_SWEEP);
  // The suffix goes before the extension and the stage prefix stays, so the name still shows that
  // the file was waiting for its first sweep.
  EXPECT_TRUE(fs::exists(sweep("stg1_70_inc_err.swp")));
  dbgriphse_handle_sweep_retry(ctx(), DBGRIPST_FID_INCIDENT, 71, 0, DBGRIPSW_RETRY_NOW, DBGRIPSN_FIRST_SWEEP);
  EXPECT_EQ(kgetop(k()), 0);
  write_incident(72);
  for (int i = 0; i < 5; ++i)
    dbgriprsem_record_sweep_errmsg(ctx(), DBGRIPST_FID_INCIDENT, 72, 0, "dbgripswi: sweep failed");
  // Never.
  dbgriphse_handle_sweep_retry(ctx(), DBGRIPST_FID_INCIDENT, 72, 0, DBGRIPSW_RETRY_NEVER, DBGRIPSN_FIRST_SWEEP);
  EXPECT_TRUE(fs::exists(sweep("stg1_72_inc.swp")));
  // Limits between "now" and "never" depend on counting rows through this view; the checks above
  // do not need it.
  if (!views_work()) GTEST_SKIP() << "needs the catalogue view v_swperrcount";
  uint32_t n = 0;
  Raised r = raised(k(), [&] { n = dbgripcse_count_sweep_errors(ctx(), 72); });
  ASSERT_EQ(r.err, 0) << r.stack;
  EXPECT_EQ(n, 5u);
  r = raised(k(), [&] { n = dbgripcse_count_sweep_errors(ctx(), 73); });
  EXPECT_EQ(n, 0u);
  // n rows against limit 6: kept; against 5: set aside.
  dbgriphse_handle_sweep_retry(ctx(), DBGRIPST_FID_INCIDENT, 72, 0, 6, DBGRIPSN_FIRST_SWEEP);
  EXPECT_TRUE(fs::exists(sweep("stg1_72_inc.swp")));
  // Setting aside starts when the count reaches the limit, not when it passes it: 5 rows meet a
  // limit of 5 but fall short of 6.
  dbgriphse_handle_sweep_retry(ctx(), DBGRIPST_FID_INCIDENT, 72, 0, 5, DBGRIPSN_FIRST_SWEEP);
  EXPECT_TRUE(fs::exists(sweep("stg1_72_inc_err.swp")));
}

// What the abort (or the count, or the insert) raises or clears is its
// own affair: the failure's errors stay for the caller to classify.
TEST_F(Sweep, TheCallersErrorsSurviveAnAbortThatClearsTheStack) {
  // The hook does both kinds of damage at once: it clears the error stack, then raises an internal
  // error of its own.
  Recorder::hook = [](dbgc *c, stgcx *) {
    kgeres_where(c->gp, "abort");
    kgesin(c->gp, dbgc_fac(c), "test_abort_failure", 0);
  };
  stgcx s{};
  dbgripscxi_stgcx_init(ctx(), &s, DBGRIPST_FID_INCIDENT, 1, 0, DBGRIPST_READ, 0, 0);
  kgerec0(k(), dbgc_fac(ctx()), 48191);
  kgerec0(k(), dbgc_fac(ctx()), 48304);
  dbgripsaa_sweep_abort_action(ctx(), &s);
  EXPECT_EQ(Recorder::log, std::vector<std::string>{"6"});
  // Exactly the two original errors must be back, in their old order. An error left over from the
  // abort would be the newest one and change how the failure is classified.
  EXPECT_EQ(kgetop(k()), 2);
  EXPECT_EQ(kgegec(k(), 1), 48304);
  EXPECT_EQ(kgegec(k(), 2), 48191);
  repo.take_errors();
}

TEST_F(Sweep, ErrorArgumentsAreCopiedUpTo64Bytes) {
  std::string longtext(100, 'p');
  kgerec2(k(), dbgc_fac(ctx()), 48132, KGE_STR("where"), KGE_STR(longtext.c_str()));
  char buf[DBGRIPSW_DESC_MAX];
  uint16_t len = 0;
  dbgripgsea_get_sweep_errarg(ctx(), 1, 1, buf, &len);
  EXPECT_EQ(std::string(buf, len), "where");
  // The text is cut from 100 characters to 64. The result is read by its returned length, so the
  // test does not depend on a terminating null.
  dbgripgsea_get_sweep_errarg(ctx(), 1, 2, buf, &len);
  EXPECT_EQ(std::string(buf, len), std::string(64, 'p'));
  // Absent or numeric: one space.
  dbgripgsea_get_sweep_errarg(ctx(), 1, 3, buf, &len);
  EXPECT_EQ(std::string(buf, len), " ");
  // This newer error takes position 1, so the same call now reads its numeric argument, which
  // yields a space and not the digit 7.
  kgerec1(k(), dbgc_fac(ctx()), 48312, KGE_NUM(7));
  dbgripgsea_get_sweep_errarg(ctx(), 1, 1, buf, &len);
  EXPECT_EQ(std::string(buf, len), " ");
  repo.take_errors();
}

}  // namespace
