// The trace navigator over files written by the trace writer: levels,
// made-up and put-aside end records, bucket dumps, skips, parents, two
// scans on one file, position texts and path predicates.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "diag/trace/dbgtb.h"
#include "diag/trace/dbgtbd.h"
#include "diag/viewer/dbgtn.h"
#include "viewer/viewer_env.h"

namespace {

// One returned record: type, level and a label (the payload of a plain
// record without its newline, the name of a begin record, "" else).
using Seen = std::tuple<uint32_t, uint32_t, std::string>;

using vt::label;

class Nav : public vt::TraceFiles {
 protected:
  Nav() : TraceFiles("dbgtn_test.cpp") {}
  dbgtn_ctx nav{};
  bool navUp = false;

  void TearDown() override {
    if (navUp) {
      EXPECT_EQ(dbgtnCtxTerm(e.ctx, &nav), 1) << err();
    }
  }

  void navOn(std::initializer_list<dbgtfFile *> files) {
    ASSERT_EQ(dbgtnCtxInit(e.ctx, &nav, e.ctx->heap), 1) << err();
    navUp = true;
    for (dbgtfFile *f : files) ASSERT_EQ(dbgtnAddFile(e.ctx, &nav, f), 1) << err();
  }
  // The next record, past the writer's header free text.
  int next(dbgtn_scanctx *s, dbgte_rec **r) {
    for (;;) {
      if (!dbgtnGetNext(e.ctx, s, r)) return 0;
      if ((*r)->type_dbgte_rec == DBGTE_FREE && label(*r).rfind("Trace file ", 0) == 0) continue;
      return 1;
    }
  }
  // Every record of the scan up to its end, which must be 48907.
  std::vector<Seen> drain(dbgtn_scanctx *s, std::vector<uint32_t> *flags = nullptr, size_t max = 100000) {
    std::vector<Seen> out;
    dbgte_rec *r = nullptr;
    uint32_t seenFlags = 0;
    while (out.size() < max) {
      if (!dbgtnGetNext(e.ctx, s, &r)) {
        std::string t = err();
        EXPECT_NE(t.find("48907"), std::string::npos) << t;
        break;
      }
      seenFlags |= s->flags_dbgtn_scanctx;
      // The header free text that the writer puts at the top of each file.
      if (r->type_dbgte_rec == DBGTE_FREE && label(r).rfind("Trace file ", 0) == 0) continue;
      out.emplace_back(r->type_dbgte_rec, r->level_dbgte_rec, label(r));
      if (flags) flags->push_back(seenFlags);
      seenFlags = 0;
    }
    return out;
  }
  std::vector<Seen> scanAll(const char *path = nullptr, uint32_t extra = 0) {
    dbgtn_scanctx s;
    EXPECT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
    if (path) {
      EXPECT_EQ(dbgtnAddPredicate(e.ctx, &s, path), 1) << err();
    }
    s.flags_dbgtn_scanctx |= extra;
    auto out = drain(&s);
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1) << err();
    return out;
  }
  // The records of a file as the plain parser reads them.
  std::vector<vt::Rec> parsed(dbgtfFile *f) {
    vt::Parser p(e.ctx);
    EXPECT_EQ(dbgtpAddFile(e.ctx, &p.p, f), 1);
    auto v = p.all();
    if (!v.empty() && v.front().type == DBGTE_FREE) v.erase(v.begin());
    f->cbk_dbgtfFile(e.ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    f->reader_dbgtfFile = nullptr;
    return v;
  }
};

constexpr uint32_t TR = DBGTE_TR, SE = DBGTE_SECT, DU = DBGTE_DUMP, SEE = DBGTE_SECT_END, DUE = DBGTE_DUMP_END;

// Sections left open by the first file are closed, innermost first and at
// their begin levels, before the second file's first record.
TEST_F(Nav, TwoFilesInOneFullScan) {
  dbgtfFile *a = write("one.trc", [&] {
    dbgtGrp h1{}, h2{};
    begin(&h1, DBGT_GRP_SECT, "a");
    trc("x");
    begin(&h2, DBGT_GRP_SECT, "b");
    trc("y");
  });
  dbgtfFile *b = write("two.trc", [&] { trc("z"); });
  navOn({a, b});
  EXPECT_EQ(dbgtnGetFstFile(e.ctx, &nav), a);
  std::vector<uint32_t> flags;
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
  auto got = drain(&s, &flags);
  std::vector<Seen> want = {{SE, 1, "a"}, {TR, 1, "x"}, {SE, 2, "b"}, {TR, 2, "y"},
                            {SEE, 2, ""}, {SEE, 1, ""}, {TR, 0, "z"}};
  EXPECT_EQ(got, want);
  ASSERT_EQ(flags.size(), want.size());
  for (size_t i = 0; i + 1 < flags.size(); i++) EXPECT_FALSE(flags[i] & DBGTN_F_NEWFILE) << i;
  EXPECT_TRUE(flags.back() & DBGTN_F_NEWFILE);
  EXPECT_EQ(dbgtnGetFstFile(e.ctx, &nav), b);
  // The end stays the end.
  dbgte_rec *r = nullptr;
  EXPECT_EQ(dbgtnGetNext(e.ctx, &s, &r), 0);
  EXPECT_NE(err().find("48907"), std::string::npos);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

TEST_F(Nav, ErrorsOfStartAndUnstartedScans) {
  ASSERT_EQ(dbgtnCtxInit(e.ctx, &nav, e.ctx->heap), 1);
  navUp = true;
  EXPECT_EQ(dbgtnGetFstFile(e.ctx, &nav), nullptr);
  dbgtn_scanctx s;
  EXPECT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 0);
  EXPECT_NE(err().find("48908"), std::string::npos);
  dbgtn_scanctx z{};
  dbgte_rec *r = nullptr;
  EXPECT_EQ(dbgtnGetNext(e.ctx, &z, &r), 0);
  EXPECT_NE(err().find("48909"), std::string::npos);
  EXPECT_EQ(dbgtnGetNext(nullptr, &z, &r), 0);
}

// A file that ends with three sections open, nested deeply in a second
// case: made-up ends, innermost first, at the begin levels.
TEST_F(Nav, OpenSectionsAtTheEndOfTheFile) {
  const int deep = 600;
  dbgtfFile *f = write("open.trc", [&] {
    std::vector<dbgtGrp> h(deep);
    for (int i = 0; i < deep; i++) {
      begin(&h[size_t(i)], i % 2 ? DBGT_GRP_DUMP : DBGT_GRP_SECT, ("g" + std::to_string(i)).c_str());
      if (i == 2) trc("three deep");
    }
  });
  navOn({f});
  auto got = scanAll();
  ASSERT_EQ(got.size(), size_t(2 * deep + 1));
  for (int i = 0; i < deep; i++) {
    size_t at = size_t(i) + (i > 2 ? 1 : 0);
    EXPECT_EQ(got[at], Seen(i % 2 ? DU : SE, uint32_t(i + 1), "g" + std::to_string(i))) << i;
    Seen endw(i % 2 ? DUE : SEE, uint32_t(i + 1), "");
    EXPECT_EQ(got[size_t(2 * deep - i)], endw) << i;
  }
  EXPECT_EQ(got[3], Seen(TR, 3, "three deep"));
  // Path predicates over the deep stack: the outermost dump of the path
  // matches anywhere below, and the matched-path level is the level of
  // the outermost matched entry.
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
  ASSERT_EQ(dbgtnAddPredicate(e.ctx, &s, "/dump[nm='g1']/*"), 1) << err();
  dbgte_rec *r = nullptr;
  size_t n = 0;
  while (next(&s, &r)) {
    if (r->type_dbgte_rec == DBGTE_DUMP || r->type_dbgte_rec == DBGTE_SECT) {
      EXPECT_EQ(r->plevel_dbgte_rec, 2u);
    }
    n++;
  }
  EXPECT_NE(err().find("48907"), std::string::npos);
  // g1 and everything inside it: begins 1..deep-1, the plain record and
  // the made-up ends of those shown.
  EXPECT_EQ(n, size_t(2 * (deep - 1) + 1));
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

// The stack cases: an end with nothing open, an end of an inner section
// over an outer one, and an end of the outer section over an open inner
// one. Positions are set between calls to leave records out.
TEST_F(Nav, StackCasesOfEndRecords) {
  dbgtfFile *f = write("stack.trc", [&] {
    dbgtGrp a{}, b{};
    begin(&a, DBGT_GRP_SECT, "A");
    begin(&b, DBGT_GRP_SECT, "B");
    trc("in b");
    end(&b);
    trc("in a");
    end(&a);
  });
  auto recs = parsed(f);
  ASSERT_EQ(recs.size(), 6u);
  ASSERT_EQ(recs[3].type, SEE);
  ASSERT_EQ(recs[5].type, SEE);
  ASSERT_LT(recs[0].id, recs[1].id);
  navOn({f});

  // Nothing open: the end record comes back unchanged.
  {
    dbgtn_scanctx s;
    dbgte_pos p = recs[3].pos;
    p.file_dbgte_pos = f;
    ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, &p, 1), 1) << err();
    auto got = drain(&s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<0>(got[0]), SEE);
    EXPECT_EQ(got[1], Seen(TR, 0, "in a"));
    EXPECT_EQ(std::get<0>(got[2]), SEE);
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
  }
  // B's end over A: a TR record at depth 1; A stays open.
  {
    dbgtn_scanctx s;
    ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
    dbgte_rec *r = nullptr;
    ASSERT_EQ(next(&s, &r), 1) << err();
    dbgte_pos p = recs[3].pos;
    p.file_dbgte_pos = f;
    ASSERT_EQ(dbgtnPosSet(e.ctx, &s, &p), 1) << err();
    auto got = drain(&s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(std::get<0>(got[0]), TR);
    EXPECT_EQ(std::get<1>(got[0]), 1u);
    EXPECT_EQ(got[1], Seen(TR, 1, "in a"));
    EXPECT_EQ(got[2], Seen(SEE, 1, ""));
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
  }
  // A's end while B is open: a made-up end of B, then A's own end.
  {
    dbgtn_scanctx s;
    ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
    dbgte_rec *r = nullptr;
    ASSERT_EQ(next(&s, &r), 1) << err();
    ASSERT_EQ(next(&s, &r), 1) << err();
    ASSERT_EQ(label(r), "B");
    dbgte_pos p = recs[5].pos;
    p.file_dbgte_pos = f;
    ASSERT_EQ(dbgtnPosSet(e.ctx, &s, &p), 1) << err();
    ASSERT_EQ(next(&s, &r), 1) << err();
    EXPECT_EQ(r->type_dbgte_rec, SEE);
    EXPECT_EQ(r->level_dbgte_rec, 2u);
    EXPECT_EQ(r->id_dbgte_rec, recs[1].id);
    EXPECT_EQ(r->pos_dbgte_rec.doff_dbgte_pos, recs[5].pos.doff_dbgte_pos);  // where A's end lies
    ASSERT_EQ(next(&s, &r), 1) << err();
    EXPECT_EQ(r->type_dbgte_rec, SEE);
    EXPECT_EQ(r->level_dbgte_rec, 1u);
    EXPECT_EQ(r->id_dbgte_rec, recs[0].id);
    EXPECT_EQ(s.stack_dbgtn_scanctx.count_dbgtn_stack, 0u);
    EXPECT_EQ(dbgtnGetNext(e.ctx, &s, &r), 0);
    EXPECT_NE(err().find("48907"), std::string::npos);
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
  }
}

class Tree : public Nav {
 protected:
  dbgtfFile *f = nullptr;
  void SetUp() override {
    f = write("tree.trc", [&] {
      dbgtGrp s1{}, d{}, in{};
      begin(&s1, DBGT_GRP_SECT, "s1");
      trc("p1");
      begin(&d, DBGT_GRP_DUMP, "Data block");
      trc("Error Stack here");
      begin(&in, DBGT_GRP_SECT, "inner");
      trc("deep");
      end(&in);
      end(&d);
      trc("p2");
      end(&s1);
    });
    navOn({f});
  }
};

TEST_F(Tree, LevelsWithoutPredicate) {
  std::vector<Seen> want = {{SE, 1, "s1"},  {TR, 1, "p1"},   {DU, 2, "Data block"}, {TR, 2, "Error Stack here"},
                            {SE, 3, "inner"}, {TR, 3, "deep"}, {SEE, 3, ""},         {DUE, 2, ""},
                            {TR, 1, "p2"},  {SEE, 1, ""}};
  EXPECT_EQ(scanAll(), want);
}

TEST_F(Tree, PathPredicates) {
  struct Case {
    const char *path;
    std::vector<Seen> want;
  };
  std::vector<Case> cases = {
      {"[payload like '%Error Stack%']", {{TR, 2, "Error Stack here"}}},
      {"/dump[nm='Data block']", {{DU, 2, "Data block"}, {TR, 2, "Error Stack here"}, {DUE, 2, ""}}},
      {"/*/dump[nm='Data block']", {{DU, 2, "Data block"}, {TR, 2, "Error Stack here"}, {DUE, 2, ""}}},
      {"/dump/?", {{SE, 3, "inner"}, {TR, 3, "deep"}, {SEE, 3, ""}}},
      {"/section/dump/record", {{DU, 2, "Data block"}, {TR, 2, "Error Stack here"}, {DUE, 2, ""}}},
      {"/dump/*", {{DU, 2, "Data block"}, {TR, 2, "Error Stack here"}, {SE, 3, "inner"}, {TR, 3, "deep"},
                   {SEE, 3, ""}, {DUE, 2, ""}}},
      {"/section/bdump/dump", {}},
      {"/section/section/section/section", {}},
      {"/dump[nm='other']", {}},
  };
  for (const Case &c : cases) EXPECT_EQ(scanAll(c.path), c.want) << c.path;
  // End records of sections whose begin was not returned come back as TR
  // records at the level of the entry they close.
  auto ends = scanAll("/section/recordend");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(std::get<0>(ends[0]), TR);
  EXPECT_EQ(std::get<1>(ends[0]), 3u);
  EXPECT_EQ(std::get<0>(ends[1]), TR);
  EXPECT_EQ(std::get<1>(ends[1]), 1u);
}

TEST_F(Tree, PathParseErrors) {
  struct Case {
    const char *path;
    const char *error;
  };
  const Case cases[] = {
      {"/record/record", "48443"},
      {"/recordend[nm='x']/section", "48443"},  // a record node must come last
      {"/bdump/bdump", "48445"},
      {"/dump[", "484"},
  };
  for (const Case &c : cases) {
    dbgtn_scanctx s;
    ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
    EXPECT_EQ(dbgtnAddPredicate(e.ctx, &s, c.path), 0) << c.path;
    EXPECT_NE(err().find(c.error), std::string::npos) << c.path;
    EXPECT_FALSE(s.flags_dbgtn_scanctx & DBGTN_F_PRED);
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
  }
  dbgtpe_expr *x = nullptr;
  kghds *h = nullptr;
  EXPECT_EQ(dbgtpeParse(e.ctx, nullptr, &x, &h), 0);
  EXPECT_NE(err().find("48419(2)"), std::string::npos);
  EXPECT_EQ(dbgtpeParse(e.ctx, "/dump", nullptr, &h), 0);
  EXPECT_NE(err().find("48419(3)"), std::string::npos);
  ASSERT_EQ(dbgtpeParse(e.ctx, "/*/section[nm='a']/bdump/?", &x, &h), 1) << err();
  EXPECT_EQ(x->count_dbgvppathhd, 2u);
  EXPECT_EQ(x->levels_dbgvppathhd, 1u);
  ASSERT_NE(x->sub_dbgvppathhd, nullptr);
  EXPECT_EQ(x->sub_dbgvppathhd->levels_dbgvppathhd, 2u);
  EXPECT_EQ(dbgtpeCleanup(e.ctx, x, &h), 1);
}

TEST_F(Tree, ParentsAndSkips) {
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
  dbgte_rec *r = nullptr;
  dbgte_rec out{};
  EXPECT_EQ(dbgtnGetParent(e.ctx, &s, &out, &out, 0), 0);
  EXPECT_NE(err().find("48911"), std::string::npos);
  EXPECT_EQ(dbgtnSkipByLevel(e.ctx, &s, 0), 1);
  for (int i = 0; i < 6; i++) ASSERT_EQ(next(&s, &r), 1) << err();
  ASSERT_EQ(label(r), "deep");
  ASSERT_EQ(dbgtnGetParentByLevel(e.ctx, &s, &out, 0, 2, DBGTN_T_SECT), 1) << err();
  EXPECT_EQ(label(&out), "s1");
  dbgteRecCln(e.ctx, &out, nav.heap_dbgtn_ctx);
  std::memset(&out, 0, sizeof out);
  ASSERT_EQ(dbgtnGetRootParent(e.ctx, &s, r, &out), 1) << err();
  EXPECT_EQ(label(&out), "s1");
  dbgteRecCln(e.ctx, &out, nav.heap_dbgtn_ctx);
  std::memset(&out, 0, sizeof out);
  EXPECT_EQ(dbgtnGetParentByLevel(e.ctx, &s, &out, 0, 3, DBGTN_T_SECT), 0);
  EXPECT_NE(err().find("48911"), std::string::npos);
  // Skipping the innermost section goes on after its end.
  ASSERT_EQ(dbgtnSkipByLevel(e.ctx, &s, 1), 1) << err();
  ASSERT_EQ(next(&s, &r), 1) << err();
  EXPECT_EQ(r->type_dbgte_rec, DUE);
  EXPECT_EQ(r->level_dbgte_rec, 2u);
  // Skipping the outermost section of a full scan ends the data.
  ASSERT_EQ(dbgtnSkipByLevel(e.ctx, &s, 1), 1);
  err();
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(dbgtnGetNext(e.ctx, &s, &r), 0);
    EXPECT_NE(err().find("48907"), std::string::npos);
  }
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

TEST_F(Tree, SubtreeScanOfTheDump) {
  auto recs = parsed(f);
  ASSERT_EQ(recs[2].type, DU);
  dbgte_pos p = recs[2].pos;
  p.file_dbgte_pos = f;
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, &p, 0), 1) << err();
  auto got = drain(&s);
  std::vector<Seen> want = {{DU, 1, "Data block"}, {TR, 1, "Error Stack here"}, {SE, 2, "inner"},
                            {TR, 2, "deep"},       {SEE, 2, ""},                {DUE, 1, ""}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

TEST(PosText, ParseTable) {
  struct Case {
    const char *text;
    int ok;
    uint32_t flags;
    uint64_t d, m, r;
  };
  const Case cases[] = {
      {"[3,100,200]", 1, 3, 100, 200, 0},
      {"[3,100,200,50]", 1, 3, 100, 200, 50},
      {"[0x1f,5000000000,7]", 1, 0x1f, 5000000000ull, 7, 0},
      {"[3,100]", 0, 0, 0, 0, 0},
      {"abc", 0, 0, 0, 0, 0},
      {"3,100,200", 0, 0, 0, 0, 0},
      {"[4294967296,1,2]", 0, 0, 0, 0, 0},
      {"[3,x,2]", 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    std::string t = c.text;
    dbgte_pos p{};
    EXPECT_EQ(dbgtnPosStrParse(nullptr, t.data(), &p), c.ok) << c.text;
    EXPECT_EQ(t, c.text);
    if (!c.ok) continue;
    EXPECT_EQ(p.flags_dbgte_pos, c.flags) << c.text;
    EXPECT_EQ(p.doff_dbgte_pos, c.d) << c.text;
    EXPECT_EQ(p.moff_dbgte_pos, c.m) << c.text;
    EXPECT_EQ(p.roff_dbgte_pos, c.r) << c.text;
  }
}

TEST_F(Nav, PositionTextsStartScans) {
  dbgtfFile *f = write("pos.trc", [&] { trc("one"); });
  navOn({f});
  for (const char *bad : {"[3,100]", "abc", "3,100,200"}) {
    std::string t = bad;
    dbgtn_scanctx s;
    EXPECT_EQ(dbgtnScanCtxInitWPosStr(e.ctx, &nav, &s, t.data(), 1), 0);
    EXPECT_NE(err().find("48914"), std::string::npos) << bad;
  }
  std::string t = "[1,0,0]";
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInitWPosStr(e.ctx, &nav, &s, t.data(), 1), 1) << err();
  EXPECT_EQ(drain(&s), std::vector<Seen>({{TR, 0, "one"}}));
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

// A bucket dump: its records come from a scan of their own at levels from
// 1; the outer scan goes on after its end; skipped whole with 0x4000.
TEST_F(Nav, BucketDump) {
  dbgtbBucket *b = e.defBucket();
  ASSERT_NE(b, nullptr);
  dbgtfFile *f = write("bd.trc", [&] {
    trc("before");
    for (uint32_t i = 1; i <= 3; i++)
      dbgtTrc_int(e.ctx, 0, 0, DBGT_CTL_MEM, 0, "fn", b, DBGT_TEXT("bucket record %u\n"), 1, DBGA_UB4, i);
    EXPECT_EQ(dbgtbBucketDump(e.ctx, b, 0), 1);
    trc("after");
  });
  navOn({f});
  auto got = scanAll();
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got.front(), Seen(TR, 0, "before"));
  EXPECT_EQ(got.back(), Seen(TR, 0, "after"));
  EXPECT_EQ(std::get<0>(got[1]), DBGTE_BDUMP);
  EXPECT_EQ(std::get<1>(got[1]), 1u);
  EXPECT_EQ(std::get<0>(got[got.size() - 2]), DBGTE_BDUMP_END);
  EXPECT_EQ(std::get<1>(got[got.size() - 2]), 1u);
  size_t inBucket = 0;
  for (size_t i = 2; i + 2 < got.size(); i++) {
    EXPECT_GE(std::get<1>(got[i]), 1u) << i;
    inBucket += std::get<2>(got[i]).rfind("bucket record", 0) == 0;
  }
  EXPECT_EQ(inBucket, 3u);
  EXPECT_EQ(scanAll(nullptr, DBGTN_F_SKIPBD), std::vector<Seen>({{TR, 0, "before"}, {TR, 0, "after"}}));
  // A path without a BDUMP node inside a bucket dump is matched against
  // the bucket dump's own entries; "/dump" matches the bucket dump.
  auto dumped = scanAll("/dump");
  ASSERT_GE(dumped.size(), 2u);
  EXPECT_EQ(std::get<0>(dumped.front()), DBGTE_BDUMP);
  EXPECT_EQ(std::get<0>(dumped.back()), DBGTE_BDUMP_END);
}

// Two scans on one file: the first goes on exactly after its last record
// once the second has read the whole file.
TEST_F(Nav, TwoScansOnOneFile) {
  dbgtfFile *f = write("two.trc", [&] {
    for (int i = 0; i < 4000; i++) trc("record " + std::to_string(i) + " " + std::string(size_t(i % 90), 'x'));
  });
  navOn({f});
  auto whole = scanAll();
  ASSERT_EQ(whole.size(), 4000u);
  dbgtn_scanctx s1, s2;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s1, nullptr, 1), 1) << err();
  auto first = drain(&s1, nullptr, 1234);
  ASSERT_EQ(first.size(), 1234u);
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s2, nullptr, 1), 1) << err();
  EXPECT_EQ(drain(&s2), whole);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s2), 1);
  auto rest = drain(&s1);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, whole);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s1), 1);
}

