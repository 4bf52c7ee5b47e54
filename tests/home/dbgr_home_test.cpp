// Base search, client ids, home build and parse, home selection and base
// switching.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diag/core/dbgc_up.h"
#include "diag/home/dbgr.h"
#include "diag/repository/catalog/dbgripvc.h"
#include "kernel/kgg.h"
#include "repository/repo_env.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty string when the user id has no password entry.
std::string user() {
  struct passwd *pw = getpwuid(getuid());
  return pw ? pw->pw_name : "";
}

struct Search {
  int rc;
  std::string base;
  uint32_t flags;
  std::string msg;
};

// A null dir leaves the choice to the environment. Both buffers start empty, so text the call does
// not write comes back as an empty string rather than as stale bytes.
Search search(const char *dir, int32_t prodtype = 1) {
  Search s;
  char base[445] = "", msg[512] = "";
  s.rc = dbgrgad_get_hvdbase_directory(prodtype, dir, base, sizeof base, &s.flags, msg, sizeof msg);
  s.base = base;
  s.msg = msg;
  return s;
}

// Base resolution over the environment: each candidate present, absent or
// unusable.
TEST(BaseSearch, CandidatesInOrder) {
  qt::TempDir t;
  const std::string tvk = "tvkdiag_" + user();
  fs::create_directories(t / "tb");                    // TALVEK_BASE without diag/kalvo
  fs::create_directories(t / "th/log/diag/kalvo");     // TALVEK_HOME/log usable
  fs::create_directories(t / "full/diag/kalvo");       // a complete base
  fs::create_directories(t / "home");
  // All three variables are unset for the whole test. The inner blocks set the ones they need
  // through objects of their own, so each block begins again from this state.
  rt::Env tb("TALVEK_BASE", nullptr), th("TALVEK_HOME", nullptr), home("HOME", nullptr);

  // A given directory wins; the per-user directory need not exist.
  Search s = search(t.path().c_str());
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.base, t.path() + "/" + tvk);
  EXPECT_EQ(s.flags, uint32_t(DBGR_BF_PERUSER));
  s = search((t / "missing").c_str());
  EXPECT_EQ(s.rc, 48165);
  // The text carries the inner cause, 48187, while the return code is the outer 48165.
  EXPECT_EQ(s.msg, "User inputted base directory is invalid [48187] [" + (t / "missing") + "]\n");

  {
    // This base already holds diag/kalvo, so it is taken as it stands: no per-user directory is
    // added and the flag says it came from the environment.
    rt::Env a("TALVEK_BASE", (t / "full").c_str());
    s = search(nullptr);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.base, t / "full");
    EXPECT_EQ(s.flags, uint32_t(DBGR_BF_ENV));
  }
  {
    // "tb" exists but has no diag/kalvo, so it is passed over. The next candidate is TALVEK_HOME
    // with "/log" added, not TALVEK_HOME itself.
    rt::Env a("TALVEK_BASE", (t / "tb").c_str());
    rt::Env b("TALVEK_HOME", (t / "th").c_str());
    s = search(nullptr);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.base, t / "th/log");
    EXPECT_EQ(s.flags, uint32_t(DBGR_BF_ENV));
  }
  {
    rt::Env a("TALVEK_BASE", (t / "tb").c_str());
    rt::Env h("HOME", (t / "home").c_str());
    s = search(nullptr);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.base, t / "home" + "/" + tvk);
    EXPECT_EQ(s.flags, uint32_t(DBGR_BF_PERUSER));
    // The message of the last failed environment candidate stays in the buffer although the search
    // succeeds, so a non-empty message does not mean failure.
    EXPECT_EQ(s.msg, "Unable to find environment variable: TALVEK_HOME");
    // A product type without a compiled-in definition.
    rt::Env b("TALVEK_BASE", (t / "full").c_str());
    // Type 77 has no definition, so even the complete base in TALVEK_BASE is not taken and the
    // search goes on to HOME.
    EXPECT_EQ(search(nullptr, 77).base, t / "home" + "/" + tvk);
  }
  {
    // HOME not writable, then unset: the shared temporary directory.
    rt::Env h("HOME", (t / "home").c_str());
    // Mode 0500 leaves the directory readable and searchable but not writable: it exists, yet
    // cannot hold a new per-user directory.
    chmod((t / "home").c_str(), 0500);
    s = search(nullptr);
    chmod((t / "home").c_str(), 0700);
    EXPECT_EQ(s.base, "/var/tmp/" + tvk);
    EXPECT_EQ(s.flags, uint32_t(DBGR_BF_PERUSER));
  }
  s = search(nullptr);
  EXPECT_EQ(s.rc, 0);
  EXPECT_EQ(s.base, "/var/tmp/" + tvk);
}

