// Finding trace files: the name and incident clauses, begin times from the
// metadata files, the selection's time window and kinds, and the SHOW
// TRACE and SHOW TRACEMAP drivers over files of the trace writer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "diag/language/dbgvg.h"
#include "diag/language/dbgvp.h"
#include "diag/home/dbgr.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgvf.h"
#include "viewer/viewer_env.h"

namespace {

using Seen = std::tuple<uint32_t, uint32_t, std::string>;

using vt::label;

// Unix seconds to the trace's epoch time stamps (microseconds since 2000).
uint64_t epochOf(time_t t) { return uint64_t(t - 946684800) * 1000000ull; }

// Common base of the tests here: a fresh context with its own home, plus one standard trace file
// that tests write under the names they need.
class Sel : public vt::TraceFiles {
 protected:
  Sel() : TraceFiles("dbgvfs_test.cpp") {}
  // Writes ten records: three group begins, four plain records inside and after the groups, and
  // three group ends. The counts of 10 and 20 in later tests rest on this number, so a record
  // added here changes them too.
  std::string sample(const char *name) {
    return writePath(name, [&] {
      // The group objects live on the body's stack, so each must be ended, innermost first, before
      // the body returns.
      dbgtGrp s1{}, d{}, in{};
      begin(&s1, DBGT_GRP_SECT, "s1");
      trc("p1");
      begin(&d, DBGT_GRP_DUMP, "Data block");
      trc("e1");
      begin(&in, DBGT_GRP_SECT, "inner");
      trc("deep");
      end(&in);
      end(&d);
      end(&s1);
      trc("tail");
    });
  }
};

// The result only borrows: each entry points into the caller's strings, so the vector must outlive
// it and stay unchanged. Name and path get the same pointer, which lets one list serve both the
// clause builder and the current-directory check.
dbgvpfiles filesOf(std::vector<std::string> &names) {
  dbgvpfiles f{};
  for (std::string &n : names) {
    f.name_dbgvpfiles[f.count_dbgvpfiles] = n.data();
    f.path_dbgvpfiles[f.count_dbgvpfiles] = n.data();
    f.count_dbgvpfiles++;
  }
  return f;
}

TEST_F(Sel, NameAndIncidentClauses) {
  // The names are not const because filesOf hands out writable char pointers into them; that is
  // also why the loops take each case by plain reference.
  struct Case {
    std::vector<std::string> names;
    std::string want;
  };
  std::vector<Case> cases = {
      {{"a.trc"}, "physical_filename like 'a.trc'"},
      {{"a%", "b_1.trc"}, "physical_filename like 'a%' or physical_filename like 'b_1.trc'"},
      // A quote cannot end the literal.
      {{"it's%"}, "physical_filename like 'it\\'s%'"},
      {{"x' or 1=1 or 'y"}, "physical_filename like 'x\\' or 1=1 or \\'y'"},
      {{"back\\slash"}, "physical_filename like 'back\\\\slash'"},
  };
  for (Case &c : cases) {
    dbgvpfiles f = filesOf(c.names);
    char out[4096];
    size_t n = 0;
    // kge_protect gives 0 when the body ran through and the error number when it raised. The
    // handler keeps the error, so err() can still show it afterwards.
    int errnum = kge_protect(e.ctx->gp, [&] { n = dbgvf_pred_from_files(e.ctx, &f, out); }, [&](int) {
      kgekeep(e.ctx->gp);
    });
    ASSERT_EQ(errnum, 0) << err();
    // The clause is taken by its returned length, so a wrong length fails here even if the text in
    // the buffer is right.
    EXPECT_EQ(std::string(out, n), c.want);
  }
  // Limits: a name over 512 characters, an item reaching 544 and a clause
  // outgrowing 4096.
  struct Limit {
    std::vector<std::string> names;
    const char *error;
  };
  // The first name is one character over 512. The second passes that check, but escaping doubles
  // its 500 quotes to 1000 characters, past 544. In the third each item is only 225 characters
  // long, yet 32 of them joined by " or " come to 7324, past 4096.
  std::vector<Limit> limits = {
      {{std::string(513, 'n')}, "48486"},
      {{std::string(500, '\'')}, "48463"},
      {std::vector<std::string>(32, std::string(200, 'n')), "48464"},
  };
  for (Limit &l : limits) {
    dbgvpfiles f = filesOf(l.names);
    char out[4096];
    int errnum = kge_protect(e.ctx->gp, [&] { dbgvf_pred_from_files(e.ctx, &f, out); }, [&](int) {
      kgekeep(e.ctx->gp);
    });
    EXPECT_NE(errnum, 0);
    EXPECT_NE(err().find(l.error), std::string::npos) << l.error;
  }
  dbgvpinclist incs{};
  incs.count_dbgvpinclist = 2;
  incs.id_dbgvpinclist[0] = 5;
  // This id does not fit in 32 bits, so a narrowing anywhere on the way to the text would change
  // its digits.
  incs.id_dbgvpinclist[1] = 12345678901ull;
  char out[4096];
  size_t n = dbgvf_pred_from_incs(e.ctx, &incs, out);
  EXPECT_EQ(std::string(out, n), "logical_path like '%incdir_5' or logical_path like '%incdir_12345678901'");
}

// Begin times come from the metadata file beside the trace file: first one made by the trace
// writer, then one in the older text form, then none at all.
TEST_F(Sel, BeginTimes) {
  std::string path = sample("bt_1.trc");
  std::string dir = path.substr(0, path.rfind('/'));
  uint64_t b = 0;
  EXPECT_EQ(dbgvf_get_file_btime(e.ctx, dir.data(), uint32_t(dir.size()), "bt_1.trc", 8, &b), 1);
  EXPECT_GT(b, 0u);
  // The older text format: "ti=" before the first space.
  std::ofstream(dir + "/old_1.trm") << "ti=123456789 other=1\n";
  std::ofstream(dir + "/old_1.trc") << "x\n";
  EXPECT_EQ(dbgvf_get_file_btime(e.ctx, dir.data(), uint32_t(dir.size()), "old_1.trc", 9, &b), 1);
  // The number after "ti=" is returned as it stands, without scaling.
  EXPECT_EQ(b, 123456789u);
  // No metadata file: no error, begin time 0.
  EXPECT_EQ(dbgvf_get_file_btime(e.ctx, dir.data(), uint32_t(dir.size()), "none_1.trc", 10, &b), 0);
  // b still held 123456789 from the call before, so 0 shows that the call sets its output even
  // when it finds nothing.
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(err(), "");
}

// Collects the files a search reports. The object itself is the callback's context, so it must
// outlive the search.
struct Got {
  std::vector<std::tuple<std::string, uint32_t, uint64_t, uint64_t>> files;  // name, kind, begin, end
  // Copies the name by its length, so nothing here points into the entry once the callback
  // returns. The result 1 lets the search go on to the next file.
  static int cb(dbgc *, void *c, dbgvf_fentry *fe) {
    static_cast<Got *>(c)->files.emplace_back(std::string(fe->name_dbgvf_fentry, fe->namelen_dbgvf_fentry),
                                              fe->kind_dbgvf_fentry, fe->btime_dbgvf_fentry, fe->etime_dbgvf_fentry);
    return 1;
  }
  // Sorted, because the order in which a directory lists its files is not fixed.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (auto &f : files) v.push_back(std::get<0>(f));
    std::sort(v.begin(), v.end());
    return v;
  }
};