// Offsets-only positions (flag 0x10): moving a scan to a record's channel
// offsets resumes at that record's text without replaying metadata; without flag
// 0x4 the parser stops locating by time. Starting a second scan saves the
// first one's channel offsets as such a position.
TEST_F(Nav, OffsetsOnlyPositionsResumeAtTheirRecord) {
  dbgtfFile *f = write("pos.trc", [&] {
    for (int i = 0; i < 3000; i++) trc("record " + std::to_string(i) + " " + std::string(size_t(i % 70), 'y'));
  });
  navOn({f});
  auto whole = scanAll();
  ASSERT_EQ(whole.size(), 3000u);
  struct Case {
    size_t at;        // the record whose offsets are the position
    uint32_t extra;   // position flags besides 0x10, 0x1 and 0x2
  } cases[] = {{0, 0}, {5, DBGTE_POS_LOCATE}, {1700, 0}, {2999, 0}, {40, DBGTE_POS_LOCATE}};
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
  std::vector<dbgte_pos> at;
  dbgte_rec *r = nullptr;
  while (at.size() < whole.size() && next(&s, &r)) at.push_back(r->pos_dbgte_rec);
  ASSERT_EQ(at.size(), whole.size());
  for (const Case &c : cases) {
    dbgte_pos p = at[c.at];
    p.flags_dbgte_pos = DBGTE_POS_CHONLY | DBGTE_POS_DATA | DBGTE_POS_META | c.extra;
    s.parser_dbgtn_scanctx.flags_dbgtp_ctx |= DBGTP_F_LOCATE;
    ASSERT_EQ(dbgtnPosSet(e.ctx, &s, &p), 1) << err();
    EXPECT_EQ((s.parser_dbgtn_scanctx.flags_dbgtp_ctx & DBGTP_F_LOCATE) != 0, c.extra == DBGTE_POS_LOCATE) << c.at;
    s.parser_dbgtn_scanctx.flags_dbgtp_ctx &= ~DBGTP_F_LOCATE;
    EXPECT_EQ(s.flags_dbgtn_scanctx & DBGTN_F_REFILL, 0u) << c.at;
    ASSERT_EQ(next(&s, &r), 1) << c.at << err();
    // Without the replay the entry's cached strings may be missing: the
    // text comes back, as a trace record or as free text.
    EXPECT_EQ(label(r), std::get<2>(whole[c.at])) << c.at;
    if (c.at + 1 < whole.size()) {
      ASSERT_EQ(next(&s, &r), 1) << c.at << err();
      EXPECT_EQ(label(r), std::get<2>(whole[c.at + 1])) << c.at;
    }
  }
  // A second scan saves the first one's offsets: where its buffers end.
  dbgtn_scanctx s2;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s2, nullptr, 1), 1) << err();
  const dbgte_pos &saved = s.pos_dbgtn_scanctx;
  EXPECT_EQ(saved.flags_dbgte_pos, uint32_t(DBGTE_POS_CHONLY | DBGTE_POS_DATA | DBGTE_POS_META));
  EXPECT_EQ(saved.doff_dbgte_pos, s.parser_dbgtn_scanctx.dbuf_dbgtp_ctx.endoff_dbgtp_buf);
  EXPECT_EQ(saved.moff_dbgte_pos, s.parser_dbgtn_scanctx.mbuf_dbgtp_ctx.endoff_dbgtp_buf);
  EXPECT_EQ(saved.roff_dbgte_pos, 0u);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s2), 1);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

}  // namespace

