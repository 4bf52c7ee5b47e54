// Metadata of real trace files: records and free text written through the
// disk road land in the .trc file, and every entry of the .trm file beside
// it finds its own line again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/trace/dbgtf.h"
#include "diag/trace/dbgtfm.h"
#include "trace_env.h"

using namespace tt;

namespace {

// A context with its repository on, its home in a fresh directory.
struct FileEnv {
  explicit FileEnv(bool validate) {
    EXPECT_EQ(dbgc_new_diagctx(kLib, &ctx), 0);
    EXPECT_EQ(dbgc_iset_hvd_par(kLib, ctx, dir.path().c_str(), 1, "prod", "inst"), 0);
    EXPECT_EQ(dbgc_iset_hvd_enable(kLib, ctx, 1, nullptr), 0);
    if (validate) {
      EXPECT_EQ(dbgc_iset_options(kLib, ctx, DBGTFM_VALIDATE_OPT), 0);
    }
    EXPECT_EQ(dbgc_init_all(kLib, ctx), 0);
    gp = ctx->gp;
  }
  ~FileEnv() {
    kgeres_where(gp, "test");
    EXPECT_EQ(dbgc_rls_diagctx(kLib, &ctx), 0);
  }
  std::string name(uint32_t form) {
    char buf[600];
    dbgtfdFileGetName(ctx, dbgtfdFileGetDefault(ctx), buf, sizeof buf, form);
    return buf;
  }
  static constexpr uint32_t kLib = 6;
  TmpDir dir;
  dbgc *ctx = nullptr;
  kgsmp *gp = nullptr;
};

void writeAndRead(bool validate) {
  FileEnv e(validate);
  ASSERT_EQ(e.ctx->iparams->options & DBGTFM_VALIDATE_OPT, validate ? uint32_t(DBGTFM_VALIDATE_OPT) : 0u);
  static const char *const fns[] = {"alpha", "beta", "gamma"};
  std::vector<std::string> payloads;
  for (uint32_t i = 0; i < 400; i++) {
    uint32_t lo = DBGT_CTL_DISK | DBGT_CTL_SEQ | ((i % 3) ? uint32_t(DBGT_CTL_FRESHTS) : 0u);
    if (i % 4 == 0) lo |= DBGT_CTL_P_COMP | DBGT_CTL_P_FUNC;
    if (i % 7 == 0) {
      std::string t = "free text " + std::to_string(i) + "\n";
      ASSERT_EQ(dbgtfPutStrLen(e.ctx, t.data(), t.size()), t.size());
      payloads.push_back(t);
    }
    dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, lo, 0, fns[i % 3], nullptr, DBGT_TEXT("record %u of the test\n"), 1,
                DBGA_UB4, i);
    payloads.push_back("record " + std::to_string(i) + " of the test\n");
  }
  dbgtfFlush(e.ctx);
  std::string trc = qt::read_file(e.name(0));
  std::string trm = qt::read_file(e.name(0x2));
  ASSERT_FALSE(trm.empty());
  dbgtfmRCtx rc;
  const char *cur = trm.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  ASSERT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS) << trm.substr(0, 80);
  EXPECT_EQ(std::string(s, sl), "inst");
  size_t regular = 0, stamps = 0, restarts = 0;
  std::vector<std::string> slices;
  while (*cur) {
    dbgtfmRec r{};
    uint64_t at = uint64_t(cur - trm.c_str());
    ASSERT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS) << "at " << at;
    if (r.type_dbgtfmRec != 2 && r.type_dbgtfmRec != 3) continue;
    restarts += r.flags_dbgtfmRec & DBGTFM_REC_RESTART;
    ASSERT_LE(r.off_dbgtfmRec + r.len_dbgtfmRec, trc.size());
    std::string slice = trc.substr(r.off_dbgtfmRec, r.len_dbgtfmRec);
    slices.push_back(slice);
    if (r.type_dbgtfmRec == 2) {
      regular++;
      ASSERT_LE(r.prefix_dbgtfmRec, r.len_dbgtfmRec);
      EXPECT_EQ(slice.rfind("record ", r.prefix_dbgtfmRec), r.prefix_dbgtfmRec) << slice;
      EXPECT_STREQ(r.comp_dbgtfmRec, "diag_zrv");
      EXPECT_NE(r.fct_dbgtfmRec, nullptr);
      EXPECT_NE(r.seq_dbgtfmRec, 0u);
    } else {
      stamps++;
    }
    uint32_t v = dbgtfmValidateRecord(nullptr, &rc, at, &r, 0);
    EXPECT_EQ(v, uint32_t(validate ? DBGTFM_SUCCESS : DBGTFM_VALIDIMPOSSIBLE)) << "at " << at;
  }
  EXPECT_EQ(regular, 400u);
  // Free text gets a time-stamp entry only when its stamp was due.
  EXPECT_LE(stamps, 400u / 7 + 1);
  EXPECT_GE(restarts, 1u);
  // Every record's line is found, in order; free text has an entry when
  // its time stamp was due.
  auto ends = [](const std::string &a, const std::string &b) {
    return a.size() >= b.size() && a.compare(a.size() - b.size(), std::string::npos, b) == 0;
  };
  size_t k = 0;
  for (const std::string &sl2 : slices) {
    while (k < payloads.size() && !ends(sl2, payloads[k]) && payloads[k].rfind("free text", 0) == 0) k++;
    ASSERT_LT(k, payloads.size()) << sl2;
    EXPECT_TRUE(ends(sl2, payloads[k])) << sl2 << " / " << payloads[k];
    k++;
  }
}

}  // namespace