// Files of a directory against time windows: spans touching the window at
// either end are kept; a file without metadata begins at 0; a file modified
// before its header time begins at its modification time.
TEST_F(Sel, TimeWindowsAndKinds) {
  // A folder of its own keeps files of the trace writer out of the listing, so exact names and
  // counts can be expected.
  std::string dir = e.dir.path() + "/sel";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const time_t T = 1700000000;
  // Makes a trace file whose modification time serves as its end time. A ti of 0 or more also
  // writes a metadata file with that begin time; -1 leaves it out.
  auto file = [&](const std::string &name, time_t mtime, long long ti) {
    std::ofstream(dir + "/" + name) << "x\n";
    if (ti >= 0) {
      std::string base = name.substr(0, name.find('.'));
      std::ofstream(dir + "/" + base + ".trm") << "ti=" << ti << " x=1\n";
    }
    struct utimbuf t {mtime, mtime};
    // The time is set last, since writing the file would move it again. The temporary stream above
    // is already closed by then.
    ASSERT_EQ(utime((dir + "/" + name).c_str(), &t), 0);
  };
  file("early_1.trc", T + 100, (long long)epochOf(T + 10));  // [T+10, T+100]
  file("late_2.trc", T + 900, (long long)epochOf(T + 500));   // [T+500, T+900]
  file("nometa_3.trc", T + 50, -1);                           // [0, T+50]
  file("skew_4.trc", T + 200, (long long)epochOf(T + 700));   // header after mtime: [T+200, T+200]
  struct Case {
    time_t b, e;
    std::vector<std::string> want;
  };
  // The empty case lies between the spans: T+201 is one second after skew_4 ends and T+499 one
  // second before late_2 begins. The case T+200 to T+200 is a single instant, which shows that
  // both ends of a window count as inside.
  const Case cases[] = {
      {T + 100, T + 150, {"early_1.trc"}},                             // ends at the window's begin
      {T + 300, T + 500, {"late_2.trc"}},                              // begins at the window's end
      {T + 0, T + 60, {"early_1.trc", "nometa_3.trc"}},
      {T + 201, T + 499, {}},
      {T + 200, T + 200, {"skew_4.trc"}},
  };
  for (const Case &c : cases) {
    // A new zeroed handle for each case, so no flag or window carries over from the one before.
    dbgvf_fhdl h{};
    Got got;
    h.filecb_dbgvf_fhdl = Got::cb;
    h.filecbctx_dbgvf_fhdl = &got;
    h.flags_dbgvf_fhdl = DBGVF_F_BTIME | DBGVF_F_TIMEFILTER;
    h.tbeg_dbgvf_fhdl = epochOf(c.b);
    h.tend_dbgvf_fhdl = epochOf(c.e);
    int errnum = kge_protect(e.ctx->gp, [&] {
      // The path after the mode argument is bound to :1. The last condition leaves out the .trm
      // files, which lie in the same folder and would otherwise be reported as well.
      dbgvf_get_files(e.ctx, "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm'",
                      &h, 4, dir.c_str());
    }, [&](int) { kgekeep(e.ctx->gp); });
    ASSERT_EQ(errnum, 0) << err();
    std::vector<std::string> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got.names(), want) << c.b - T << ".." << c.e - T;
    // The search must not leave the root flag set in the caller's handle.
    EXPECT_FALSE(h.flags_dbgvf_fhdl & DBGVF_F_ROOT);
  }
  // Kinds and times without a filter; no time column: end time 0.
  file("x.trc.bak", T + 5000, -1);
  file("alert.log", T + 5000, -1);
  file("alert", T + 5000, -1);
  // Mode 4 gives the modification time as the end time; mode 0 gives none, and the end stays 0.
  for (uint32_t mode : {4u, 0u}) {
    dbgvf_fhdl h{};
    Got got;
    h.filecb_dbgvf_fhdl = Got::cb;
    h.filecbctx_dbgvf_fhdl = &got;
    h.flags_dbgvf_fhdl = DBGVF_F_BTIME;
    int errnum = kge_protect(e.ctx->gp, [&] {
      dbgvf_get_files(e.ctx, "root_dir=logical_path(:1) and level = 0 and type=2 and physical_filename notlike '%%.trm'",
                      &h, mode, dir.c_str());
    }, [&](int) { kgekeep(e.ctx->gp); });
    ASSERT_EQ(errnum, 0) << err();
    // Four files from the window cases and the three added above; the three .trm files are not
    // counted.
    ASSERT_EQ(got.files.size(), 7u);
    for (auto &f : got.files) {
      const std::string &n = std::get<0>(f);
      // Only the exact names alert.log and alert have kinds of their own. Everything else is 4,
      // even x.trc.bak, which does not end in .trc.
      uint32_t kind = n == "alert.log" ? 6 : n == "alert" ? 5 : 4;
      EXPECT_EQ(std::get<1>(f), kind) << n;
      if (mode == 0) {
        EXPECT_EQ(std::get<3>(f), 0u) << n;
      }
      // The header says T+700 but the file was last modified at T+200, so the begin is pulled back
      // and the span shrinks to one instant.
      if (mode == 4 && n == "skew_4.trc") {
        EXPECT_EQ(std::get<2>(f), epochOf(T + 200));
        EXPECT_EQ(std::get<3>(f), epochOf(T + 200));
      }
      if (mode == 4 && n == "early_1.trc") {
        EXPECT_EQ(std::get<2>(f), epochOf(T + 10));
        EXPECT_EQ(std::get<3>(f), epochOf(T + 100));
      }
    }
  }
}