namespace {

// Damaged files: both channels cut at many points. Every section or dump
// whose begin record came back gets exactly one end record, innermost
// first, and no record lies deeper than the entries open around it.
TEST_F(Nav, CutFilesCloseWhatTheyOpened) {
  write("cut.trc", [&] {
    std::vector<dbgtGrp> h(40);
    for (int i = 0; i < 40; i++) {
      begin(&h[size_t(i)], i % 3 == 1 ? DBGT_GRP_DUMP : DBGT_GRP_SECT, ("c" + std::to_string(i)).c_str());
      trc("in " + std::to_string(i));
      if (i % 4 == 3) end(&h[size_t(i)]);
    }
  });
  const std::string trc = lastPath, trm = lastPath.substr(0, lastPath.size() - 4) + ".trm";
  const auto tsize = std::filesystem::file_size(trc), msize = std::filesystem::file_size(trm);
  std::string tkeep, mkeep;
  {
    std::ifstream a(trc, std::ios::binary), b(trm, std::ios::binary);
    tkeep.assign(std::istreambuf_iterator<char>(a), {});
    mkeep.assign(std::istreambuf_iterator<char>(b), {});
  }
  for (int cut = 1; cut <= 9; cut++) {
    auto put = [](const std::string &path, const std::string &all, uint64_t n) {
      std::ofstream o(path, std::ios::binary | std::ios::trunc);
      o.write(all.data(), std::streamsize(n));
    };
    put(trc, tkeep, tsize * uint64_t(cut) / 10);
    put(trm, mkeep, msize * uint64_t(10 - cut) / 10 + 1);
    dbgtfFile r{};
    dbgtfdFileInit(e.ctx, &r, nullptr, "cut.trc", 0);
    dbgtn_ctx n{};
    ASSERT_EQ(dbgtnCtxInit(e.ctx, &n, e.ctx->heap), 1);
    ASSERT_EQ(dbgtnAddFile(e.ctx, &n, &r), 1);
    dbgtn_scanctx s;
    ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &n, &s, nullptr, 1), 1) << err();
    std::vector<uint32_t> open;  // levels of returned begin records
    dbgte_rec *x = nullptr;
    size_t count = 0;
    while (dbgtnGetNext(e.ctx, &s, &x) && count < 100000) {
      count++;
      uint32_t t = x->type_dbgte_rec;
      ASSERT_LE(x->level_dbgte_rec, s.stack_dbgtn_scanctx.count_dbgtn_stack + 1) << cut;
      if (t == DBGTE_SECT || t == DBGTE_DUMP) {
        ASSERT_EQ(x->level_dbgte_rec, uint32_t(open.size() + 1)) << cut;
        open.push_back(x->level_dbgte_rec);
      } else if (t == DBGTE_SECT_END || t == DBGTE_DUMP_END) {
        ASSERT_FALSE(open.empty()) << cut;
        EXPECT_EQ(x->level_dbgte_rec, open.back()) << cut;
        open.pop_back();
      }
    }
    std::string why = err();
    EXPECT_NE(why.find("48907"), std::string::npos) << cut << why;
    EXPECT_TRUE(open.empty()) << cut;
    EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &n, &s), 1);
    EXPECT_EQ(dbgtnCtxTerm(e.ctx, &n), 1);
  }
}

}  // namespace

