// The time-ordered merge over files of the trace writer and alert logs of
// the alert writer in a real home: interleaving, dumps kept whole, bucket
// dumps and whole files as sources of their own, windows, old headers,
// and the errors of the merge context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "diag/repository/alert/dbgrl.h"
#include "diag/home/dbgr.h"
#include "diag/home/dbgrf.h"
#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtbd.h"
#include "diag/trace/dbgtf.h"
#include "diag/viewer/dbgtm.h"
#include "platform/runtime/slrt.h"
#include "viewer/viewer_env.h"

namespace {

constexpr uint64_t kEpoch2000ns = 946684800000000ull * 1000;
uint64_t g_us = 1000000;
uint64_t testClock() { return kEpoch2000ns + g_us * 1000; }

using vt::label;

// One merged record: short name, record type (0 for alerts), level,
// merged time in seconds and label.
using Got = std::tuple<std::string, uint32_t, uint32_t, uint64_t, std::string>;

class Merge : public ::testing::Test {
 protected:
  tt::Env e{true, -1, true};
  dbgtfFile w{};
  dbgtm_ctx m{};
  bool up = false;
  std::deque<std::string> texts;
  std::string dir;
  slrt_clock_fn old = nullptr;
  std::vector<uint32_t> recFlags;

  void SetUp() override { old = slrt_set_clock(SLRT_CLOCK_REALTIME, testClock); }
  void TearDown() override {
    if (up) {
      EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
    }
    slrt_set_clock(SLRT_CLOCK_REALTIME, old);
  }
  std::string err() { return e.errors(); }
  static void at(uint64_t sec) { g_us = sec * 1000000; }
  template <class F>
  void write(const char *name, uint64_t sec, F &&body) {
    at(sec);
    std::string path = vt::write_trace(e.ctx, w, name, body);
    dir = path.substr(0, path.rfind('/'));
  }
  void trc(const std::string &s, uint64_t sec) {
    at(sec);
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_FRESHTS, 0, "fn", nullptr, DBGT_TEXT("%s"), 1,
                DBGA_STR, (s + "\n").c_str());
  }
  void freeText(const std::string &s) { dbgtfPutStrLen(e.ctx, (s + "\n").c_str(), uint32_t(s.size() + 1)); }
  void begin(dbgtGrp *h, uint32_t kind, const char *name, uint64_t sec) {
    at(sec);
    texts.push_back(std::string("dbgtm_test.cpp:1\x01") + name + "\x01" "begins\n");
    dbgtGrpB_int(h, kind, e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_FRESHTS, 0, "fn", nullptr,
                 texts.back().c_str(), 0);
  }
  void end(dbgtGrp *h, uint64_t sec) {
    at(sec);
    dbgtGrpE_int(h, "fn", DBGT_TEXT("ends\n"), 0);
  }
  void init() {
    ASSERT_EQ(dbgtmCtxInit(e.ctx, &m, e.ctx->heap), 1) << err();
    up = true;
  }
  int add(const char *name, uint32_t kind, const char *pred = nullptr) {
    pathinfo loc;
    std::memset(&loc, 0, sizeof loc);
    EXPECT_EQ(dbgrfspfa_set_pathinfo_fullpathalt(e.ctx, &loc, dir.c_str(), nullptr), 1);
    return dbgtmAddTrcFileByName(e.ctx, &m, &loc, name, pred, kind);
  }
  // Every merged record up to the end, which must be 48924; the writer's
  // header lines are left out.
  std::vector<Got> drain() {
    std::vector<Got> out;
    recFlags.clear();
    dbgtm_rec *r = nullptr;
    while (out.size() < 100000) {
      if (!dbgtmGetNext(e.ctx, &m, &r)) {
        std::string t = err();
        EXPECT_NE(t.find("48924"), std::string::npos) << t;
        break;
      }
      if (r->kind == DBGTM_REC_ALERT) {
        auto *a = static_cast<const dbgtm_alert *>(r->rec);
        std::string text(a->text, a->text_len);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        out.emplace_back(r->sname, 0u, 0u, a->ts / 1000000, text);
        recFlags.push_back(0);
        continue;
      }
      auto *t = static_cast<const dbgte_rec *>(r->rec);
      std::string l = label(t);
      if (t->type_dbgte_rec == DBGTE_FREE && l.rfind("Trace file ", 0) == 0) continue;
      out.emplace_back(r->sname, t->type_dbgte_rec, t->level_dbgte_rec, t->ts_dbgte_rec / 1000000, l);
      recFlags.push_back(t->flags_dbgte_rec);
    }
    return out;
  }
  std::vector<std::pair<std::string, std::string>> sources() {
    std::vector<std::pair<std::string, std::string>> v;
    EXPECT_EQ(dbgtmDumpSrcNames(
                  e.ctx, &m,
                  [](dbgc *, const char *d, const char *s, void *u) {
                    static_cast<std::vector<std::pair<std::string, std::string>> *>(u)->emplace_back(d, s ? s : "");
                  },
                  &v),
              1)
        << err();
    return v;
  }
};