// The drivers' context is the interpreter environment (null: the
// process's own, none here), so the records are caught here.
std::vector<Seen> got;

// Adds a parsed statement and a record callback for the SHOW drivers. Records land in the global
// got, so a test clears it before each run whose records it checks.
class Drv : public Sel {
 protected:
  dbgvgstmt st{};
  bool stmtUp = false;
  // Tests that call the adders directly never parse, and then there is no statement to clean up.
  void TearDown() override {
    if (stmtUp) dbgvgsc_stmt_cleanup(e.ctx, &st);
  }
  // Drops the free records that announce a file, so got holds only what the trace writer wrote and
  // its size can be compared with sample's ten.
  static void cb(dbgc *, dbgvf_fhdl *, void *, dbgte_rec *r) {
    if (r->type_dbgte_rec == DBGTE_FREE && label(r).rfind("Trace file ", 0) == 0) return;
    got.emplace_back(r->type_dbgte_rec, r->level_dbgte_rec, label(r));
  }
  // The statement is set up on the first call and reused by later ones. The function returns void
  // because the ASSERT macros need that.
  void parse(const std::string &text) {
    if (!stmtUp) {
      ASSERT_EQ(dbgvgsi_stmt_init(e.ctx, &st), 1) << err();
      stmtUp = true;
    }
    ASSERT_EQ(dbgvgp_parse(e.ctx, &st, text.c_str(), nullptr), 1) << text << err();
  }
};

