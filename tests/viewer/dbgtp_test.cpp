// The trace parser over files of the trace writer (new format) and over
// hand-made channels (old format, damage).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/home/dbgrapi.h"
#include "viewer/viewer_env.h"

using vt::MemFile;
using vt::Parser;
using vt::Rec;

namespace {

// Every byte of the data channel comes back once, in order: free text and
// record texts tile the channel.
void expectTiles(const std::vector<Rec> &recs, const std::string &trc) {
  uint64_t at = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    const Rec &r = recs[i];
    if (r.text.empty()) continue;  // metadata only
    ASSERT_TRUE(r.pos.flags_dbgte_pos & DBGTE_POS_DATA) << i;
    ASSERT_EQ(r.pos.doff_dbgte_pos, at) << "record " << i;
    ASSERT_EQ(r.text, trc.substr(at, r.text.size())) << "record " << i;
    at += r.text.size();
  }
  EXPECT_EQ(at, trc.size());
}

// Seeking to the position after each record with a metadata position reads
// on with the record that followed it.
void expectSeekAfterEach(dbgc *ctx, dbgtfFile *f, const std::vector<Rec> &recs) {
  Parser p(ctx);
  ASSERT_EQ(dbgtpAddFile(ctx, &p.p, f), 1);
  size_t checked = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    if (!(recs[i].pos.flags_dbgte_pos & DBGTE_POS_META)) continue;
    ASSERT_EQ(dbgtpSeekToPos(ctx, &p.p, &recs[i].after, 1), 1) << i;
    auto next = p.all(nullptr, 1);
    if (i + 1 == recs.size()) {
      EXPECT_TRUE(next.empty());
      continue;
    }
    ASSERT_EQ(next.size(), 1u) << i;
    EXPECT_EQ(next[0].type, recs[i + 1].type) << i;
    EXPECT_EQ(next[0].text, recs[i + 1].text) << i;
    EXPECT_EQ(next[0].pos.doff_dbgte_pos, recs[i + 1].pos.doff_dbgte_pos) << i;
    EXPECT_EQ(next[0].pos.moff_dbgte_pos, recs[i + 1].pos.moff_dbgte_pos) << i;
    if (::testing::Test::HasFailure()) return;
    checked++;
  }
  EXPECT_GT(checked, 0u);
}

// ---------------------------------------------------------------------------
// New format, written by the trace writer into a temporary home.

