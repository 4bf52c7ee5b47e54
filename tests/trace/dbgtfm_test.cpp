// Trace metadata files: the documented example byte for byte, the string
// caches, restart points, validation texts, reader errors and a long round
// trip in which every entry finds its own trace line again.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diag/trace/dbga.h"
#include "diag/trace/dbgtfm.h"
#include "osd/skgpstr.h"
#include "platform/runtime/slrt.h"
#include "trace_env.h"

using tt::Env;

namespace {

// One entry through the writer; the fields left out are zero.
int writeMeta(dbgc *ctx, dbgtfmChan *ch, const dbgtfmMeta &m) { return dbgtfmWriteMetadata(ctx, ch, &m); }

constexpr uint64_t kEpoch2000ns = 946684800000000ull * 1000;
uint64_t g_clockUs = 0;
uint64_t fixedClock() { return kEpoch2000ns + g_clockUs * 1000; }

// Pins the real-time clock for the header's creation stamp.
struct ClockPin {
  explicit ClockPin(uint64_t us) {
    g_clockUs = us;
    old_ = slrt_set_clock(SLRT_CLOCK_REALTIME, fixedClock);
  }
  ~ClockPin() { slrt_set_clock(SLRT_CLOCK_REALTIME, old_); }
  slrt_clock_fn old_;
};

// A metadata channel that collects its bytes; fail makes the next write
// fail.
struct Sink {
  std::string bytes;
  int failNext = 0;
  dbgtfmWState ws{};
  dbgtfmChan ch{};
  explicit Sink(const char *sysid = "inst1", const char *pid = nullptr) {
    ch.write_dbgtfmChan = [](dbgc *, void *arg, const char *buf, size_t len) {
      Sink *s = static_cast<Sink *>(arg);
      if (s->failNext) {
        s->failNext = 0;
        return 0;
      }
      s->bytes.append(buf, len);
      return 1;
    };
    ch.arg_dbgtfmChan = this;
    ch.ws_dbgtfmChan = &ws;
    ch.sysid_dbgtfmChan = sysid;
    ch.pidpart_dbgtfmChan = pid;
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> v;
    size_t s = 0;
    for (size_t i = 0; i < bytes.size(); i++)
      if (bytes[i] == '\n') {
        v.push_back(bytes.substr(s, i - s));
        s = i + 1;
      }
    return v;
  }
};

// One entry as the reader returned it, strings copied.
struct Got {
  uint32_t type = 0, flags = 0, len = 0, prefix = 0, seq = 0, gid = 0, line = 0;
  uint8_t kind = 0;
  uint64_t off = 0, ts = 0;
  std::string comp, oper, file, fct, name, attrs;
  bool hasComp = false, hasOper = false, hasFile = false, hasFct = false, hasName = false;
  size_t at = 0;  // byte position of the entry in the file
  bool operator==(const Got &o) const {
    return type == o.type && len == o.len && prefix == o.prefix && seq == o.seq && gid == o.gid &&
           line == o.line && kind == o.kind && off == o.off && ts == o.ts && comp == o.comp && oper == o.oper &&
           file == o.file && fct == o.fct && name == o.name && attrs == o.attrs && hasComp == o.hasComp &&
           hasOper == o.hasOper && hasFile == o.hasFile && hasFct == o.hasFct && hasName == o.hasName;
  }
};

Got take(const dbgtfmRCtx &rc, const dbgtfmRec &r, size_t at) {
  Got g;
  g.type = r.type_dbgtfmRec;
  g.flags = r.flags_dbgtfmRec;
  g.kind = r.kind_dbgtfmRec;
  g.off = r.off_dbgtfmRec;
  g.len = r.len_dbgtfmRec;
  g.prefix = r.prefix_dbgtfmRec;
  g.ts = r.ts_dbgtfmRec;
  g.seq = r.seq_dbgtfmRec;
  g.gid = r.gid_dbgtfmRec;
  g.line = r.line_dbgtfmRec;
  auto s = [](const char *p, std::string &out, bool &has) {
    has = p != nullptr;
    if (p) out = p;
  };
  s(r.comp_dbgtfmRec, g.comp, g.hasComp);
  s(r.oper_dbgtfmRec, g.oper, g.hasOper);
  s(r.file_dbgtfmRec, g.file, g.hasFile);
  s(r.fct_dbgtfmRec, g.fct, g.hasFct);
  s(r.name_dbgtfmRec, g.name, g.hasName);
  if (r.type_dbgtfmRec == 2)
    for (uint32_t i = 0; i < rc.nattr_dbgtfmRCtx; i++) {
      const dbgtfmRAttr &a = rc.attr_dbgtfmRCtx[i];
      g.attrs += "[" + std::to_string(a.off_dbgtfmRAttr) + "," + std::to_string(a.len_dbgtfmRAttr) + "," +
                 std::to_string(a.type_dbgtfmRAttr) + "," + a.name_dbgtfmRAttr + "]";
    }
  g.at = at;
  return g;
}

// Reads entries from *cur to the end of the text; stops at the first
// error, whose code goes to *err.
std::vector<Got> readAll(dbgc *ctx, dbgtfmRCtx *rc, const std::string &text, const char *cur, uint32_t *err,
                         std::vector<uint32_t> *valid = nullptr) {
  std::vector<Got> v;
  *err = DBGTFM_SUCCESS;
  while (*cur) {
    dbgtfmRec r{};
    size_t at = size_t(cur - text.c_str());
    uint32_t rv = dbgtfmReadNextRecord(ctx, rc, &cur, &r);
    if (rv != DBGTFM_SUCCESS) {
      *err = rv;
      break;
    }
    if (r.type_dbgtfmRec == 2 || r.type_dbgtfmRec == 3) {
      v.push_back(take(*rc, r, at));
      if (valid) valid->push_back(dbgtfmValidateRecord(nullptr, rc, at, &r, 0));
    }
  }
  return v;
}

const char *afterHeader(dbgtfmRCtx *rc, const std::string &text) {
  const char *cur = text.c_str();
  uint32_t ver;
  uint64_t ts;
  const char *p, *s;
  uint32_t pl, sl;
  EXPECT_EQ(dbgtfmInitReadCtx(nullptr, rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS);
  return cur;
}

}  // namespace

// The documented example: a header, two regular entries and a time-stamp
// entry, written and read back.
TEST(TraceMetadata, WorkedExampleByteForByte) {
  Env e;
  ClockPin clock(789004800000000ull);
  Sink sink;
  static const char tp[] = "file1:1763\x01" "fmt";
  ASSERT_EQ(dbgtfmWriteFileMetadata(e.ctx, &sink.ch), 1);
  char pid[128];
  skgposidstr(pid, sizeof pid, 0);
  EXPECT_EQ(sink.bytes, std::string("1@2|2|008r-XPp2\"") + pid + "|inst1|\n");

  const char *comp = "comp1", *fn = "fn1";
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = DBGT_KIND_FRESHTS, .off_dbgtfmMeta = 100,
      .len_dbgtfmMeta = 45, .ts_dbgtfmMeta = 789004800000100ull, .seq_dbgtfmMeta = 7, .comp_dbgtfmMeta = comp,
      .file_dbgtfmMeta = tp, .filelen_dbgtfmMeta = 5, .line_dbgtfmMeta = 1763, .fct_dbgtfmMeta = fn}),
            1);
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = 145, .len_dbgtfmMeta = 50,
      .ts_dbgtfmMeta = 789004800000100ull, .seq_dbgtfmMeta = 8, .comp_dbgtfmMeta = comp, .file_dbgtfmMeta = tp,
      .filelen_dbgtfmMeta = 5, .line_dbgtfmMeta = 1770, .fct_dbgtfmMeta = fn}),
            1);
  ASSERT_EQ(dbgtfmWriteTsMetadata(e.ctx, &sink.ch, 195, 30, 789004800000300ull, 1), 1);
  std::vector<std::string> l = sink.lines();
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[1], "02s-5%fn1*comp1*file1*ZRa1ja18r-XPp2\"7;");
  EXPECT_EQ(l[2], "CC0u$7o1;");
  EXPECT_EQ(l[3], "3?83\"0U");

  // Another writer with a process-id part of its own: no header flag.
  Sink named("inst1", "4242_4242");
  ASSERT_EQ(dbgtfmWriteFileMetadata(e.ctx, &named.ch), 1);
  EXPECT_EQ(named.bytes, "@2|2|008r-XPp2\"4242_4242|inst1|\n");

  dbgtfmRCtx rc;
  const char *cur = sink.bytes.c_str();
  uint32_t ver = 0, pl = 0, sl = 0;
  uint64_t ts = 0;
  const char *p = nullptr, *s = nullptr;
  ASSERT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS);
  EXPECT_EQ(ver, 2u);
  EXPECT_EQ(ts, 789004800000000ull);
  EXPECT_EQ(std::string(p, pl), pid);
  EXPECT_EQ(std::string(s, sl), "inst1");
  EXPECT_EQ(rc.hflags_dbgtfmRCtx, 1u);
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, cur, &err);
  EXPECT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0].flags, DBGTFM_REC_RESTART);
  EXPECT_EQ(g[0].kind, 0x10);
  EXPECT_EQ(g[0].off, 100u);
  EXPECT_EQ(g[0].len, 45u);
  EXPECT_EQ(g[0].ts, 789004800000100ull);
  EXPECT_EQ(g[0].seq, 7u);
  EXPECT_EQ(g[0].comp, "comp1");
  EXPECT_FALSE(g[0].hasOper);
  EXPECT_EQ(g[0].file, "file1");
  EXPECT_EQ(g[0].line, 1763u);
  EXPECT_EQ(g[0].fct, "fn1");
  EXPECT_EQ(g[1].flags, 0u);
  EXPECT_EQ(g[1].kind, 0);  // the reused stamp is not fresh
  EXPECT_EQ(g[1].off, 145u);
  EXPECT_EQ(g[1].len, 50u);
  EXPECT_EQ(g[1].ts, 789004800000100ull);
  EXPECT_EQ(g[1].seq, 8u);
  EXPECT_EQ(g[1].line, 1770u);
  EXPECT_EQ(g[1].comp, "comp1");
  EXPECT_EQ(g[1].fct, "fn1");
  EXPECT_EQ(g[2].type, 3u);
  EXPECT_EQ(g[2].kind, 0x10);
  EXPECT_EQ(g[2].off, 195u);
  EXPECT_EQ(g[2].len, 30u);
  EXPECT_EQ(g[2].ts, 789004800000300ull);
}