TEST(TraceFileMetadata, EveryEntrySlicesItsLine) { writeAndRead(false); }
TEST(TraceFileMetadata, EveryEntryValidates) { writeAndRead(true); }

namespace {
void namedAttributes(bool validate) {
  FileEnv e(validate);
  uint32_t co = dbgaSearchByName(e.ctx, nullptr, "co"), sq = dbgaSearchByName(e.ctx, nullptr, "sq");
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "fn", nullptr,
              DBGT_TEXT("value %s then %u\n"), 2, 0x28, "abc", co, 0x23, 5, sq);
  dbgtfFlush(e.ctx);
  std::string trc = qt::read_file(e.name(0));
  std::string trm = qt::read_file(e.name(0x2));
  dbgtfmRCtx rc;
  const char *cur = trm.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  ASSERT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS);
  int found = 0;
  while (*cur) {
    dbgtfmRec r{};
    uint64_t at = uint64_t(cur - trm.c_str());
    ASSERT_EQ(dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r), DBGTFM_SUCCESS) << trm;
    EXPECT_EQ(dbgtfmValidateRecord(nullptr, &rc, at, &r, 0),
              uint32_t(validate ? DBGTFM_SUCCESS : DBGTFM_VALIDIMPOSSIBLE));
    if (r.type_dbgtfmRec != 2) continue;
    found++;
    std::string line = trc.substr(r.off_dbgtfmRec, r.len_dbgtfmRec);
    ASSERT_EQ(rc.nattr_dbgtfmRCtx, 2u) << line;
    const char *want[][2] = {{"co", "abc"}, {"sq", "5"}};
    for (uint32_t i = 0; i < 2; i++) {
      const dbgtfmRAttr &a = rc.attr_dbgtfmRCtx[i];
      EXPECT_STREQ(a.name_dbgtfmRAttr, want[i][0]);
      ASSERT_LE(a.off_dbgtfmRAttr + a.len_dbgtfmRAttr, line.size()) << line;
      EXPECT_EQ(line.substr(a.off_dbgtfmRAttr, a.len_dbgtfmRAttr), want[i][1]) << line;
    }
  }
  EXPECT_EQ(found, 1);
}
}  // namespace

// Named attributes of a record written to a real file: the .trm entry names
// them, and their offsets and lengths slice their values out of the line.
TEST(TraceFileMetadata, NamedAttributesSliceTheirValues) {
  for (bool validate : {false, true}) {
    SCOPED_TRACE(validate ? "validating" : "plain");
    namedAttributes(validate);
  }
}

