// Packaging relations: rows written through the record operations and
// read back from the relation files of a temporary home.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "diag/repository/catalog/dbgripcr.h"
#include "pkg_env.h"

using pkt::PkgTest;

// The insert writes the new id back into the caller's record, and that id is what the reads use.
// Names are compared through their lengths, since the length and not a terminator marks their end.
TEST_F(PkgTest, InsertedPackagesTakeConsecutiveIdsAndTheirTime) {
  dbgpm_pkgrec a = pkt::pkg("first"), b = pkt::pkg("second");
  ASSERT_EQ(run_call([&] {
              dbgpmInsertPkg(ctx(), &a);
              dbgpmInsertPkg(ctx(), &b);
            }),
            "");
  EXPECT_NE(a.package_id, 0u);
  EXPECT_EQ(b.package_id, a.package_id + 1);
  for (auto *p : {&a, &b}) {
    dbgpm_pkgrec r;
    int found = 0;
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), p->package_id, &r); }), "");
    ASSERT_EQ(found, 1);
    EXPECT_EQ(r.package_id, p->package_id);
    EXPECT_EQ(r.status, 0u);
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(std::string(r.name, r.name_len), std::string(p->name, p->name_len));
    EXPECT_NE(r.creation_time.len, 0u);
    EXPECT_NE(r.creation_time.len, DBGPM_LEN_NOW) << "the time is filled in when the row is written";
  }
  // A missing package: not found, record cleared; the verify form raises.
  dbgpm_pkgrec r;
  // The record is filled with a pattern and found starts at 1, so a read that leaves either of
  // them untouched fails the checks.
  memset(&r, 0xAB, sizeof r);
  int found = 1;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), b.package_id + 10, &r); }), "");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(r.package_id, 0u);
  EXPECT_NE(run_call([&] { dbgpmVerifyPkgFetchErr(ctx(), 999, nullptr, nullptr); }).find("49404"),
            std::string::npos);
  // The last argument is a text of the caller's that must turn up in the error.
  std::string tagged = run_call([&] { dbgpmVerifyPkgFetchErr(ctx(), 999, nullptr, "mytag_1"); });
  EXPECT_NE(tagged.find("mytag_1"), std::string::npos) << tagged;
  EXPECT_EQ(run_call([&] { EXPECT_EQ(dbgpmVerifyPkgFetchErr(ctx(), a.package_id, nullptr, nullptr), 1); }), "");
}

// Type 0 is Main and 1 Correlated. Main wins from either side, so a row stays at 1 only when both
// the stored and the given type are 1. A given exclude value replaces the stored one: stored 2 and
// given 3 leave 3, while the marker leaves 2. With no stored row the marker becomes 0.
TEST_F(PkgTest, PackageIncidentUpsertKeepsMainAndExcludeMarker) {
  struct Case {
    const char *what;
    bool stored;
    uint32_t stype, sexcl;  // the stored row, when there is one
    uint32_t gtype, gexcl;  // the given row
    uint32_t type, excl;    // the row afterwards
  } cases[] = {
      {"Main kept over Correlated", true, 0, 0, 1, 0, 0, 0},
      {"Main given over Correlated", true, 1, 0, 0, 0, 0, 0},
      {"Correlated stays Correlated", true, 1, 2, 1, 3, 1, 3},
      {"marker keeps the exclude status", true, 1, 2, 1, DBGPM_EXCLUDE_KEEP, 1, 2},
      {"new row with the marker gets 0", false, 0, 0, 1, DBGPM_EXCLUDE_KEEP, 1, 0},
      {"new row as given", false, 0, 0, 0, 1, 0, 1},
  };
  uint64_t inc = 100;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case takes an incident id of its own, 101 to 106, so that no case meets a row left by
    // an earlier one.
    ++inc;
    if (c.stored) {
      dbgpm_pkgincrec s = pkt::pinc(5, inc, c.stype, c.sexcl);
      ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &s); }), "");
    }
    // The given row names problem 9, whereas the stored one was made with the default problem, 7.
    // The problem read back therefore tells whether the row was inserted or updated.
    dbgpm_pkgincrec g = pkt::pinc(5, inc, c.gtype, c.gexcl, 9);
    ASSERT_EQ(run_call([&] { dbgpmUpsertPkgInc(ctx(), &g); }), "");
    dbgpm_pkgincrec r;
    int found = 0;
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkgInc(ctx(), 5, inc, &r); }), "");
    ASSERT_EQ(found, 1);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.exclude, c.excl);
    // An update leaves the keys and the problem as stored.
    EXPECT_EQ(r.problem_id, c.stored ? 7u : 9u);
  }
}