// A new file's first entry comes after its header, not instead of it.
// A slot keeps its own copy of a text it matches by content: the caller's
// buffer may be gone by the next entry (a record's copy of its strings).
// Under the sanitizer a read of the freed buffer fails the test; the
// same text in a new buffer still codes as a hit.
TEST(TraceMetadata, CachedTextsOutliveTheirCallersBuffers) {
  Env e;
  ClockPin clock(789004800000000ull);
  Sink sink;
  ASSERT_EQ(dbgtfmWriteFileMetadata(e.ctx, &sink.ch), 1);
  const char *comp = "comp1", *fn = "fn1";
  const uint64_t ts = 789004800000100ull;
  std::vector<std::unique_ptr<char[]>> bufs;
  auto text = [&](const char *t) {
    bufs.emplace_back(new char[32]);
    strcpy(bufs.back().get(), t);
    return bufs.back().get();
  };
  const char *texts[] = {"fileA:1\x01" "f", "fileA:1\x01" "f", "fileB:1\x01" "f", "fileA:1\x01" "f"};
  uint64_t off = 100;
  for (uint32_t i = 0; i < 4; ++i, off += 40) {
    char *t = text(texts[i]);
    if (bufs.size() > 1) bufs[bufs.size() - 2].reset();  // the last entry's buffer is gone
    ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = uint8_t(i ? 0 : DBGT_KIND_FRESHTS), .off_dbgtfmMeta = off,
        .len_dbgtfmMeta = 40, .ts_dbgtfmMeta = ts, .seq_dbgtfmMeta = 7 + i, .comp_dbgtfmMeta = comp,
        .file_dbgtfmMeta = t, .filelen_dbgtfmMeta = 5, .line_dbgtfmMeta = 10 + i, .fct_dbgtfmMeta = fn}),
              1);
  }
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  EXPECT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g[i].file, std::string(texts[i], 5)) << i;
}

TEST(TraceMetadata, FirstEntryOfNewFileIsWritten) {
  Env e;
  Sink sink;
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.len_dbgtfmMeta = 10, .comp_dbgtfmMeta = "c"}),
            1);
  std::vector<std::string> l = sink.lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find('@'), std::string::npos);
  EXPECT_NE(l[1].find('%'), std::string::npos);
  Sink ts;
  ASSERT_EQ(dbgtfmWriteTsMetadata(e.ctx, &ts.ch, 0, 10, 5, 1), 1);
  ASSERT_EQ(ts.lines().size(), 2u);
  EXPECT_NE(ts.lines()[1].find('/'), std::string::npos);
  // A header that cannot be written fails the entry.
  Sink bad;
  bad.failNext = 1;
  EXPECT_EQ(writeMeta(e.ctx, &bad.ch, {.len_dbgtfmMeta = 10, .comp_dbgtfmMeta = "c"}),
            0);
}

// Cache codes: hits move the string to the newest slot, literals and
// absent strings take the next slot.
TEST(TraceMetadata, CacheCodeSequences) {
  static const char *const names[] = {"A", "B", "C", "D", "E", "F", "G"};
  struct Case {
    const char *what;
    std::vector<int> seq;  // indexes into names
    std::vector<uint32_t> codes;
  } cases[] = {
      {"same name seven times", {0, 0, 0, 0, 0, 0, 0}, {6, 0, 0, 0, 0, 0, 0}},
      {"A to G then A", {0, 1, 2, 3, 4, 5, 6, 0}, {6, 6, 6, 6, 6, 6, 6, 6}},
      {"A to G then B", {0, 1, 2, 3, 4, 5, 6, 1}, {6, 6, 6, 6, 6, 6, 6, 5}},
      {"A B A B", {0, 1, 0, 1}, {6, 6, 1, 1}},
      {"A B C A C", {0, 1, 2, 0, 2}, {6, 6, 6, 2, 1}},
      {"absent strings age the cache", {0, -1, -1, -1, -1, -1, 0}, {6, 7, 7, 7, 7, 7, 5}},
      {"six absent strings push a name out", {0, -1, -1, -1, -1, -1, -1, 0}, {6, 7, 7, 7, 7, 7, 7, 6}},
  };
  for (const Case &c : cases) {
    dbgtfmWState ws{};
    std::vector<uint32_t> got;
    for (int i : c.seq)
      got.push_back(dbgtfmCompressString(&ws, DBGTFM_STR_FCT, i < 0 ? nullptr : names[i], 1));
    EXPECT_EQ(got, c.codes) << c.what;
  }
  // File names match by text up to ':' ; functions only by identity.
  dbgtfmWState ws{};
  std::string a = "f.c:12\x01x", b = "f.c:99\x01y";
  EXPECT_EQ(dbgtfmCompressString(&ws, DBGTFM_STR_FILE, a.c_str(), 0), 6u);
  EXPECT_EQ(dbgtfmCompressString(&ws, DBGTFM_STR_FILE, b.c_str(), 0), 0u);
  std::string f1 = "fn", f2 = "fn";
  EXPECT_EQ(dbgtfmCompressString(&ws, DBGTFM_STR_FCT, f1.c_str(), 1), 6u);
  EXPECT_EQ(dbgtfmCompressString(&ws, DBGTFM_STR_FCT, f2.c_str(), 1), 6u);
}