namespace {

// One record "value v<i> then <i>" with the named attributes co and sq.
void namedRecord(FileEnv &e, uint32_t i) {
  uint32_t co = dbgaSearchByName(e.ctx, nullptr, "co"), sq = dbgaSearchByName(e.ctx, nullptr, "sq");
  std::string v = "v" + std::to_string(i);
  dbgtTrc_int(e.ctx, DBGT_COMP_ZRV, 0, DBGT_CTL_DISK | DBGT_CTL_P_COMP, 0, "fn", nullptr,
              DBGT_TEXT("value %s then %u\n"), 2, 0x28, v.c_str(), co, 0x23, i, sq);
}

struct Entry {
  uint64_t at;
  std::string line, attrs;
  bool restart;
};

// Reads a .trm from cur to its end: every entry must decode, and every
// regular one slice its own line of the .trc with its attributes.
std::vector<Entry> readPair(FileEnv &e, dbgtfmRCtx &rc, const std::string &trc, const std::string &trm,
                            const char *cur) {
  std::vector<Entry> out;
  while (*cur) {
    dbgtfmRec r{};
    uint64_t at = uint64_t(cur - trm.c_str());
    uint32_t rv = dbgtfmReadNextRecord(e.ctx, &rc, &cur, &r);
    EXPECT_EQ(rv, DBGTFM_SUCCESS) << "at " << at << "\n" << trm << "\n----\n" << trc;
    if (rv != DBGTFM_SUCCESS) break;
    if (r.type_dbgtfmRec != 2) continue;
    EXPECT_LE(r.off_dbgtfmRec + r.len_dbgtfmRec, trc.size()) << "at " << at;
    if (r.off_dbgtfmRec + r.len_dbgtfmRec > trc.size()) break;
    Entry en{at, trc.substr(r.off_dbgtfmRec, r.len_dbgtfmRec), "", (r.flags_dbgtfmRec & DBGTFM_REC_RESTART) != 0};
    EXPECT_EQ(en.line.rfind("value v", r.prefix_dbgtfmRec), r.prefix_dbgtfmRec) << en.line;
    std::string num = en.line.substr(en.line.find("then ") + 5);
    num.pop_back();
    EXPECT_EQ(rc.nattr_dbgtfmRCtx, 2u) << en.line;
    for (uint32_t k = 0; k < rc.nattr_dbgtfmRCtx && k < 2; k++) {
      const dbgtfmRAttr &a = rc.attr_dbgtfmRCtx[k];
      en.attrs += std::string(a.name_dbgtfmRAttr) + "=" + en.line.substr(a.off_dbgtfmRAttr, a.len_dbgtfmRAttr) + " ";
    }
    EXPECT_EQ(en.attrs, "co=v" + num + " sq=" + num + " ") << en.line;
    out.push_back(en);
  }
  return out;
}

// Decodes a pair from the top and from every restart point, the same
// entries each time; returns the count from the top.
size_t decodeEverywhere(FileEnv &e, const std::string &trcPath) {
  std::string trc = qt::read_file(trcPath);
  std::string trm = qt::read_file(trcPath.substr(0, trcPath.size() - 4) + ".trm");
  dbgtfmRCtx rc;
  const char *cur = trm.c_str();
  uint32_t ver, pl, sl;
  uint64_t ts;
  const char *p, *s;
  EXPECT_EQ(dbgtfmInitReadCtx(nullptr, &rc, &cur, &ver, &ts, &p, &pl, &s, &sl), DBGTFM_SUCCESS) << trm;
  const char *body = cur;
  std::vector<Entry> all = readPair(e, rc, trc, trm, body);
  for (size_t i = 0; i < all.size(); i++) {
    if (!all[i].restart) continue;
    dbgtfmRestartPoint(&rc);
    std::vector<Entry> tail = readPair(e, rc, trc, trm, trm.c_str() + all[i].at);
    EXPECT_EQ(tail.size(), all.size() - i) << "from the restart point at " << all[i].at;
    for (size_t k = 0; k < tail.size() && i + k < all.size(); k++) EXPECT_EQ(tail[k].attrs, all[i + k].attrs);
  }
  return all.size();
}

}  // namespace

// Name changes, a data file recreated after it was closed and removed, and
// a switch back to a pair that exists: every .trm decodes from its start
// and from each restart point, each entry slicing its own line.
TEST(TraceFileMetadata, RenamedRecreatedAndReusedPairsDecode) {
  FileEnv e(false);
  dbgtfFile *f = dbgtfdFileGetDefault(e.ctx);
  uint32_t i = 0;
  for (int k = 0; k < 3; k++) namedRecord(e, i++);
  std::string first = e.name(0);
  // A name change with the attribute names cached.
  ASSERT_EQ(dbgtfdFileSetSuffix(e.ctx, f, "two"), 1);
  for (int k = 0; k < 3; k++) namedRecord(e, i++);
  std::string second = e.name(0);
  ASSERT_NE(first, second);
  // Back to the first pair, which exists.
  ASSERT_EQ(dbgtfdFileSetSuffix(e.ctx, f, ""), 1);
  for (int k = 0; k < 2; k++) namedRecord(e, i++);
  ASSERT_EQ(e.name(0), first);
  // Closed, its data file removed, written again: a new pair.
  ASSERT_EQ(dbgtfdFileClose(e.ctx, f), 1);
  ASSERT_EQ(unlink(second.c_str()), 0);
  ASSERT_EQ(dbgtfdFileSetSuffix(e.ctx, f, "two"), 1);
  for (int k = 0; k < 2; k++) namedRecord(e, i++);
  dbgtfFlush(e.ctx);
  EXPECT_EQ(decodeEverywhere(e, first), 5u);
  EXPECT_EQ(decodeEverywhere(e, second), 2u);
}