TEST_F(PkgTest, HistoryReadsTheLastSequenceAndUnpackHistoryIsSafeBeforeAnyUnpack) {
  // The highest sequence is inserted neither first nor last, so neither insertion order nor its
  // reverse gives the right answer by chance.
  for (uint32_t seq : {2u, 3u, 1u}) {
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    h.package_id = 4;
    h.sequence = seq;
    h.status = seq;
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgHist(ctx(), &h); }), "");
  }
  dbgpm_pkghistrec h;
  int found = 0;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgHistLst(ctx(), 4, &h); }), "");
  ASSERT_EQ(found, 1);
  EXPECT_EQ(h.sequence, 3u);
  EXPECT_NE(h.archive_time.len, 0u);

  // Upsert of an existing sequence replaces the row.
  h.status = 9;
  // h still carries package 4 and sequence 3 from the read, so the upsert meets that row and turns
  // its status from 3 into 9.
  ASSERT_EQ(run_call([&] { dbgpmUpsertPkgHist(ctx(), &h); }), "");
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgHistLst(ctx(), 4, &h); }), "");
  EXPECT_EQ(h.status, 9u);

  // Before any unpack the safe read answers "none" (the relation layer
  // makes the missing relation on first access). Another fault of the
  // relation file (here that of another relation in its place) is no
  // "missing relation": both reads raise it.
  dbgpm_unphistrec u;
  found = 1;
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgUnpHistSafe(ctx(), 4, 1, &u); }), "");
  EXPECT_EQ(found, 0);
  std::string file = repo.home() + "/metadata/ZMW_PACKAGE_UNPACK_HISTORY.hms";
  // The safe read above has made the relation, so it is destroyed through the relation layer
  // before a foreign file is put in its place.
  ASSERT_EQ(run_call([&] { ASSERT_EQ(dbgripdr2_destroy_relation_2(ctx(), DBGPM_RID_UNPHIST, 0, nullptr), 1); }), "");
  {
    // The inner block closes both streams, which puts the whole copy into the file before the
    // reads open it.
    std::ifstream from(repo.home() + "/metadata/ZMW_PACKAGE_HISTORY.hms", std::ios::binary);
    std::ofstream to(file, std::ios::binary);
    to << from.rdbuf();
  }
  EXPECT_NE(run_call([&] { dbgpmReadPkgUnpHist(ctx(), 4, 1, &u); }).find("48227"), std::string::npos);
  EXPECT_NE(run_call([&] { dbgpmReadPkgUnpHistSafe(ctx(), 4, 1, &u); }).find("48227"), std::string::npos);
  // The foreign file has to go, so that the create call below starts without a relation.
  ASSERT_EQ(unlink(file.c_str()), 0);

  // After the relation exists: an upsert keeps the stored flags.
  ASSERT_EQ(run_call([&] { dbgpmCreateUnpackHistory(ctx()); }), "");
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgUnpHistSafe(ctx(), 4, 1, &u); }), "");
  EXPECT_EQ(found, 0);
  dbgpm_unphistrec in{};
  in.package_id = 4;
  in.sequence = 1;
  in.flags = 6;
  ASSERT_EQ(run_call([&] { dbgpmInsertPkgUnpHist(ctx(), &in); }), "");
  dbgpm_unphistrec again{};
  again.package_id = 4;
  again.sequence = 1;
  again.force = 1;
  again.flags = 99;
  // The stored row has force 0 and flags 6, the given one force 1 and flags 99. Afterwards force
  // is 1 and flags still 6.
  ASSERT_EQ(run_call([&] { dbgpmUpsertPkgUnpHist(ctx(), &again); }), "");
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkgUnpHistSafe(ctx(), 4, 1, &u); }), "");
  ASSERT_EQ(found, 1);
  EXPECT_EQ(u.force, 1u);
  EXPECT_EQ(u.flags, 6u);
}

