// Trace files on disk: names and first lines, line prefixes, a name change
// with its two banners, the size limit, a removed file, a failing channel
// reported once, the error policy, the recursion guard, access without a
// repository.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <fstream>
#include <functional>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "diag/core/dbgc_up.h"
#include "diag/trace/dbgtbd.h"
#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtint.h"
#include "osd/kgds.h"
#include "osd/skgo.h"
#include "osd/sl.h"
#include "platform/runtime/slrt.h"
#include "trace_env.h"
#include "support/printcap.h"

using namespace tt;

namespace {

bool exists(const std::string &p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> v;
  std::stringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// What reached the alert log.
std::vector<std::string> &alerts() {
  static std::vector<std::string> v;
  return v;
}
int alertWrite(dbgc *, void *, uint32_t, uint32_t, uint32_t, uint32_t, const char *fmt, const char *, uint32_t,
               int count, ...) {
  va_list ap;
  va_start(ap, count);
  std::string text;
  qt::typed_vappend(text, fmt, count, ap);
  va_end(ap);
  alerts().push_back(text);
  return 0;
}
class AlertWatch {
 public:
  AlertWatch() {
    alerts().clear();
    dbgc_hook.alert_write = alertWrite;
  }
  ~AlertWatch() { dbgc_hook.alert_write = dbgc_hook_default.alert_write; }
  static int count(const std::string &what) {
    int n = 0;
    for (auto &a : alerts()) n += a.find(what) != std::string::npos;
    return n;
  }
};

// Write faults of the stream primitives, for one test.
struct Faults {
  static int &fails() {
    static int n;
    return n;
  }
  static int &calls() {
    static int n;
    return n;
  }
  static std::vector<int> &script() {
    static std::vector<int> s;
    return s;
  }
  static int hook(int, size_t *len) {
    calls()++;
    if (!script().empty()) {
      int step = script().front();
      script().erase(script().begin());
      if (step == -1) {
        *len = *len > 3 ? 3 : *len;  // a short write
        return 0;
      }
      return step;
    }
    return fails() ? EIO : 0;
  }
  Faults() {
    fails() = 0;
    calls() = 0;
    script().clear();
    old = sdbgrfu_set_faults(&table);
  }
  ~Faults() { sdbgrfu_set_faults(old); }
  sdbgrfu_faults table{nullptr, hook};
  const sdbgrfu_faults *old;
};

// A record's payload written by its formatting callback.
uint32_t payloadCb(dbgc *, const dbgtRecFmtCb *cb, dbgaAttrOutCtx *out) {
  const char *p = static_cast<const char *>(cb->ctx_dbgtRecFmtCb);
  uint32_t n = uint32_t(std::strlen(p));
  std::memcpy(out->buf + out->pos, p, n);
  out->pos += n;
  return n;
}

// A stand-alone context with its repository on, its home in a fresh
// temporary directory.
struct FileEnv : Env {
  FileEnv() : Env(true, -1, true) {}
};

class TraceFile : public ::testing::Test {
 protected:
  FileEnv e;
  dbgtfFile *def() { return dbgtfdFileGetDefault(e.ctx); }
  std::string name(dbgtfFile *f, uint32_t form = 0) {
    char buf[600];
    dbgtfdFileGetName(e.ctx, f, buf, sizeof buf, form);
    return buf;
  }
  uint32_t put(const std::string &s) { return dbgtfPutStrLen(e.ctx, s.data(), s.size()); }
  // A pushed object with a fixed name in the trace directory.
  dbgtfFile *pushFixed(dbgtfFile *f, const char *fixed) {
    dbgtfdFileInit(e.ctx, f, nullptr, fixed, 0);
    EXPECT_EQ(dbgtfFilePush(e.ctx, f), 1);
    return f;
  }
  void pop(dbgtfFile *f) {
    dbgtfFile *out = nullptr;
    dbgtfFilePop(e.ctx, &out);
    EXPECT_EQ(out, f);
    f->cbk_dbgtfFile(e.ctx, f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
};

}  // namespace

// The default file is named tvk_<pid>_<thread>.trc in the home's trace
// directory, starts with its first line, and has its .trm beside it.
TEST_F(TraceFile, DefaultFileNameFirstLineAndMetadataFile) {
  ASSERT_NE(def(), nullptr);
  EXPECT_EQ(def()->type_dbgtfFile, DBGTF_TYPE_HVD);
  EXPECT_EQ(put("hello\n"), 6u);
  std::string path = name(def());
  std::string fname = name(def(), 0x1);
  EXPECT_TRUE(std::regex_match(fname, std::regex("tvk_" + std::to_string(getpid()) + "_[0-9]+\\.trc"))) << fname;
  EXPECT_NE(path.find("/trace/" + fname), std::string::npos) << path;
  EXPECT_EQ(path.find(e.dir.path()), 0u) << path;
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\nhello\n");
  std::string meta = name(def(), 0x2);
  EXPECT_EQ(meta, path.substr(0, path.size() - 4) + ".trm");
  EXPECT_TRUE(exists(meta));
  EXPECT_EQ(dbgtfdFileWritten(e.ctx), 1);
  // Trailing NUL bytes are not written but count as written.
  EXPECT_EQ(dbgtfPutStrLen(e.ctx, "abc\0\0", 5), 5u);
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\nhello\nabc");
}

// Releasing a context that wrote traces closes its default trace file
// before it counts open files: no soft internal error and no context dump
// land in the user's trace file.
TEST(TraceFileRelease, ReleaseLeavesThePairClosedAndClean) {
  TmpDir dir;
  dbgc *ctx = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(FileEnv::kLib, &ctx), 0);
  ASSERT_EQ(dbgc_iset_hvd_par(FileEnv::kLib, ctx, dir.path().c_str(), 1, "prod", "inst"), 0);
  ASSERT_EQ(dbgc_iset_hvd_enable(FileEnv::kLib, ctx, 1, nullptr), 0);
  ASSERT_EQ(dbgc_init_all(FileEnv::kLib, ctx), 0);
  ASSERT_EQ(dbgtfPutStrLen(ctx, "hello\n", 6), 6u);
  dbgtTrc_int(ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("x=%u\n"), 1, DBGA_UB4, 5);
  char buf[600];
  dbgtfdFileGetName(ctx, dbgtfdFileGetDefault(ctx), buf, sizeof buf, 0);
  std::string path = buf;
  std::string before = qt::read_file(path);
  ASSERT_NE(before.find("x=5"), std::string::npos) << before;
  ASSERT_EQ(dbgc_rls_diagctx(FileEnv::kLib, &ctx), 0);
  std::string after = qt::read_file(path);
  EXPECT_EQ(after, before);
  EXPECT_EQ(after.find("dbgrdr"), std::string::npos);
  EXPECT_EQ(after.find("Diag Context"), std::string::npos);
  // Nothing of the process still holds the pair open.
  std::string meta = path.substr(0, path.size() - 4) + ".trm";
  for (const auto &fdent : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(fdent.path(), ec).string();
    EXPECT_NE(target, path);
    EXPECT_NE(target, meta);
  }
}

// "zrv_vw": a component of the library without a record-format callback.
constexpr uint32_t kNoFmtComp = 0x1050014;

// A trace point with the disk bit reaches the file through the disk road.
TEST_F(TraceFile, TracePointReachesTheFile) {
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "fn", nullptr,
              DBGT_TEXT("x=%u y=%s\n"), 2, DBGA_UB4, 5, DBGA_STR, "yes");
  uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 0xa8, 0xff};
  // A component without a record-format callback: the bytes in hex.
  dbgtTrcData_int(e.ctx, kNoFmtComp, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT(""), 0, data, sizeof data);
  auto l = lines(qt::read_file(name(def())));
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[1], "diag_zrv: x=5 y=yes");
  EXPECT_EQ(l[2], "0001020304050607 a8ff");
}