// Smaller shapes of the format, each checked on the written bytes.
TEST(TraceMetadata, FieldForms) {
  Env e;
  Sink sink;
  static const char tp[] = "x.c:120\x01" "f";
  const char *comp = "c";
  auto wr = [&](uint64_t off, uint32_t len, uint32_t line) {
    return writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = off, .len_dbgtfmMeta = len, .comp_dbgtfmMeta = comp,
        .file_dbgtfmMeta = tp, .filelen_dbgtfmMeta = 3, .line_dbgtfmMeta = line});
  };
  ASSERT_EQ(wr(0, 10, 120), 1);    // offset 0 at the restart point: same as the data end 0
  ASSERT_EQ(wr(10, 10, 100), 1);   // line down by 20: one digit, 52
  ASSERT_EQ(wr(20, 10, 200), 1);   // line up by 100: size-coded
  ASSERT_EQ(wr(30, 10, 201), 1);   // same shape as before? no: line delta again
  ASSERT_EQ(wr(40, 10, 202), 1);   // same shape as the previous entry: '!'
  ASSERT_EQ(wr(0, 10, 203), 1);    // offset back to 0: absolute, two fixed digits
  std::vector<std::string> l = sink.lines();
  ASSERT_EQ(l.size(), 7u);
  // Entry 1: S has file and component literals, no offset code.
  EXPECT_EQ(l[1].back(), 'A') << l[1];              // length 10 in one digit
  EXPECT_NE(l[1].find("%c*x.c*"), std::string::npos) << l[1];
  EXPECT_EQ(l[2].substr(l[2].size() - 2), "qA") << l[2];  // 52 then length
  EXPECT_EQ(l[3].substr(l[3].size() - 3), "83A") << l[3];
  EXPECT_EQ(l[5], "!1A");
  EXPECT_EQ(l[6].substr(l[6].size() - 3), "00A") << l[6];

  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 6u);
  const uint32_t lines[] = {120, 100, 200, 201, 202, 203};
  const uint64_t offs[] = {0, 10, 20, 30, 40, 0};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(g[i].line, lines[i]) << i;
    EXPECT_EQ(g[i].off, offs[i]) << i;
    EXPECT_EQ(g[i].file, "x.c") << i;
  }
}

// A file text is measured up to the length it comes with: the same text
// given with another length names another file, and another copy of a
// text names the same one.
TEST(TraceMetadata, FileTextsMeasuredByTheirGivenLength) {
  Env e;
  Sink sink;
  static const char tp[] = "dir/x.c:120\x01" "f";
  std::string copy = tp;
  struct Case {
    const char *text;
    uint32_t len;
    const char *file;
  } cases[] = {{tp, 7, "dir/x.c"}, {tp, 7, "dir/x.c"}, {tp, 3, "dir"},          {tp, 3, "dir"},
               {tp, 7, "dir/x.c"}, {copy.c_str(), 7, "dir/x.c"}, {tp, 5, "dir/x"}, {copy.c_str(), 5, "dir/x"}};
  uint64_t off = 0;
  for (const Case &c : cases) {
    ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = off, .len_dbgtfmMeta = 10, .comp_dbgtfmMeta = "c",
        .file_dbgtfmMeta = c.text, .filelen_dbgtfmMeta = c.len, .line_dbgtfmMeta = 120}),
              1);
    off += 10;
  }
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), std::size(cases));
  for (size_t i = 0; i < g.size(); i++) EXPECT_EQ(g[i].file, cases[i].file) << "entry " << i;
}

// An entry repeating the last one at its trace point reuses the last
// entry's opening bytes. Each field changed once after a settled run must
// give the entry the full encoder writes, different from the repeated
// one, and the run after it must again code as in full.
TEST(TraceMetadata, RepeatedEntriesCodeAsInFull) {
  Env e;
  static const char tp[] = "dir/x.c:120\x01" "f";
  static const char other[] = "y.c:120\x01" "f";
  struct In {
    uint8_t kind = 0;
    uint32_t gap = 0, len = 10, prefix = 5;
    const char *attr = nullptr;
    uint64_t ts = 0;
    uint32_t seq = 0;
    const char *name = nullptr, *comp = "ca", *oper = nullptr, *file = tp;
    uint32_t filelen = 7, line = 120;
    const char *fct = "fa";
  };
  struct Case {
    const char *what;
    void (*change)(In &);
  } cases[] = {
      {"line", [](In &i) { i.line = 121; }},
      {"file text", [](In &i) { i.file = other, i.filelen = 3; }},
      {"file length", [](In &i) { i.filelen = 3; }},
      {"no file", [](In &i) { i.file = nullptr; }},
      {"function", [](In &i) { i.fct = "fb"; }},
      {"component", [](In &i) { i.comp = "cb"; }},
      {"no component", [](In &i) { i.comp = nullptr; }},
      {"operation", [](In &i) { i.oper = "open"; }},
      {"replayed", [](In &i) { i.kind = DBGT_KIND_REPLAY; }},
      {"no prefix", [](In &i) { i.prefix = 0; }},
      {"long prefix", [](In &i) { i.prefix = 200; }},
      {"length", [](In &i) { i.len = 11; }},
      {"long length", [](In &i) { i.len = 5000; }},
      {"offset", [](In &i) { i.gap = 3; }},
      {"stamp", [](In &i) { i.ts = 700000000000000ull; }},
      {"sequence", [](In &i) { i.seq = 9; }},
      {"attributes", [](In &i) { i.attr = "a"; }},
      {"section", [](In &i) { i.kind = DBGT_KIND_SECT_B, i.name = "sect"; }},
  };
  for (const Case &c : cases) {
    In base, changed;
    c.change(changed);
    const In run[] = {base, base, base, base, changed, base, base, base, base};
    std::string written[2];
    std::vector<std::string> lines[2];
    for (int memo = 0; memo < 2; memo++) {
      dbgtfm_entry_memo = memo;
      ClockPin pin(5);
      Sink sink;
      uint64_t off = 0;
      for (size_t k = 0; k < std::size(run); k++) {
        const In &i = run[k];
        off += i.gap;
        ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = i.kind, .off_dbgtfmMeta = off,
            .len_dbgtfmMeta = i.len, .prefix_dbgtfmMeta = i.prefix, .attr_dbgtfmMeta = i.attr,
            .attrlen_dbgtfmMeta = i.attr ? uint32_t(std::strlen(i.attr)) : 0, .ts_dbgtfmMeta = i.ts,
            .seq_dbgtfmMeta = i.seq, .name_dbgtfmMeta = i.name,
            .namelen_dbgtfmMeta = i.name ? uint32_t(std::strlen(i.name)) : 0, .gid_dbgtfmMeta = 1,
            .comp_dbgtfmMeta = i.comp, .oper_dbgtfmMeta = i.oper, .file_dbgtfmMeta = i.file,
            .filelen_dbgtfmMeta = i.filelen, .line_dbgtfmMeta = i.line, .fct_dbgtfmMeta = i.fct}),
                  1);
        off += i.len;
        // The settled run is remembered only where the encoder allows it.
        if (k == 2) {
          EXPECT_EQ(sink.ws.meheadn_dbgtfmWState != 0, memo == 1) << c.what;
        }
      }
      written[memo] = sink.bytes;
      lines[memo] = sink.lines();
      if (memo) {
        // The remembered bytes are what a repeat writes: marked, they show.
        sink.ws.mehead_dbgtfmWState[0] = '#';
        ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = off, .len_dbgtfmMeta = base.len,
            .prefix_dbgtfmMeta = base.prefix, .comp_dbgtfmMeta = base.comp, .oper_dbgtfmMeta = base.oper,
            .file_dbgtfmMeta = base.file, .filelen_dbgtfmMeta = base.filelen, .line_dbgtfmMeta = base.line,
            .fct_dbgtfmMeta = base.fct}),
                  1);
        EXPECT_EQ(sink.lines().back()[0], '#') << c.what;
      }
    }
    dbgtfm_entry_memo = 1;
    EXPECT_EQ(written[1], written[0]) << c.what;
    ASSERT_EQ(lines[1].size(), 1 + std::size(run)) << c.what;
    // Header, four repeats, the change, four repeats.
    EXPECT_EQ(lines[1][4], lines[1][3]) << c.what;
    EXPECT_NE(lines[1][5], lines[1][4]) << c.what;
    EXPECT_EQ(lines[1][9], lines[1][4]) << c.what;
  }
}

