// hvdci over homes whose rows this program writes through the relation
// layer: QUERY framing over one and two homes, SHOW INCIDENT limits and
// record blocks, SHOW PROBLEM, and the main road: an internal error raised
// in a context with a home is listed by SHOW INCIDENT in that home.
#include "qt_paths.h"
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/incident/dbgrim.h"
#include "diag/repository/catalog/dbgripcr.h"
#include "diag/repository/catalog/dbgripsq.h"
#include "repository/repo_env.h"

namespace {

int count(const std::string &out, const std::string &what) {
  int n = 0;
  for (size_t at = 0; (at = out.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

const std::string kStars(73, '*');

std::string header(const std::string &home) { return "\nHVD Home = " + home + ":\n" + kStars + "\n"; }

class HvdciShow : public ::testing::Test {
 protected:
  qt::TempDir dir;
  rt::Repo one;
  // The second home of the base is made here and reached as the client
  // home of the same context (one context per library at a time).
  struct Two {
    HvdciShow *t;
    dbgc *ctx() { return t->at(t->home2()); }
  } two_{this}, *two = &two_;

  void SetUp() override {
    ASSERT_EQ(one.rc(), 0) << one.take_errors();
    hvdhome second{};
    ASSERT_TRUE(dbgrbah_build_hvd_home(one.ctx(), one.base().c_str(), 1, "db", "db2", 0, &second, 1))
        << one.take_errors();
    ASSERT_EQ(dbgripacrr_autocrea_regrltn(at(home2()), 0), 1) << one.take_errors();
  }
  std::string home2() { return one.base() + "/diag/kalvo/db/db2"; }
  // The context with the given home current for reads and writes.
  dbgc *at(const std::string &home) {
    dbgc *c = one.ctx();
    EXPECT_TRUE(dbgrsca_set_client_hvdhome(c, home.c_str()) && dbgrsarh_set_hvdread_homeloc(c, 1) &&
                dbgrsawh_set_hvdwrite_homeloc(c, 1))
        << one.take_errors();
    return c;
  }

  // An incident written at once into the relations of the context's home.
  static uint64_t incident(dbgc *ctx, const std::string &pkey) {
    auto h = std::make_unique<dbgriichd>();
    EXPECT_EQ(dbgrim_init_ichd(ctx, h.get()), 1);
    EXPECT_EQ(dbgrim_pack_incinfo(ctx, &h->hdr, "DUD", 600, 0, 0, "comp", nullptr, "comp", nullptr, nullptr,
                                  pkey.data(), uint16_t(pkey.size()), 0),
              1);
    EXPECT_EQ(dbgrim_pack_alert(ctx, &h->hdr, 2, h->hdr.pkey, "/p", nullptr, "m"), 1);
    EXPECT_EQ(dbgrim_create_incident(ctx, &h->hdr, 0), 1) << kge_stack_text(ctx->gp);
    return h->hdr.iid;
  }
  static void incidents(dbgc *ctx, int n, const std::string &pkey = "PK") {
    for (int i = 0; i < n; ++i) incident(ctx, pkey);
  }

  // Runs the statements from a script, one per line (";" separated).
  qt::RunResult hvdci(const std::string &stmts) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TALVEK_HOME=" + (dir / "talvek"), "HOME=" + dir.path()};
    qt::add_sanitizer_env(env);
    std::string text;
    for (char ch : stmts) text += ch == ';' ? '\n' : ch;
    std::ofstream(dir / "s.hvi") << text << "\n";
    qt::RunResult r = qt::run({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" script=s.hvi", dir.path(), QUILL_HVDCI_PATH},
                              env, dir.path());
    // The banner and the base line come first.
    size_t at = r.out.find("\nNo HVD base is set\n");
    if (at != std::string::npos) r.out = r.out.substr(at + 20);
    return r;
  }
  std::string in(const std::string &home) { return "set homepath -path " + home + "; "; }
  std::string all() { return "set base " + one.base() + "; "; }
};

TEST_F(HvdciShow, MainRoadAnInternalErrorInAHomeIsListedByShowIncident) {
  kgsmp *gp = one.ctx()->gp;
  kge_protect(gp, [&] { kgesin(gp, dbgc_fac(one.ctx()), "main road check", 0); }, [](int) {});
  kgeres_where(gp, "test");
  qt::RunResult r = hvdci(in(one.home()) + "show incident");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(header(one.home())), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1                    DUD 48001 [main road check]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 rows fetched\n\n"), std::string::npos) << r.out;
  // The detail listing shows the incident's files and its problem.
  r = hvdci(in(one.home()) + "show incident -mode detail");
  EXPECT_NE(r.out.find("   PROBLEM_KEY                   DUD 48001 [main road check]\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("   INCIDENT_FILE                 " + one.home() + "/incident/incdir_1/"), std::string::npos)
      << r.out;
}

// Every entry of a directory and the directory itself: name, size and
// modification time, so that any file made, written or removed shows.
std::vector<std::string> snapshot(const std::string &dirpath) {
  std::vector<std::string> v;
  struct stat st;
  if (stat(dirpath.c_str(), &st) == 0)
    v.push_back(". " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  for (auto &e : std::filesystem::directory_iterator(dirpath)) {
    if (stat(e.path().c_str(), &st) != 0) continue;
    v.push_back(e.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec));
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Listings only read: the pages that the incidents' transactions stamped
// are learned finished without a lock file, so neither the lock directory
// nor any relation file of the home listed changes.
TEST_F(HvdciShow, ListingsWriteNothingIntoTheHomeTheyList) {
  kgsmp *gp = one.ctx()->gp;
  for (int i = 0; i < 3; ++i) {
    std::string where = "read only check " + std::to_string(i);
    kge_protect(gp, [&] { kgesin(gp, dbgc_fac(one.ctx()), where.c_str(), 0); }, [](int) {});
    kgeres_where(gp, "test");
  }
  const std::string lck = one.home() + "/lck", meta = one.home() + "/metadata";
  // What changed: entries only before (-) and only after (+).
  auto changed = [](const std::vector<std::string> &a, const std::vector<std::string> &b) {
    std::vector<std::string> d;
    for (const std::string &x : a)
      if (!std::binary_search(b.begin(), b.end(), x)) d.push_back("-" + x);
    for (const std::string &x : b)
      if (!std::binary_search(a.begin(), a.end(), x)) d.push_back("+" + x);
    return d;
  };
  // The first program in the home looks at the documents the errors
  // staged, under the sweep's locks; what follows only reads.
  ASSERT_EQ(hvdci(in(one.home()) + "show incident").status, 0);
  auto lck0 = snapshot(lck), meta0 = snapshot(meta);
  for (const char *cmd : {"show incident", "show incident -all", "show incident -mode detail", "show problem"}) {
    qt::RunResult r = hvdci(in(one.home()) + cmd);
    EXPECT_EQ(r.status, 0) << cmd << ": " << r.err;
    EXPECT_NE(r.out.find("read only check 2"), std::string::npos) << cmd << ": " << r.out;
    EXPECT_EQ(changed(lck0, snapshot(lck)), std::vector<std::string>{}) << cmd;
    EXPECT_EQ(changed(meta0, snapshot(meta)), std::vector<std::string>{}) << cmd;
  }
}

TEST_F(HvdciShow, QueryFramingOverOneAndTwoHomes) {
  // One home, no rows.
  qt::RunResult r = hvdci(in(one.home()) + "query incident");
  EXPECT_EQ(r.out, header(one.home()) + "0 rows fetched\n\n") << r.out;
  // First home empty, second with two rows.
  incidents(two->ctx(), 2);
  r = hvdci(all() + "query incident");
  size_t h1 = r.out.find(header(one.home())), h2 = r.out.find(header(home2()));
  ASSERT_NE(h1, std::string::npos) << r.out;
  ASSERT_NE(h2, std::string::npos) << r.out;
  ASSERT_LT(h1, h2) << r.out;
  EXPECT_EQ(r.out.substr(h1, h2 - h1), header(one.home()) + "0 rows fetched\n") << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 17), "\n2 rows fetched\n\n") << r.out;
  // Three and two.
  incidents(at(one.home()), 3);
  r = hvdci(all() + "query incident");
  h2 = r.out.find(header(home2()));
  ASSERT_NE(h2, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(h2 - 15, 15), "3 rows fetched\n") << r.out;
  EXPECT_EQ(count(r.out, "rows fetched"), 2) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 17), "\n2 rows fetched\n\n") << r.out;
}

TEST_F(HvdciShow, ShowIncidentLimitsAndRecordBlocksPerHome) {
  incidents(at(one.home()), 51);
  incidents(two->ctx(), 2);
  struct Case {
    const char *opts;
    int rows;
    const char *end;
  } cases[] = {
      {"", 50, "First 50 rows fetched (*** more available ***)\n\n"},
      {"-last 0", 50, "First 50 rows fetched (*** more available ***)\n\n"},
      {"-last 51", 51, "51 rows fetched\n\n"},
      {"-all", 51, "51 rows fetched\n\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opts);
    qt::RunResult r = hvdci(in(one.home()) + "show incident " + c.opts);
    EXPECT_EQ(count(r.out, " PK "), c.rows) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::string(c.end).size()), c.end) << r.out;
  }
  qt::RunResult r = hvdci(all() + "show incident -mode brief -all");
  EXPECT_EQ(count(r.out, "\nINCIDENT INFO RECORD 1\n"), 2) << r.out;
  EXPECT_EQ(count(r.out, "\nINCIDENT INFO RECORD 51\n"), 1) << r.out;
  EXPECT_EQ(count(r.out, "\nINCIDENT INFO RECORD 3\n"), 1) << r.out;
  EXPECT_NE(r.out.find("51 rows fetched\n" + header(home2())), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - 17), "\n2 rows fetched\n\n") << r.out;
  // Detail columns differ per incident: asked for as TEXT they are still
  // written as record blocks.
  r = hvdci(all() + "show incident -mode detail -type text -last 1");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\nINCIDENT INFO RECORD 1\n"), 2) << r.out;
  EXPECT_EQ(count(r.out, "   PROBLEM_KEY                   PK\n"), 2) << r.out;
  EXPECT_EQ(count(r.out, "   INCIDENT_FILE "), count(r.out, "   OWNER_ID ")) << r.out;
}

// The newest incidents of a limited listing are the first rows of the
// whole listing, whatever is missing among the newest: flood-controlled
// incidents, deleted ones, rows the user's predicate rejects; and so is
// the note that more rows were left.
TEST_F(HvdciShow, LimitedListingIsTheHeadOfTheWholeOne) {
  // Ids from 3001 on: a home that has handed out many.
  ASSERT_EQ(dbgripssq_set_seq(at(one.home()), 2, nullptr, 3000, 0), 1) << one.take_errors();
  incidents(at(one.home()), 60);
  // The newest ten are flood-controlled, and a run below them is gone:
  // ids are missing under the last one handed out. Incidents old and new
  // have files, which the basic view counts per incident.
  std::string files;
  for (int id : {3001, 3002, 3002, 3011, 3030, 3046, 3046, 3046, 3055, 3060})
    files += "insert into incident_file (incident_id, owner_id, flags) values (" + std::to_string(id) + ", 1, 0); ";
  qt::RunResult r = hvdci(in(one.home()) + files +
                          "update incident set flood_controlled = 1 where 'incident_id > 3050'; "
                          "delete from incident where 'incident_id > 3038 and incident_id < 3045'; commit");
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto rows = [](const std::string &out) {
    std::vector<std::string> l;
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
      // A basic row, or the id line of a record block.
      if ((nl > at && out[at] >= '0' && out[at] <= '9' &&
           out.substr(at, nl - at).find("rows fetched") == std::string::npos) ||
          out.compare(at, 15, "   INCIDENT_ID ") == 0)
        l.push_back(out.substr(at, nl - at));
    return l;
  };
  struct Case {
    const char *pred;   // the user's predicate, or empty
    const char *order;  // the order asked for, or empty
    int last;
    bool brief = false;
  } cases[] = {
      {"", "", 0},  // the default: 50, more than the view lists
      {"", "", 1},
      {"", "", 5},
      {"", "", 30},
      {"", "", 45},
      {"", "", 100},
      {"incident_id < 3012", "", 3},
      {"incident_id < 3055", "", 3},
      {"incident_id < 3012", "", 11},
      {"incident_id > 3100", "", 5},
      {"incident_id != 3057 and incident_id != 3056", "", 4},
      {"", "-orderby incident_id dsc", 4},
      {"", "-orderby incident_id", 4},
      {"", "", 5, true},
      {"incident_id < 3055", "", 3, true},
      {"", "", 100, true},
  };
  for (const Case &c : cases) {
    std::string p = *c.pred ? std::string("-p \"") + c.pred + "\" " : "";
    std::string o = std::string(c.brief ? "-mode brief " : "") + (*c.order ? std::string(c.order) + " " : "");
    SCOPED_TRACE(p + o + std::to_string(c.last));
    qt::RunResult whole = hvdci(in(one.home()) + "show incident " + p + o + "-all");
    qt::RunResult head = hvdci(in(one.home()) + "show incident " + p + o + "-last " + std::to_string(c.last));
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out.find("DUD-"), std::string::npos) << head.out;
    std::vector<std::string> all = rows(whole.out), got = rows(head.out);
    size_t n = std::min(all.size(), size_t(c.last ? c.last : 50));
    ASSERT_EQ(got.size(), n) << head.out << whole.out;
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], all[i]) << i;
    std::string end = all.size() > n ? "First " + std::to_string(n) + " rows fetched (*** more available ***)\n\n"
                                     : std::to_string(n) + " rows fetched\n\n";
    EXPECT_EQ(head.out.substr(head.out.size() - std::min(head.out.size(), end.size())), end) << head.out;
  }
}