namespace {
int writeDisk(dbgc *ctx, dbgtRecUnp *v, const char *fmt, uint32_t n, ...) {
  va_list ap;
  va_start(ap, n);
  int r = dbgtRecVAWriteDisk(ctx, v, DBGT_CTL_DISK, 0, fmt, &ap, n);
  va_end(ap);
  return r;
}
}  // namespace

// A record's text in the file is the same whether it came by the disk road
// or was replayed from its bucket; a view made by hand takes the disk road
// too.
TEST_F(TraceFile, DiskRoadAndBucketReplayWriteTheSameText) {
  dbgtbBucket *b = e.tctx()->def_bucket_dbgtc;
  ASSERT_NE(b, nullptr);
  dbgtfFile f;
  pushFixed(&f, "replay.trc");
  const uint32_t both = DBGT_CTL_DISK | DBGT_CTL_MEM;
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, both, 0, "fn", b, DBGT_TEXT("v=%d %s|%-4s|\n"), 3, 0x13, -3, 0x19, "abc", 2,
              DBGA_STR, "z");
  const uint8_t d[10] = {1, 2, 0xff, 3, 4, 5, 6, 7, 8, 9};
  dbgtTrcData_int(e.ctx, kNoFmtComp, 0, both, 0, "fn", b, DBGT_TEXT(""), 0, d, sizeof d);
  // The tracing component's own callback renders a payload shorter than
  // its format the same way on both roads (nothing past it is read).
  dbgtTrcData_int(e.ctx, DBGT_COMP_ZRV, 0, both, 0, "fn", b, DBGT_TEXT(""), 0, d, sizeof d);
  // Only the bucket's dump-flag bit, so no line prefix on either road.
  EXPECT_EQ(dbgtbBucketDump(e.ctx, b, 0x1), 1);
  // A dump group on the disk road: its payload, the name only in prefixes.
  dbgtGrp h{};
  dbgtGrpB_int(&h, DBGT_GRP_DUMP, e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr,
               DBGT_GTEXT("grp", "in the group\n"), 0);
  dbgtRecVAFix fx{};
  fx.comp_dbgtRecVAFix = DBGT_COMP_ZRV;
  fx.text_dbgtRecVAFix = "q.c:40\x01w=%u\n";
  dbgtRecUnp v;
  const char *fmt = nullptr;
  ASSERT_EQ(dbgtRecUnpFromVA(e.ctx, &v, &fx, nullptr, &fmt), 1);
  EXPECT_STREQ(fmt, "w=%u\n");
  EXPECT_EQ(writeDisk(e.ctx, &v, fmt, 1, 0x13, 9), 1);
  auto l = lines(qt::read_file(name(&f)));
  pop(&f);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(l[1], "v=-3 ab|z   |");
  EXPECT_EQ(l[2], "0102ff0304050607 0809");
  EXPECT_EQ(l[3], "test (args 3): 506097522930811393, 2312, 0");
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(l[l.size() - 2], "in the group");
  EXPECT_EQ(l.back(), "w=9");
  EXPECT_EQ(std::count(l.begin(), l.end(), l[1]), 2);
  EXPECT_EQ(std::count(l.begin(), l.end(), l[2]), 2);
  EXPECT_EQ(std::count(l.begin(), l.end(), l[3]), 2);
  auto end = std::find_if(l.begin(), l.end(), [](const std::string &s) { return s.find("Dump End") != s.npos; });
  ASSERT_NE(end, l.end());
  EXPECT_LT(std::find(l.begin() + 3, l.end(), l[1]), end);  // the replayed copy is inside the dump
  // A trace-point text without its separator makes no view.
  fx.text_dbgtRecVAFix = "no separator";
  EXPECT_EQ(dbgtRecUnpFromVA(e.ctx, &v, &fx, nullptr, &fmt), 0);
}

// Line prefixes in the order of the write-flag table.
TEST_F(TraceFile, LinePrefixes) {
  struct Case {
    uint8_t wf;
    uint8_t kind;
    uint32_t seq;
    const char *name;
    bool testout;
    const char *want;  // a regular expression
    bool nocomp = false;
  } cases[] = {
      {0x4, 0, 0, nullptr, false, R"(diag_zrv: hello)"},
      {0x4, 0, 0, nullptr, false, R"(hello)", true},
      {0x4 | 0x20, 0, 0, nullptr, false, R"(diag_zrv: hello)"},
      {0x1 | 0x4, DBGT_KIND_FRESHTS, 0, nullptr, false,
       R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} :diag_zrv: hello)"},
      {0x1 | 0x4, 0, 0, nullptr, false, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}\*:diag_zrv: hello)"},
      {0x2 | 0x8 | 0x10, 0, 42, nullptr, false, R"(0000002A:f\.c@7:fn\(\): hello)"},
      {0x2 | 0x8 | 0x10, 0, 0, nullptr, false, R"(f\.c@7:fn\(\): hello)"},
      {0x10 | 0x40, DBGT_KIND_SECT_B, 0, "fn", false, R"(fn\(begin\): hello)"},
      {0x10 | 0x40, DBGT_KIND_DUMP_E, 0, "fn", false, R"(fn\(end\): hello)"},
      {0x10 | 0x40, DBGT_KIND_SECT_B, 0, "other", false, R"(fn\(\):other\(begin\): hello)"},
      {0, 0, 7, nullptr, false, R"(hello)"},
      {0x1 | 0x2 | 0x8, 0, 9, nullptr, true, R"(TS_OUT:TSEQ_OUT:f\.c@LINE_OUT: hello)"},
  };
  dbgtfFile f;
  pushFixed(&f, "prefixes.trc");
  for (auto &c : cases) {
    if (c.testout) e.tctx()->flags_dbgtc |= DBGTC_TESTOUT;
    dbgtRecFmtCb cb{payloadCb, const_cast<char *>("hello\n")};
    dbgtRecUnp v{};
    v.kind_dbgtRecUnp = c.kind;
    v.comp_dbgtRecUnp = c.nocomp ? 0u : uint32_t(DBGT_COMP_ZRV);
    v.file_dbgtRecUnp = "f.c@ignored";
    v.filelen_dbgtRecUnp = 3;
    v.line_dbgtRecUnp = 7;
    v.name_dbgtRecUnp = c.name;
    v.namelen_dbgtRecUnp = uint16_t(c.name ? std::strlen(c.name) : 0);
    v.func_dbgtRecUnp = "fn";
    v.seq_dbgtRecUnp = c.seq;
    v.ts_dbgtRecUnp = skgstmGetEpochTs();
    v.fmtcb_dbgtRecUnp = &cb;
    dbgtRecOutCtx oc;
    dbgtfRecUnpFileCtxInit(&oc, c.wf);
    EXPECT_EQ(oc.write_dbgtRecOutCtx(e.ctx, &oc, &v), 1);
    e.tctx()->flags_dbgtc &= ~uint32_t(DBGTC_TESTOUT);
  }
  auto l = lines(qt::read_file(name(&f)));
  pop(&f);
  ASSERT_EQ(l.size(), std::size(cases) + 1);
  EXPECT_EQ(l[0], "Trace file " + name(&f));
  for (size_t i = 0; i < std::size(cases); i++)
    EXPECT_TRUE(std::regex_match(l[i + 1], std::regex(cases[i].want))) << i << ": " << l[i + 1];
  // The legend of the same fields.
  char key[128];
  dbgtfAutoWriteKeyGet(e.ctx, 0x7f, key, sizeof key);
  EXPECT_STREQ(key, "TIME(*=approx):SEQ:COMPONENT:FILE@LINE:FUNCTION:SECT/DUMP:OPER: ");
  EXPECT_EQ(dbgtfAutoWriteKeyGet(e.ctx, 0, key, sizeof key), 0u);
  EXPECT_STREQ(key, "");
}