constexpr uint32_t TR = DBGTE_TR, SE = DBGTE_SECT, DU = DBGTE_DUMP, SEE = DBGTE_SECT_END, DUE = DBGTE_DUMP_END;

TEST_F(Drv, ShowTraceAndTraceMap) {
  sample("drv_1.trc");
  // The second file shows that the first command reads only the file it names; the pattern further
  // down matches both.
  sample("other_2.trc");
  parse("show trace drv_1.trc");
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  // An end record has the level of its begin and no label. "tail" comes after every group is
  // closed, hence level 0.
  std::vector<Seen> all = {{SE, 1, "s1"},   {TR, 1, "p1"},    {DU, 2, "Data block"}, {TR, 2, "e1"},
                           {SE, 3, "inner"}, {TR, 3, "deep"},  {SEE, 3, ""},          {DUE, 2, ""},
                           {SEE, 1, ""},    {TR, 0, "tail"}};
  EXPECT_EQ(got, all);
  // A pattern over both files, with a path predicate.
  parse("show trace %_%.trc");
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  EXPECT_EQ(got.size(), 2 * all.size());
  // The path picks the dump and what lies in it, so "p1" and "tail" drop out. Levels then count
  // from the dump: it goes from 2 to 1, and "inner" from 3 to 2.
  parse("show trace drv_1.trc -xp \"/*/dump[nm='Data block']\" -xr /*");
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  EXPECT_EQ(got, std::vector<Seen>({{DU, 1, "Data block"}, {TR, 1, "e1"}, {SE, 2, "inner"}, {TR, 2, "deep"},
                                    {SEE, 2, ""}, {DUE, 1, ""}}));
  // TRACEMAP: sections, dumps and their ends of level 2 or less.
  parse("show tracemap drv_1.trc -level 2");
  got.clear();
  ASSERT_EQ(dbgvf_show_tracemap_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  // "inner" is at level 3 and drops out with its end; plain records drop out at any level.
  EXPECT_EQ(got, std::vector<Seen>({{SE, 1, "s1"}, {DU, 2, "Data block"}, {DUE, 2, ""}, {SEE, 1, ""}}));
  // No file matching: the navigator has nothing to scan.
  parse("show trace nothing_here.trc");
  got.clear();
  EXPECT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 0);
  EXPECT_NE(err().find("48908"), std::string::npos);
  EXPECT_TRUE(got.empty());
  // Neither names, paths nor incidents.
  parse("show trace");
  EXPECT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 0);
  EXPECT_NE(err().find("48435"), std::string::npos);
  EXPECT_EQ(dbgvf_show_trace_wcmd(e.ctx, nullptr, cb, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_show_trace_wcmd_1"), std::string::npos);
  // The number at the end of the tag counts the arguments after the context: 1 was the statement
  // above, 2 is the callback here.
  EXPECT_EQ(dbgvf_show_tracemap_wcmd(e.ctx, &st, nullptr, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_show_tracemap_wcmd_2"), std::string::npos);
}

// A listed name that exists relative to the current directory is taken
// from there and the repository is not searched.
TEST_F(Drv, NameInTheCurrentDirectory) {
  // The listed name is a full path, but the entry reported for it has only the last part, as the
  // check on cur_1.trc shows.
  std::string path = sample("cur_1.trc");
  std::vector<std::string> names = {path};
  dbgvpfiles f = filesOf(names);

  dbgvf_fhdl h{};
  Got g;
  h.filecb_dbgvf_fhdl = Got::cb;
  h.filecbctx_dbgvf_fhdl = &g;
  EXPECT_EQ(dbgvf_check_files_in_curdir(e.ctx, &h, &f, 0), 1);
  ASSERT_EQ(g.files.size(), 1u);
  EXPECT_EQ(std::get<0>(g.files[0]), "cur_1.trc");
  // The handle has no flags set, so this check fills in the begin time without being asked through
  // DBGVF_F_BTIME.
  EXPECT_GT(std::get<2>(g.files[0]), 0u);
  EXPECT_GT(std::get<3>(g.files[0]), 0u);
  std::vector<std::string> missing = {e.dir.path() + "/no_such.trc"};
  dbgvpfiles m = filesOf(missing);
  EXPECT_EQ(dbgvf_check_files_in_curdir(e.ctx, &h, &m, 0), 0);
  // The missing file never reached the callback: the one entry is still that of the first call.
  EXPECT_EQ(g.files.size(), 1u);
  // Through the driver: the file is read from its path.
  parse("show trace " + path);
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  EXPECT_EQ(got.size(), 10u);
}

// Files can be added only between setting up the handle and the first fetch. After that each adder
// fails with 48910.
TEST_F(Drv, AddersRefuseOnceFetching) {
  sample("ad_1.trc");
  dbgvf_fhdl h;
  ASSERT_EQ(dbgvf_init_fhdl(e.ctx, &h), 1) << err();
  ASSERT_EQ(dbgvf_add_file_byname(e.ctx, &h, "ad_%.trc"), 1) << err();
  // The adder searches at once, so the file is counted before anything is fetched.
  EXPECT_EQ(h.nav_dbgvf_fhdl.nfiles_dbgtn_ctx, 1u);
  dbgte_rec *r = nullptr;
  ASSERT_EQ(dbgvf_fetch(e.ctx, &h, &r), 1) << err();
  EXPECT_EQ(dbgvf_add_file_byname(e.ctx, &h, "x"), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  EXPECT_EQ(dbgvf_add_file_bypath(e.ctx, &h, "/tmp", nullptr), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  EXPECT_EQ(dbgvf_add_file_byincid(e.ctx, &h, 5, nullptr), 0);
  EXPECT_NE(err().find("48910"), std::string::npos);
  // Even while fetching, a null name gives its own tag and not 48910, so arguments are checked
  // before the state.
  EXPECT_EQ(dbgvf_add_file_byname(e.ctx, &h, nullptr), 0);
  EXPECT_NE(err().find("dbgvf_add_file_byname_2"), std::string::npos);
  EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1) << err();
}

}  // namespace

namespace {

TEST_F(Sel, MetadataFileOfATraceFile) {
  std::string path = sample("meta_1.trc");
  std::string dir = path.substr(0, path.rfind('/'));
  char out[600];
  // len goes in as the size of the buffer and comes out as the length of the name, so it must be
  // set again before each call.
  uint32_t len = sizeof out;
  EXPECT_EQ(dbgvf_get_trace_meta_file(e.ctx, dir.data(), uint32_t(dir.size()), "meta_1.trc", 10, out, &len), 1);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(std::string(out, len), "meta_1.trm");
  std::ofstream(dir + "/bare_2.trc") << "x\n";
  len = sizeof out;
  EXPECT_EQ(dbgvf_get_trace_meta_file(e.ctx, dir.data(), uint32_t(dir.size()), "bare_2.trc", 10, out, &len), 1);
  // A trace file without metadata is no failure here: the call returns 1, and length 0 is the only
  // sign.
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(err(), "");
}

TEST_F(Sel, TraceFilesOfATimeRange) {
  sample("tr_1.trc");
  sample("tr_2.trc");
  Got all;
  // Two null dates leave the range open at both ends, so every trace file is reported.
  ASSERT_EQ(dbgvf_get_trace_file_by_timerange(e.ctx, nullptr, nullptr, Got::cb, &all, 0), 1) << err();
  EXPECT_EQ(all.names(), std::vector<std::string>({"tr_1.trc", "tr_2.trc"}));
  for (auto &f : all.files) {
    EXPECT_EQ(std::get<1>(f), 4u);
    EXPECT_GT(std::get<2>(f), 0u);
    EXPECT_GE(std::get<3>(f), std::get<2>(f));
  }
  // A window that ends before the files began.
  Got none;
  // Times are microseconds of the trace's epoch, so this window covers only its first millisecond.
  ASSERT_EQ(dbgvf_get_trace_file_by_utime(e.ctx, 0, 1000, Got::cb, &none, 0), 1) << err();
  EXPECT_TRUE(none.files.empty());
  // A window exactly on one file's begin time.
  uint64_t b = std::get<2>(all.files[0]);
  Got at;
  ASSERT_EQ(dbgvf_get_trace_file_by_utime(e.ctx, b, b, Got::cb, &at, 0), 1) << err();
  // Not an exact count, because the other file's span may include the same instant.
  EXPECT_FALSE(at.files.empty());
  EXPECT_EQ(dbgvf_get_trace_file_by_lditime(e.ctx, nullptr, 1, 1, Got::cb, &at, 0), 0);
  EXPECT_NE(err().find("dbgvf_get_trace_file_by_lditime_1"), std::string::npos);
}

TEST_F(Sel, IncidentWithoutCreateTimeAndFilesWithoutNames) {
  // Starts at 7 so that the 0 expected below must have been written by the call.
  uint64_t ct = 7;
  dbgvf_get_inc_ctime(e.ctx, 424242, &ct);
  EXPECT_EQ(ct, 0u);
  EXPECT_EQ(err(), "");
  Got g;
  EXPECT_EQ(dbgvf_get_trace_file_byinc(e.ctx, 424242, 0, 0, Got::cb, &g, 1), 0);
  // An incident that yields no files is an error here, while the time range searches succeed with
  // an empty result.
  EXPECT_NE(err().find("48925"), std::string::npos);
  EXPECT_TRUE(g.files.empty());
  // No record names a process trace file; a missing file gives no name.
  std::string path = sample("inc_1.trc");
  std::string dir = path.substr(0, path.rfind('/'));
  char out[513] = "x";
  EXPECT_EQ(dbgvf_get_procfile_from_incfile(e.ctx, out, dir.c_str(), "inc_1.trc"), 0);
  EXPECT_EQ(dbgvf_get_procfile_from_incfile(e.ctx, out, dir.c_str(), "missing_9.trc"), 0);
  EXPECT_EQ(err(), "");
}

}  // namespace

namespace {

// A name with a quote is matched literally: it cannot widen the search.
TEST_F(Drv, QuotedNamesStayLiteral) {
  sample("lit_1.trc");
  sample("lit_2.trc");
  struct Case {
    const char *name;
    uint32_t files;
  };
  // The first name shows that % still works as a wildcard. If the quote in the second ended the
  // literal, its like '%' would match both files instead of none.
  const Case cases[] = {
      {"lit_%.trc", 2},
      {"nothing' or physical_filename like '%", 0},
      {"lit_1.trc' or 'a'='a", 0},
  };
  for (const Case &c : cases) {
    dbgvf_fhdl h;
    ASSERT_EQ(dbgvf_init_fhdl(e.ctx, &h), 1) << err();
    // Adding succeeds even when no file matches; only the count of 0 tells.
    ASSERT_EQ(dbgvf_add_file_byname(e.ctx, &h, c.name), 1) << c.name << err();
    EXPECT_EQ(h.nav_dbgvf_fhdl.nfiles_dbgtn_ctx, c.files) << c.name;
    EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1) << err();
  }
}

// A file reference with a start position; a bad position is reported by
// the first fetch.
TEST_F(Drv, FileByPosition) {
  std::string path = sample("pos_1.trc");
  for (const char *pos : {"[1,0,0]", "[3,100]"}) {
    dbgvf_fhdl h;
    ASSERT_EQ(dbgvf_init_fhdl(e.ctx, &h), 1) << err();
    ASSERT_EQ(dbgvf_add_file_bypos(e.ctx, &h, path.c_str(), pos, 1), 1) << err();
    EXPECT_TRUE(h.flags_dbgvf_fhdl & DBGVF_F_POSSTART);
    dbgte_rec *r = nullptr;
    size_t n = 0;
    while (dbgvf_fetch(e.ctx, &h, &r)) n++;
    // Read once and kept, because reading the errors also clears them.
    std::string t = err();
    if (std::string(pos) == "[1,0,0]") {
      // Running out of records ends the loop with 48907 even after a good start position. At least
      // ten are expected, not exactly ten, because these fetches bypass cb and its filter.
      EXPECT_NE(t.find("48907"), std::string::npos) << t;
      EXPECT_GE(n, 10u);
    } else {
      EXPECT_NE(t.find("48914"), std::string::npos) << t;
      EXPECT_EQ(n, 0u);
    }
    EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1) << err();
  }
  dbgvf_fhdl h;
  ASSERT_EQ(dbgvf_init_fhdl(e.ctx, &h), 1);
  EXPECT_EQ(dbgvf_add_file_bypos(e.ctx, &h, path.c_str(), nullptr, 1), 0);
  EXPECT_NE(err().find("dbgvf_add_file_bypos_3"), std::string::npos);
  EXPECT_EQ(dbgvf_term_fhdl(e.ctx, &h), 1);
}

}  // namespace

namespace {

// SHOW TRACE -I reads the trace files of the incident's directory in the
// current home.
TEST_F(Drv, IncidentOption) {
  std::string path = sample("incsrc_1.trc");
  // traceDir is set by sample, so the home can be derived only after that call.
  std::string home = traceDir.substr(0, traceDir.rfind('/'));
  std::string inc = home + "/incident/incdir_5";
  std::filesystem::create_directories(inc);
  std::filesystem::copy_file(path, inc + "/incsrc_1_i5.trc");
  // The metadata file is copied under the same new base name, since that is how it is found for
  // its trace file.
  std::filesystem::copy_file(path.substr(0, path.size() - 4) + ".trm", inc + "/incsrc_1_i5.trm");
  parse("show trace -i 5");
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  // The source file is still in the trace folder; 10 and not 20 shows that only the incident's
  // copy was read.
  EXPECT_EQ(got.size(), 10u);
  // An incident without a directory: the listing of it fails.
  parse("show trace -i 6");
  got.clear();
  EXPECT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 0);
  EXPECT_NE(err().find("48118(" + home + "/incident/incdir_6)"), std::string::npos);
}

}  // namespace

