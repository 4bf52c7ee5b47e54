// The frame context: pushes and pops with their refusals, marks, iterators,
// the trim at error unwinding, the bucket limit, QA mode; tags; the
// frame-context dump and the actions that dump marks and locations.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "kernel/kge.h"

namespace {

constexpr uint32_t kLib = 5;
constexpr uint32_t kDefLib = 12;  // the test's own definitions

const char kLocA[] = "FILE:t LINE:1 FUNCTION:a() ID:dbgec*";
const char kLocB[] = "FILE:t LINE:2 FUNCTION:b() ID:dbgec*";
const char kLocC[] = "FILE:t LINE:3 FUNCTION:c() ID:dbgec*";

// Attributes: 1 plain, 2 with a dump callback that writes, 3 with one that
// raises an error.
int g_cb_calls = 0;
uint32_t g_cb_len = 0;
int dump_ok(dbgc *ctx, void *, uint32_t, const void *value) {
  ++g_cb_calls;
  struct {
    void *p;
    uint32_t len;
  } __attribute__((packed, aligned(4))) v;
  std::memcpy(&v, value, sizeof v);
  g_cb_len = v.len;
  dbgc_trcprintf(ctx, "cb saw %u\n", v.len);
  return 1;
}
int dump_fail(dbgc *ctx, void *, uint32_t, const void *) {
  kgesin(ctx->gp, dbgc_fac(ctx), "test_dump_failed", 0);
}
const AttrDef kAttr[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {0, "fc_plain", "", nullptr, "plain"},
    {0, "fc_cb", "", dump_ok, "with callback"},
    {0, "fc_bad", "", dump_fail, "failing callback"},
};
const void *const kAttrTab[] = {&kAttr[0], &kAttr[1], &kAttr[2], &kAttr[3]};
constexpr uint32_t A1 = dbgfGid(kDefLib, DBGF_KIND_ATTR, 1);
constexpr uint32_t A2 = dbgfGid(kDefLib, DBGF_KIND_ATTR, 2);
constexpr uint32_t A3 = dbgfGid(kDefLib, DBGF_KIND_ATTR, 3);

class FC : public ::testing::Test {
 protected:
  void SetUp() override {
    make(0);
    dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_ATTR, 1, sizeof(AttrDef), 4, kAttrTab);
  }
  void TearDown() override {
    if (!ctx) make(0);
    dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_ATTR, kAttrTab);
    drop();
  }
  void make(uint32_t options) {
    ctx = dt::make_ctx(kLib, nullptr, false);
    ASSERT_NE(ctx, nullptr);
    if (options) {
      ASSERT_EQ(dbgc_iset_options(kLib, ctx, options), 0);
    }
    ASSERT_EQ(dbgc_init_all(kLib, ctx), 0);
  }
  void drop() {
    if (ctx) dbgc_destroy_diagctx(kLib, &ctx);
    ctx = nullptr;
  }
  dbgecFC *fc() { return dbgecGetFC(ctx); }
  // The values of an attribute, newest first, through an iterator.
  std::vector<int64_t> nums(uint32_t attr) {
    std::vector<int64_t> v;
    uint64_t it = dbgecStartIt(ctx, attr);
    EXPECT_NE(it, DBGEC_INVALID_ID);
    while (void *p = dbgecNextIt(ctx, it)) {
      int64_t n;
      std::memcpy(&n, p, sizeof n);
      v.push_back(n);
    }
    return v;
  }
  dbgc *ctx = nullptr;
};

TEST_F(FC, BuiltWithTheContextAndOffByOption) {
  ASSERT_NE(fc(), nullptr);
  EXPECT_TRUE(ctx->flags & DBGC_FLG_FCFC);
  EXPECT_EQ(fc()->status, 0u);
  drop();
  make(DBGEC_OPT_OFF);
  EXPECT_EQ(fc(), nullptr);
  EXPECT_EQ(ctx->gxk_tagvec, nullptr);
  // The neutral answers.
  uint64_t id = 0;
  EXPECT_EQ(dbgecPushNum_int(ctx, A1, 5, kLocA, &id), 1);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(dbgecSetMark_int(ctx, kLocA), DBGEC_INVALID_ID);
  EXPECT_EQ(dbgecGetMark(ctx), DBGEC_INVALID_ID);
  EXPECT_EQ(dbgecStartIt(ctx, A1), DBGEC_INVALID_ID);
  EXPECT_EQ(dbgecResetToMark(ctx, 1), 1);
  EXPECT_EQ(dbgecNextIt(ctx, 1), nullptr);
  EXPECT_EQ(dbgecValidateMark(ctx, 1), 0);
  EXPECT_EQ(dbgecDumpFCAction(ctx, nullptr), 1u);
}