constexpr uint32_t TR = DBGTE_TR, FR = DBGTE_FREE, DU = DBGTE_DUMP, DUE = DBGTE_DUMP_END;

// Two files whose records interleave come back interleaved, each in file
// order; free text stays behind its file's last timed record; equal times
// come back in the order the files were added.
TEST_F(Merge, InterleavedFilesKeepTheirOrder) {
  write("a.trc", 10, [&] {
    trc("a1", 11);
    trc("a3", 13);
    freeText("a free");
    trc("a5", 15);
    trc("a6", 16);
  });
  write("b.trc", 10, [&] {
    trc("b2", 12);
    trc("b4", 14);
    trc("b6", 16);
  });
  init();
  ASSERT_EQ(add("a.trc", DBGTM_ADD_RECS), 1) << err();
  ASSERT_EQ(add("b.trc", DBGTM_ADD_RECS), 1) << err();
  EXPECT_EQ(drain(), std::vector<Got>({{"a", TR, 0, 11, "a1"},
                                       {"b", TR, 0, 12, "b2"},
                                       {"a", TR, 0, 13, "a3"},
                                       {"a", FR, 0, 13, "a free"},
                                       {"b", TR, 0, 14, "b4"},
                                       {"a", TR, 0, 15, "a5"},
                                       {"a", TR, 0, 16, "a6"},
                                       {"b", TR, 0, 16, "b6"}}));
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(sources(), std::vector<P>({{dir + "/a.trc", "a"}, {dir + "/b.trc", "b"}}));
  // The end stays the end.
  dbgtm_rec *r = nullptr;
  EXPECT_EQ(dbgtmGetNext(e.ctx, &m, &r), 0);
  EXPECT_NE(err().find("48924"), std::string::npos);
}

// A dump's records stay together at the dump's time although another file
// has records in between; sections come back as TR records at the dump
// level, with their heading and closing texts.
TEST_F(Merge, DumpsStayWholeAndSectionsBecomeRecords) {
  write("d.trc", 10, [&] {
    trc("d1", 11);
    dbgtGrp dh{}, sh{};
    begin(&dh, DBGT_GRP_DUMP, "dmp", 12);
    trc("in dump", 14);
    begin(&sh, DBGT_GRP_SECT, "sec", 15);
    trc("in section", 16);
    end(&sh, 16);
    end(&dh, 17);
    trc("d9", 19);
  });
  write("o.trc", 10, [&] {
    trc("o13", 13);
    trc("o18", 18);
  });
  init();
  ASSERT_EQ(add("d.trc", DBGTM_ADD_RECS), 1) << err();
  ASSERT_EQ(add("o.trc", DBGTM_ADD_RECS), 1) << err();
  auto got = drain();
  EXPECT_EQ(got, std::vector<Got>({{"d", TR, 0, 11, "d1"},
                                   {"d", DU, 1, 12, "dmp"},
                                   {"d", TR, 1, 12, "in dump"},
                                   {"d", TR, 1, 12, "begins"},
                                   {"d", TR, 1, 12, "in section"},
                                   {"d", TR, 1, 12, "ends"},
                                   {"d", DUE, 1, 12, ""},
                                   {"o", TR, 0, 13, "o13"},
                                   {"o", TR, 0, 18, "o18"},
                                   {"d", TR, 0, 19, "d9"}}));
}