TEST_F(HvdciShow, ShowProblemKeepsTheUserPredicateWholeAndWritesText) {
  incident(at(one.home()), "PK a");
  incident(one.ctx(), "PK b");
  incident(one.ctx(), "PK b");
  qt::RunResult r = hvdci(in(one.home()) + "show problem -p \"problem_key = 'PK a' or problem_key = 'PK b'\"");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_EQ(count(r.out, "\n1                    PK a "), 1) << r.out;
  EXPECT_NE(r.out.find("PROBLEM_ID           PROBLEM_KEY" + std::string(59 - 11, ' ') + " LAST_INCIDENT"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n2 rows fetched\n\n"), std::string::npos) << r.out;
  r = hvdci(in(one.home()) + "show problem -last 1");
  EXPECT_NE(r.out.find("First 1 rows fetched (*** more available ***)\n\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(HvdciShow, DmlCountsRowsAndViewsAndDescribeWriteTheirLines) {
  for (int i = 0; i < 4; ++i) incident(at(one.home()), i < 2 ? "PK one" : "PK two");
  qt::RunResult r = hvdci(in(one.home()) + "commit; delete from incident where incident_id = 1; "
                                           "delete from incident where problem_id = 2; rollback; query incident");
  EXPECT_EQ(r.out.find("DUD-"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(0, 24), "\nTransaction Committed\n\n") << r.out;
  EXPECT_NE(r.out.find("\n1 Row Deleted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n2 Rows Deleted\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nTransaction Rolled Back\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 rows fetched\n\n"), std::string::npos) << r.out;
  // A temporary view is made quietly, a lasting one says so; a relation's
  // name is refused.
  r = hvdci(in(one.home()) + "create temporary view tv as select incident_id from incident; "
                             "create view v2 as select incident_id from incident; drop view v2; "
                             "create view incident as select incident_id from incident");
  EXPECT_EQ(r.out, "\nView V2 Created\n\nView v2 Dropped\nDUD-48344: the view name incident is not allowed, or a "
                   "relation of that name exists\n")
      << r.out;
  r = hvdci(in(one.home()) + "describe problem; describe problem -surrogate");
  std::string dash = std::string(29, '-') + " " + std::string(15, '-') + " " + std::string(11, '-');
  EXPECT_NE(r.out.find("Name" + std::string(26, ' ') + "Type" + std::string(12, ' ') + "NULL?      \n" + dash + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nPROBLEM_KEY" + std::string(19, ' ') + "text(550)" + std::string(7, ' ') +
                       std::string(11, ' ') + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(dash + " " + std::string(39, '-') + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nPROBLEM_KEY" + std::string(19, ' ') + "text(550)" + std::string(7, ' ') +
                       std::string(11, ' ') + " " + std::string(39, ' ') + "\n"),
            std::string::npos)
      << r.out;
  // -HOMEPATH describes in another home and comes back; a path that is no
  // home is said and the current home's relation is described.
  r = hvdci(in(one.home()) + "describe problem -homepath " + home2() + "; describe problem -homepath " +
            dir.path() + "; show homes");
  EXPECT_EQ(count(r.out, "\nPROBLEM_KEY "), 2) << r.out;
  EXPECT_NE(r.out.find("DUD-48460: " + dir.path() + " is not a repository home\nName"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("db2\n"), std::string::npos) << r.out;
}

}  // namespace