namespace {

// The all-level search tries every start outwards; attempts that match a
// level and then fail do not use up the depth, and the matched-path level
// is the level of the outermost entry matched.
TEST_F(Nav, AllLevelSearchTriesEveryStart) {
  dbgtfFile *f = write("all.trc", [&] {
    std::vector<dbgtGrp> h(6);
    begin(&h[0], DBGT_GRP_DUMP, "d");
    for (size_t i = 1; i < 6; i++) begin(&h[i], DBGT_GRP_SECT, ("s" + std::to_string(i)).c_str());
    trc("leaf");
  });
  navOn({f});
  dbgtn_scanctx s;
  ASSERT_EQ(dbgtnScanCtxInit(e.ctx, &nav, &s, nullptr, 1), 1) << err();
  ASSERT_EQ(dbgtnAddPredicate(e.ctx, &s, "/dump/section/*"), 1) << err();
  std::vector<Seen> got;
  dbgte_rec *r = nullptr;
  while (next(&s, &r)) {
    got.emplace_back(r->type_dbgte_rec, r->level_dbgte_rec, label(r));
    if (label(r) == "leaf") {
      EXPECT_EQ(r->plevel_dbgte_rec, 1u);
    }
  }
  EXPECT_NE(err().find("48907"), std::string::npos);
  std::vector<Seen> want = {{SE, 2, "s1"}, {SE, 3, "s2"}, {SE, 4, "s3"}, {SE, 5, "s4"}, {SE, 6, "s5"},
                            {TR, 6, "leaf"}, {SEE, 6, ""}, {SEE, 5, ""}, {SEE, 4, ""}, {SEE, 3, ""},
                            {SEE, 2, ""}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(dbgtnScanCtxTerm(e.ctx, &nav, &s), 1);
}

}  // namespace