class Written : public ::testing::Test {
 protected:
  tt::Env e{true, -1, true};
  dbgtfFile w{};
  dbgtfFile r{};
  std::string path;
  void open(const char *name) {
    dbgtfdFileInit(e.ctx, &w, nullptr, name, 0);
    ASSERT_EQ(dbgtfFilePush(e.ctx, &w), 1);
    dbgtfPutStrLen(e.ctx, "", 0);
  }
  void close() {
    char buf[600];
    dbgtfdFileGetName(e.ctx, &w, buf, sizeof buf, 0);
    path = buf;
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    w.cbk_dbgtfFile(e.ctx, &w, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgtfdFileInit(e.ctx, &r, nullptr, path.substr(path.rfind('/') + 1).c_str(), 0);
  }
  void TearDown() override {
    if (r.cbk_dbgtfFile) r.cbk_dbgtfFile(e.ctx, &r, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
  // Function names cycling through more names than the metadata's string
  // caches hold, so that entries carry their names and the metadata
  // channel spans fills.
  std::vector<std::string> fns;
  void trc(const std::string &s, int i = 0) {
    if (fns.empty())
      for (int k = 0; k < 9; k++) fns.push_back("function_with_a_rather_long_name_" + std::to_string(k));
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, fns[size_t(i) % fns.size()].c_str(), nullptr,
                DBGT_TEXT("%s"), 1, DBGA_STR, s.c_str());
  }
  void put(const std::string &s) { dbgtfPutStrLen(e.ctx, s.data(), s.size()); }
  uint64_t dataSize() {
    uint64_t pos = 0;
    dbgtfFileTell(e.ctx, &w, DBGTF_CH_DATA, &pos);
    return pos;
  }
  std::string trcText() { return qt::read_file(path); }
  std::string trmText() { return qt::read_file(path.substr(0, path.size() - 4) + ".trm"); }
  // The reading object afresh, its channels at their starts.
  void reopen() {
    r.cbk_dbgtfFile(e.ctx, &r, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgtfdFileInit(e.ctx, &r, nullptr, path.substr(path.rfind('/') + 1).c_str(), 0);
  }
  std::vector<Rec> readAll(uint32_t setFlags = 0, std::string *err = nullptr) {
    reopen();
    Parser p(e.ctx);
    EXPECT_EQ(dbgtpAddFile(e.ctx, &p.p, &r), 1);
    p.p.flags_dbgtp_ctx |= setFlags;
    return p.all(err);
  }
  // A record per kind: trace records, free text, a section and a dump.
  void writeMixed(int n) {
    for (int i = 0; i < n; i++) {
      if (i % 97 == 5) put("free text " + std::to_string(i) + "\n");
      if (i % 500 == 7) {
        dbgtGrp h{};
        dbgtGrpB_int(&h, i % 1000 == 7 ? DBGT_GRP_SECT : DBGT_GRP_DUMP, e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0,
                     "fn", nullptr, DBGT_GTEXT("grp", "group begins\n"), 0);
        trc("inside " + std::to_string(i) + "\n");
        dbgtGrpE_int(&h, "fn", DBGT_TEXT("group ends\n"), 0);
      }
      trc("r" + std::to_string(i) + " " + std::string(size_t(i * 37 % 230), char('a' + i % 26)) + "\n", i);
    }
  }
};

TEST_F(Written, RoundTripOfTenThousandRecordsAndSeekAfterEach) {
  open("big.trc");
  writeMixed(10000);
  close();
  auto recs = readAll();
  std::string trc = trcText();
  ASSERT_GT(trc.size(), 3u * DBGTP_BUFSZ);
  ASSERT_GT(trmText().size(), 2u * DBGTP_BUFSZ);
  expectTiles(recs, trc);
  size_t tr = 0, sect = 0, dump = 0, ends = 0, freeform = 0;
  for (auto &x : recs) {
    if (x.type == DBGTE_TR) {
      if (x.payload.rfind("inside ", 0) != 0) {
        EXPECT_EQ(x.payload, "r" + std::to_string(tr) + " " + std::string(size_t(tr * 37 % 230), char('a' + tr % 26)) + "\n");
        tr++;
      }
      EXPECT_EQ(x.pos.flags_dbgte_pos, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW);
      EXPECT_NE(x.ts, 0u);
    }
    if (x.type == DBGTE_FREE) {
      freeform++;
      EXPECT_EQ(x.pos.flags_dbgte_pos, DBGTE_POS_DATA);
    }
    sect += x.type == DBGTE_SECT;
    dump += x.type == DBGTE_DUMP;
    ends += x.type == DBGTE_SECT_END || x.type == DBGTE_DUMP_END;
    if (x.type == DBGTE_SECT || x.type == DBGTE_DUMP) {
      EXPECT_EQ(x.nm, "grp");
    }
  }
  EXPECT_EQ(tr, 10000u);
  EXPECT_EQ(sect, 10u);
  EXPECT_EQ(dump, 10u);
  EXPECT_EQ(ends, 20u);
  EXPECT_GE(freeform, 100u);
  expectSeekAfterEach(e.ctx, &r, recs);
}

// A record whose text begins exactly at the second fill.
TEST_F(Written, RecordAtTheFillBoundary) {
  open("edge.trc");
  while (dataSize() + 1000 < DBGTP_BUFSZ) put(std::string(999, 'p') + "\n");
  uint64_t left = DBGTP_BUFSZ - dataSize();
  ASSERT_GE(left, 1u);
  put(std::string(left - 1, 'q') + "\n");
  ASSERT_EQ(dataSize(), DBGTP_BUFSZ);
  trc("exactly here\n");
  trc("and after\n");
  close();
  auto recs = readAll();
  expectTiles(recs, trcText());
  ASSERT_GE(recs.size(), 2u);
  const Rec &a = recs[recs.size() - 2];
  EXPECT_EQ(a.type, DBGTE_TR);
  EXPECT_EQ(a.pos.doff_dbgte_pos, DBGTP_BUFSZ);
  EXPECT_EQ(a.payload, "exactly here\n");
  EXPECT_EQ(recs.back().payload, "and after\n");
}

TEST_F(Written, SkipPlainKeepsSectionsAndDumps) {
  open("skip.trc");
  writeMixed(1200);
  close();
  auto all = readAll();
  auto recs = readAll(DBGTP_F_SKIPPLAIN);
  std::vector<uint32_t> want, got;
  for (auto &x : all)
    if (x.type != DBGTE_TR && x.type != DBGTE_FREE) want.push_back(x.type);
  for (auto &x : recs) got.push_back(x.type);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 6u);
}

// A window of one time stamp gives the records of that time, free text
// included, and stops the file at the first later record.
TEST_F(Written, TimeWindowOverWrittenTimes) {
  open("win.trc");
  writeMixed(3000);
  close();
  auto all = readAll();
  uint64_t t = all[all.size() / 2].ts;
  std::vector<std::string> want;
  for (auto &x : all)
    if (x.ts == t) want.push_back(x.text);
  reopen();
  Parser p(e.ctx);
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &r), 1);
  p.p.flags_dbgtp_ctx |= DBGTP_F_WINDOW;
  p.p.wbeg_dbgtp_ctx = p.p.wend_dbgtp_ctx = t;
  std::vector<std::string> got;
  for (auto &x : p.all()) got.push_back(x.text);
  EXPECT_EQ(got, want);
  if (all.back().ts > t) {
    EXPECT_TRUE(p.p.flags_dbgtp_ctx & DBGTP_F_EOD);
  }
}