// Four packages get three incidents each. Deleting by a list of one id and then by a list of two
// leaves package 3 alone, and incident 2 is read as a sample of each package.
TEST_F(PkgTest, DeletesRemoveTheRowsOfTheNamedPackagesOnly) {
  for (uint64_t p = 1; p <= 4; ++p)
    for (uint64_t i = 1; i <= 3; ++i) {
      dbgpm_pkgincrec r = pkt::pinc(p, i, 0, 0);
      ASSERT_EQ(run_call([&] { dbgpmInsertPkgInc(ctx(), &r); }), "");
    }
  uint64_t one[] = {2}, two[] = {1, 4};
  ASSERT_EQ(run_call([&] { dbgpmDeleteAny(ctx(), DBGPM_RID_PKGINC, one, 1); }), "");
  ASSERT_EQ(run_call([&] { dbgpmDeleteAny(ctx(), DBGPM_RID_PKGINC, two, 2); }), "");
  for (uint64_t p = 1; p <= 4; ++p) {
    dbgpm_pkgincrec r;
    int found = 0;
    ASSERT_EQ(run_call([&] { found = dbgpmReadPkgInc(ctx(), p, 2, &r); }), "");
    EXPECT_EQ(found, p == 3 ? 1 : 0) << p;
  }
  // The count starts at 9, so the 0 must come from the call, which has to set it even when there
  // are no rows.
  uint32_t n = 9;
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), 3, &n); }), "");
  EXPECT_EQ(n, 0u);
  dbgpm_remoterec rr{};
  rr.package_id = 3;
  rr.correlated_id = 8;
  strcpy(rr.remote_home, "/other/home");
  rr.remote_home_len = uint16_t(strlen(rr.remote_home));
  ASSERT_EQ(run_call([&] { dbgpmInsertRemotePkg(ctx(), &rr); }), "");
  // Only the correlated id changes, which is enough to make a second row beside the first.
  rr.correlated_id = 9;
  ASSERT_EQ(run_call([&] { dbgpmInsertRemotePkg(ctx(), &rr); }), "");
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), 3, &n); }), "");
  EXPECT_EQ(n, 2u);
  // A record is named by package, correlated id and remote home together, so the one with
  // correlated id 9 stays.
  ASSERT_EQ(run_call([&] { dbgpmDeleteRemotePkg(ctx(), 3, 8, "/other/home"); }), "");
  ASSERT_EQ(run_call([&] { dbgpmReadCorrCntByPkgId(ctx(), 3, &n); }), "");
  EXPECT_EQ(n, 1u);
}

// The same random steps are applied to the relation and to a map that follows the upsert rules in
// their plainest form, and the two are compared at the end.
TEST_F(PkgTest, RandomUpsertsAndDeletesMatchAModel) {
  struct Row {
    uint32_t type, excl;
  };
  std::map<std::pair<uint64_t, uint64_t>, Row> model;
  // The fixed seed repeats the same steps in each run, so a failure can be reproduced.
  std::mt19937 rnd(86);
  for (int step = 0; step < 300; ++step) {
    // There are only 24 pairs of package and incident for 300 steps, so upserts often meet a
    // stored row.
    uint64_t p = 1 + rnd() % 4, i = 1 + rnd() % 6;
    if (rnd() % 10 == 0) {
      ASSERT_EQ(run_call([&] { dbgpmDeleteAny(ctx(), DBGPM_RID_PKGINC, &p, 1); }), "");
      // erase returns the iterator behind the removed entry, so the loop must not advance again
      // after it.
      for (auto it = model.begin(); it != model.end();) it = it->first.first == p ? model.erase(it) : std::next(it);
      continue;
    }
    uint32_t type = rnd() % 2, excl = rnd() % 3 == 0 ? uint32_t(DBGPM_EXCLUDE_KEEP) : uint32_t(rnd() % 4);
    dbgpm_pkgincrec g = pkt::pinc(p, i, type, excl);
    ASSERT_EQ(run_call([&] { dbgpmUpsertPkgInc(ctx(), &g); }), "");
    auto it = model.find({p, i});
    if (it == model.end()) {
      // This branch and the next must change together with dbgpmUpsertPkgInc: a new row takes the
      // values as given, with 0 in place of the marker.
      model[{p, i}] = Row{type, excl == DBGPM_EXCLUDE_KEEP ? 0 : excl};
    } else {
      // A given type 1 changes nothing, because a stored Main is kept and a stored Correlated is
      // already 1.
      if (type == 0) it->second.type = 0;
      if (excl != DBGPM_EXCLUDE_KEEP) it->second.excl = excl;
    }
  }
  // Pairs that were deleted or never written are read too, so a row left behind by a delete would
  // show.
  for (uint64_t p = 1; p <= 4; ++p)
    for (uint64_t i = 1; i <= 6; ++i) {
      dbgpm_pkgincrec r;
      int found = 0;
      ASSERT_EQ(run_call([&] { found = dbgpmReadPkgInc(ctx(), p, i, &r); }), "");
      auto it = model.find({p, i});
      // This stops the test on a mismatch, since the checks below read through the iterator and
      // need it to point at an entry.
      ASSERT_EQ(found, it != model.end() ? 1 : 0) << p << "/" << i;
      if (found) {
        EXPECT_EQ(r.type, it->second.type) << p << "/" << i;
        EXPECT_EQ(r.exclude, it->second.excl) << p << "/" << i;
      }
    }
}