// A long run where most entries repeat the one before and the rest move
// the string caches around (more strings than slots), with stamps, gaps
// and restart points between: the remembered entries must
// leave the caches as the full encoder does, byte for byte.
TEST(TraceMetadata, RepeatsInALongMixedRunCodeAsInFull) {
  Env e;
  static const char *const comps[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7"};
  static const char *const fcts[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"};
  static const char *const tps[] = {"a.c:1\x01x", "bb.c:2\x01x", "ccc.c:3\x01x", "d.c:4\x01x",
                                    "e.c:5\x01x", "f.c:6\x01x", "g.c:7\x01x", "h.c:8\x01x"};
  std::string written[2];
  for (int memo = 0; memo < 2; memo++) {
    dbgtfm_entry_memo = memo;
    ClockPin pin(5);
    Sink sink;
    std::mt19937 rng(777);
    uint64_t off = 0, ts = 700000000000000ull;
    const char *comp = comps[0], *fct = fcts[0], *tp = tps[0], *oper = nullptr;
    uint32_t line = 10, prefix = 0, len = 20;
    for (uint32_t i = 0; i < 20000; i++) {
      uint32_t r = rng();
      if (r % 3 == 0) {
        // Move one input: a string, the line, the prefix.
        switch (rng() % 6) {
          case 0: comp = rng() % 9 ? comps[rng() % 8] : nullptr; break;
          case 1: fct = fcts[rng() % 9]; break;
          case 2: tp = rng() % 9 ? tps[rng() % 8] : nullptr; break;
          case 3: oper = rng() % 2 ? "open" : nullptr; break;
          case 4: line = rng() % 4 ? line + rng() % 3 : rng() % 100000; break;
          default: prefix = rng() % 3 ? 0 : rng() % 300; break;
        }
      }
      len = rng() % 8 ? 20 + rng() % 30 : rng() % 9000;
      if (r % 29 == 0) off += 1 + rng() % 50;
      bool stamp = r % 23 == 0;
      if (r % 37 == 0) {
        ASSERT_EQ(dbgtfmWriteTsMetadata(e.ctx, &sink.ch, off, len, ts += 100, 1), 1);
      } else {
        uint32_t filelen = tp ? uint32_t(std::strchr(tp, ':') - tp) : 0;
        ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = uint8_t(r % 41 == 0 ? DBGT_KIND_REPLAY : 0),
            .off_dbgtfmMeta = off, .len_dbgtfmMeta = len, .prefix_dbgtfmMeta = prefix,
            .ts_dbgtfmMeta = stamp ? ts += 7 : 0, .comp_dbgtfmMeta = comp, .oper_dbgtfmMeta = oper,
            .file_dbgtfmMeta = tp, .filelen_dbgtfmMeta = filelen, .line_dbgtfmMeta = line, .fct_dbgtfmMeta = fct}),
                  1);
      }
      off += len;
    }
    written[memo] = sink.bytes;
  }
  dbgtfm_entry_memo = 1;
  ASSERT_GT(written[0].size(), 100000u);
  EXPECT_TRUE(written[1] == written[0]);
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, written[1], afterHeader(&rc, written[1]), &err);
  EXPECT_EQ(err, DBGTFM_SUCCESS);
  EXPECT_EQ(g.size(), 20000u);
}

// Time stamps and sequences: deltas, reuse, going backwards.
TEST(TraceMetadata, TimeStampsAndSequences) {
  Env e;
  Sink sink;
  struct Step {
    uint64_t ts;
    bool fresh;
    uint32_t seq;
    const char *tail;  // the line's end after the length digit
  } steps[] = {
      {1000, true, 5, "eF\"5;"},  // absolute
      {1000, false, 5, ""},       // reused, same sequence: nothing written
      {1000, true, 6, "\"1;"},    // fresh with a delta of 0: the quote alone
      {900, true, 3, "4E\"3;"},   // backwards: absolute
      {0, false, 0, ""},          // neither
  };
  for (const Step &s : steps)
    ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = uint8_t(s.fresh ? DBGT_KIND_FRESHTS : 0),
        .len_dbgtfmMeta = 1, .ts_dbgtfmMeta = s.ts, .seq_dbgtfmMeta = s.seq}),
              1);
  std::vector<std::string> l = sink.lines();
  ASSERT_EQ(l.size(), 6u);
  for (size_t i = 0; i < 5; i++) {
    std::string t = steps[i].tail;
    ASSERT_GE(l[i + 1].size(), t.size());
    EXPECT_EQ(l[i + 1].substr(l[i + 1].size() - t.size()), t) << i << ": " << l[i + 1];
  }
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(g[i].ts, steps[i].ts) << i;
    EXPECT_EQ(g[i].seq, steps[i].seq) << i;
    EXPECT_EQ((g[i].kind & 0x10) != 0, steps[i].fresh && steps[i].ts != 0) << i;
  }
}