// A per-user base that exists already is taken only when it is our own
// real directory nobody else can use, wherever it lies.
TEST(BaseSearch, ForeignPerUserBaseIsRefused) {
  qt::TempDir t;
  // The cut to 29 characters applies to the directory name alone, not to the path, since the
  // member call binds tighter than the slash. "tvkdiag_" takes 8 of them, which leaves 21 for the
  // user name.
  const std::string tvk = t / ("tvkdiag_" + user()).substr(0, 29);
  rt::Env tb("TALVEK_BASE", nullptr), th("TALVEK_HOME", nullptr), home("HOME", t.path().c_str());
  struct Case {
    const char *what;
    bool planted;   // made by another user (needs root to set up)
    mode_t mode;
    bool link;
    // The code expected from the search. Set-up on a refused base reports 48141 instead.
    int rc;
  } cases[] = {
      {"another user's, mode 0777", true, 0777, false, 48172},
      {"another user's, mode 0700", true, 0700, false, 48172},
      {"ours, open to others", false, 0777, false, 48172},
      {"ours, readable by the group", false, 0750, false, 48172},
      {"a link to our own directory", false, 0700, true, 48172},
      {"ours and private", false, 0700, false, 0},
  };
  // Planting another user's directory needs root; without it those cases
  // are reported as skipped.
  const bool can_plant = geteuid() == 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.planted && !can_plant) continue;
    // Removes what the previous case left, including the repository tree of an accepted one. A
    // link is removed itself and its target is left alone.
    fs::remove_all(tvk);
    if (c.link) {
      fs::create_directories(t / "real");
      // The target is our own and private, so the refusal in this case can only come from the
      // link.
      chmod((t / "real").c_str(), c.mode);
      ASSERT_EQ(symlink((t / "real").c_str(), tvk.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(tvk.c_str(), 0700), 0);
      if (c.planted) {
        ASSERT_EQ(chown(tvk.c_str(), 4321, 4321), 0);
      }
      // The mode given to mkdir is reduced by the umask; with 022, for instance, 0777 would become
      // 0755. Setting it separately gives exactly the bits the case names.
      ASSERT_EQ(chmod(tvk.c_str(), c.mode), 0);
    }
    // Given as the base directory (as the debug driver gives "/tmp") and
    // found under HOME.
    EXPECT_EQ(search(t.path().c_str()).rc, c.rc);
    EXPECT_EQ(search(nullptr).rc, c.rc);
    // Setting up a repository on it refuses it too, without writing in it.
    rt::RepoOpts o;
    o.base = tvk.c_str();
    o.baseflag = DBGR_BF_PERUSER;
    rt::Repo r(o);
    EXPECT_EQ(r.rc(), c.rc ? 48141 : 0) << r.take_errors();
    // The existence check follows links, so in the link case it looks into the real directory and
    // shows that nothing was written through the link.
    EXPECT_EQ(fs::exists(tvk + "/diag"), c.rc == 0);
  }
  if (!can_plant) GTEST_SKIP() << "another user's directory cannot be planted without root";
}