// Damage in the metadata channel: reading resynchronises at the next restart
// point, or gives the rest of the data back as free text; every byte of the
// data channel still comes back once.
TEST_F(Written, DamagedMetadataResynchronises) {
  open("dmg.trc");
  writeMixed(3000);
  close();
  std::string trc = trcText(), trm = trmText();
  auto good = readAll();
  struct Case {
    const char *what;
    size_t at;
    std::string with;
    bool cut;
    bool oldfmt;  // the header no longer parses: the data comes back as free text
  } cases[] = {
      {"garbage", trm.size() / 3, std::string(40, '!'), false, false},
      {"NUL bytes", trm.size() / 2, std::string(30, '\0'), false, false},
      {"cut short", trm.size() / 2, "", true, false},
      {"broken header", 0, "zz", false, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    MemFile m;
    m.init(e.ctx);
    m.ch[1] = trc;
    m.ch[2] = c.cut ? trm.substr(0, c.at) : trm;
    if (!c.cut) m.ch[2].replace(c.at, c.with.size(), c.with);
    Parser p(e.ctx);
    ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
    auto recs = p.all();
    expectTiles(recs, trc);
    // Reading found its way again: the last records are the ones written.
    if (c.oldfmt) {
      for (auto &x : recs) EXPECT_EQ(x.type, DBGTE_FREE);
    } else if (!c.cut) {
      std::vector<std::string> tail, goodTail;
      for (auto &x : recs)
        if (x.type == DBGTE_TR) tail.push_back(x.payload);
      for (auto &x : good)
        if (x.type == DBGTE_TR) goodTail.push_back(x.payload);
      ASSERT_GE(tail.size(), 50u);
      EXPECT_EQ(std::vector<std::string>(tail.end() - 50, tail.end()),
                std::vector<std::string>(goodTail.end() - 50, goodTail.end()));
    } else {
      EXPECT_EQ(recs.back().type, DBGTE_FREE);
    }
  }
}

TEST_F(Written, DamagedEntryUnderCheckFlagIsInternalError) {
  open("chk.trc");
  writeMixed(300);
  close();
  MemFile m;
  m.init(e.ctx);
  m.ch[1] = trcText();
  m.ch[2] = trmText();
  m.ch[2].replace(m.ch[2].size() / 2, 20, std::string(20, '!'));
  dbgr_hvd(e.ctx)->flags |= 0x10;
  Parser p(e.ctx);
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
  std::string err;
  p.all(&err);
  dbgr_hvd(e.ctx)->flags &= ~0x10u;
  EXPECT_NE(err.find("dbgtpMetaRecGetNxtNew_2"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Hand-made channels.

class Hand : public ::testing::Test {
 protected:
  tt::Env e{true, -1, true};
  MemFile m;
  void SetUp() override {
    m.init(e.ctx);
    m.ch[2] = "ti=1 osid=42 sid=inst flg=0\n";
  }
  // A record of the old format: its text in the data channel and its line.
  void rec(const std::string &kind, const std::string &prefix, const std::string &payload,
           const std::string &nv = "", const std::string &at = "") {
    uint64_t off = m.ch[1].size();
    std::string text = prefix + payload;
    m.ch[1] += text;
    m.ch[2] += "###" + kind + "[" + std::to_string(off) + "," + std::to_string(text.size()) + "," +
               std::to_string(prefix.size()) + "]" + (at.empty() ? "" : "@@" + at) + (nv.empty() ? "" : "$$" + nv) +
               "\n";
  }
  void meta(const std::string &line) { m.ch[2] += line; }
  void text(const std::string &t) { m.ch[1] += t; }
  std::vector<Rec> read(uint32_t flags = 0, std::string *err = nullptr, uint64_t wb = 0, uint64_t we = 0) {
    m.pos[1] = m.pos[2] = 0;
    Parser p(e.ctx);
    EXPECT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
    p.p.flags_dbgtp_ctx |= flags;
    p.p.wbeg_dbgtp_ctx = wb;
    p.p.wend_dbgtp_ctx = we;
    return p.all(err);
  }
};

TEST_F(Hand, DataWithoutMetadataIsOneFreeFormRecordPerLine) {
  m.ch[2].clear();
  text("one\ntwo\n\nlast without newline");
  auto recs = read();
  std::vector<std::string> want = {"one\n", "two\n", "\n", "last without newline"}, got;
  for (auto &x : recs) {
    EXPECT_EQ(x.type, DBGTE_FREE);
    EXPECT_EQ(x.text, x.payload);
    got.push_back(x.text);
  }
  EXPECT_EQ(got, want);
}

// A line or a record text spanning fills comes back whole.
TEST_F(Hand, TextSpanningFillsComesBackWhole) {
  std::string longLine(3 * DBGTP_BUFSZ + 123, 'L');
  text(longLine + "\n");
  std::string big;
  for (int i = 0; big.size() < 2 * DBGTP_BUFSZ + 500; i++) big += "line " + std::to_string(i) + "\n";
  rec("r", "pfx:", big, "ti=5");
  text("tail\n");
  auto recs = read();
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].text, longLine + "\n");
  EXPECT_EQ(recs[1].type, DBGTE_TR);
  EXPECT_EQ(recs[1].payload, big);
  EXPECT_EQ(recs[1].text, "pfx:" + big);
  EXPECT_EQ(recs[1].pos.doff_dbgte_pos, longLine.size() + 1);
  EXPECT_EQ(recs[2].text, "tail\n");
  expectTiles(recs, m.ch[1]);
}

TEST_F(Hand, OldFormatKindLetters) {
  rec("r", "p: ", "plain\n", "ti=10 sq=3 nm=\"n1\" co=\"comp\" fi=\"f.c\" li=7 fct=\"fn\"");
  rec("s", "", "section\n", "ti=11 id=4 nm=\"sec\"");
  rec("d", "", "dump\n", "id=5");
  rec("de", "", "dump end\n", "id=5");
  rec("se", "", "section end\n", "id=4");
  meta("###s$$id=6 nm=\"notext\"\n");
  rec("b", "", "bucket\n", "id=9");
  rec("rb", "", "in bucket\n");
  rec("be", "", "bucket end\n", "id=9");
  auto recs = read();
  std::vector<uint32_t> types, ids;
  for (auto &x : recs) types.push_back(x.type), ids.push_back(x.id);
  std::vector<uint32_t> want = {DBGTE_TR,    DBGTE_SECT, DBGTE_DUMP,     DBGTE_DUMP_END, DBGTE_SECT_END, DBGTE_SECT,
                                DBGTE_BDUMP, DBGTE_TR,   DBGTE_BDUMP_END};
  EXPECT_EQ(types, want);
  std::vector<uint32_t> wantIds = {0, 4, 5, 5, 4, 6, 9, 0, 9};
  EXPECT_EQ(ids, wantIds);
  EXPECT_EQ(recs[0].payload, "plain\n");
  EXPECT_EQ(recs[0].ts, 10u);
  EXPECT_EQ(recs[0].nm, "n1");
  EXPECT_EQ(recs[1].ts, 11u);
  EXPECT_EQ(recs[2].ts, 11u);  // no ti: the last time stamp
  EXPECT_EQ(recs[5].text, "");  // a line without a position has no text
  EXPECT_EQ(recs[5].nm, "notext");
  EXPECT_EQ(recs[5].pos.flags_dbgte_pos, DBGTE_POS_META);
  EXPECT_EQ(recs[0].pos.flags_dbgte_pos, DBGTE_POS_DATA | DBGTE_POS_META);
  EXPECT_EQ(recs[0].pos.moff_dbgte_pos, m.ch[2].find("###r"));
}

TEST_F(Hand, SectionEndLine) {
  text("free text\n");
  meta("###se[10,5,2]\n");
  text("p:ab\n");
  auto recs = read();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].type, DBGTE_FREE);
  EXPECT_EQ(recs[1].type, DBGTE_SECT_END);
  EXPECT_EQ(recs[1].payload, "ab\n");
  EXPECT_EQ(recs[1].pos.doff_dbgte_pos, 10u);
}