// A bucket dump is a source of its own named after the file and the
// bucket; its records are marked, its BUCKET END never handed out, and the
// file's own records skip it. With 0x2 only the bucket dump is merged.
TEST_F(Merge, BucketDumpsAreSourcesOfTheirOwn) {
  dbgtbBucket *b = e.defBucket();
  ASSERT_NE(b, nullptr);
  write("bd.trc", 10, [&] {
    trc("before", 11);
    for (uint32_t i = 2; i <= 4; i++) {
      at(10 + i);
      dbgtTrc_int(e.ctx, 0, 0, DBGT_CTL_MEM | DBGT_CTL_FRESHTS, 0, "fn", b, DBGT_TEXT("bucket %u\n"), 1, DBGA_UB4, i);
    }
    at(15);
    EXPECT_EQ(dbgtbBucketDump(e.ctx, b, 0), 1);
    trc("after", 16);
  });
  for (uint32_t kind : {DBGTM_ADD_BOTH, DBGTM_ADD_BDUMPS}) {
    SCOPED_TRACE(kind);
    init();
    ASSERT_EQ(add("bd.trc", kind), 1) << err();
    auto srcs = sources();
    ASSERT_EQ(srcs.size(), 2u);
    EXPECT_EQ(srcs[1].first.rfind(dir + "/bd.trc: Bucket dump (", 0), 0u) << srcs[1].first;
    EXPECT_EQ(srcs[1].second, "bd");
    auto got = drain();
    std::vector<std::string> labels, fileLabels;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_NE(std::get<1>(got[i]), DBGTE_BDUMP_END);
      if (recFlags[i] & DBGTE_F_BUCKET)
        labels.push_back(std::get<4>(got[i]));
      else
        fileLabels.push_back(std::get<4>(got[i]));
    }
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "bucket 3"), 1) << ::testing::PrintToString(labels);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "bucket 4"), 1);
    if (kind == DBGTM_ADD_BOTH)
      EXPECT_EQ(fileLabels, std::vector<std::string>({"before", "after"}));
    else
      EXPECT_TRUE(fileLabels.empty()) << ::testing::PrintToString(fileLabels);
    EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
    up = false;
  }
}

// A whole file takes part as one block at the file's time only with the
// incident-insert option; without it only its bucket dumps would.
TEST_F(Merge, WholeFilesComeAsOneBlock) {
  write("inc.trc", 14, [&] {
    trc("i1", 14);
    trc("i2", 30);
  });
  write("p.trc", 10, [&] {
    trc("p13", 13);
    trc("p15", 15);
  });
  init();
  m.flags |= DBGTM_F_INSINC;
  ASSERT_EQ(add("p.trc", DBGTM_ADD_RECS), 1) << err();
  ASSERT_EQ(add("inc.trc", DBGTM_ADD_WHOLE), 1) << err();
  auto got = drain();
  EXPECT_EQ(got, std::vector<Got>({{"p", TR, 0, 13, "p13"},
                                   {"inc", TR, 0, 14, "i1"},
                                   {"inc", TR, 0, 14, "i2"},
                                   {"p", TR, 0, 15, "p15"}}));
  for (size_t i = 0; i < got.size(); i++)
    EXPECT_EQ((recFlags[i] & DBGTE_F_WHOLE) != 0, std::get<0>(got[i]) == "inc") << i;
  EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
  init();
  ASSERT_EQ(add("inc.trc", DBGTM_ADD_WHOLE), 1) << err();
  EXPECT_EQ(sources().size(), 1u);
  dbgtm_rec *r = nullptr;
  // A source without records: the merge ends at once.
  EXPECT_EQ(dbgtmGetNext(e.ctx, &m, &r), 0);
  EXPECT_NE(err().find("48924"), std::string::npos);
}

// Windows: records on both bounds are kept; a dump outside the window at
// the file's start is skipped whole; an inverted window is refused.
TEST_F(Merge, TimeWindows) {
  write("w.trc", 10, [&] {
    dbgtGrp dh{};
    begin(&dh, DBGT_GRP_DUMP, "early", 11);
    trc("in early dump", 30);
    end(&dh, 31);
    trc("w12", 12);
    trc("w20", 20);
    trc("w25", 25);
    trc("w40", 40);
    trc("w41", 41);
  });
  struct Case {
    uint64_t b, e;
    std::vector<std::string> want;
  } cases[] = {
      {12, 25, {"w12", "w20", "w25"}},
      {20, 40, {"w20", "w25", "w40"}},
      {21, 39, {"w25"}},
      {41, 41, {"w41"}},
      {0, 11, {"early", "in early dump", ""}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.b) + ".." + std::to_string(c.e));
    ASSERT_EQ(dbgtmCtxInitWTimeRange(e.ctx, &m, e.ctx->heap, c.b * 1000000, c.e * 1000000), 1) << err();
    up = true;
    ASSERT_EQ(add("w.trc", DBGTM_ADD_RECS), 1) << err();
    std::vector<std::string> labels;
    for (const Got &g : drain()) labels.push_back(std::get<4>(g));
    EXPECT_EQ(labels, c.want);
    EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
    up = false;
  }
  // Inverted: the context is set up, the error raised.
  EXPECT_EQ(dbgtmCtxInitWTimeRange(e.ctx, &m, e.ctx->heap, 5, 4), 0);
  EXPECT_NE(err().find("48921"), std::string::npos);
  up = true;
}

