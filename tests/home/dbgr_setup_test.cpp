// On-disk set-up of a home: the directory tree, deferred set-up, the
// schema-directory check and re-creation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgr.h"
#include "osd/skgo.h"
#include "repository/repo_env.h"
#include "support/printcap.h"

namespace fs = std::filesystem;

namespace {

// Uses the error_code form, so a directory that is missing or cannot be read gives an empty set
// instead of an exception. An empty result does not prove that the directory exists.
std::set<std::string> children(const std::string &dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto &e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

const std::set<std::string> kAll = {"trace", "alert", "incident", "metadata", "hm",  "ir",
                                    "incpkg", "sweep", "lck",      "cdump",    "stage"};

// One context per thread: the tests build their repositories one after
// another.
TEST(Setup, TreeHoldsTheEnabledServices) {
  {
    rt::Repo all;
    ASSERT_EQ(all.rc(), 0);
    EXPECT_EQ(children(all.home()), kAll);
    // The mask drops bits beyond the nine permission bits, such as a set-group-id bit inherited
    // from the parent.
    EXPECT_EQ(fs::status(all.base() + "/diag").permissions() & fs::perms::all, fs::perms(0775));
  }

  rt::RepoOpts o;
  o.prodtype = 3;  // service mask 0x7f9e: no hm, no ir
  rt::Repo krx(o);
  ASSERT_EQ(krx.rc(), 0);
  std::set<std::string> want = kAll;
  want.erase("hm");
  want.erase("ir");
  EXPECT_EQ(children(krx.base() + "/diag/krx/db/db1"), want);
}

TEST(Setup, EnvironmentAndPerUserBases) {
  qt::TempDir t;
  rt::RepoOpts env;
  env.base = t.path().c_str();
  env.baseflag = DBGR_BF_ENV;
  {
    // A base from the environment must already hold diag. It is refused before anything is
    // created, which leaves the directory empty and the context flags at 0.
    rt::Repo r(env);
    EXPECT_EQ(r.rc(), 48173);
    EXPECT_EQ(r.take_errors(), "48187 48173(" + t.path() + "/diag)");
    EXPECT_TRUE(children(t.path()).empty());
    EXPECT_EQ(r.ctx()->hvd_flags, 0u);
  }
  // Not even the base directory exists here. For a per-user base, set-up makes it along with the
  // tree below it.
  std::string per = t.path() + "/tvkdiag_x";
  rt::RepoOpts pu;
  pu.base = per.c_str();
  pu.baseflag = DBGR_BF_PERUSER;
  rt::Repo r(pu);
  EXPECT_EQ(r.rc(), 0);
  EXPECT_TRUE(fs::is_directory(per + "/diag/kalvo/db/db1/trace"));
}

// A per-user base in the shared temporary directory is private, and one
// planted there by someone else is not used.
TEST(Setup, SharedTemporaryBase) {
  // The process id keeps runs at the same time apart in the shared directory.
  std::string mine = "/var/tmp/qtbase_" + std::to_string(getpid());
  std::string planted = mine + "_planted";
  qt::TempDir t;
  ASSERT_EQ(symlink(t.path().c_str(), planted.c_str()), 0);
  {
    rt::RepoOpts o;
    o.base = mine.c_str();
    o.baseflag = DBGR_BF_PERUSER;
    {
      rt::Repo r(o);
      EXPECT_EQ(r.rc(), 0);
      struct stat st;
      // lstat does not follow links, so the mode checked belongs to the entry itself.
      ASSERT_EQ(lstat(mine.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    o.base = planted.c_str();
    rt::Repo bad(o);
    EXPECT_EQ(bad.rc(), 48141);
    EXPECT_EQ(bad.take_errors(), "48188 48141(" + planted + ")");
    // The link points at t, so an empty t shows that set-up wrote nothing through it.
    EXPECT_TRUE(children(t.path()).empty());
  }
  unlink(planted.c_str());
  fs::remove_all(mine);
}

TEST(Setup, DeferredUntilFirstUse) {
  rt::RepoOpts o;
  o.prodtype = 8;  // a product type whose homes are set up on first use
  rt::Repo r(o);
  ASSERT_EQ(r.rc(), 0);
  dbgrhvdctx *hvd = r.hvd();
  // Neither phase flag is set yet, although the context already counts as built and enabled.
  EXPECT_EQ(hvd->flags, uint32_t(DBGR_F_READY | DBGR_F_DEFERRED));
  EXPECT_EQ(r.ctx()->hvd_flags, uint32_t(DBGC_HVD_BUILT | DBGC_HVD_ENABLED));
  EXPECT_TRUE(children(r.base()).empty());

  pathinfo pi{};
  ASSERT_EQ(dbgrfspsda_set_pathinfo_svctypediralt(r.ctx(), &pi, 3, 1, "incdir_1", nullptr, nullptr, nullptr,
                                                  nullptr, nullptr),
            1);
  // Creating one incident directory is the first use, and it sets up the whole home first: all the
  // service directories appear, not only the one asked for.
  ASSERT_EQ(dbgrfcd_create_directory(r.ctx(), &pi), 1) << r.take_errors();
  std::string home = r.base() + "/diag/dakrun/db/db1";
  EXPECT_TRUE(fs::is_directory(home + "/incident/incdir_1"));
  EXPECT_EQ(children(home), kAll);
  EXPECT_EQ(hvd->setup_tries, 1u);
  EXPECT_EQ(hvd->flags & (DBGR_F_PHASE1 | DBGR_F_PHASE2), uint32_t(DBGR_F_PHASE1 | DBGR_F_PHASE2));
  EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 0);
  // The second check finds both phases done and returns 0 without counting another try.
  EXPECT_EQ(hvd->setup_tries, 1u);
}

TEST(Setup, DeferredWhileSwitchedOff) {
  rt::RepoOpts o;
  o.options = DBGR_OPT_DEFER;
  rt::Repo r(o);
  ASSERT_EQ(r.rc(), 0);
  EXPECT_TRUE(children(r.base()).empty());
  r.hvd()->flags |= DBGR_F_SETUP;  // a call from inside the set-up proceeds
  EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 0);
  r.hvd()->flags &= ~uint32_t(DBGR_F_SETUP);
  r.ctx()->iparams->hvd_mode = DBGC_HVD_OFF;
  // Three tries are answered with 48169. From the fourth on the answer is 48168, and it stays so
  // even after the mode is switched on again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 48169) << i;
  EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 48168);
  r.ctx()->iparams->hvd_mode = DBGC_HVD_ON;
  EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 48168);
  EXPECT_TRUE(children(r.base()).empty());
}

TEST(Setup, PartialModeAndTolerance) {
  {
    rt::RepoOpts p;
    p.mode = DBGC_HVD_PARTIAL;
    rt::Repo part(p);
    ASSERT_EQ(part.rc(), 0);
    // Partial mode stops after the first phase, and the context is built but not enabled. The
    // directory tree is complete all the same.
    EXPECT_EQ(part.hvd()->flags & (DBGR_F_PHASE1 | DBGR_F_PHASE2), uint32_t(DBGR_F_PHASE1));
    EXPECT_EQ(part.ctx()->hvd_flags, uint32_t(DBGC_HVD_BUILT));
    EXPECT_EQ(children(part.home()), kAll);
  }

  qt::TempDir t;
  std::string missing = t.path() + "/missing";
  rt::RepoOpts bad;
  bad.base = missing.c_str();
  {
    rt::Repo r(bad);
    EXPECT_EQ(r.rc(), 48140);
  }
  bad.options = DBGR_OPT_TOLERATE;
  rt::Repo r(bad);
  // With the tolerate option the missing base is reported neither by the return code nor on the
  // error stack. Only DBGR_F_UNUSABLE shows it, and later checks answer 48168.
  ASSERT_EQ(r.rc(), 0);
  EXPECT_TRUE(r.hvd()->flags & DBGR_F_UNUSABLE);
  EXPECT_EQ(r.take_errors(), "");
  EXPECT_FALSE(qt::exists(missing));
  EXPECT_EQ(dbgrcaod_check_hvd_ondisk(r.ctx()), 48168);
}

TEST(Setup, RecreatedOnceMissing) {
  rt::Repo r;
  ASSERT_EQ(r.rc(), 0);
  dbgc *ctx = r.ctx();
  pathinfo trace{};
  dbgrf_set_pathinfo_svctype0(&trace, DBGR_SVC_TRACE, nullptr);
  EXPECT_EQ(dbgrfrdnxe_okto_retry_dirnx_err(ctx, nullptr, &trace), 0);  // it exists
  pathinfo full{};
  // Names the same directory as trace, but as a plain path. Only the service form leads to a
  // re-creation.
  ASSERT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(ctx, &full, (r.home() + "/trace").c_str(), nullptr), 1);
  for (int i = 0; i < 5; ++i) {
    fs::remove_all(r.home() + "/trace");
    // Asked while the directory is still missing. After the next call it exists again, and a 0
    // would prove nothing.
    EXPECT_EQ(dbgrfrdnxe_okto_retry_dirnx_err(ctx, nullptr, &full), 0);  // not a service location
    EXPECT_EQ(dbgrfrdnxe_okto_retry_dirnx_err(ctx, nullptr, &trace), 1) << i;
    EXPECT_TRUE(fs::is_directory(r.home() + "/trace"));
  }
  EXPECT_EQ(r.hvd()->recreates, 5u);
  fs::remove_all(r.home() + "/trace");
  // Five re-creations have been used up, so the sixth loss is not repaired.
  EXPECT_EQ(dbgrfrdnxe_okto_retry_dirnx_err(ctx, nullptr, &trace), 0);
  EXPECT_FALSE(qt::exists(r.home() + "/trace"));