TEST_F(FC, PopsAndTheirRefusals) {
  struct Case {
    const char *name;
    int marks_before_b;  // marks set after A was pushed, before B
    bool pop_a_first;    // pop with A's id while B is newest
    bool stale;          // B's id with another serial
    bool push_c;         // push and pop C before popping B
    int popped;          // values gone at the end of the B pop
    uint32_t status;
  } cases[] = {
      {"in order", 0, false, false, false, 1, 0},
      {"older id refused", 0, true, false, false, 1, DBGEC_ST_MISUSE},
      {"stale serial ignored", 0, false, true, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dbgecReset(ctx);
    uint64_t a = 0, b = 0;
    ASSERT_EQ(dbgecPushNum_int(ctx, A1, 1, kLocA, &a), 1);
    ASSERT_EQ(dbgecPushNum_int(ctx, A1, 2, kLocB, &b), 1);
    if (c.pop_a_first) {
      dbgecPop(ctx, a);
      EXPECT_EQ(nums(A1), (std::vector<int64_t>{2, 1}));
    }
    uint64_t id = c.stale ? (b ^ (uint64_t(1) << 48)) : b;
    dbgecPop(ctx, id);
    EXPECT_EQ(nums(A1).size(), size_t(2 - c.popped));
    EXPECT_EQ(fc()->status, c.status);
  }
  // A pop just after a mark is refused; after one more push it works.
  dbgecReset(ctx);
  uint64_t a = 0, c = 0;
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 1, kLocA, &a), 1);
  uint64_t m = dbgecSetMark_int(ctx, kLocB);
  ASSERT_NE(m, DBGEC_INVALID_ID);
  dbgecPop(ctx, a);
  EXPECT_EQ(nums(A1), (std::vector<int64_t>{1}));
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_MISUSE));
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 3, kLocC, &c), 1);
  dbgecPop(ctx, c);
  EXPECT_EQ(nums(A1), (std::vector<int64_t>{1}));
  // Null id and empty bucket.
  dbgecReset(ctx);
  dbgecPop(ctx, 0);
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_MISUSE));
  dbgecReset(ctx);
  dbgecPop(ctx, a);
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_MISUSE));
  // A null location is refused.
  dbgecReset(ctx);
  EXPECT_EQ(dbgecPushPtr_int(ctx, A1, ctx, nullptr, nullptr), 0);
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_MISUSE));
}