// Old-format headers name the source "t_<sid>_<osid>" when that fits in
// 16 characters; longer values are cut where they are kept, never copied
// past, and the file name is used instead.
TEST_F(Merge, OldHeadersNameSources) {
  struct Case {
    std::string header;
    std::string sname, pid;
  } cases[] = {
      {"ti=0 osid=1234 sid=db1 flg=0\n", "t_db1_1234", "1234"},
      {"ti=0 osid=1234 sid=db1 flg=1\n", "old", "1234"},
      {"ti=0 osid=123456789012345678901234 sid=db1 flg=0\n", "old", "1234567890123"},
      {"ti=0 osid=12 sid=" + std::string(100, 's') + " flg=0\n", "old", "12"},
  };
  write("old.trc", 10, [&] { trc("x", 11); });
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    // The data channel keeps the writer's records; the metadata channel is
    // replaced by an old header without record lines.
    std::ofstream(dir + "/old.trm", std::ios::trunc) << c.header;
    init();
    ASSERT_EQ(add("old.trc", DBGTM_ADD_BDUMPS), 1) << err();
    dbgtm_src *s = m.first;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->sname), c.sname);
    EXPECT_EQ(std::string(s->u.trc.pid, s->u.trc.pidlen), c.pid);
    EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
    up = false;
  }
}

// Errors of the merge context.
TEST_F(Merge, ErrorsOfTheContext) {
  dbgtm_rec *r = nullptr;
  dbgtm_ctx z{};
  EXPECT_EQ(dbgtmGetNext(e.ctx, &z, &r), 0);
  EXPECT_NE(err().find("48920"), std::string::npos);
  EXPECT_EQ(dbgtmGetNext(e.ctx, nullptr, &r), 0);
  EXPECT_NE(err().find("dbgtmGetNext_1"), std::string::npos);
  EXPECT_EQ(dbgtmCtxInit(e.ctx, nullptr, e.ctx->heap), 0);
  EXPECT_NE(err().find("dbgtmCtxInit_1"), std::string::npos);
  EXPECT_EQ(dbgtmGetNext(nullptr, &z, &r), 0);
  init();
  EXPECT_EQ(dbgtmGetNext(e.ctx, &m, &r), 0);
  EXPECT_NE(err().find("48923"), std::string::npos);
  EXPECT_EQ(dbgtmAddAlertByHome(e.ctx, &m, dir.empty() ? "/nonexistent" : dir.c_str(), nullptr), 0);
  EXPECT_NE(err().find("48922"), std::string::npos);
}

// Alert logs: each home's log is a source named after its instance; a
// home without log.xml adds nothing and raises nothing; the previous home
// stays current; alert messages and trace records interleave by time.
TEST_F(Merge, AlertLogsOfHomes) {
  write("t.trc", 10, [&] {
    trc("t11", 11);
    trc("t13", 13);
  });
  hvdhome *h = dbgr_cur_home(e.ctx);
  ASSERT_NE(h, nullptr);
  std::string home = h->homedir;
  for (uint64_t s : {12, 14}) {
    at(s);
    std::string text = "alert at " + std::to_string(s);
    ASSERT_EQ(dbgrlWriteAlertText(e.ctx, nullptr, text.data(), uint32_t(text.size())), 1) << err();
  }
  init();
  ASSERT_EQ(add("t.trc", DBGTM_ADD_RECS), 1) << err();
  ASSERT_EQ(dbgtmAddAlertByHome(e.ctx, &m, home.c_str(), nullptr), 1) << err();
  EXPECT_EQ(std::string(dbgr_cur_home(e.ctx)->homedir), home);
  std::string inst = std::string("alert_") + h->instid;
  auto got = drain();
  EXPECT_EQ(got, std::vector<Got>({{"t", TR, 0, 11, "t11"},
                                   {inst, 0, 0, 12, "alert at 12"},
                                   {"t", TR, 0, 13, "t13"},
                                   {inst, 0, 0, 14, "alert at 14"}}));
  EXPECT_EQ(sources().back(), std::make_pair(home + "/log.xml", inst));
  EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
  // A predicate passes to the query.
  init();
  ASSERT_EQ(dbgtmAddAlertByHome(e.ctx, &m, home.c_str(), "MESSAGE_TEXT like '%14%'"), 1) << err();
  got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(std::get<4>(got[0]), "alert at 14");
  EXPECT_EQ(dbgtmCtxTerm(e.ctx, &m), 1) << err();
  // A home without an alert log.
  std::string logxml = home + "/alert/log.xml";
  std::filesystem::remove(logxml);
  init();
  ASSERT_EQ(dbgtmAddAlertByHome(e.ctx, &m, home.c_str(), nullptr), 1) << err();
  EXPECT_EQ(sources().size(), 1u);
  dbgtm_rec *r = nullptr;
  EXPECT_EQ(dbgtmGetNext(e.ctx, &m, &r), 0);
  EXPECT_NE(err().find("48924"), std::string::npos);
  EXPECT_EQ(std::string(dbgr_cur_home(e.ctx)->homedir), home);
}

}  // namespace
