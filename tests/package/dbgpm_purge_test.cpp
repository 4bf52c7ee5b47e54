// Package deletion and the retention purge: the cascade, the purged mark,
// batches of automatic and manual runs, and a cascade cut short by a kill.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>

#include "diag/repository/upkeep/dbgrup.h"
#include "platform/nls/ldi.h"
#include "pkg_env.h"

using pkt::PkgTest;

namespace {

using pkt::days_ago;

class Purge : public PkgTest {
 protected:
  uint64_t make_pkg() {
    dbgpm_pkgrec r = pkt::pkg("p");
    EXPECT_EQ(run_call([&] { dbgpmInsertPkg(ctx(), &r); }), "");
    uint64_t id = r.package_id;
    dbgpm_pkgincrec inc = pkt::pinc(id, 1, 0, 0);
    dbgpm_pkgfilerec f{id, 1, 1, 0};
    EXPECT_EQ(run_call([&] {
                dbgpmInsertPkgInc(ctx(), &inc);
                dbgpmInsertPkgFile(ctx(), &f);
                pathinfo pi;
                dbgpmCreateDirectory(ctx(), DBGPM_DIR_PKG, id, 0, nullptr, &pi);
                dbgpmCreateDirectory(ctx(), DBGPM_DIR_SEQ, id, 1, nullptr, &pi);
              }),
              "");
    return id;
  }
  void hist(uint64_t id, uint32_t seq, uint32_t status, double uploaded_days_ago) {
    dbgpm_pkghistrec h;
    memset(&h, 0, sizeof h);
    h.package_id = id;
    h.sequence = seq;
    h.status = status;
    if (uploaded_days_ago >= 0) {
      ldidate t = days_ago(uploaded_days_ago);
      memcpy(h.upload_time.val, &t, sizeof t);
      h.upload_time.len = sizeof t;
    }
    ASSERT_EQ(run_call([&] { dbgpmInsertPkgHist(ctx(), &h); }), "");
  }
  std::set<uint64_t> packages() {
    std::set<uint64_t> ids;
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id > 0");
    dbgripitcx it;
    dbgripclr_clear_itcx(&it);
    dbgpm_pkgrec r;
    while (dbgrip_relation_iterator(ctx(), &it, DBGPM_RID_PKG, nullptr, DBGRIP_MODE_READ, &r, &pred) &&
           !(it.flags & DBGRIPIT_EOD))
      ids.insert(r.package_id);
    dbgripsit_stop_iterator_p(ctx(), &it);
    return ids;
  }
  size_t rows(uint32_t rid, uint64_t id) {
    dbgrippred pred;
    dbgrippredi_init_pred_2(&pred, DBGRIP_NOPRED, "package_id = :1");
    dbgrippred_add_bind(ctx(), &pred, &id, 8, DBGRM_T_SEQ, 1);
    uint32_t n = 0;
    EXPECT_EQ(dbgripgrc_get_rcount(ctx(), rid, &pred, &n), 1) << repo.take_errors();
    return n;
  }
  std::string pkgdir(uint64_t id) { return repo.home() + "/incpkg/pkg_" + std::to_string(id); }
  bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  // Runs the packaging purge row with a cut-off days ago.
  std::string purge(bool automatic, double cut_days_ago = 30) {
    dbgrup_purge_ctx pc{};
    pc.short_exp = days_ago(cut_days_ago);
    pc.svc = &dbgrupsvt[6];
    pc.automatic = automatic ? 1 : 0;
    int rc = 0;
    std::string err = run_call([&] { rc = dbgpmPurgeSvcCb(ctx(), &pc); });
    if (err.empty()) {
      EXPECT_EQ(rc, 1);
    }
    return err;
  }
  void set_purge_enabled(uint32_t v) { ASSERT_EQ(rc(dbgpSetConfigValue(ctx(), 7, v)), ""); }
};

TEST_F(Purge, UpkeepRowSixIsThePackagingCallback) {
  EXPECT_EQ(dbgrupsvt[6].cbf, &dbgpmPurgeSvcCb);
}

TEST_F(Purge, DeleteRemovesDirectoryAndRowsButKeepsFileMetadata) {
  uint64_t a = make_pkg(), b = make_pkg();
  hist(a, 1, 4, -1);
  dbgpm_filemdrec md;
  memset(&md, 0, sizeof md);
  md.file_id = 1;
  ASSERT_EQ(run_call([&] { dbgpmInsertAny(ctx(), DBGPM_RID_FILEMD, &md); }), "");
  ASSERT_TRUE(exists(pkgdir(a)));
  ASSERT_EQ(rc(dbgpDeletePackage(ctx(), a)), "");
  EXPECT_FALSE(exists(pkgdir(a)));
  EXPECT_TRUE(exists(pkgdir(b)));
  for (uint32_t rid : {DBGPM_RID_PKG, DBGPM_RID_PKGINC, DBGPM_RID_PKGFILE, DBGPM_RID_PKGHIST})
    EXPECT_EQ(rows(rid, a), 0u) << rid;
  EXPECT_EQ(rows(DBGPM_RID_PKGINC, b), 1u);
  dbgpm_filemdrec back;
  EXPECT_EQ(run_call([&] { EXPECT_EQ(dbgpmReadFileMetadata(ctx(), 1, &back), 1); }), "");
  // A package whose directory went by hand still loses its rows.
  ASSERT_EQ(system(("rm -rf " + pkgdir(b)).c_str()), 0);
  ASSERT_EQ(rc(dbgpDeletePackage(ctx(), b)), "");
  EXPECT_TRUE(packages().empty());
}

TEST_F(Purge, DeleteRefusesIdZeroAndUnknownPackages) {
  EXPECT_NE(rc(dbgpDeletePackage(ctx(), 0)).find("49401"), std::string::npos);
  std::string e = rc(dbgpDeletePackage(ctx(), 77));
  EXPECT_NE(e.find("49404"), std::string::npos) << e;
  EXPECT_EQ(dbgpDeletePackage(nullptr, 1), 0);
}

TEST_F(Purge, DisabledPurgeChangesNothing) {
  uint64_t a = make_pkg();
  hist(a, 1, 6, 60);
  set_purge_enabled(0);
  ASSERT_EQ(purge(false), "");
  EXPECT_EQ(packages(), std::set<uint64_t>{a});
  set_purge_enabled(1);
  ASSERT_EQ(purge(false), "");
  EXPECT_TRUE(packages().empty());
  EXPECT_FALSE(exists(pkgdir(a)));
}

TEST_F(Purge, OnlyTheHighestSequenceCounts) {
  uint64_t young = make_pkg(), old = make_pkg(), generated = make_pkg(), fresh = make_pkg(), never = make_pkg();
  hist(young, 1, 6, 60);   // sequence 2 uploaded after the cut-off
  hist(young, 2, 6, 1);
  hist(old, 1, 6, 1);      // sequence 2 uploaded before it
  hist(old, 2, 6, 60);
  hist(generated, 1, 6, 60);
  hist(generated, 2, 4, -1);
  hist(fresh, 1, 6, 1);
  (void)never;
  ASSERT_EQ(purge(false), "");
  EXPECT_EQ(packages(), (std::set<uint64_t>{young, generated, fresh, never}));
}

TEST_F(Purge, AutomaticRunsWorkInBatchesOfAHundred) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 250; ++i) {
    ids.push_back(make_pkg());
    hist(ids.back(), 1, 6, 60);
  }
  ASSERT_EQ(purge(true), "");
  EXPECT_EQ(packages().size(), 150u);
  ASSERT_EQ(purge(true), "");
  EXPECT_EQ(packages().size(), 50u);
  ASSERT_EQ(purge(true), "");
  EXPECT_TRUE(packages().empty());
  for (uint64_t id : ids) EXPECT_FALSE(exists(pkgdir(id))) << id;
}