TEST_F(FC, MarkAndIteratorLimitsAndResets) {
  std::vector<uint64_t> marks;
  for (int i = 0; i < 20; ++i) {
    dbgecPushNum_int(ctx, A1, i, kLocA, nullptr);
    marks.push_back(dbgecSetMark_int(ctx, kLocA));
    ASSERT_NE(marks.back(), DBGEC_INVALID_ID) << i;
  }
  EXPECT_EQ(dbgecSetMark_int(ctx, kLocA), DBGEC_INVALID_ID);
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_MISUSE));
  // Reset to mark 10 drops it and every later one, and the values pushed
  // after it was set.
  EXPECT_EQ(dbgecResetToMark(ctx, marks[10]), 1);
  EXPECT_EQ(fc()->nmarks, 10u);
  EXPECT_EQ(nums(A1).size(), 11u);
  EXPECT_EQ(dbgecValidateMark(ctx, marks[10]), 0);
  EXPECT_EQ(dbgecValidateMark(ctx, marks[9]), 1);
  EXPECT_EQ(dbgecResetToMark(ctx, marks[10]), 0);
  EXPECT_EQ(dbgecResetToMark(ctx, DBGEC_INVALID_ID), 0);
  // A new mark in the same slot has a new counter: the old id is stale.
  uint64_t again = dbgecSetMark_int(ctx, kLocB);
  EXPECT_NE(again, marks[10]);
  EXPECT_EQ(dbgecResetToMark(ctx, marks[10]), 0);
  EXPECT_EQ(dbgecValidateMark(ctx, again), 1);
  // A mark set on an empty bucket empties it.
  dbgecReset(ctx);
  uint64_t m0 = dbgecSetMark_int(ctx, nullptr);
  dbgecPushNum_int(ctx, A1, 7, kLocA, nullptr);
  EXPECT_EQ(dbgecResetToMark(ctx, m0), 1);
  EXPECT_TRUE(nums(A1).empty());

  // Iterators.
  dbgecReset(ctx);
  for (int i = 0; i < 3; ++i) dbgecPushNum_int(ctx, A1, i, kLocA, nullptr);
  std::vector<uint64_t> its;
  for (int i = 0; i < 10; ++i) {
    its.push_back(dbgecStartIt(ctx, A1));
    ASSERT_NE(its.back(), DBGEC_INVALID_ID);
  }
  EXPECT_EQ(dbgecStartIt(ctx, A1), DBGEC_INVALID_ID);
  // Iterator 4 runs to its end: it and those after it end.
  while (dbgecNextIt(ctx, its[4])) {
  }
  EXPECT_EQ(fc()->nits, 4u);
  EXPECT_EQ(dbgecNextIt(ctx, its[6]), nullptr);
  EXPECT_NE(dbgecNextIt(ctx, its[3]), nullptr);
  dbgecEndIt(ctx, its[0]);
  EXPECT_EQ(fc()->nits, 0u);
  dbgecReset(ctx);
  EXPECT_EQ(fc()->status, 0u);
  EXPECT_EQ(fc()->nmarks, 0u);
}

TEST_F(FC, UnwindingRemovesWhatTheFrameLeft) {
  kgsmp *gp = ctx->gp;
  uint64_t outer = 0;
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 1, kLocA, &outer), 1);
  uint64_t m_outer = dbgecSetMark_int(ctx, kLocA);
  dbgecPushNum_int(ctx, A1, 2, kLocB, nullptr);
  int err = dt::caught(gp, [&] {
    dbgecPushNum_int(ctx, A1, 3, kLocB, nullptr);
    dbgecSetMark_int(ctx, kLocC);
    dbgecPushNum_int(ctx, A1, 4, kLocC, nullptr);
    kgesec0(gp, dbgc_fac(ctx), 600);
  });
  EXPECT_NE(err, 0);
  EXPECT_EQ(nums(A1), (std::vector<int64_t>{2, 1}));
  EXPECT_EQ(fc()->nmarks, 1u);
  EXPECT_EQ(dbgecValidateMark(ctx, m_outer), 1);
}

TEST_F(FC, TheBucketRefusesWhenFullAndTakesAgainAfterAPop) {
  uint64_t last = 0;
  int n = 0;
  while (dbgecPushNum_int(ctx, A1, n, kLocA, &last) == 1) {
    ++n;
    ASSERT_LT(n, 5000);
  }
  EXPECT_EQ(fc()->status, uint32_t(DBGEC_ST_NOROOM));
  // Each record is its header and the packed fields; the bucket holds at
  // most 40960 bytes of buffers.
  const int per = int(sizeof(dbgtrRec) + sizeof(dbgecRec));
  EXPECT_LE(n * per, int(DBGEC_BUF_MAX));
  EXPECT_GT(n * per, int(DBGEC_BUF_MAX) * 8 / 10);
  dbgecPop(ctx, last);
  uint64_t again = 0;
  EXPECT_EQ(dbgecPushNum_int(ctx, A1, -1, kLocA, &again), 1);
  EXPECT_EQ(nums(A1).front(), -1);
}