TEST_F(Hand, UnknownKindLetterIsInternalError) {
  rec("r", "", "fine\n");
  meta("###x[5,5,0]\n");
  text("more\n");
  std::string err;
  auto recs = read(0, &err);
  EXPECT_NE(err.find("dbgtpMetaRecGen"), std::string::npos) << err;
}

// No "###" is split between two fills of the metadata channel.
TEST_F(Hand, HashesAtTheEndOfAFill) {
  for (uint32_t k : {1u, 2u, 3u}) {
    SCOPED_TRACE(k);
    m.ch[1].clear();
    m.ch[2] = "ti=1 osid=42 sid=inst flg=0\n";
    rec("r", "", "first\n");
    // The next "###" begins k bytes before the end of the first fill.
    m.ch[2] += std::string(DBGTP_BUFSZ - k - m.ch[2].size() - 1, 'x') + "\n";
    rec("r", "", "second\n", "ti=3");
    ASSERT_EQ(m.ch[2].find("###", DBGTP_BUFSZ - 3), DBGTP_BUFSZ - k);
    auto recs = read();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].type, DBGTE_TR);
    EXPECT_EQ(recs[1].payload, "second\n");
    EXPECT_EQ(recs[1].ts, 3u);
  }
}

// A "###" line spanning two fills gives one record, also after a line of
// the same fetch was filtered out.
TEST_F(Hand, LineSpanningFillsGivesOneRecord) {
  rec("r", "", "plain\n", "ti=2");
  std::string at = m.ch[2];
  m.ch[2] += std::string(DBGTP_BUFSZ - 40 - m.ch[2].size(), 'x') + "\n";
  rec("s", "", "sect\n", "ti=4 nm=\"" + std::string(60, 'n') + "\" co=\"" + std::string(50, 'c') + "\"");
  ASSERT_LT(m.ch[2].find("###s"), size_t(DBGTP_BUFSZ));
  ASSERT_GT(m.ch[2].size(), size_t(DBGTP_BUFSZ));
  auto recs = read(DBGTP_F_SKIPPLAIN);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, DBGTE_SECT);
  EXPECT_EQ(recs[0].nm, std::string(60, 'n'));
  EXPECT_EQ(recs[0].ts, 4u);
  EXPECT_EQ(recs[0].pos.moff_dbgte_pos, m.ch[2].find("###s"));
}