  // A re-creation that fails (a file stands where the directory belongs)
  // leaves nothing behind on the error stack.
  std::ofstream(r.home() + "/trace") << "x";
  // The count stands at 5 from the loop; without this reset the limit would refuse the call before
  // it tried anything. The failed attempt counts as well.
  r.hvd()->recreates = 0;
  EXPECT_EQ(dbgrpar_perform_hvdhome_retry(ctx), 0);
  EXPECT_EQ(r.take_errors(), "");
  EXPECT_EQ(r.hvd()->recreates, 1u);
}

std::vector<std::string> g_alerts;
// Has the signature of the alert hook. The variable arguments are formatted at once, since they
// cannot be read after the return, and stored as "type/level:text", for example "3/1:ERROR: ...".
int alert(dbgc *, void *, uint32_t type, uint32_t, uint32_t, uint32_t level, const char *fmt, const char *,
          uint32_t, int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  qt::typed_vappend(text, fmt, count, ap);
  va_end(ap);
  g_alerts.push_back(std::to_string(type) + "/" + std::to_string(level) + ":" + text);
  return 0;
}

TEST(Setup, SchemaDirectoryCheck) {
  rt::RepoOpts o;
  o.baseflag = DBGR_BF_SCHEMACHK;
  {
    rt::Repo r(o);
    ASSERT_EQ(r.rc(), 0) << r.take_errors();
    EXPECT_EQ(fs::file_size(r.home() + "/metadata/HVD_INTERNAL.mif"), 40960u);
  }
  dbgc_hooks saved = dbgc_hook;
  // The alerts are written while the repository is being constructed, so the hook has to be in
  // place before r is made.
  dbgc_hook.alert_write = alert;
  g_alerts.clear();
  o.baseflag = DBGR_BF_SCHEMACHK | DBGR_BF_SCHEMAERR;
  rt::Repo r(o);
  dbgc_hook = saved;
  EXPECT_EQ(r.rc(), 48178);
  // An ASSERT, because the lines below index into the vector.
  ASSERT_EQ(g_alerts.size(), 5u);
  EXPECT_EQ(g_alerts[0], "3/1:ERROR: TVK-48178 encountered when checking if the process is able to ");
  EXPECT_EQ(g_alerts[1], "3/1:ERROR: create the HVD schema in the specified HVD Base directory [" + r.base() + "]");
  EXPECT_EQ(g_alerts[2].rfind("3/1:ERROR: The TVK-48178 error is caused by the TVK-48101 error. \n", 0), 0u)
      << g_alerts[2];
  EXPECT_EQ(g_alerts[4], "3/1:ERROR: The process will switch back to the pre-HVD method of tracing and logging.");
  // The stack holds the forced 48101 first and then the 48178 that names the schema file.
  std::string e = r.take_errors();
  EXPECT_NE(e.find("48101(block,dbgr_test_schema_err,0) 48178(" + r.home() + "/metadata/HVD_INTERNAL.mif)"),
            std::string::npos)
      << e;
  EXPECT_EQ(r.ctx()->hvd_flags, 0u);
}

}  // namespace