TEST_F(FC, QAModeTurnsMisuseIntoNamedInternalErrors) {
  drop();
  make(DBGEC_OPT_QA);
  ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
  kgsmp *gp = ctx->gp;
  uint64_t a = 0;
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 1, kLocA, &a), 1);
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 2, kLocB, nullptr), 1);
  std::string errs;
  EXPECT_NE(dt::caught(gp, [&] { dbgecPop(ctx, a); }, &errs), 0);
  EXPECT_NE(errs.find("dbgecPop:loc"), std::string::npos) << errs;
  EXPECT_EQ(nums(A1).size(), 2u);
  for (int i = 0; i < 20; ++i) dbgecSetMark_int(ctx, kLocA);
  EXPECT_NE(dt::caught(gp, [&] { dbgecSetMark_int(ctx, kLocA); }, &errs), 0);
  EXPECT_NE(errs.find("dbgecSetMark_int:max"), std::string::npos) << errs;
  // Signalling disabled on the context: back to the quiet failure.
  ctx->sig_disabled = 1;
  EXPECT_EQ(dt::caught(gp, [&] { dbgecPop(ctx, a); }), 0);
  ctx->sig_disabled = 0;
  ctx->flags |= DBGC_FLG_PRIVENV;
}

TEST_F(FC, IdsOfAnEarlierIncarnationAreIgnored) {
  uint64_t a = 0;
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 1, kLocA, &a), 1);
  uint64_t m = dbgecSetMark_int(ctx, kLocA);
  drop();
  make(0);
  ASSERT_EQ(dbgecPushNum_int(ctx, A1, 9, kLocA, nullptr), 1);
  if (uint16_t(a >> 48) != uint16_t(ctx->serial)) {
    dbgecPop(ctx, a);
    EXPECT_EQ(nums(A1).size(), 1u);
    EXPECT_EQ(dbgecValidateMark(ctx, m), 0);
    EXPECT_EQ(fc()->status, 0u);
  }
}

// A model of the stack: values with their push ids, marks by count.
TEST_F(FC, RandomSeriesAgainstAModel) {
  std::mt19937 rng(1234);
  static const char *const locs[] = {kLocA, kLocB, kLocC};
  struct V {
    int64_t n;
    uint64_t id;
  };
  std::vector<V> model;
  std::vector<std::pair<uint64_t, size_t>> marks;  // id, values below it
  for (int step = 0; step < 4000; ++step) {
    int op = int(rng() % 10);
    if (op < 5) {
      uint64_t id = 0;
      int64_t n = step;
      if (dbgecPushNum_int(ctx, A1, n, locs[rng() % 3], &id)) model.push_back({n, id});
    } else if (op < 7) {
      if (model.empty()) continue;
      bool blocked = !marks.empty() && marks.back().second == model.size();
      dbgecPop(ctx, model.back().id);
      if (!blocked) model.pop_back();
    } else if (op == 7) {
      uint64_t m = dbgecSetMark_int(ctx, nullptr);
      if (m != DBGEC_INVALID_ID) marks.push_back({m, model.size()});
    } else if (op == 8) {
      if (marks.empty()) continue;
      size_t k = rng() % marks.size();
      ASSERT_EQ(dbgecResetToMark(ctx, marks[k].first), 1);
      model.resize(marks[k].second);
      marks.resize(k);
    } else {
      std::vector<int64_t> want;
      for (auto it = model.rbegin(); it != model.rend(); ++it) want.push_back(it->n);
      ASSERT_EQ(nums(A1), want) << "step " << step;
    }
    ASSERT_EQ(fc()->nmarks, marks.size());
  }
}

// ---- Tags ----