// Records before the begin are skipped, both ends are kept, the first
// record after the end stops the file; free text takes the last time.
TEST_F(Hand, TimeWindowTable) {
  rec("r", "", "t100\n", "ti=100");
  text("free after 100\n");
  rec("r", "", "t200\n", "ti=200");
  text("free after 200\n");
  rec("r", "", "t300\n", "ti=300");
  text("free after 300\n");
  rec("rb", "", "bucketed\n", "ti=300");
  rec("b", "", "bucket\n", "ti=300");
  rec("r", "", "t400\n", "ti=400");
  // Bucket lines are skipped while a window is set; their text is free text.
  struct Case {
    uint64_t b, e;
    std::vector<std::string> want;
    bool eod;
  } cases[] = {
      {150, 350, {"t200\n", "free after 200\n", "t300\n", "free after 300\n", "bucketed\n", "bucket\n"}, true},
      {200, 300, {"t200\n", "free after 200\n", "t300\n", "free after 300\n", "bucketed\n", "bucket\n"}, true},
      {400, 400, {"t400\n"}, false},
      {401, 900, {}, false},
      {0, 50, {}, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.b);
    m.pos[1] = m.pos[2] = 0;
    Parser p(e.ctx);
    ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
    p.p.flags_dbgtp_ctx |= DBGTP_F_WINDOW;
    p.p.wbeg_dbgtp_ctx = c.b;
    p.p.wend_dbgtp_ctx = c.e;
    std::vector<std::string> got;
    for (auto &x : p.all()) {
      got.push_back(x.text);
      if (x.type == DBGTE_FREE && x.text.rfind("free after ", 0) == 0) {
        EXPECT_EQ(std::to_string(x.ts), x.text.substr(11, 3));
      }
      if (x.type == DBGTE_FREE && x.text.rfind("bucket", 0) == 0) {
        EXPECT_EQ(x.ts, 300u);
      }
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(bool(p.p.flags_dbgtp_ctx & DBGTP_F_EOD), c.eod);
  }
}

TEST_F(Hand, JoiningStopsAtThePayloadEndingInANewline) {
  rec("r", "p:", "a", "ti=1");
  rec("r", "p:", "b", "ti=1");
  rec("r", "p:", "c\n", "ti=1");
  rec("r", "p:", "d\n", "ti=1");
  rec("r", "p:", "e", "ti=1");
  auto recs = read(DBGTP_F_JOIN);
  ASSERT_EQ(recs.size(), 2u);  // "e" never finds its end
  EXPECT_EQ(recs[0].payload, "abc\n");
  EXPECT_EQ(recs[0].text, "abc\n");
  EXPECT_EQ(recs[0].pos.doff_dbgte_pos, 0u);
  EXPECT_EQ(recs[1].payload, "d\n");
  EXPECT_EQ(recs[1].text, "p:d\n");
}

TEST_F(Hand, PrefixWithANewlineIsInternalError) {
  rec("r", "a\nb", "payload\n");
  std::string err;
  read(0, &err);
  EXPECT_NE(err.find("dbgtp:nl_in_prefix[2]"), std::string::npos) << err;
}

// A position text longer than its 132-byte area is unparsable: the line is
// a record without text.
TEST_F(Hand, OverlongPositionTextIsUnparsable) {
  text("data\n");
  meta("###r[" + std::string(140, '0') + "0,5,0]$$ti=3\n");
  auto recs = read();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].type, DBGTE_TR);
  EXPECT_EQ(recs[0].text, "");
  EXPECT_EQ(recs[1].type, DBGTE_FREE);
  EXPECT_EQ(recs[1].text, "data\n");
}