namespace {

// With the viewer's component traced, each driver brackets its work in a
// section of the process's trace file.
TEST_F(Drv, TraceSectionsWhenTraced) {
  // Written before tracing is switched on, so this file holds only the sample records.
  sample("sec_1.trc");
  ASSERT_EQ(e.run("trace[diag_vwk_zrv] disk=highest"), 1) << e.errors();
  parse("show trace sec_1.trc");
  got.clear();
  ASSERT_EQ(dbgvf_show_trace_wcmd(e.ctx, &st, cb, nullptr), 1) << err();
  // The driver's own tracing must not change the records it delivers.
  EXPECT_EQ(got.size(), 10u);
  parse("show tracefile");
  ASSERT_EQ(dbgvf_show_tracefile_wcmd(e.ctx, &st, [](dbgc *, void *, dbgvf_fentry *) { return 1; }, nullptr), 1)
      << err();
  // Switched off before the files are read back, so the reading below works on finished output.
  ASSERT_EQ(e.run("trace[diag_vwk_zrv] off"), 1) << e.errors();
  std::string all;
  // The name of the process's trace file is not known here, so every .trc file in the folder but
  // the sample is read and searched as one text.
  for (auto &f : std::filesystem::directory_iterator(traceDir)) {
    if (f.path().extension() != ".trc" || f.path().filename() == "sec_1.trc") continue;
    std::ifstream in(f.path());
    all += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(all.find("Start section of show trace command"), std::string::npos) << all.substr(0, 2000);
  EXPECT_NE(all.find("Start section of show tracefile command"), std::string::npos);
  EXPECT_NE(all.find("The predicate for finding the file: root_dir=logical_path(:1) and physical_filename like 'sec_1.trc'"), std::string::npos);
}

}  // namespace