TEST_F(FC, Tags) {
  const uint32_t t1 = dbgfGid(1, DBGF_KIND_TAG, 1);
  const uint32_t t0 = dbgfGid(1, DBGF_KIND_TAG, 0);
  ASSERT_NE(ctx->gxk_tagvec, nullptr);
  EXPECT_EQ(dbgecTagIsActive(ctx, t1), 0);
  EXPECT_EQ(dbgecTagSet(ctx, t1, 1), 1);
  EXPECT_EQ(dbgecTagIsActive(ctx, t1), 1);
  EXPECT_EQ(dbgecTagNameIsActive(ctx, "diag_tag_unit_test"), 1);
  EXPECT_EQ(dbgecTagNameIsActive(ctx, "no_such_tag"), 0);
  EXPECT_EQ(dbgecTagSet(ctx, t1, 0), 1);
  EXPECT_EQ(dbgecTagNameIsActive(ctx, "diag_tag_unit_test"), 0);
  // Row 0 is a valid bit; a library without tags, a wrong kind and a
  // library beyond the table are refused.
  EXPECT_EQ(dbgecTagSet(ctx, t0, 1), 1);
  EXPECT_EQ(dbgecTagIsActive(ctx, t0), 1);
  EXPECT_EQ(dbgecTagIsActive(ctx, t1), 0);
  EXPECT_EQ(dbgecTagSet(ctx, dbgfGid(kDefLib, DBGF_KIND_TAG, 1), 1), 0);
  EXPECT_EQ(dbgecTagSet(ctx, dbgfGid(1, DBGF_KIND_ATTR, 1), 1), 0);
  EXPECT_EQ(dbgecTagSet(ctx, dbgfGid(20, DBGF_KIND_TAG, 0), 1), 0);
  EXPECT_EQ(dbgecTagSet(ctx, dbgfGid(1, DBGF_KIND_TAG, 2), 1), 0);
  // Off by options: every tag counts as set.
  drop();
  make(DBGEC_OPT_OFF);
  EXPECT_EQ(dbgecTagIsActive(ctx, t1), 1);
  EXPECT_EQ(dbgecTagSet(ctx, t1, 0), 1);
  EXPECT_EQ(dbgecTagNameIsActive(ctx, "no_such_tag"), 1);
  // QA mode names the refused gid.
  drop();
  make(DBGEC_OPT_QA);
  ctx->flags &= ~uint32_t(DBGC_FLG_PRIVENV);
  std::string errs;
  EXPECT_NE(dt::caught(ctx->gp, [&] { dbgecTagSet(ctx, dbgfGid(1, DBGF_KIND_TAG, 9), 1); }, &errs), 0);
  EXPECT_NE(errs.find("dbgecTagSet:1"), std::string::npos) << errs;
  EXPECT_NE(dt::caught(ctx->gp, [&] { dbgecTagIsActive(ctx, dbgfGid(1, DBGF_KIND_TAG, 9)); }, &errs), 0);
  EXPECT_NE(errs.find("dbgecTagIsActive:1"), std::string::npos) << errs;
  ctx->flags |= DBGC_FLG_PRIVENV;
}

TEST_F(FC, TagDumpDef) {
  dt::Capture cap;
  TagDef t{"my_tag"};
  dbgecTagDumpDef(ctx, &t);
  dbgecTagDumpDef(ctx, nullptr);
  EXPECT_EQ(dt::seen().trace, "Tag my_tag\nTag (NULL)\n");
}

// ---- Dumps ----

const std::string kSep = std::string(75, '-') + "\n";

TEST_F(FC, DumpOfAnEmptyContext) {
  dt::Capture cap;
  EXPECT_EQ(dbgecDumpFCAction(ctx, nullptr), 1u);
  EXPECT_EQ(dt::seen().trace, "----- START Frame Context DUMP -----\nStatus: 0\n" + kSep + "<Empty>\n" + kSep +
                                  "----- END Frame Context DUMP -----\n");
}

TEST_F(FC, DumpOfValuesNewestFirstWithCallbacks) {
  int64_t obj = 0;
  dbgecPushNum_int(ctx, A1, -42, kLocA, nullptr);
  dbgecPushPtrLen_int(ctx, A2, &obj, 8, kLocB, nullptr);
  dbgecPushPtr_int(ctx, A3, &obj, kLocC, nullptr);
  dbgecPushPtr_int(ctx, A1, &obj, kLocA, nullptr);
  g_cb_calls = 0;
  dt::Capture cap;
  dbgecDumpFC(ctx);
  char p[32];
  snprintf(p, sizeof p, "%p", static_cast<void *>(&obj));
  std::string want = "----- START Frame Context DUMP -----\nStatus: 0\n" + kSep;
  want += std::string("[0001] (location=") + kLocA + "):\nfc_plain=" + p + "\n" + kSep;
  want += std::string("[0002] (location=") + kLocC + "):\nfc_bad=" + p + "\nUSER_DUMP_START\n";
  std::string &t = dt::seen().trace;
  ASSERT_EQ(t.compare(0, want.size(), want), 0) << t;
  EXPECT_NE(t.find("User dump failed:\n"), std::string::npos) << t;
  std::string rest = std::string("\nUSER_DUMP_ENDS\n") + kSep + "[0003] (location=" + kLocB + "):\nfc_cb=" + p +
                     " (8)\nUSER_DUMP_START\ncb saw 8\n\nUSER_DUMP_ENDS\n" + kSep + "[0004] (location=" + kLocA +
                     "):\nfc_plain=-42\n" + kSep + "----- END Frame Context DUMP -----\n";
  EXPECT_NE(t.find(rest), std::string::npos) << t;
  EXPECT_EQ(g_cb_calls, 1);
  EXPECT_EQ(g_cb_len, 8u);
  EXPECT_EQ(kgetop(ctx->gp), 0) << dt::stack_text(ctx->gp) << t;
  EXPECT_EQ(fc()->guard, 0u);
}