TEST_F(PkgTest, SchemaIsDestroyedAndCreatedInFull) {
  dbgpm_pkgrec a = pkt::pkg("gone");
  ASSERT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &a); }), "");
  // The first destroy has relations to remove, which the missing file confirms; the second finds
  // none and still has to succeed.
  ASSERT_EQ(run_call([&] { dbgpmDestroySchema(ctx()); }), "");
  struct stat st;
  EXPECT_NE(stat((repo.home() + "/metadata/ZMW_PACKAGE.hms").c_str(), &st), 0) << "relation destroyed";
  ASSERT_EQ(run_call([&] { dbgpmDestroySchema(ctx()); }), "") << "missing relations count as destroyed";
  ASSERT_EQ(run_call([&] { dbgpmCreateSchema(ctx()); }), "");
  EXPECT_EQ(stat((repo.home() + "/metadata/ZMW_PACKAGE.hms").c_str(), &st), 0);
  int found = 1;
  // The id given out before the destroy must not be found in the new, empty relation.
  ASSERT_EQ(run_call([&] { found = dbgpmReadPkg(ctx(), a.package_id, &a); }), "");
  EXPECT_EQ(found, 0);
  // The init action seeded the parameters again.
  dbgpm_confrec c;
  ASSERT_EQ(run_call([&] { found = dbgpmReadConfig(ctx(), 23, &c); }), "");
  EXPECT_EQ(found, 1);
}

// A child process inserts and renames packages until it is killed at a random moment, six times
// over on the same home. The parent then reads all rows through a repository of its own.
TEST(PkgKill, KilledInsertsLeaveWholeRowsAndNoRepeatedId) {
  rt::Repo repo;
  ASSERT_EQ(repo.rc(), 0) << repo.take_errors();
  std::string base = repo.base();
  std::mt19937 rnd(1086);
  for (int round = 0; round < 6; ++round) {
    pid_t pid = rt::fork_child(base, [&](rt::Repo &child) {
      // The bound is only there to be out of reach: the kill must come first, or the WIFSIGNALED
      // check fails.
      for (int i = 0; i < 100000; ++i) {
        dbgpm_pkgrec r = pkt::pkg("");
        // _exit ends the child at once without the exit handlers inherited from the parent. The
        // codes tell a failed insert, 4, from a failed update, 5.
        if (dbgc_protect(child.ctx(), [&] { dbgpmInsertPkg(child.ctx(), &r); })) _exit(4);
        // The name is derived from the id only after it was given out, so
        // write it with an update.
        snprintf(r.name, sizeof r.name, "pkg-%llu", (unsigned long long)r.package_id);
        r.name_len = uint16_t(strlen(r.name));
        if (dbgc_protect(child.ctx(), [&] { dbgpmUpdatePkg(child.ctx(), &r); })) _exit(5);
      }
      return 0;
    });
    ASSERT_GE(pid, 0);
    // The child runs for 50 to just under 200 milliseconds, so the kill falls at a different point
    // in its work each round.
    usleep(50000 + rnd() % 150000);
    kill(pid, SIGKILL);
    int st = 0;
    // Waiting makes sure the child is gone before the next round starts or the rows are read.
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st)) << "child ended by itself: " << st;
  }
  // Every stored row is whole; a new id is above every stored one.
  dbgrippred pred;
  dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, nullptr);
  dbgripitcx it;
  dbgripclr_clear_itcx(&it);
  dbgpm_pkgrec r;
  std::set<uint64_t> ids;
  int rc = 0;
  // The end mark is tested after each fetch and before the record is used, so the body does not
  // run on the fetch that reports the end. A zero rc ends the loop too and is told apart below.
  while ((rc = dbgrip_relation_iterator(repo.ctx(), &it, DBGPM_RID_PKG, nullptr, DBGRIP_MODE_READ, &r, &pred)) &&
         !(it.flags & DBGRIPIT_EOD)) {
    // insert reports false in second when the id is already in the set, which would mean that it
    // was given out twice.
    EXPECT_TRUE(ids.insert(r.package_id).second) << r.package_id;
    std::string name(r.name, r.name_len);
    // An empty name is a row whose child was killed between the insert and the update. Any other
    // text must be the complete name for that id, so half an update would show.
    EXPECT_TRUE(name.empty() || name == "pkg-" + std::to_string(r.package_id)) << name;
    EXPECT_NE(r.creation_time.len, 0u);
  }
  dbgripsit_stop_iterator_p(repo.ctx(), &it);
  // rc is still that of the last fetch: 1 means the loop ended at the end mark and not through an
  // error.
  ASSERT_EQ(rc, 1) << repo.take_errors();
  // With only a few rows the kills would have proved little, so at least six are required.
  ASSERT_GT(ids.size(), 5u);
  dbgpm_pkgrec n = pkt::pkg("after");
  ASSERT_EQ(dbgc_protect(repo.ctx(), [&] { dbgpmInsertPkg(repo.ctx(), &n); }), 0) << repo.take_errors();
  // The set is ordered, so rbegin is the highest id stored.
  EXPECT_GT(n.package_id, *ids.rbegin());
}