// Attribute entries: named ones are written and read back; unnamed ones
// are not; long names are cut; too little room writes nothing.
TEST(TraceMetadata, AttributeEntries) {
  Env e;
  Sink sink;
  dbgtfmWState &ws = sink.ws;
  std::string longName(70, 'n');
  const char *nm = "key";
  char attr[1024];
  char *cur = attr;
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, sizeof attr, nullptr, 1, 5, 5);
  EXPECT_EQ(cur, attr);
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, sizeof attr, nm, 3, 4, 100);
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, sizeof attr, nm, 15, 70, 2);
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, sizeof attr, longName.c_str(), 8, 5000, 1);
  char *before = cur;
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, 73, nm, 1, 1, 1);
  EXPECT_EQ(cur, before);
  std::string text(attr, size_t(cur - attr));
  EXPECT_NE(text.find("key`"), std::string::npos);
  EXPECT_NE(text.find(std::string(64, 'n') + "`"), std::string::npos);
  EXPECT_EQ(text.find(std::string(65, 'n')), std::string::npos);
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.len_dbgtfmMeta = 200, .prefix_dbgtfmMeta = 3, .attr_dbgtfmMeta = attr,
      .attrlen_dbgtfmMeta = uint32_t(cur - attr)}),
            1);
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].prefix, 3u);
  EXPECT_EQ(g[0].attrs, "[4,100,3,key][70,2,15,key][5000,1,8," + std::string(64, 'n') + "]");
  std::string stack;
  EXPECT_NE(e.caught([&] { dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, sizeof attr, nm, 16, 1, 1); }, &stack), 0);
  EXPECT_NE(stack.find("dbgtfmPutAttrMetadata:1"), std::string::npos) << stack;
}

// A consumer reads an entry and then parses its attribute text: the names
// come out as written, however often the text is parsed, and the cache
// moves on once per entry. A line cut inside the attribute text is a
// damaged entry (code 2).
TEST(TraceMetadata, AttributeTextParsedAfterTheEntryRead) {
  Env e;
  Sink sink;
  const std::vector<std::vector<std::string>> recs = {{}, {"sq", "co"}, {"sq"}, {"co", "sq"}, {"sq", "co"}};
  uint64_t off = 0;
  for (const auto &names : recs) {
    char attr[256];
    char *cur = attr;
    uint32_t at = 2;
    for (const std::string &n : names) {
      dbgtfmPutAttrMetadata(e.ctx, &sink.ws, &cur, sizeof attr, n.c_str(), 3, at, 1);
      at += 5;
    }
    ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = off, .len_dbgtfmMeta = 20,
        .attr_dbgtfmMeta = names.empty() ? nullptr : attr, .attrlen_dbgtfmMeta = uint32_t(cur - attr)}),
              1);
    off += 20;
  }
  auto parse = [&](dbgtfmRCtx &rc, const dbgtfmRec &r) {
    std::vector<std::string> got;
    if (!r.attr_dbgtfmRec) return got;
    const char *a = r.attr_dbgtfmRec;
    const char *nm = nullptr;
    uint32_t t, o, l, rv;
    while ((rv = dbgtfmGetAttrMetadata(e.ctx, &rc, &a, &nm, &t, &o, &l)) == DBGTFM_SUCCESS) got.push_back(nm);
    EXPECT_EQ(rv, DBGTFM_EOA);
    return got;
  };
  dbgtfmRCtx rc;
  const char *cur = afterHeader(&rc, sink.bytes);
  size_t i = 0;
  while (*cur) {
    dbgtfmRec r{};
    ASSERT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
    if (r.type_dbgtfmRec != 2) continue;
    ASSERT_LT(i, recs.size());
    EXPECT_EQ(parse(rc, r), recs[i]) << "entry " << i;
    EXPECT_EQ(parse(rc, r), recs[i]) << "entry " << i << ", parsed again";
    ++i;
  }
  EXPECT_EQ(i, recs.size());

  // The attribute text of the second entry cut by a line break.
  std::string cut = sink.bytes;
  size_t p = cut.find("sq`");
  ASSERT_NE(p, std::string::npos);
  cut.insert(p + 1, "\n");
  dbgtfmRCtx rc2;
  cur = afterHeader(&rc2, cut);
  uint32_t rv = DBGTFM_SUCCESS;
  while (*cur && rv == DBGTFM_SUCCESS) {
    dbgtfmRec r{};
    rv = dbgtfmReadNextRecord(e.ctx, &rc2, &cur, &r);
  }
  EXPECT_EQ(rv, DBGTFM_PARSEERROR);
}

// After 8192 bytes the writer starts afresh; a reader that starts at any
// restart point derives the same entries as one that read from the top.
TEST(TraceMetadata, ReaderFromEveryRestartPoint) {
  Env e;
  Sink sink;
  static const char *const tps[] = {"a.c:1\x01x", "b.c:2\x01x", "c.c:3\x01x"};
  static const char *const fns[] = {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"};
  uint64_t off = 0, ts = 1000;
  for (uint32_t i = 0; i < 3000; i++) {
    uint32_t len = 20 + i % 37;
    if (i % 11 == 5) {
      ASSERT_EQ(dbgtfmWriteTsMetadata(e.ctx, &sink.ch, off, len, ts += 3, 1), 1);
    } else {
      uint8_t kind = i % 13 == 0 ? DBGT_KIND_SECT_B : i % 13 == 1 ? DBGT_KIND_SECT_E : 0;
      ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = uint8_t(kind | ((i & 1) ? DBGT_KIND_FRESHTS : 0)),
          .off_dbgtfmMeta = off, .len_dbgtfmMeta = len, .prefix_dbgtfmMeta = i % 3, .ts_dbgtfmMeta = ts += (i & 1),
          .seq_dbgtfmMeta = i + 1, .name_dbgtfmMeta = "sect", .namelen_dbgtfmMeta = 4, .gid_dbgtfmMeta = i / 13 + 1,
          .comp_dbgtfmMeta = "comp", .oper_dbgtfmMeta = (i % 4) ? nullptr : "op", .file_dbgtfmMeta = tps[i % 3],
          .filelen_dbgtfmMeta = 5, .line_dbgtfmMeta = 100 + i % 50, .fct_dbgtfmMeta = fns[(i * 7) % 8]}),
                1);
    }
    off += len;
  }
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> all = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(all.size(), 3000u);
  size_t restarts = 0;
  const char *cur = sink.bytes.c_str();
  while (dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur)) {
    size_t at = size_t(cur - sink.bytes.c_str());
    size_t first = 0;
    while (first < all.size() && all[first].at != at) first++;
    ASSERT_LT(first, all.size()) << "restart point at " << at << " is not an entry";
    EXPECT_EQ(all[first].flags, DBGTFM_REC_RESTART);
    dbgtfmRCtx fresh;
    std::memset(&fresh, 0x5a, sizeof fresh);
    dbgtfmRestartPoint(&fresh);
    std::vector<Got> part = readAll(e.ctx, &fresh, sink.bytes, cur, &err);
    ASSERT_EQ(err, DBGTFM_SUCCESS);
    ASSERT_EQ(part.size(), all.size() - first);
    for (size_t i = 0; i < part.size(); i++) ASSERT_TRUE(part[i] == all[first + i]) << "entry " << first + i;
    restarts++;
    // Move past this line so the next search finds the next point.
    while (*cur && *cur != '\n') cur++;
  }
  // The file is long enough for several restart points, each within a
  // restart interval of the previous.
  EXPECT_GE(restarts, sink.bytes.size() / (DBGTFM_RESTART_BYTES + DBGTFM_ENTRY_MAX));
}