// A new suffix ends the old file with the continues-in banner and starts
// the new one with its first line and the continued-from banner.
TEST_F(TraceFile, SuffixChangeLeavesBothBanners) {
  put("before\n");
  std::string oldp = name(def());
  ASSERT_EQ(dbgtfdFileSetSuffix(e.ctx, def(), "i7"), 1);
  std::string newp = name(def());
  EXPECT_EQ(newp, oldp.substr(0, oldp.size() - 4) + "_i7.trc");
  EXPECT_EQ(qt::read_file(oldp), "Trace file " + oldp + "\nbefore\n");  // nothing moves until the next write
  put("after\n");
  EXPECT_EQ(qt::read_file(oldp), "Trace file " + oldp + "\nbefore\n\n*** TRACE CONTINUES IN FILE " + newp + " ***\n\n");
  EXPECT_EQ(qt::read_file(newp), "Trace file " + newp + "\n\n*** TRACE CONTINUED FROM FILE " + oldp + " ***\n\nafter\n");
  EXPECT_TRUE(exists(newp.substr(0, newp.size() - 4) + ".trm"));
  EXPECT_EQ(dbgtfdFileWritten(e.ctx), 1);
}

// Name parts: 61 characters together at most; the process-id part 1 to 25.
TEST_F(TraceFile, NamePartLimits) {
  dbgtfFile f;
  dbgtfdFileInit(e.ctx, &f, nullptr, nullptr, 0);
  ASSERT_EQ(dbgtfdFileSetPidStr(e.ctx, &f, "p"), 1);
  // "tvk" + "p" + 57 = 61.
  std::string s57(57, 's');
  EXPECT_EQ(dbgtfdFileSetSuffix(e.ctx, &f, s57.c_str()), 1);
  std::string s58(58, 's');
  EXPECT_EQ(dbgtfdFileSetSuffix(e.ctx, &f, s58.c_str()), 0);
  EXPECT_NE(e.errors().find("48912"), std::string::npos);
  EXPECT_STREQ(dbgtfdFileGetSuffix(e.ctx, &f), s57.c_str());
  EXPECT_EQ(dbgtfdFileSetSuffix(e.ctx, &f, "a/b"), 0);
  EXPECT_NE(e.errors().find("48934"), std::string::npos);
  ASSERT_EQ(dbgtfdFileSetSuffix(e.ctx, &f, nullptr), 1);
  EXPECT_EQ(dbgtfdFileSetPidStr(e.ctx, &f, std::string(25, '9').c_str()), 1);
  std::string text;
  EXPECT_NE(e.caught([&] { dbgtfdFileSetPidStr(e.ctx, &f, std::string(26, '9').c_str()); }, &text), 0);
  EXPECT_NE(text.find("3:dbgtfdFileSetPidStr"), std::string::npos) << text;
  EXPECT_NE(e.caught([&] { dbgtfdFileSetPidStr(e.ctx, &f, ""); }, &text), 0);
  EXPECT_NE(text.find("3:dbgtfdFileSetPidStr"), std::string::npos) << text;
  EXPECT_NE(e.caught([&] { dbgtfdFileSetPrefix(e.ctx, &f, ""); }, &text), 0);
  EXPECT_NE(text.find("2:dbgtfdFileSetPrefix"), std::string::npos) << text;
  // The name's tail when the buffer is short.
  char buf[10];
  std::string full = name(&f);
  EXPECT_EQ(dbgtfdFileGetName(e.ctx, &f, buf, sizeof buf, 0), 9u);
  EXPECT_EQ(std::string(buf), full.substr(full.size() - 9));
}

// A fixed name x.trc gives x.trc and x.trm; x.trm keeps the metadata
// channel closed.
TEST_F(TraceFile, FixedNames) {
  dbgtfFile a, b;
  pushFixed(&a, "x.trc");
  put("one\n");
  pop(&a);
  std::string dir = name(&a, 0x4);
  EXPECT_EQ(name(&a, 0x1), "x.trc");
  EXPECT_EQ(name(&a, 0x3), "x.trm");
  EXPECT_EQ(qt::read_file(dir + "/x.trc"), "Trace file " + dir + "/x.trc\none\n");
  EXPECT_TRUE(exists(dir + "/x.trm"));
  pushFixed(&b, "y.trm");
  EXPECT_TRUE(b.fflags_dbgtfFile & DBGTF_FF_FIXEDMETA);
  put("two\n");
  pop(&b);
  EXPECT_EQ(qt::read_file(dir + "/y.trm"), "Trace file " + dir + "/y.trm\ntwo\n");
  EXPECT_FALSE(b.flags_dbgtfFile & DBGTF_F_METAOFF);
  EXPECT_EQ(b.err_dbgtfFile, 0u);
  std::string text;
  EXPECT_NE(e.caught([&] { dbgtfdFileSetSuffix(e.ctx, &b, "s"); }, &text), 0);
  EXPECT_NE(text.find("2:dbgtfdFileSetSuffix"), std::string::npos) << text;
}