TEST(BaseSearch, EnvironmentCandidate) {
  qt::TempDir t;
  fs::create_directories(t / "b/diag");
  char path[445], msg[256];
  rt::Env none("QT_NO_SUCH_VAR", nullptr);
  EXPECT_EQ(dbgrcde_check_dir_env("QT_NO_SUCH_VAR", nullptr, 1, path, sizeof path, msg, sizeof msg), 48153);
  EXPECT_STREQ(msg, "Unable to find environment variable: QT_NO_SUCH_VAR");
  rt::Env v("QT_BASE_VAR", (t / "b").c_str());
  // The variable is set and the directory exists, but diag/kalvo below it does not. The message
  // names both the base and the path that was missing.
  EXPECT_EQ(dbgrcde_check_dir_env("QT_BASE_VAR", nullptr, 1, path, sizeof path, msg, sizeof msg), 48187);
  EXPECT_EQ(std::string(msg), "Directory does not exist for read/write [" + (t / "b") + "] [" + (t / "b/diag/kalvo") + "]");
  chmod((t / "b/diag").c_str(), 0500);
  // kalvo is still missing; only the write permission on its parent has gone, and that changes the
  // code from 48187 to 48188.
  EXPECT_EQ(dbgrcde_check_dir_env("QT_BASE_VAR", nullptr, 1, path, sizeof path, msg, sizeof msg), 48188);
  chmod((t / "b/diag").c_str(), 0700);
  fs::create_directories(t / "b/diag/kalvo");
  EXPECT_EQ(dbgrcde_check_dir_env("QT_BASE_VAR", nullptr, 1, path, sizeof path, msg, sizeof msg), 0);
  EXPECT_EQ(std::string(path), t / "b");

  rt::Env tb("TALVEK_BASE", nullptr), th("TALVEK_HOME", t.path().c_str());
  fs::create_directories(t / "log");
  char buf[445];
  // The log directory is empty here, without diag/kalvo, and the default is still accepted; the
  // candidate check above insists on that subtree.
  EXPECT_EQ(dbgrgbd_get_basedir_default(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), t / "log");
  // "/log" adds four characters, so this size holds the path but not its terminating null. The
  // result is an error, not a shortened path.
  EXPECT_EQ(dbgrgbd_get_basedir_default(buf, t.path().size() + 4), 48125);
}

TEST(ClientIds, MadeFromHostAndUser) {
  char prod[64], inst[64];
  ASSERT_EQ(dbgrgpi_get_prodinst_id(nullptr, prod, sizeof prod, inst, sizeof inst), 0);
  // At most 15 characters of the user name follow the "user_" prefix.
  std::string u = user().substr(0, 15);
  EXPECT_EQ(std::string(prod), "user_" + u);
  char host[65] = "";
  gethostname(host, sizeof host);
  // The instance id is "host_", the decimal hash of the host name, an underscore and the schema
  // version, so it changes when the schema version does.
  EXPECT_EQ(std::string(inst), "host_" + std::to_string(kgghash(host, uint32_t(strlen(host)), 0)) + "_" +
                std::to_string(dbgripgsvs_get_schema_versum()));
  // "user_" is five characters, so this size is one short: there is no room for the null.
  EXPECT_EQ(dbgrgpi_get_prodinst_id(nullptr, prod, u.size() + 5, inst, sizeof inst), 48125);
  EXPECT_EQ(dbgrgpi_get_prodinst_id(nullptr, prod, sizeof prod, inst, 28), 48125);
  char dir[64];
  dbgroud_tvkdiag_user_dir(dir, sizeof dir);
  EXPECT_EQ(std::string(dir), ("tvkdiag_" + user()).substr(0, 29));
}

class Home : public ::testing::Test {
 protected:
  rt::Repo repo;
  dbgc *ctx() { return repo.ctx(); }
  // Parses text; the error stack text when it raised.
  std::string parse(const std::string &text, hvdhome *h) {
    // The parser reports bad input by raising. The text is saved inside the handler, and an empty
    // result means that the parse succeeded.
    std::string errs;
    int err = kge_protect(repo.gp(), [&] { sdbgrfphs_parse_homestr(ctx(), h, text.c_str()); },
                          [&](int) { errs = kge_stack_text(repo.gp()); });
    kgeres_where(repo.gp(), "test");
    return err ? errs : "";
  }
};