// An entry too long to encode is dropped and the next one is a restart
// point; a failed write does the same and reports 0.
TEST(TraceMetadata, DroppedAndFailedEntriesForceRestart) {
  Env e;
  Sink sink;
  const char *comp = "comp";
  auto plain = [&](uint64_t off) {
    return writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = off, .len_dbgtfmMeta = 5, .comp_dbgtfmMeta = comp});
  };
  ASSERT_EQ(plain(0), 1);
  ASSERT_EQ(plain(5), 1);
  // Attribute text of 2047 bytes: the entry exceeds 2046 bytes.
  std::string attr;
  dbgtfmWState &ws = sink.ws;
  std::vector<std::string> names;
  for (int i = 0; i < 60; i++) names.push_back(std::to_string(i) + std::string(40, char('a' + i % 26)));
  char buf[4096];
  char *cur = buf;
  size_t k = 0;
  while (cur - buf + 50 <= 2047) dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, size_t(buf + sizeof buf - cur), names[k++].c_str(), 1, 1, 1);
  // One last name that fills the text up to 2047 bytes exactly.
  std::string last = "z" + std::string(size_t(2047 - (cur - buf) - 6), 'z');
  dbgtfmPutAttrMetadata(e.ctx, &ws, &cur, size_t(buf + sizeof buf - cur), last.c_str(), 1, 1, 1);
  attr.assign(buf, size_t(cur - buf));
  ASSERT_EQ(attr.size(), 2047u);
  size_t before = sink.bytes.size();
  EXPECT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = 10, .len_dbgtfmMeta = 5, .attr_dbgtfmMeta = attr.data(),
      .attrlen_dbgtfmMeta = uint32_t(attr.size()), .comp_dbgtfmMeta = comp}),
            1);
  EXPECT_EQ(sink.bytes.size(), before);
  ASSERT_EQ(plain(15), 1);
  EXPECT_NE(sink.lines().back().find('%'), std::string::npos) << sink.lines().back();
  // Too long an attribute text is refused outright.
  std::string huge(2048, '0');
  EXPECT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = 20, .len_dbgtfmMeta = 5, .attr_dbgtfmMeta = huge.data(),
      .attrlen_dbgtfmMeta = 2048, .comp_dbgtfmMeta = comp}),
            0);
  ASSERT_EQ(plain(20), 1);
  sink.failNext = 1;
  EXPECT_EQ(plain(25), 0);
  ASSERT_EQ(plain(30), 1);
  EXPECT_NE(sink.lines().back().find('%'), std::string::npos) << sink.lines().back();

  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  std::vector<uint64_t> offs;
  for (auto &x : g) {
    offs.push_back(x.off);
    EXPECT_EQ(x.comp, "comp");
  }
  EXPECT_EQ(offs, (std::vector<uint64_t>{0, 5, 15, 20, 30}));
}

// Header lines: what a reader accepts and the code of each fault.
TEST(TraceMetadata, HeaderCodes) {
  struct Case {
    const char *text;
    uint32_t code;
  } cases[] = {
      {"1@2|2|8\"12_3|inst|\n", DBGTFM_SUCCESS},
      {"@3|2|8\"p||\n", DBGTFM_SUCCESS},
      {"@3|3|8\"p|s|\n", DBGTFM_FORWARD_VER},
      {"#@2|2|8\"p|s|\n", DBGTFM_FLAGS},
      {"@1|2|8\"p|s|\n", DBGTFM_VERSION},
      {"@2#2|8\"p|s|\n", DBGTFM_VERSION},
      {"@2|1|8\"p|s|\n", DBGTFM_BACKVERSION},
      {"@2|2|8|p|s|\n", DBGTFM_TIMESTAMP},
      {"@2|2|8\"p\n", DBGTFM_OSID},
      {"@2|2|8\"p|s\n", DBGTFM_SID},
      {"@2|2|8\"p|s|", DBGTFM_EOB},
  };
  for (const Case &c : cases) {
    dbgtfmRCtx rc;
    const char *cur = c.text;
    uint32_t ver;
    uint64_t ts;
    const char *p, *s;
    uint32_t pl, sl;
    EXPECT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), c.code) << c.text;
  }
}

// Damaged entries give the code of the field that failed; a reader can
// go on at the next restart point.
TEST(TraceMetadata, EntryCodes) {
  Env e;
  struct Case {
    const char *entry;
    uint32_t code;
  } cases[] = {
      {"02s-5%fn1*comp1*file1*ZRa1ja18r-XPp2\"7;\n", DBGTFM_SUCCESS},
      {"02s-5%fn1*comp1*file1*ZRa1ja18r-XPp2\"7;", DBGTFM_EOB},
      {"02s-5%fn1", DBGTFM_EOB},
      {"02s-5%fn1comp1\n", DBGTFM_FCT},
      {"02s-5%fn1*comp1\n", DBGTFM_COMP},
      {"02s-5%fn1*comp1*file1*Z\n", DBGTFM_LINENUM},
      {"02s-5%fn1*comp1*file1*ZRa\n", DBGTFM_PAYLOADOFF},
      {"02s-5%fn1*comp1*file1*ZRa1\n", DBGTFM_PAYLOADLEN},
      {"02s-5%fn1*comp1*file1*ZRa1j8|\n", DBGTFM_SUCCESS},  // '|' starts the validation text
      {"02s-5%fn1*comp1*file1*ZRa1j8\"9\"\n", DBGTFM_TIMESTAMP},
      {"A{\n", DBGTFM_FCT},  // a cache code naming an empty slot
      {"3/83\"\n", DBGTFM_PAYLOADOFF},
      {"3/83x0U\n", DBGTFM_TIMESTAMP},
      {"#junk line\n", DBGTFM_SUCCESS},
      {"#junk line", DBGTFM_EOB},
      {"", DBGTFM_EOB},
  };
  for (const Case &c : cases) {
    dbgtfmRCtx rc{};
    dbgtfmRec r{};
    const char *cur = c.entry;
    EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), c.code) << c.entry;
  }
  // A literal longer than 64 characters.
  std::string lit = "02s-5%" + std::string(65, 'f') + "*comp1*file1*ZRa1ja1;\n";
  dbgtfmRCtx rc{};
  dbgtfmRec r{};
  const char *cur = lit.c_str();
  EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_FCT);

  // A damaged entry in the middle: the reader resumes at the next restart
  // point and reads on.
  std::string text = "02s-5%fn1*comp1*file1*ZRa1ja18r-XPp2\"7;\nC$broken\n!\n3/83\"0U\n";
  cur = text.c_str();
  std::memset(&rc, 0, sizeof rc);
  EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
  EXPECT_NE(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
  ASSERT_EQ(dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur), 1);
  EXPECT_EQ(std::string(cur, 2), "3/");
  EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
  EXPECT_EQ(r.ts_dbgtfmRec, 200u);
  EXPECT_EQ(dbgtfmMoveParseRestartPoint(nullptr, nullptr, &cur), 0);
}