// Two writers append to one trace file: the position each write reports
// is where its own bytes landed, not where its writer last left the file.
TEST_F(TraceFile, SharedFileWritesReportWhereTheyLanded) {
  dbgtfFile a, b;
  dbgtfdFileInit(e.ctx, &a, nullptr, "shared.trc", 0);
  dbgtfdFileInit(e.ctx, &b, nullptr, "shared.trc", 0);
  std::vector<std::pair<uint64_t, std::string>> wrote;
  for (int i = 0; i < 12; ++i) {
    dbgtfFile *f = (i % 3 == 0) ? &b : &a;   // uneven, so cached positions drift
    std::string line = std::string(f == &a ? "writer a " : "writer b ") + std::to_string(i) + "\n";
    uint32_t len = uint32_t(line.size());
    uint64_t pos = ~0ull;
    ASSERT_EQ(f->cbk_dbgtfFile(e.ctx, f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, &pos), 1);
    wrote.push_back({pos, line});
  }
  std::string dir = name(&a, 0x4);
  std::string text = qt::read_file(dir + "/shared.trc");
  for (const auto &w : wrote) {
    ASSERT_LE(w.first + w.second.size(), text.size());
    EXPECT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
  }
  a.cbk_dbgtfFile(e.ctx, &a, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  b.cbk_dbgtfFile(e.ctx, &b, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
}

// Two processes append to one trace file, through a descriptor inherited
// across a fork or each through its own object of a file flagged shared:
// neither overwrites the other, and each write reports where its own
// bytes landed.
TEST_F(TraceFile, TwoProcessesAppendWhereTheirWritesLand) {
  struct Case {
    const char *what;
    bool openBeforeFork;  // the child writes through the parent's open object
    uint32_t initFlags;
  };
  const Case cases[] = {
      {"descriptor inherited across a fork", true, 0},
      {"own objects of a shared file", false, DBGTF_IF_SHARED},
  };
  int k = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string fixed = "twoproc" + std::to_string(k++) + ".trc";
    dbgtfFile f;
    auto write = [&](const std::string &line, uint64_t *pos) {
      uint32_t len = uint32_t(line.size());
      return f.cbk_dbgtfFile(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, pos);
    };
    std::vector<std::pair<uint64_t, std::string>> wrote;
    if (c.openBeforeFork) {
      ASSERT_EQ(dbgtfdFileInit(e.ctx, &f, nullptr, fixed.c_str(), c.initFlags), 1);
      uint64_t pos = ~0ull;
      ASSERT_EQ(write("before the fork\n", &pos), 1);
      wrote.push_back({pos, "before the fork\n"});
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    constexpr int kLines = 300;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    const char *who = pid == 0 ? "child " : "parent ";
    if (!c.openBeforeFork) dbgtfdFileInit(e.ctx, &f, nullptr, fixed.c_str(), c.initFlags);
    std::string report;
    for (int i = 0; i < kLines; ++i) {
      std::string line = who + std::to_string(i) + "\n";
      uint64_t pos = ~0ull;
      if (write(line, &pos) != 1) pos = ~0ull;
      if (pid == 0)
        report += std::to_string(pos) + " " + line;
      else
        wrote.push_back({pos, line});
    }
    if (pid == 0) {
      close(fds[0]);
      bool ok = ::write(fds[1], report.data(), report.size()) == ssize_t(report.size());
      _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    std::stringstream in(got);
    uint64_t pos;
    std::string who2, num;
    while (in >> pos >> who2 >> num) wrote.push_back({pos, who2 + " " + num + "\n"});
    ASSERT_EQ(wrote.size(), size_t(2 * kLines + (c.openBeforeFork ? 1 : 0)));
    std::string text = qt::read_file(name(&f));
    for (const auto &w : wrote) {
      ASSERT_LE(w.first + w.second.size(), text.size()) << w.second;
      ASSERT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
    }
    f.cbk_dbgtfFile(e.ctx, &f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
}

// One object opened alone writes on when a second object of the process
// opens the same file after it; the first's later writes still report
// where they landed.
TEST_F(TraceFile, AWriterThatWasAloneNoticesASecond) {
  dbgtfFile a, b;
  dbgtfdFileInit(e.ctx, &a, nullptr, "alone.trc", 0);
  auto write = [&](dbgtfFile &f, const std::string &line, uint64_t *pos) {
    uint32_t len = uint32_t(line.size());
    return f.cbk_dbgtfFile(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, pos);
  };
  std::vector<std::pair<uint64_t, std::string>> wrote;
  // Alone, then joined by b, then alone again after b closes and a opens
  // the file anew. D and E are free text that a and b write around the
  // records (as the debug driver does), which moves the file's end too.
  const char *plan = "aaDaabEababbaDa|aaDabE";
  bool bOpen = false;
  int i = 0;
  for (const char *p = plan; *p; ++p, ++i) {
    if (*p == '|') {
      b.cbk_dbgtfFile(e.ctx, &b, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
      a.cbk_dbgtfFile(e.ctx, &a, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
      continue;
    }
    if (*p == 'D' || *p == 'E') {
      std::string text = "free text " + std::to_string(i) + std::string(size_t(i % 7), '~') + "\n";
      ASSERT_EQ(dbgtfdDirectWriteDataCh(e.ctx, *p == 'D' ? &a : &b, text.c_str(), uint32_t(text.size()), 1), 1);
      continue;
    }
    if (*p == 'b' && !bOpen) {
      dbgtfdFileInit(e.ctx, &b, nullptr, "alone.trc", 0);
      bOpen = true;
    }
    dbgtfFile &f = *p == 'a' ? a : b;
    std::string line = std::string(1, *p) + " line " + std::to_string(i) + std::string(size_t(i % 5), '.') + "\n";
    uint64_t pos = ~0ull;
    ASSERT_EQ(write(f, line, &pos), 1);
    wrote.push_back({pos, line});
  }
  std::string text = qt::read_file(name(&a));
  for (const auto &w : wrote) {
    ASSERT_LE(w.first + w.second.size(), text.size()) << w.second;
    EXPECT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
  }
  a.cbk_dbgtfFile(e.ctx, &a, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  b.cbk_dbgtfFile(e.ctx, &b, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
}

// Another object of the file writes and closes while one opens it, after
// the open and before the opener counts itself a writer: the opener is then
// alone with the file, and its appends still report where they landed.
// Table: whether the other opens the file there too or was writing before.
TEST_F(TraceFile, AWriterThatCameAndWentDuringAnOpen) {
  static dbgtfFile a, b;
  static std::vector<std::pair<uint64_t, std::string>> wrote;
  static bool armed;
  static auto write = [](dbgc *ctx, dbgtfFile &f, const std::string &line) {
    uint32_t len = uint32_t(line.size());
    uint64_t pos = ~0ull;
    ASSERT_EQ(f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, &pos), 1);
    wrote.push_back({pos, line});
  };
  struct Unhook {
    ~Unhook() { dbgtfd_joining = nullptr; }
  } unhook;
  dbgtfd_joining = [](dbgc *ctx, dbgtfFile *f) {
    if (f != &a || !armed) return;
    armed = false;
    write(ctx, b, "b line while a opens\n");
    b.cbk_dbgtfFile(ctx, &b, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  };
  for (bool bBefore : {false, true}) {
    SCOPED_TRACE(bBefore);
    std::string file = std::string("cameandwent") + (bBefore ? "1" : "0") + ".trc";
    wrote.clear();
    dbgtfdFileInit(e.ctx, &a, nullptr, file.c_str(), 0);
    dbgtfdFileInit(e.ctx, &b, nullptr, file.c_str(), 0);
    if (bBefore) {
      ASSERT_NO_FATAL_FAILURE(write(e.ctx, b, "b line before a\n"));
    }
    armed = true;
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(write(e.ctx, a, "a line " + std::to_string(i) + "\n"));
    EXPECT_FALSE(armed);
    std::string text = qt::read_file(name(&a));
    for (const auto &w : wrote) {
      ASSERT_LE(w.first + w.second.size(), text.size()) << w.second;
      EXPECT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
    }
    a.cbk_dbgtfFile(e.ctx, &a, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
  }
}

// Two threads, each with its own context and object of one trace file,
// append at once: the file has two writers in the process from the first
// write on, and each write reports where its own bytes landed.
TEST(TraceFileThreads, TwoThreadsAppendWhereTheirWritesLand) {
  TmpDir dir;
  constexpr int kLines = 400;
  std::vector<std::pair<uint64_t, std::string>> wrote[2];
  std::string path[2];
  std::atomic<int> ready{0};
  auto writer = [&](int t) {
    dbgc *ctx = nullptr;
    if (dbgc_new_diagctx(FileEnv::kLib, &ctx) ||
        dbgc_iset_hvd_par(FileEnv::kLib, ctx, dir.path().c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(FileEnv::kLib, ctx, 1, nullptr) || dbgc_init_all(FileEnv::kLib, ctx)) {
      ready.fetch_add(1);
      return;
    }
    dbgtfFile f;
    dbgtfdFileInit(ctx, &f, nullptr, "threads.trc", 0);
    // Both start together, so that their writes interleave.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kLines; ++i) {
      std::string line =
          "thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(size_t(i % 3), '+') + "\n";
      uint32_t len = uint32_t(line.size());
      uint64_t pos = ~0ull;
      if (f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, &pos) != 1) break;
      wrote[t].push_back({pos, line});
    }
    char buf[600];
    dbgtfdFileGetName(ctx, &f, buf, sizeof buf, 0);
    path[t] = buf;
    f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgc_rls_diagctx(FileEnv::kLib, &ctx);
  };
  std::thread one(writer, 0), two(writer, 1);
  one.join();
  two.join();
  ASSERT_EQ(path[0], path[1]);
  std::string text = qt::read_file(path[0]);
  for (int t = 0; t < 2; ++t) {
    ASSERT_EQ(wrote[t].size(), size_t(kLines));
    for (const auto &w : wrote[t]) {
      ASSERT_LE(w.first + w.second.size(), text.size()) << w.second;
      ASSERT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
    }
  }
}

// A process forks while another of its threads appends to a trace file:
// the child, whose only thread is the forking one, opens the same file and
// writes to it without waiting for a lock the other thread held.
TEST(TraceFileThreads, AChildForkedDuringAnAppendWritesTheFile) {
  TmpDir dir;
  std::atomic<bool> stop{false}, writing{false};
  auto newCtx = [&]() -> dbgc * {
    dbgc *ctx = nullptr;
    if (dbgc_new_diagctx(FileEnv::kLib, &ctx) ||
        dbgc_iset_hvd_par(FileEnv::kLib, ctx, dir.path().c_str(), 1, "prod", "inst") ||
        dbgc_iset_hvd_enable(FileEnv::kLib, ctx, 1, nullptr) || dbgc_init_all(FileEnv::kLib, ctx))
      return nullptr;
    return ctx;
  };
  auto put = [](dbgc *ctx, dbgtfFile &f, const std::string &line) {
    uint32_t len = uint32_t(line.size());
    uint64_t pos = 0;
    return f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, &pos);
  };
  std::thread appender([&] {
    dbgc *ctx = newCtx();
    if (!ctx) return;
    dbgtfFile f;
    dbgtfdFileInit(ctx, &f, nullptr, "forked.trc", 0);
    while (!stop.load()) {
      put(ctx, f, "appender line\n");
      writing.store(true);
    }
    f.cbk_dbgtfFile(ctx, &f, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    dbgc_rls_diagctx(FileEnv::kLib, &ctx);
  });
  while (!writing.load()) std::this_thread::yield();
  for (int i = 0; i < 20; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);  // a child stuck on a lock dies of it
      // In the forking thread: a child of a threaded process starts no thread.
      dbgc *ctx = newCtx();
      if (!ctx) _exit(2);
      dbgtfFile f;
      dbgtfdFileInit(ctx, &f, nullptr, "forked.trc", 0);
      _exit(put(ctx, f, "child line\n") == 1 ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child " << i << " status " << st;
  }
  stop.store(true);
  appender.join();
}

// An incident dump file has no other writer: its many writes reach the
// disk in a few large ones, data before metadata, by the close at the
// latest, each line where its write said it landed. A failure of the
// gathered write fails a write, as the write's own would.
TEST_F(TraceFile, DumpFileGathersItsWrites) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing disk" : "sound disk");
    Faults faults;
    dbgtfFile d;
    ASSERT_EQ(dbgtfdFileInit(e.ctx, &d, nullptr, fail ? "dumpf.trc" : "dump.trc", DBGTF_IF_DUMP), 1);
    std::vector<std::pair<uint64_t, std::string>> wrote;
    std::string meta;
    int failed = 0;
    for (int i = 0; i < 3000; ++i) {
      std::string line = "dump line " + std::to_string(i) + "\n";
      uint32_t len = uint32_t(line.size());
      uint64_t pos = ~0ull;
      if (i == 1) faults.fails() = fail;
      // On the failing disk a write fails once the gathered ones are tried.
      int ok = d.cbk_dbgtfFile(e.ctx, &d, DBGTF_CH_DATA, DBGTF_OP_WRITE, line.c_str(), &len, &pos);
      failed += !ok;
      if (!fail) {
        ASSERT_EQ(ok, 1);
      }
      wrote.push_back({pos, line});
      std::string m = "m" + std::to_string(i) + "\n";
      uint32_t mlen = uint32_t(m.size());
      ok = d.cbk_dbgtfFile(e.ctx, &d, DBGTF_CH_META, DBGTF_OP_WRITE, m.c_str(), &mlen, nullptr);
      failed += !ok;
      if (!fail) {
        ASSERT_EQ(ok, 1);
      }
      meta += m;
    }
    std::string path = name(&d);
    if (!fail) {
      EXPECT_LT(faults.calls(), 20) << "the writes were not gathered";
    }
    d.cbk_dbgtfFile(e.ctx, &d, DBGTF_CH_BOTH, DBGTF_OP_CLOSE);
    EXPECT_EQ(d.gather_dbgtfFile, nullptr);
    std::string text = qt::read_file(path);
    if (fail) {
      EXPECT_GT(failed, 0) << "a failed gathered write went unreported";
      continue;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(d.err_dbgtfFile, 0u);
    for (const auto &w : wrote) {
      ASSERT_LE(w.first + w.second.size(), text.size());
      ASSERT_EQ(text.substr(size_t(w.first), w.second.size()), w.second) << "at " << w.first;
    }
    std::string mtext = qt::read_file(path.substr(0, path.size() - 4) + ".trm");
    EXPECT_NE(mtext.find(meta), std::string::npos);
  }
}

// The record that crosses the limit is written whole, then the banner;
// later records are dropped until the limit rises.
TEST_F(TraceFile, SizeLimitCrossedRaisedAndLifted) {
  AlertWatch aw;
  dbgtfFile f;
  pushFixed(&f, "limited.trc");
  dbgtfdFileSetSizeLimit(e.ctx, &f, 1000);
  std::string path = name(&f);
  std::string rec(99, 'r');
  rec += '\n';
  uint32_t written = 0;
  int n = 0;
  while (put(rec) && n < 20) {
    written++;
    n++;
  }
  std::string body = qt::read_file(path);
  std::string first = "Trace file " + path + "\n";
  // The crossing record counts as written by the file object but the
  // writer reports 0 for it: the limit's error is recorded on the channel.
  uint64_t crossing = (1000 - first.size()) / rec.size() + 1;
  EXPECT_EQ(written, crossing - 1);
  std::string want = first;
  for (uint64_t i = 0; i < crossing; i++) want += rec;
  want += "\n*** DUMP FILE SIZE IS LIMITED TO 1000 BYTES ***\n\n";
  EXPECT_EQ(body, want);
  EXPECT_EQ(f.err_dbgtfFile, uint32_t(DBGTF_ERR_LIMIT));
  EXPECT_EQ(AlertWatch::count("Non critical error DUD-48913"), 1) << (alerts().empty() ? "" : alerts()[0]);
  EXPECT_EQ(put(rec), 0u);
  EXPECT_EQ(qt::read_file(path), want);
  dbgtfdFileSetSizeLimit(e.ctx, &f, 5000);
  EXPECT_EQ(put("resumed\n"), 8u);
  want += "\n*** SIZE LIMIT INCREASED TO 5000 BYTES, RESUMING WRITE ***\n\nresumed\n";
  EXPECT_EQ(qt::read_file(path), want);
  EXPECT_EQ(f.err_dbgtfFile, 0u);
  dbgtfdFileSetSizeLimit(e.ctx, &f, 1000);
  EXPECT_EQ(put(rec), 0u);
  dbgtfdFileSetSizeLimit(e.ctx, &f, DBGTF_UNLIMITED);
  EXPECT_EQ(put("free\n"), 5u);
  EXPECT_NE(qt::read_file(path).find("\n*** SIZE LIMIT CHANGED TO UNLIMITED, RESUMING WRITE ***\n\nfree\n"), std::string::npos);
  // The 48913 alert was not repeated.
  EXPECT_EQ(AlertWatch::count("Non critical error"), 1);
  pop(&f);
}

// A data file removed behind the object's back is recreated after the
// next close with its first line and the recreated banner.
TEST_F(TraceFile, RemovedFileIsRecreatedWithBanner) {
  put("one\n");
  std::string path = name(def());
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(dbgtfdAutoClose(e.ctx, 1, 0, 0), 0);  // first check only records
  EXPECT_EQ(dbgtfdAutoClose(e.ctx, 30, 0, 0), 0);  // inside the grace
  EXPECT_EQ(dbgtfdAutoClose(e.ctx, 1000, 0, 0), 1);  // past the interval
  put("two\n");
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\n\n*** TRACE FILE RECREATED AFTER BEING REMOVED ***\n\ntwo\n");
  // A file closed but kept gets no banner.
  dbgtfdAutoClose(e.ctx, 0, 1, 0);
  put("three\n");
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\n\n*** TRACE FILE RECREATED AFTER BEING REMOVED ***\n\ntwo\nthree\n");
}

// A failing data channel is reported once; its writes are skipped until
// the error is cleared; a second failure is stored without a new alert.
TEST_F(TraceFile, FailingChannelIsReportedOnce) {
  AlertWatch aw;
  put("ok\n");
  Faults fx;
  Faults::fails() = 1;
  EXPECT_EQ(put("lost\n"), 0u);
  EXPECT_EQ(dbgtfHasError(e.ctx), 1);
  int calls = Faults::calls();
  EXPECT_EQ(put("skipped\n"), 0u);
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("skipped too\n"), 0);
  EXPECT_EQ(Faults::calls(), calls);  // nothing reached the file
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_NE(alerts()[0].find("Non critical error DUD-00001 caught while writing to trace file \"" + name(def()) + "\""),
            std::string::npos)
      << alerts()[0];
  EXPECT_NE(alerts()[0].find("Writing to the above trace file is disabled for now on..."), std::string::npos);
  char msg[600];
  uint32_t len = 0;
  kgefa *fa = nullptr;
  EXPECT_EQ(dbgtfGetError(e.ctx, &fa, msg, &len), 1u);
  EXPECT_GT(len, 0u);
  dbgtfClearError(e.ctx);
  EXPECT_EQ(put("again lost\n"), 0u);
  EXPECT_EQ(dbgtfHasError(e.ctx), 1);
  EXPECT_EQ(alerts().size(), 1u);
  Faults::fails() = 0;
  dbgtfClearError(e.ctx);
  EXPECT_EQ(put("back\n"), 5u);
  std::string body = qt::read_file(name(def()));
  EXPECT_EQ(body.find("lost"), std::string::npos);
  EXPECT_NE(body.find("ok\nback\n"), std::string::npos) << body;
}

// Short writes and interrupted calls are retried, not reported.
TEST_F(TraceFile, ShortAndInterruptedWritesAreRetried) {
  AlertWatch aw;
  put("first\n");
  Faults fx;
  Faults::script() = {-1, EINTR, -1, EINTR};
  EXPECT_EQ(put("a longer line of text\n"), 22u);
  EXPECT_EQ(dbgtfHasError(e.ctx), 0);
  EXPECT_TRUE(alerts().empty());
  EXPECT_NE(qt::read_file(name(def())).find("first\na longer line of text\n"), std::string::npos);
}

// With the error policy set, the next write error reaches the caller; the
// one after it does not.
TEST_F(TraceFile, ErrorPolicyRaisesOnce) {
  put("x\n");
  uint32_t saved = e.ctx->flags;
  e.ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
  dbgtfSetErrorPolicy(e.ctx, 1);
  e.ctx->flags = saved;
  Faults fx;
  Faults::fails() = 1;
  std::string text;
  EXPECT_NE(e.caught([&] { put("y\n"); }, &text), 0);
  EXPECT_FALSE(def()->flags_dbgtfFile & DBGTF_F_RAISE);
  dbgtfClearError(e.ctx);
  EXPECT_EQ(e.caught([&] { EXPECT_EQ(put("z\n"), 0u); }), 0);
  EXPECT_EQ(dbgtfHasError(e.ctx), 1);
  // With the private environment the policy is ignored.
  dbgtfSetErrorPolicy(e.ctx, 1);
  EXPECT_FALSE(def()->flags_dbgtfFile & DBGTF_F_RAISE);
}

namespace {
uint64_t g_now_ns;
uint64_t testClock() { return g_now_ns; }
int g_depth;
int g_deepest;
dbgc *g_ctx;
int fakeStack(kgsmp *, kgds_out_context *out, int) {
  out->write_(out->wctx_, "frame %s\n", 1, 8, "f1");
  out->flush_(out->wctx_);
  return 0;
}
uint32_t nestCb(dbgc *ctx, const dbgtRecFmtCb *, dbgaAttrOutCtx *out) {
  int my = ++g_depth;
  if (my > g_deepest) g_deepest = my;
  std::string s = "level " + std::to_string(my) + "\n";
  std::memcpy(out->buf + out->pos, s.data(), s.size());
  out->pos += uint32_t(s.size());
  if (my < 15) {
    dbgtRecFmtCb cb{nestCb, nullptr};
    dbgtRecUnp v{};
    v.fmtcb_dbgtRecUnp = &cb;
    dbgtRecOutCtx oc;
    dbgtfRecUnpFileCtxInit(&oc, 0);
    oc.write_dbgtRecOutCtx(ctx, &oc, &v);
  }
  return uint32_t(s.size());
}
}  // namespace

// Writes nested ten deep are dropped; the report reaches the alert log at
// most once per 300000 ms and three times in all.
TEST_F(TraceFile, RecursionGuard) {
  AlertWatch aw;
  dbgc_hook.callstack = fakeStack;
  g_now_ns = 1000000000000ull;
  slrt_clock_fn old = slrt_set_clock(SLRT_CLOCK_REALTIME, testClock);
  g_depth = g_deepest = 0;
  g_ctx = e.ctx;
  dbgtRecFmtCb cb{nestCb, nullptr};
  dbgtRecUnp v{};
  v.fmtcb_dbgtRecUnp = &cb;
  dbgtRecOutCtx oc;
  dbgtfRecUnpFileCtxInit(&oc, 0);
  oc.write_dbgtRecOutCtx(e.ctx, &oc, &v);
  EXPECT_EQ(g_deepest, 10);  // the eleventh write was never formatted
  EXPECT_EQ(e.tctx()->wdepth_dbgtc, 0u);
  std::string body = qt::read_file(name(def()));
  EXPECT_NE(body.find("level 10\n"), std::string::npos);
  EXPECT_EQ(body.find("level 11"), std::string::npos);
  EXPECT_EQ(AlertWatch::count("dbgtfRecWriteFailure: max write recursion depth, 10, reached\n"), 1);
  EXPECT_EQ(AlertWatch::count("current file name: " + name(def()) + "\n"), 1);
  EXPECT_EQ(AlertWatch::count("frame f1\n"), 1);  // the call stack, through the alert log
  // Free text dropped by the guard still counts as written.
  e.tctx()->wdepth_dbgtc = 10;
  EXPECT_EQ(put("dropped\n"), 8u);
  e.tctx()->wdepth_dbgtc = 0;
  EXPECT_EQ(AlertWatch::count("max write recursion depth"), 1);  // within 300000 ms
  for (int i = 0; i < 4; i++) {
    g_now_ns += 300001ull * 1000000ull;
    e.tctx()->wdepth_dbgtc = 10;
    put("dropped\n");
    e.tctx()->wdepth_dbgtc = 0;
  }
  EXPECT_EQ(AlertWatch::count("max write recursion depth"), 3);
  EXPECT_EQ(qt::read_file(name(def())).find("dropped"), std::string::npos);
  slrt_set_clock(SLRT_CLOCK_REALTIME, old);
  dbgc_hook.callstack = dbgc_hook_default.callstack;
}

namespace {
std::vector<std::string> &clientTexts() {
  static std::vector<std::string> v;
  return v;
}
int clientWrite(void *, const char *t, size_t n, int) {
  clientTexts().emplace_back(t, n);
  return 1;
}
}  // namespace

// Without a repository, data text goes to the client's write callback.
TEST_F(TraceFile, NoRepositoryAccess) {
  clientTexts().clear();
  dbgc_wricb saved = e.ctx->iparams->wricb;
  e.ctx->iparams->wricb.trc = clientWrite;
  dbgtfFile f;
  dbgtfdFileInit(e.ctx, &f, nullptr, nullptr, DBGTF_IF_NOHVD);
  EXPECT_EQ(f.type_dbgtfFile, DBGTF_TYPE_NOHVD);
  dbgtfFilePush(e.ctx, &f);
  EXPECT_EQ(put("to the client\n"), 14u);
  char buf[64];
  EXPECT_EQ(dbgtfGetName(e.ctx, buf, sizeof buf, 0), 14u);
  EXPECT_STREQ(buf, "unknown_no_hvd");
  dbgtfFile *out;
  dbgtfFilePop(e.ctx, &out);
  e.ctx->iparams->wricb = saved;
  ASSERT_EQ(clientTexts().size(), 1u);
  EXPECT_EQ(clientTexts()[0], "to the client\n");
  // Switching the default file between the two accesses.
  dbgtfdFileModifyInitFlags(e.ctx, def(), DBGTF_IF_NOHVD, 0);
  EXPECT_EQ(def()->type_dbgtfFile, DBGTF_TYPE_NOHVD);
  EXPECT_EQ(dbgtfdFileUseHvd(e.ctx), 1);
  EXPECT_EQ(def()->type_dbgtfFile, DBGTF_TYPE_HVD);
}

// The file stack holds ten files; the top one is active.
TEST_F(TraceFile, FileStack) {
  dbgtfFile fs[11];
  for (int i = 0; i < 10; i++) {
    dbgtfdFileInit(e.ctx, &fs[i], nullptr, ("s" + std::to_string(i) + ".trc").c_str(), 0);
    EXPECT_EQ(dbgtfFilePush(e.ctx, &fs[i]), 1);
  }
  EXPECT_EQ(dbgtfFilePush(e.ctx, &fs[10]), 0);
  dbgtfFile *a = nullptr;
  EXPECT_EQ(dbgtfGetActiveFile(e.ctx, &a), 1);
  EXPECT_EQ(a, &fs[9]);
  for (int i = 9; i >= 0; i--) {
    dbgtfFile *o = nullptr;
    EXPECT_EQ(dbgtfFilePop(e.ctx, &o), 1);
    EXPECT_EQ(o, &fs[i]);
  }
  dbgtfFile *o = &fs[10];
  EXPECT_EQ(dbgtfFilePop(e.ctx, &o), 1);
  EXPECT_EQ(o, &fs[10]);  // unchanged on an empty stack
  EXPECT_EQ(dbgtfGetActiveFile(e.ctx, &a), 1);
  EXPECT_EQ(a, def());
}

namespace {
struct MdSeen {
  int headers = 0;
  std::vector<dbgtfMdEntry> entries;
  std::vector<std::string> comps;
  std::vector<std::pair<uint64_t, uint32_t>> ts;
  bool failEntries = false;
};
MdSeen &md() {
  static MdSeen m;
  return m;
}
int mdHeader(dbgc *, dbgtfFile *) { return ++md().headers, 1; }
int mdEntry(dbgc *ctx, dbgtfFile *f, const dbgtfMdEntry *e) {
  md().entries.push_back(*e);
  md().comps.emplace_back(e->comp_dbgtfmMeta ? e->comp_dbgtfmMeta : "");
  if (md().failEntries) kgesec0(ctx->gp, ctx->gp->kgefac_, 48101);
  uint32_t len = 4;
  return f->cbk_dbgtfFile(ctx, f, DBGTF_CH_META, DBGTF_OP_WRITE, "md\n\0", &len, static_cast<uint64_t *>(nullptr));
}
int mdTs(dbgc *, dbgtfFile *, uint64_t pos, uint32_t len, uint64_t, int) {
  md().ts.emplace_back(pos, len);
  return 1;
}
class MdWatch {
 public:
  MdWatch() {
    md() = MdSeen{};
    saved_ = dbgtfm_seam;
    dbgtfm_seam = {mdEntry, mdTs, mdHeader};
  }
  ~MdWatch() { dbgtfm_seam = saved_; }

 private:
  dbgtfMdSeam saved_;
};
}  // namespace

// The component in a line prefix and in the record's metadata follows the
// registry: a table removed leaves the record without one, and a table
// registered again, at another address or at the same one with a changed
// row, gives its own name.
TEST_F(TraceFile, ComponentNameFollowsTheRegistry) {
  constexpr uint32_t kCompLib = 12;
  const CompDef alpha = {0, "zz_alpha", "", 0, nullptr};
  const CompDef beta = {0, "zz_beta", "", 0, nullptr};
  const CompDef gamma = {0, "zz_gamma", "", 0, nullptr};
  const void *tabA[] = {nullptr, &alpha};
  const void *const tabB[] = {nullptr, &beta};
  const uint32_t gid = dbgfGid(kCompLib, DBGF_KIND_COMP, 1);
  MdWatch mw;
  dbgtfFile f;
  pushFixed(&f, "comps.trc");
  auto record = [&] {
    dbgtRecFmtCb cb{payloadCb, const_cast<char *>("x\n")};
    dbgtRecUnp v{};
    v.comp_dbgtRecUnp = gid;
    v.fmtcb_dbgtRecUnp = &cb;
    dbgtRecOutCtx oc;
    dbgtfRecUnpFileCtxInit(&oc, 0x4);
    EXPECT_EQ(oc.write_dbgtRecOutCtx(e.ctx, &oc, &v), 1);
  };
  // Each step unregisters a table, sets table A's row, registers a table,
  // then the next records must carry the name given ("" for none).
  struct Step {
    const void *const *unreg;
    const CompDef *rowA;
    const void *const *reg;
    const char *want;
  } steps[] = {
      {nullptr, nullptr, tabA, "zz_alpha"},
      {tabA, nullptr, nullptr, ""},
      {nullptr, nullptr, tabB, "zz_beta"},
      {tabB, nullptr, nullptr, ""},
      {nullptr, &gamma, tabA, "zz_gamma"},  // the same address, its row changed
  };
  std::vector<std::string> want;
  for (auto &s : steps) {
    if (s.unreg) dbgfcsIlcsUnRegister(e.ctx, kCompLib, DBGF_KIND_COMP, s.unreg);
    if (s.rowA) tabA[1] = s.rowA;
    if (s.reg) dbgfcsIlcsRegister(e.ctx, kCompLib, DBGF_KIND_COMP, 1, sizeof(CompDef), 2, s.reg);
    for (int i = 0; i < 2; i++) {  // the second after what the first looked up
      record();
      want.push_back(s.want);
    }
  }
  dbgfcsIlcsUnRegister(e.ctx, kCompLib, DBGF_KIND_COMP, tabA);
  auto l = lines(qt::read_file(name(&f)));
  pop(&f);
  ASSERT_EQ(l.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(l[i + 1], want[i].empty() ? "x" : want[i] + ": x") << i;
  EXPECT_EQ(md().comps, want);
}

// The metadata writer gets each record's data position and line length,
// writes through the metadata channel, and a failure there disables that
// channel alone with its own report.
TEST_F(TraceFile, MetadataChannel) {
  AlertWatch aw;
  MdWatch mw;
  put("free text\n");
  for (int i = 0; i < 3; i++)
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "fn", nullptr, DBGT_TEXT("rec %u\n"), 1,
                DBGA_UB4, i);
  std::string path = name(def());
  std::string body = qt::read_file(path);
  EXPECT_EQ(md().headers, 1);
  ASSERT_EQ(md().entries.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const dbgtfMdEntry &en = md().entries[i];
    EXPECT_EQ(body.substr(en.off_dbgtfmMeta, en.len_dbgtfmMeta), "diag_zrv: rec " + std::to_string(i) + "\n");
    EXPECT_EQ(en.prefix_dbgtfmMeta, 10u);
    EXPECT_EQ(md().comps[i], "diag_zrv");
  }
  ASSERT_FALSE(md().ts.empty());
  EXPECT_EQ(body.substr(md().ts[0].first, md().ts[0].second), "free text\n");
  // The metadata file got its header with the data file's first line, so
  // every entry reached it.
  EXPECT_EQ(qt::read_file(name(def(), 0x2)), "md\nmd\nmd\n");
  md().failEntries = true;
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("after\n"), 0);
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK, 0, "fn", nullptr, DBGT_TEXT("after 2\n"), 0);
  EXPECT_TRUE(def()->flags_dbgtfFile & DBGTF_F_METAOFF);
  EXPECT_EQ(def()->err_dbgtfFile, 0u);
  EXPECT_EQ(md().entries.size(), 4u);  // the disabled channel gets no more
  EXPECT_EQ(AlertWatch::count("caught while writing to trace metadata file (.trm)"), 1);
  EXPECT_NE(qt::read_file(path).find("after\nafter 2\n"), std::string::npos);
}

// The "simerr" event fails the next write or open of the channel its
// second parameter names.
TEST_F(TraceFile, SimulatedFailures) {
  AlertWatch aw;
  put("one\n");
  ASSERT_EQ(e.run("simerr[zrv_write] err_type=regular, location_code=1"), 1) << e.errors();
  EXPECT_EQ(put("two\n"), 0u);
  EXPECT_EQ(dbgtfGetError(e.ctx, nullptr, nullptr, nullptr), 1u);
  EXPECT_EQ(AlertWatch::count("Non critical error"), 1);
  ASSERT_EQ(e.run("simerr[zrv_write] off"), 1) << e.errors();
  dbgtfClearError(e.ctx);
  EXPECT_EQ(put("three\n"), 6u);
  std::string path = name(def());
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\none\nthree\n");
  // An open of the closed data file fails the same way.
  ASSERT_EQ(e.run("simerr[zrv_open] err_type=regular, location_code=1"), 1) << e.errors();
  dbgtfClose(e.ctx);
  EXPECT_EQ(put("four\n"), 0u);
  EXPECT_EQ(dbgtfHasError(e.ctx), 1);
  ASSERT_EQ(e.run("simerr[zrv_open] off"), 1) << e.errors();
  dbgtfClearError(e.ctx);
  EXPECT_EQ(put("five\n"), 5u);
  EXPECT_EQ(qt::read_file(path), "Trace file " + path + "\none\nthree\nfive\n");
  EXPECT_EQ(AlertWatch::count("Non critical error"), 1);
}

namespace {
int g_nfy[8];
int nfyCb(dbgc *, uint32_t ev) {
  if (ev < 8) g_nfy[ev]++;
  return 0;
}
}  // namespace

// The client's trace file attributes name the default file; the no-first-
// line flag leaves the first file opened without its first line.
TEST(TraceFileClient, AttributesFromInitialisationParameters) {
  std::memset(g_nfy, 0, sizeof g_nfy);
  TmpDir dir;
  dbgc *ctx = nullptr;
  ASSERT_EQ(dbgc_new_diagctx(6, &ctx), 0);
  EXPECT_EQ(dbgc_iset_hvd_par(6, ctx, dir.path().c_str(), 1, "prod", "inst"), 0);
  EXPECT_EQ(dbgc_iset_hvd_enable(6, ctx, 1, nullptr), 0);
  EXPECT_EQ(dbgc_iset_zrv_file_attr(6, ctx, "cli", "77", "s1", reinterpret_cast<dbgc_cbf>(nfyCb), DBGTF_UNLIMITED,
                                    nullptr),
            0);
  EXPECT_EQ(dbgc_isetx_zrv_no_header(6, ctx), 0);
  ASSERT_EQ(dbgc_init_all(6, ctx), 0);
  dbgtfFile *f = dbgtfdFileGetDefault(ctx);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dbgtfPutStrLen(ctx, "x\n", 2), 2u);
  EXPECT_EQ(dbgtfPutStrLen(ctx, "y\n", 2), 2u);
  char path[600];
  dbgtfdFileGetName(ctx, f, path, sizeof path, 0);
  std::string p = path;
  EXPECT_EQ(p.substr(p.rfind('/') + 1), "cli_77_s1.trc");
  // The attributes were copied whole, the no-first-line flag with them;
  // it holds for the first file only.
  EXPECT_EQ(qt::read_file(p), "x\ny\n");
  EXPECT_FALSE(f->attr_dbgtfFile.flags & DBGC_TFA_NOHEADER);
  EXPECT_EQ(g_nfy[DBGTF_NFY_OPEN], 1);
  EXPECT_EQ(g_nfy[DBGTF_NFY_NEWLINE], 1);  // before the second line
  kgeres_where(ctx->gp, "test");
  EXPECT_EQ(dbgc_rls_diagctx(6, &ctx), 0);
}

namespace {
// A client write that raises, noting how many va_lists were open then.
int va_seen = -1;
int raisingWrite(void *arg, const char *, size_t, int) {
  va_seen = dbgt_va_open;
  dbgc *ctx = static_cast<dbgc *>(arg);
  kgesin(ctx->gp, dbgc_fac(ctx), "test:raisingWrite", 0);
}
}  // namespace

// An error raised inside a variable-argument access callback unwinds past
// its va_start: the list is still ended, on the raising path and on the
// normal one alike.
TEST_F(TraceFile, ErrorInAccessCallbackEndsItsVaList) {
  dbgc_wricb saved = e.ctx->iparams->wricb;
  e.ctx->iparams->wricb.trc = raisingWrite;
  e.ctx->iparams->wricb.arg = e.ctx;
  dbgtfFile f;
  dbgtfdFileInit(e.ctx, &f, nullptr, nullptr, 0);
  uint64_t pos = 1;
  char buf[8] = "abc";
  uint32_t len = 3;
  struct Case {
    const char *what;
    std::function<int()> call;
    bool raises;
    bool reachesClient;
  } cases[] = {
      {"client write raises",
       [&] { return dbgtfdNoHVDFileAccessCbk(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_WRITE, buf, &len); }, true, true},
      {"tell on a bad channel", [&] { return dbgtfdFileAccessCbk(e.ctx, &f, 7, DBGTF_OP_TELL, &pos); }, true,
       false},
      {"read without a home",
       [&] { return dbgtfdNoHVDFileAccessCbk(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_READ, buf, &len); }, true, false},
      {"seek without a home",
       [&] { return dbgtfdNoHVDFileAccessCbk(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_SEEK, 0u, 0u, 1u, 0); }, true,
       false},
      {"tell without a home",
       [&] { return dbgtfdNoHVDFileAccessCbk(e.ctx, &f, DBGTF_CH_DATA, DBGTF_OP_TELL, &pos); }, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    int before = dbgt_va_open;
    va_seen = -1;
    int r = -1;
    int err = e.caught([&] { r = c.call(); });
    EXPECT_EQ(err != 0, c.raises);
    if (!c.raises) {
      EXPECT_EQ(r, 1);
    }
    // The client ran while the callback's list was open.
    if (c.reachesClient) {
      EXPECT_EQ(va_seen, before + 1);
    }
    EXPECT_EQ(dbgt_va_open, before);
  }
  EXPECT_EQ(pos, 0u);
  e.ctx->iparams->wricb = saved;
}