TEST_F(FC, DumpInsideADumpIsCutShort) {
  dbgecPushNum_int(ctx, A1, 1, kLocA, nullptr);
  fc()->guard = 77;
  dt::Capture cap;
  dbgecDumpFC(ctx);
  EXPECT_EQ(dt::seen().trace, "----- START Frame Context DUMP -----\nStatus: 0\n" + kSep +
                                  "Recursive dumping from incident 77 (aborted)\n----- END Frame Context DUMP -----\n");
  EXPECT_EQ(fc()->guard, 0u);
}

TEST_F(FC, MarksAndLocationsAreDumpedOnlyWhereReadable) {
  // A page mapped without access: reading it would fault. It stays mapped
  // through the test; a page given back could be taken by another mapping
  // (another thread's, or a sanitizer's) before the dump.
  size_t pg = size_t(sysconf(_SC_PAGESIZE));
  void *gone = mmap(nullptr, pg, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(gone, MAP_FAILED);
  struct Unmap {
    void *p;
    size_t n;
    ~Unmap() { munmap(p, n); }
  } unmap{gone, pg};
  dbgecSetMark_int(ctx, kLocA);
  dbgecSetMark_int(ctx, static_cast<const char *>(gone));
  dt::Capture cap;
  EXPECT_EQ(dbgecDumpMarks(ctx, nullptr), 1u);
  std::string &t = dt::seen().trace;
  char l0[64], l1[64];
  snprintf(l0, sizeof l0, "[0] Mark: %lX, Inc: 1\n", (unsigned long)(uintptr_t)kLocA);
  snprintf(l1, sizeof l1, "[1] Mark: %lX, Inc: 1\n", (unsigned long)(uintptr_t)gone);
  EXPECT_NE(t.find(l0), std::string::npos) << t;
  EXPECT_NE(t.find(l1), std::string::npos) << t;
  EXPECT_NE(t.find("is not readable"), std::string::npos) << t;

  // Location arguments: an address, a stale one, one that is not an
  // address, and an over-long one cut to 19 characters.
  char a0[32], a1[32];
  snprintf(a0, sizeof a0, "0x%lx", (unsigned long)(uintptr_t)kLocB);
  snprintf(a1, sizeof a1, "0x%lx", (unsigned long)(uintptr_t)gone);
  std::string a2 = "not an address";
  std::string a3 = std::string(30, '1');
  dbgdArgBlock args;
  std::memset(&args, 0, sizeof args);
  const char *vals[] = {a0, a1, a2.c_str(), a3.c_str()};
  for (int i = 0; i < 4; ++i) {
    args.val_dbgdArgBlock[i] = const_cast<char *>(vals[i]);
    args.len_dbgdArgBlock[i] = uint32_t(strlen(vals[i]));
  }
  args.count_dbgdArgBlock = 4;
  t.clear();
  EXPECT_EQ(dbgecDumpPopLocAct(ctx, &args), 1u);
  char w0[64], w1[64];
  snprintf(w0, sizeof w0, "Location argument 0: %lX\n", (unsigned long)(uintptr_t)kLocB);
  snprintf(w1, sizeof w1, "Location argument 1: %lX\n", (unsigned long)(uintptr_t)gone);
  EXPECT_NE(t.find(w0), std::string::npos) << t;
  EXPECT_NE(t.find(w1), std::string::npos) << t;
  EXPECT_EQ(t.find("Location argument 2"), std::string::npos) << t;
  // Nineteen ones: a valid number that names no readable memory.
  char w3[64];
  snprintf(w3, sizeof w3, "Location argument 3: %llX\n", 1111111111111111111ull);
  EXPECT_NE(t.find(w3), std::string::npos) << t;
  size_t first = t.find("is not readable");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(t.find("is not readable", first + 1), std::string::npos) << t;
}

}  // namespace