TEST(TraceMetadata, ErrorTexts) {
  EXPECT_STREQ(dbgtfmGetError(nullptr, 1), "SUCCESS, no error, success");
  EXPECT_STREQ(dbgtfmGetError(nullptr, 29), "EOB, premature end-of-buffer");
  EXPECT_EQ(dbgtfmGetError(nullptr, 30), nullptr);
  std::string out;
  dbgtfmParser p{[](void *a, const char *t) { static_cast<std::string *>(a)->append(t); }, &out};
  dbgtfmPrintError(&p, 17, 5);
  dbgtfmPrintError(&p, 4294967296ull, 31);
  EXPECT_EQ(out,
            "meta error at (17): PAYLOADOFF, error interpreting payload offset (5)\n"
            "meta error at (4294967296): UNKNOWN, error code unknown, update dbgtfmErrorTxt[]\n (31)\n");
}

namespace {

// A varied stream of records: the trace lines are written here with their
// offsets, the metadata through the writer; every decoded entry must
// slice exactly its line.
struct Expect {
  Got g;
  std::string line;
};

void roundTrip(bool validate, uint32_t count) {
  Env e;
  if (validate) e.ctx->iparams->options |= DBGTFM_VALIDATE_OPT;
  Sink sink;
  std::string trc;
  std::vector<Expect> want;
  std::mt19937 rng(12345 + validate);
  static const char *const comps[] = {"diag_zrv", "diag_hds", "rdbms", "xdb", "c5", "c6", "c7", "c8"};
  static const char *const opers[] = {"open", "close", "read"};
  static const char *const fcts[] = {"dbgtA", "dbgtB", "kghAlloc", "f4", "f5", "f6", "f7", "f8", "f9"};
  static const char *const tps[] = {"dbgt.c:10\x01x", "dbgtb.c:2000\x01" "bucket\x01x", "kgh.c:77\x01x",
                                    "f4.c:1\x01x", "f5.c:1\x01x", "f6.c:1\x01x", "f7.c:1\x01x",
                                    "a_name_that_is_long_enough_to_need_cutting_down_to_sixty_four_characters.c:5\x01x"};
  static const char *const attrNames[] = {"nm", "id", "sz", "addr", "flags", "state", "len", "key"};
  uint64_t ts = 700000000000000ull;
  uint32_t seq = 1, gid = 1;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t r = rng();
    Expect x;
    uint64_t off = trc.size();
    if (r % 17 == 0) {
      // Free text with a time-stamp entry.
      bool fresh = rng() & 1;
      if (fresh) ts += rng() % 5000;
      std::string line = "free text " + std::to_string(i) + "\n";
      trc += line;
      ASSERT_EQ(dbgtfmWriteTsMetadata(e.ctx, &sink.ch, off, uint32_t(line.size()), ts, fresh), 1);
      x.g.type = 3;
      x.g.kind = fresh ? 0x10 : 0;
      x.g.off = off;
      x.g.len = uint32_t(line.size());
      x.g.ts = ts;
      x.line = line;
      want.push_back(x);
      continue;
    }
    uint8_t kinds[] = {0, 0, 0, DBGT_KIND_SECT_B, DBGT_KIND_SECT_E, DBGT_KIND_DUMP_B, DBGT_KIND_DUMP_E,
                       DBGT_KIND_BDUMP_B, DBGT_KIND_BDUMP_E};
    uint8_t kind = kinds[rng() % 9];
    if (rng() % 5 == 0) kind |= DBGT_KIND_REPLAY;
    bool fresh = rng() % 3 != 0;
    uint64_t rts;
    switch (rng() % 6) {
      case 0: rts = 0; fresh = false; break;
      case 1: rts = ts - (rng() % 1000); break;  // earlier than the last
      case 2: rts = ts += uint64_t(rng()) * 4096; break;  // a large jump
      default: rts = ts += rng() % 300; break;
    }
    if (fresh && rts) kind |= DBGT_KIND_FRESHTS;
    uint32_t rseq = 0;
    switch (rng() % 5) {
      case 0: rseq = 0; break;
      case 1: rseq = seq > 10 ? seq - 10 : 1; break;
      default: rseq = seq += rng() % 3; break;
    }
    const char *tp = (rng() % 7) ? tps[rng() % 8] : nullptr;
    uint32_t filelen = 0;
    if (tp) filelen = uint32_t(std::strchr(tp, ':') - tp);
    uint32_t line = tp ? uint32_t((rng() % 4) ? 1000 + rng() % 80 : rng() % 200000) : 0;
    const char *comp = (rng() % 9) ? comps[rng() % 8] : nullptr;
    const char *oper = (rng() % 3) ? nullptr : opers[rng() % 3];
    const char *fct = (rng() % 8) ? fcts[rng() % 9] : nullptr;
    bool grp = (kind & 0xb) != 0;
    const char *name = grp ? ((rng() % 4) ? "sect_a" : "dump:x") : nullptr;
    uint32_t rgid = grp ? ((rng() % 4) ? gid++ : gid - rng() % 5) : 0;
    if (grp && rgid == 0) rgid = 1;
    // The line: a prefix, then attributes with names in the payload.
    std::string prefix = (rng() % 3) ? "" : std::string(rng() % 90 + 1, 'p');
    std::string payload = "payload " + std::to_string(i);
    char attr[2048];
    char *acur = attr;
    std::string brackets;
    uint32_t nat = (rng() % 4) ? 0 : rng() % 5;
    for (uint32_t k = 0; k < nat; k++) {
      const char *an = attrNames[rng() % 8];
      uint32_t aoff = uint32_t(prefix.size() + payload.size());
      std::string val = std::to_string(rng() % 100000);
      payload += val;
      uint32_t atype = rng() % 16;
      dbgtfmPutAttrMetadata(e.ctx, &sink.ws, &acur, size_t(attr + sizeof attr - acur), an, atype,
                            aoff, uint32_t(val.size()));
      std::string b = "[" + std::to_string(aoff) + "," + std::to_string(val.size()) + "," + std::to_string(atype) +
                      "," + an + "]";
      brackets += b;
      // While validating, the entry writer puts the bracketed form after
      // the entry itself.
      if (validate) {
        EXPECT_EQ(std::string(acur - b.size(), b.size()), b);
      }
    }
    std::string text = prefix + payload + "\n";
    trc += text;
    uint32_t attrlen = uint32_t(acur - attr);
    ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = kind, .off_dbgtfmMeta = off,
        .len_dbgtfmMeta = uint32_t(text.size()), .prefix_dbgtfmMeta = uint32_t(prefix.size()),
        .attr_dbgtfmMeta = attrlen ? attr : nullptr, .attrlen_dbgtfmMeta = attrlen, .ts_dbgtfmMeta = rts,
        .seq_dbgtfmMeta = rseq, .name_dbgtfmMeta = name, .namelen_dbgtfmMeta = name ? 6u : 0u, .gid_dbgtfmMeta = rgid,
        .comp_dbgtfmMeta = comp, .oper_dbgtfmMeta = oper, .file_dbgtfmMeta = tp, .filelen_dbgtfmMeta = filelen,
        .line_dbgtfmMeta = line, .fct_dbgtfmMeta = fct}),
              1);
    Got &g = x.g;
    g.type = 2;
    g.kind = kind & 0x3f;
    g.off = off;
    g.len = uint32_t(text.size());
    g.prefix = uint32_t(prefix.size());
    g.ts = rts;
    g.seq = rseq;
    g.gid = rgid;
    g.hasComp = comp != nullptr;
    if (comp) g.comp = comp;
    g.hasOper = oper != nullptr;
    if (oper) g.oper = oper;
    g.hasFct = fct != nullptr;
    if (fct) g.fct = fct;
    g.hasFile = tp != nullptr;
    if (tp) g.file = std::string(tp, filelen > 64 ? 64 : filelen);
    g.line = line;
    g.hasName = name != nullptr;
    if (name) g.name = std::string(name, std::strcspn(name, ":"));
    if (nat) g.attrs = brackets;
    x.line = text;
    want.push_back(x);
  }
  dbgtfmRCtx rc;
  uint32_t err;
  std::vector<uint32_t> valid;
  std::vector<Got> got = readAll(e.ctx, &rc, sink.bytes, afterHeader(&rc, sink.bytes), &err, &valid);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); i++) {
    const Got &g = got[i];
    ASSERT_LE(g.off + g.len, trc.size()) << i;
    ASSERT_EQ(trc.substr(g.off, g.len), want[i].line) << "entry " << i;
    ASSERT_EQ(g.type, want[i].g.type) << i;
    ASSERT_EQ(g.kind, want[i].g.kind) << i;
    ASSERT_EQ(g.ts, want[i].g.ts) << i;
    ASSERT_EQ(g.seq, want[i].g.seq) << i;
    ASSERT_EQ(g.line, want[i].g.line) << i;
    ASSERT_EQ(g.gid, want[i].g.gid) << i;
    ASSERT_TRUE(g == want[i].g) << "entry " << i << " at " << g.at;
    if (validate) {
      ASSERT_EQ(valid[i], DBGTFM_SUCCESS) << "entry " << i;
    } else {
      ASSERT_EQ(valid[i], DBGTFM_VALIDIMPOSSIBLE) << i;
    }
  }
}

}  // namespace