TEST_F(Home, ParseEdges) {
  hvdhome a{}, b{};
  ASSERT_EQ(parse("/b/diag/kalvo/db/db1", &a), "");
  EXPECT_STREQ(a.basedir, "/b");
  EXPECT_STREQ(a.homedir, "/b/diag/kalvo/db/db1");
  // A parsed relative path has no trailing slash, whereas a built home's relpath ends in one, as
  // ExpandAndBuild checks.
  EXPECT_STREQ(a.relpath, "diag/kalvo/db/db1");
  EXPECT_STREQ(a.prodid, "db");
  EXPECT_STREQ(a.instid, "db1");
  EXPECT_EQ(a.prodtype, 1);
  EXPECT_EQ(a.hvdid, kgghash("1dbdb1", 6, 0));
  EXPECT_EQ(a.createid, 0u);
  ASSERT_EQ(parse("/b/diag/kalvo/db/db1///", &b), "");
  // The structures are compared whole, so the extra slashes must not show in any field.
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  struct Bad {
    std::string text, errors;
  } bad[] = {
      {"/b/data/kalvo/db/db1", "48432(/b/data/kalvo/db/db1)"},
      {"/b/diag/ninechars/db/db1", "48432(/b/diag/ninechars/db/db1)"},
      {"/diag/kalvo/db", "48432(/diag/kalvo/db)"},
      {"/b/diag/kalvo/" + std::string(31, 'p') + "/i", "48432(/b/diag/kalvo/" + std::string(31, 'p') + "/i)"},
      {"/b/diag/kalvo/../x", "48175"},
  };
  for (const Bad &c : bad) EXPECT_EQ(parse(c.text, &a), c.errors) << c.text;
  std::string errs;
  // Called directly because the parse helper takes a std::string and so cannot pass a null
  // pointer.
  kge_protect(repo.gp(), [&] { sdbgrfphs_parse_homestr(ctx(), &a, nullptr); },
              [&](int) { errs = kge_stack_text(repo.gp()); });
  kgeres_where(repo.gp(), "test");
  EXPECT_EQ(errs, "48138");
  // A product name that names no product type defines one.
  ASSERT_EQ(parse("/b/diag/newprod/p/i", &a), "");
  EXPECT_STREQ(a.prodname, "newprod");
  // The new type number is the hash of the seven-character name. The cast lets the signed field be
  // compared with the unsigned hash.
  EXPECT_EQ(uint32_t(a.prodtype), kgghash("newprod", 7, 0));
}