TEST_F(Hand, CheckFlagErrors) {
  dbgr_hvd(e.ctx)->flags |= 0x10;
  text("lead\n");
  rec("r", "", "one\n");
  meta("###r[0,4,0]\n");
  text("more\n");
  std::string err;
  read(0, &err);
  EXPECT_NE(err.find("48932"), std::string::npos) << err;
  m.ch[2] = "not a header";
  read(0, &err);
  EXPECT_NE(err.find("48931"), std::string::npos) << err;
  dbgr_hvd(e.ctx)->flags &= ~0x10u;
}

TEST_F(Hand, SeekAfterEveryRecordOfTenThousand) {
  for (int i = 0; i < 10000; i++) {
    if (i % 13 == 0) text("free " + std::to_string(i) + "\n");
    rec(i % 100 == 1 ? "s" : i % 100 == 2 ? "se" : "r", "p:", "r" + std::to_string(i) + "\n",
        "ti=" + std::to_string(i + 1) + (i % 100 == 1 ? " nm=\"s\"" : ""));
  }
  ASSERT_GT(m.ch[2].size(), 2u * DBGTP_BUFSZ);
  auto recs = read();
  expectTiles(recs, m.ch[1]);
  expectSeekAfterEach(e.ctx, &m.f, recs);
}

// Offsets beyond 4 GiB: a record 5 GiB into the data channel comes back
// from its own place.
TEST_F(Hand, OffsetsBeyondFourGiB) {
  const uint64_t at = uint64_t(5) << 30;
  m.base[1] = at;
  m.ch[1] = "rec\nfree\n";
  size_t line = m.ch[2].size();
  meta("###r[" + std::to_string(at) + ",4,0]$$ti=7\n");
  Parser p(e.ctx);
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
  dbgte_pos pos{DBGTE_POS_DATA | DBGTE_POS_META, at, line, 0, &m.f};
  ASSERT_EQ(dbgtpSeekToPos(e.ctx, &p.p, &pos, 1), 1);
  auto recs = p.all();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].type, DBGTE_TR);
  EXPECT_EQ(recs[0].text, "rec\n");
  EXPECT_EQ(recs[0].pos.doff_dbgte_pos, at);
  EXPECT_EQ(recs[1].text, "free\n");
  EXPECT_EQ(recs[1].pos.doff_dbgte_pos, at + 4);
}