TEST(TraceMetadata, RoundTripTenThousandRecords) { roundTrip(false, 10000); }

TEST(TraceMetadata, RoundTripWithValidationTexts) { roundTrip(true, 3000); }

// A validation text that does not match what the reader rebuilds is
// reported with both texts.
TEST(TraceMetadata, ValidationMismatch) {
  Env e;
  e.ctx->iparams->options |= DBGTFM_VALIDATE_OPT;
  Sink sink;
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.kind_dbgtfmMeta = DBGT_KIND_FRESHTS, .len_dbgtfmMeta = 9,
      .ts_dbgtfmMeta = 55, .seq_dbgtfmMeta = 3, .comp_dbgtfmMeta = "co", .fct_dbgtfmMeta = "fn"}),
            1);
  std::string good = sink.bytes;
  EXPECT_NE(good.find("###r[var="), std::string::npos) << good;
  EXPECT_NE(good.find("$$ ti=55 sq=3 co=\"co\" fct=fn\n"), std::string::npos) << good;
  std::string bad = good;
  bad.replace(bad.find("sq=3"), 4, "sq=4");
  std::string out;
  dbgtfmParser p{[](void *a, const char *t) { static_cast<std::string *>(a)->append(t); }, &out};
  for (int k = 0; k < 2; k++) {
    const std::string &text = k ? bad : good;
    dbgtfmRCtx rc;
    const char *cur = afterHeader(&rc, text);
    dbgtfmRec r{};
    ASSERT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
    EXPECT_EQ(dbgtfmValidateRecord(&p, &rc, 42, &r, 0), k ? DBGTFM_VALIDFAIL : DBGTFM_SUCCESS);
  }
  EXPECT_EQ(out.rfind("meta error at (42): record mismatch writen={###r", 0), 0u) << out;
  EXPECT_NE(out.find("sq=4"), std::string::npos);
  EXPECT_NE(out.find("parsed={###r"), std::string::npos);
}

// The reader traces each entry under its component when the "trace"
// event asks for it, and writes nothing otherwise.
TEST(TraceMetadata, ReaderTrace) {
  Env e;
  std::string text = "02s-5%fn1*comp1*file1*ZRa1ja18r-XPp2\"7;\n02s-5%fn1";
  auto readTwo = [&] {
    dbgtfmRCtx rc{};
    dbgtfmRec r{};
    const char *cur = text.c_str();
    EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS);
    EXPECT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_EOB);
  };
  {
    tt::DiskWatch w;
    readTwo();
    EXPECT_TRUE(tt::diskSeen().texts.empty());
  }
  ASSERT_EQ(e.run("trace[diag_vwk_zrv] disk=highest"), 1) << e.errors();
  tt::DiskWatch w;
  readTwo();
  std::string all;
  for (const std::string &t : tt::diskSeen().texts) all += t.substr(t.rfind('\x01') + 1);
  EXPECT_NE(all.find("RECORD: readCtx="), std::string::npos) << all;
  EXPECT_NE(all.find("SUCCESS: type=2 flg=16 offset=100 length=45 attr=\"\" ts=789004800000100 sq=7 nm=(0) "
                     "co=comp1 op= fi=file1(1763) fct=fn1\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("ERROR(29): EOB, premature end-of-buffer\n"), std::string::npos) << all;
}

// Names holding a literal's terminator or a newline would end the literal
// or the line early; they are written with those bytes replaced, so the
// entries after them still read right.
TEST(TraceMetadata, LiteralsCannotBreakTheLine) {
  Env e;
  Sink sink("sys|id\n", "pid|x");
  const char *fn = "operator*\nweird";
  // The second entry finds the file name in the cache: it decodes to the
  // same text as the literal of the first.
  const char *file = "a*b\nc.cpp:12\x01text";
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.len_dbgtfmMeta = 5, .seq_dbgtfmMeta = 1, .comp_dbgtfmMeta = "c*",
      .file_dbgtfmMeta = file, .filelen_dbgtfmMeta = 9, .line_dbgtfmMeta = 12, .fct_dbgtfmMeta = fn}),
            1);
  ASSERT_EQ(writeMeta(e.ctx, &sink.ch, {.off_dbgtfmMeta = 5, .len_dbgtfmMeta = 6, .seq_dbgtfmMeta = 2,
      .comp_dbgtfmMeta = "c*", .file_dbgtfmMeta = file, .filelen_dbgtfmMeta = 9, .line_dbgtfmMeta = 13,
      .fct_dbgtfmMeta = fn}),
            1);
  ASSERT_EQ(sink.lines().size(), 3u);
  EXPECT_EQ(sink.lines()[2].find("a?b"), std::string::npos) << sink.lines()[2];
  dbgtfmRCtx rc;
  const char *cur = sink.bytes.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  ASSERT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS);
  EXPECT_EQ(std::string(p, pl), "pid?x");
  EXPECT_EQ(std::string(s, sl), "sys?id?");
  uint32_t err;
  std::vector<Got> g = readAll(e.ctx, &rc, sink.bytes, cur, &err);
  ASSERT_EQ(err, DBGTFM_SUCCESS);
  ASSERT_EQ(g.size(), 2u);
  for (const Got &x : g) {
    EXPECT_EQ(x.fct, "operator??weird");
    EXPECT_EQ(x.comp, "c?");
    EXPECT_EQ(x.file, "a?b?c.cpp");
  }
  EXPECT_EQ(g[1].line, 13u);
  EXPECT_EQ(g[1].seq, 2u);
  EXPECT_EQ(g[1].off, 5u);
  EXPECT_EQ(g[1].len, 6u);
}