TEST_F(Purge, ManualRunPurgesEverything) {
  for (int i = 0; i < 250; ++i) hist(make_pkg(), 1, 6, 60);
  uint64_t keep = make_pkg();
  ASSERT_EQ(purge(false), "");
  EXPECT_EQ(packages(), std::set<uint64_t>{keep});
}

TEST_F(Purge, MarkedPackagesAreCleanedUpAndMarkedOnce) {
  uint64_t a = make_pkg(), b = make_pkg();
  ASSERT_EQ(run_call([&] { dbgpmSetPurged(ctx(), &a, 1); }), "");
  dbgpm_pkgrec r;
  ASSERT_EQ(run_call([&] { dbgpmReadPkg(ctx(), a, &r); }), "");
  EXPECT_EQ(r.flags, 4u);
  EXPECT_EQ(std::string(r.name, r.name_len), "p");
  ASSERT_EQ(run_call([&] { dbgpmSetPurged(ctx(), &a, 1); }), "");
  ASSERT_EQ(run_call([&] { dbgpmReadPkg(ctx(), a, &r); }), "");
  EXPECT_EQ(r.flags, 4u);
  ASSERT_EQ(run_call([&] { dbgpmCleanupPurgedPackages(ctx(), 0); }), "");
  EXPECT_EQ(packages(), std::set<uint64_t>{b});
}

// With a read-only home set, the cascade removes the directory of the home
// whose rows it deletes, never the current home's package of that id.
TEST_F(Purge, ReadOnlyHomeCascadeLeavesTheCurrentHomesDirectory) {
  uint64_t a = make_pkg();
  qt::TempDir other;
  std::string rohome = other.path() + "/diag/kalvo/db/db1";
  ASSERT_EQ(system(("mkdir -p " + rohome + "/incpkg/pkg_" + std::to_string(a)).c_str()), 0);
  std::string err;
  {
    pkt::RoSetting ro(rohome, other.path());
    err = run_call([&] { dbgpmDeletePkgDir(ctx(), &a, 1); });
  }
  ASSERT_EQ(err, "");
  EXPECT_TRUE(exists(pkgdir(a)));
  EXPECT_FALSE(exists(rohome + "/incpkg/pkg_" + std::to_string(a)));
}

// A child killed at points of a cascade: what is left is marked, and the
// next cleanup in a fresh context deletes it.
TEST_F(Purge, CleanupFinishesACascadeCutShortByAKill) {
  for (int delay_us : {0, 200, 1000, 3000, 8000, 20000}) {
    std::vector<uint64_t> ids;
    for (int i = 0; i < 20; ++i) ids.push_back(make_pkg());
    ASSERT_EQ(run_call([&] { dbgpmSetPurged(ctx(), ids.data(), uint16_t(ids.size())); }), "");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dbgpmCleanupPurgedPackages(ctx(), 0);
      _exit(0);
    }
    usleep(useconds_t(delay_us));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // The next cleanup runs in another process.
    pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) _exit(dbgc_protect(ctx(), [&] { dbgpmCleanupPurgedPackages(ctx(), 0); }) ? 1 : 0);
    ASSERT_EQ(waitpid(next, &status, 0), next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << delay_us;
    EXPECT_TRUE(packages().empty()) << delay_us;
    for (uint64_t id : ids) {
      EXPECT_FALSE(exists(pkgdir(id))) << id;
      EXPECT_EQ(rows(DBGPM_RID_PKGINC, id), 0u);
    }
  }
}

}  // namespace