// Locating by time over a metadata channel of more than 2 GiB whose probe
// holds no usable line moves on and ends.
TEST_F(Hand, TimeSearchProgressesOverLargeChannels) {
  m.base[2] = uint64_t(3) << 30;
  m.filler[2] = '\n';
  m.ch[2].clear();
  rec("r", "", "a\n", "ti=10");
  rec("r", "", "b\n", "ti=20");
  Parser p(e.ctx);
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
  p.p.flags_dbgtp_ctx |= DBGTP_F_WINDOW;
  p.p.wbeg_dbgtp_ctx = 15;
  p.p.wend_dbgtp_ctx = 30;
  auto recs = p.all();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].text, "b\n");
  // The search reads the upper half once; reading then passes the filler
  // once more.
  EXPECT_LT(m.reads, 2 * ((uint64_t(3) << 30) / DBGTP_BUFSZ));
}

TEST_F(Hand, LocatingByTimeStartsAtTheFirstUsableLine) {
  text("free before\n");
  rec("r", "", "a\n", "ti=10");
  text("free between\n");
  rec("r", "", "b\n", "ti=20");
  auto recs = read(DBGTP_F_WINDOW, nullptr, 5, 30);
  std::vector<std::string> got;
  for (auto &x : recs) got.push_back(x.text);
  std::vector<std::string> want = {"a\n", "free between\n", "b\n"};
  EXPECT_EQ(got, want);
}

TEST_F(Hand, LineLongerThanTheLargestCache) {
  m.ch[2].clear();
  text(std::string(DBGTP_CACHE_MAX + 10, 'z'));
  std::string err;
  read(0, &err);
  EXPECT_NE(err.find("48929"), std::string::npos) << err;
}

TEST_F(Hand, InterruptWhileFilling) {
  text("one\n");
  dbgc_set_interrupt_state(e.ctx, 1);
  dbgc_set_interrupt(1);
  std::string err;
  auto recs = read(0, &err);
  dbgc_set_interrupt(0);
  dbgc_set_interrupt_state(e.ctx, 0);
  EXPECT_TRUE(recs.empty());
  EXPECT_NE(err.find("48918"), std::string::npos) << err;
}

// New-format metadata written entry by entry with the metadata writer.
int appendMeta(dbgc *, void *arg, const char *buf, size_t len) {
  static_cast<std::string *>(arg)->append(buf, len);
  return 1;
}

// An end without text is produced once the data reaches its place; one
// whose place is the very end of the data is not (the navigator closes what
// is left open).
TEST_F(Hand, EndWithoutTextAtTheEndOfTheData) {
  dbgtfmWState ws{};
  std::string trm;
  dbgtfmChan ch{&ws, appendMeta, &trm, "42", "inst"};
  ASSERT_EQ(dbgtfmWriteFileMetadata(e.ctx, &ch), 1);
  auto entry = [&](uint8_t kind, uint64_t off, uint32_t len, const char *name) {
    const dbgtfmMeta md{.kind_dbgtfmMeta = kind, .off_dbgtfmMeta = off, .len_dbgtfmMeta = len, .ts_dbgtfmMeta = 100,
                        .name_dbgtfmMeta = name, .namelen_dbgtfmMeta = uint32_t(std::strlen(name)),
                        .gid_dbgtfmMeta = kind ? 3u : 0u, .comp_dbgtfmMeta = "comp", .file_dbgtfmMeta = "f.c",
                        .filelen_dbgtfmMeta = 3, .line_dbgtfmMeta = 7, .fct_dbgtfmMeta = "fn"};
    ASSERT_EQ(dbgtfmWriteMetadata(e.ctx, &ch, &md), 1);
  };
  m.ch[1] = "begin\ntr1\n";
  entry(0x1, 0, 6, "sec");
  entry(0x1 | 0x4, 6, 0, "sec");
  entry(0x0, 6, 4, "");
  entry(0x1 | 0x4, 10, 0, "sec");
  m.ch[2] = trm;
  auto recs = read();
  std::vector<uint32_t> types;
  for (auto &x : recs) types.push_back(x.type);
  std::vector<uint32_t> want = {DBGTE_SECT, DBGTE_SECT_END, DBGTE_TR};
  EXPECT_EQ(types, want);
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].text, "");
  EXPECT_EQ(recs[1].nm, "sec");
  EXPECT_EQ(recs[1].pos.doff_dbgte_pos, 6u);
  EXPECT_EQ(recs[2].text, "tr1\n");
  EXPECT_EQ(recs[0].ts, 100u);
}

TEST_F(Hand, DataChannelThatCannotBePositioned) {
  rec("r", "", "one\n");
  Parser p(e.ctx);
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
  m.failSeek = true;
  dbgte_pos pos{DBGTE_POS_DATA | DBGTE_POS_META, 0, 0, 0, &m.f};
  EXPECT_EQ(dbgtpSeekToPos(e.ctx, &p.p, &pos, 1), 0);
  EXPECT_EQ(e.errors(), "48917");
}