TEST_F(Home, ExpandAndBuild) {
  rt::Env sid("TALVEK_SID", "inst9");
  char out[64];
  // Returns the expanded text, or the error text if the call raised. max is the limit under test
  // and stays below the 64 bytes of out.
  auto expand = [&](const char *in, size_t max, int path) {
    std::string errs;
    int err = kge_protect(repo.gp(), [&] { dbgrei_expand_input(ctx(), in, out, max, path); },
                          [&](int) { errs = kge_stack_text(repo.gp()); });
    kgeres_where(repo.gp(), "test");
    return err ? errs : std::string(out);
  };
  // A lone "@" stands for the value of TALVEK_SID. With anything after it, as in "@x", the input
  // is kept literally.
  EXPECT_EQ(expand("@", 30, 0), "inst9");
  EXPECT_EQ(expand("@x", 30, 0), "@x");
  EXPECT_EQ(expand("", 30, 0), "48157");
  EXPECT_EQ(expand("abcdef", 5, 0), "48139");
  EXPECT_EQ(expand("/a/b/", 30, 1), "/a/b");

  hvdhome h{};
  std::string missing = repo.tmp() + "/nobase";
  EXPECT_EQ(dbgrbah_build_hvd_home(ctx(), missing.c_str(), 1, "p", "i", 0, &h, 0), 0);
  // The stack lists the cause first and then the error that names the base directory.
  EXPECT_EQ(repo.take_errors(), "48187 48140(" + missing + ")");
  fs::create_directories(repo.tmp() + "/ro");
  chmod((repo.tmp() + "/ro").c_str(), 0500);
  EXPECT_EQ(dbgrbah_build_hvd_home(ctx(), (repo.tmp() + "/ro").c_str(), 1, "p", "i", 0, &h, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48188 48165(" + repo.tmp() + "/ro)");
  chmod((repo.tmp() + "/ro").c_str(), 0700);
  // The same directory now serves as a good base. Its trailing slash does not show up doubled in
  // homedir, and type 3 supplies the product name "krx".
  ASSERT_EQ(dbgrbah_build_hvd_home(ctx(), (repo.tmp() + "/ro/").c_str(), 3, "p", "i", 0, &h, 1), 1)
      << repo.take_errors();
  EXPECT_EQ(std::string(h.homedir), repo.tmp() + "/ro/diag/krx/p/i");
  EXPECT_STREQ(h.relpath, "diag/krx/p/i/");
  EXPECT_TRUE(fs::is_directory(repo.tmp() + "/ro/diag/krx/p/i/trace"));

  // Clearing the flag makes the context look not yet built, which is refused with 48168. It is set
  // again before the fixture destroys the repository.
  ctx()->hvd_flags &= ~uint32_t(DBGC_HVD_BUILT);
  EXPECT_EQ(dbgrbah_build_hvd_home(ctx(), repo.tmp().c_str(), 1, "p", "i", 0, &h, 0), 0);
  EXPECT_EQ(repo.take_errors(), "48168");
  ctx()->hvd_flags |= DBGC_HVD_BUILT;
}

TEST_F(Home, ClientHomeAndSelection) {
  dbgrhvdctx *hvd = repo.hvd();
  // Location 1 is the client home, which has not been set yet, so neither writing nor reading can
  // select it.
  EXPECT_EQ(dbgrsawh_set_hvdwrite_homeloc(ctx(), 1), 0);
  EXPECT_EQ(repo.take_errors(), "48147(write,1," + std::to_string(hvd->flags) + ")");
  EXPECT_EQ(dbgrsarh_set_hvdread_homeloc(ctx(), 1), 0);
  EXPECT_EQ(repo.take_errors(), "48147(read,1," + std::to_string(hvd->flags) + ")");

  dbgr_switch_save save{};
  // The default home is selected already, so the call succeeds but records that nothing was
  // switched. Switching back then returns 0, as there is nothing to undo.
  EXPECT_EQ(dbgrstd_switch_to_default(ctx(), &save), 1);
  EXPECT_EQ(save.switched, 0);
  EXPECT_EQ(dbgrstd_switch_from_default(ctx(), &save), 0);

  std::string other = repo.tmp() + "/o/diag/krx/cp/ci";
  ASSERT_EQ(dbgrsca_set_client_hvdhome(ctx(), other.c_str()), 1);
  EXPECT_TRUE(hvd->flags & DBGR_F_CLIENT);
  EXPECT_EQ(hvd->cursel, 0);  // setting does not select
  ASSERT_EQ(dbgrsawh_set_hvdwrite_homeloc(ctx(), 1), 1);
  EXPECT_EQ(std::string(dbgr_cur_home(ctx())->homedir), other);
  // krx leaves hm out.
  EXPECT_EQ(dbgrise_is_svc_enabled(ctx(), DBGR_SVC_HM), 0);
  EXPECT_EQ(dbgrise_is_svc_enabled(ctx(), DBGR_SVC_TRACE), 1);

  ASSERT_EQ(dbgrstd_switch_to_default(ctx(), &save), 1);
  EXPECT_EQ(save.switched, 1);
  EXPECT_EQ(hvd->cursel, 0);
  // The set of enabled services follows the selected home: hm is off under the krx client home and
  // on again under the default one.
  EXPECT_EQ(dbgrise_is_svc_enabled(ctx(), DBGR_SVC_HM), 1);
  ASSERT_EQ(dbgrstd_switch_from_default(ctx(), &save), 1);
  EXPECT_EQ(hvd->cursel, 1);

  // While a tool command runs, switching does nothing.
  hvd->flags |= DBGR_F_TOOLCMD;
  EXPECT_EQ(dbgrstd_switch_to_default(ctx(), &save), 1);
  EXPECT_EQ(save.switched, 0);
  EXPECT_EQ(hvd->cursel, 1);
  hvd->flags &= ~uint32_t(DBGR_F_TOOLCMD);

  // A failed re-parse leaves the client home unset.
  EXPECT_EQ(dbgrsca_set_client_hvdhome(ctx(), "/x/data/a/b/c"), 0);
  EXPECT_EQ(repo.take_errors(), "48432(/x/data/a/b/c)");
  EXPECT_FALSE(hvd->flags & DBGR_F_CLIENT);
  // The earlier, valid client home is gone as well: a failed set does not fall back to it, so
  // selecting location 1 is refused again.
  EXPECT_EQ(dbgrsarh_set_hvdread_homeloc(ctx(), 1), 0);
  repo.take_errors();
  EXPECT_EQ(dbgruca_unset_client_hvdhome(ctx()), 1);
  EXPECT_EQ(hvd->cursel, 0);
  EXPECT_EQ(hvd->clienthome, nullptr);
}

TEST_F(Home, BaseSwitch) {
  qt::TempDir other;
  dbgrhvdctx *hvd = repo.hvd();
  EXPECT_EQ(dbgrhac_has_hvdbase_changed(ctx(), repo.base().c_str(), 0), 0);
  // The path is the same as above. A different last argument is enough for the base to count as
  // changed.
  EXPECT_EQ(dbgrhac_has_hvdbase_changed(ctx(), repo.base().c_str(), 5), 1);

  // Unsafe while an incident is being created: refused, even when reported.
  hvd->flags |= DBGR_F_INCIDENT;
  EXPECT_EQ(dbgrssab_is_safe_to_switch_hvdbase(ctx(), rt::Repo::kLib, 0), 0);
  dbgc_hooks saved = dbgc_hook;
  // A lambda can only become a plain function pointer if it captures nothing, so its buffer is
  // static. It is cleared because a static outlives one run of the test.
  static std::string trace;
  trace.clear();
  dbgc_hook.trcfile_put = [](dbgc *, const char *t, size_t n) { trace.append(t, n); };
  // The refusal shows only in the trace: the call returns 0, the base stays as it was and the
  // error stack remains empty.
  EXPECT_EQ(dbgrcca_check_change_hvdbase(ctx(), rt::Repo::kLib, other.path().c_str(), 1, 0, 0, nullptr,
                                         nullptr, nullptr, 1),
            0);
  EXPECT_EQ(std::string(hvd->defhome.basedir), repo.base());
  dbgc_hook = saved;
  EXPECT_EQ(repo.take_errors(), "");
  EXPECT_NE(trace.find("dbgrfsab_2"), std::string::npos) << trace;
  hvd->flags &= ~uint32_t(DBGR_F_INCIDENT);
  EXPECT_EQ(dbgrssab_is_safe_to_switch_hvdbase(ctx(), rt::Repo::kLib + 1, 0), 0);  // not the owner
  EXPECT_EQ(dbgrssab_is_safe_to_switch_hvdbase(ctx(), rt::Repo::kLib, 1), 1);

  EXPECT_EQ(dbgrcca_check_change_hvdbase(ctx(), rt::Repo::kLib, other.path().c_str(), 1, 0, 0, nullptr,
                                         nullptr, nullptr, 1),
            1)
      << repo.take_errors();
  // The switch reuses the same context structure, so a pointer held from before stays valid, while
  // the contents, including the base in iparams, are new.
  EXPECT_EQ(repo.hvd(), hvd);
  EXPECT_EQ(std::string(hvd->defhome.basedir), other.path());
  EXPECT_STREQ(ctx()->iparams->hvd_base, other.path().c_str());
  EXPECT_TRUE(fs::is_directory(other / "diag/kalvo/db/db1/trace"));
  // Here 0 means that the base is already the requested one. A refused switch returns 0 too, so
  // the value alone does not tell the two apart.
  EXPECT_EQ(dbgrcca_check_change_hvdbase(ctx(), rt::Repo::kLib, other.path().c_str(), 1, 0, 0, nullptr,
                                         nullptr, nullptr, 1),
            0);
}

}  // namespace