TEST_F(Hand, FetchOnAZeroedContext) {
  dbgtp_ctx z;
  std::memset(&z, 0, sizeof z);
  dbgte_rec *r = nullptr;
  EXPECT_EQ(dbgtpFetchIter(e.ctx, &z, &r), 0);
  std::string err = e.errors();
  EXPECT_NE(err.find("48906"), std::string::npos) << err;
}

// Attaching an old-format file to a context that read a new-format one.
TEST_F(Hand, OldFileAfterNewFile) {
  rec("r", "", "old\n", "ti=9");
  MemFile n;
  n.init(e.ctx);
  n.ch[1] = "x\n";
  n.ch[2] = "";
  Parser p(e.ctx);
  p.p.version_dbgtp_ctx = 2;
  ASSERT_EQ(dbgtpAddFile(e.ctx, &p.p, &m.f), 1);
  auto recs = p.all();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, DBGTE_TR);
  EXPECT_EQ(recs[0].ts, 9u);
}

}  // namespace

namespace {

// Each kind of entry the writer makes, fetched back: the type the entry's
// flags give, the position flags of its format, the metadata fields (an
// end record carries its begin record's id) and, with skip-plain, only the
// section and dump records.
TEST_F(Written, EntryKindsBecomeRecordsOfTheirType) {
  open("kinds.trc");
  put("loose line\n");
  for (uint32_t kind : {DBGT_GRP_SECT, DBGT_GRP_DUMP}) {
    dbgtGrp h{};
    dbgtGrpB_int(&h, kind, e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
                 DBGT_GTEXT("grp", "group begins\n"), 0);
    trc("inside\n");
    dbgtGrpE_int(&h, "fn", DBGT_TEXT("group ends\n"), 0);
  }
  trc("last\n");
  close();
  struct Case {
    uint32_t type, posflags;
    const char *payload;   // null: not compared
    bool plain;
  } cases[] = {
      {DBGTE_FREE, DBGTE_POS_DATA, "loose line\n", true},
      {DBGTE_SECT, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, nullptr, false},
      {DBGTE_TR, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, "inside\n", true},
      {DBGTE_SECT_END, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, nullptr, false},
      {DBGTE_DUMP, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, nullptr, false},
      {DBGTE_TR, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, "inside\n", true},
      {DBGTE_DUMP_END, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, nullptr, false},
      {DBGTE_TR, DBGTE_POS_DATA | DBGTE_POS_META | DBGTE_POS_NEW, "last\n", true},
  };
  auto recs = readAll();
  // The writer's header free text comes first.
  ASSERT_FALSE(recs.empty());
  if (recs.front().type == DBGTE_FREE && recs.front().payload.rfind("Trace file ", 0) == 0) recs.erase(recs.begin());
  ASSERT_EQ(recs.size(), std::size(cases));
  uint64_t lastMeta = 0;
  uint32_t openId = 0;
  for (size_t i = 0; i < recs.size(); i++) {
    const Case &c = cases[i];
    const Rec &x = recs[i];
    EXPECT_EQ(x.type, c.type) << i;
    EXPECT_EQ(x.pos.flags_dbgte_pos, c.posflags) << i;
    EXPECT_EQ(x.level, 0u) << i;
    if (c.payload) {
      EXPECT_EQ(x.payload, c.payload) << i;
    }
    if (c.type == DBGTE_SECT || c.type == DBGTE_DUMP) {
      EXPECT_EQ(x.nm, "grp") << i;
      EXPECT_NE(x.id, 0u) << i;
      openId = x.id;
    }
    if (c.type == DBGTE_SECT_END || c.type == DBGTE_DUMP_END) {
      EXPECT_EQ(x.id, openId) << i;
    }
    if (c.posflags & DBGTE_POS_META) {
      EXPECT_GT(x.pos.moff_dbgte_pos, lastMeta) << i;
      lastMeta = x.pos.moff_dbgte_pos;
      EXPECT_NE(x.ts, 0u) << i;
    }
  }
  auto kept = readAll(DBGTP_F_SKIPPLAIN);
  std::vector<uint32_t> want, got;
  for (const Case &c : cases)
    if (!c.plain) want.push_back(c.type);
  for (const Rec &x : kept) got.push_back(x.type);
  EXPECT_EQ(got, want);
}

}  // namespace
