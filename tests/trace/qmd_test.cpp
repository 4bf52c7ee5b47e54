// The XML database's trace buckets: set-up on first use, the trace point's
// levels, the dump action and the forty-section self-test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/trace/qmd.h"
#include "kernel/kgsm.h"
#include "trace_env.h"

namespace {

// Fixture for the bucket tests. Each test owns a fresh environment whose bucket heap must still be
// null, so the first trace call in a test is the one that sets things up. Teardown destroys the
// buckets and checks that both the heap and the list pointer are null again.
class Qmd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(env.gp, nullptr);
    ASSERT_EQ(env.gp->dbgc_, env.ctx);
    ASSERT_EQ(env.gp->qmdpga_.bktheap_qmdpg, nullptr);
  }
  void TearDown() override {
    qmd_destroy_all_buckets(env.gp);
    EXPECT_EQ(env.gp->qmdpga_.bktheap_qmdpg, nullptr);
    EXPECT_EQ(env.gp->qmdpga_.bktlist_qmdpg, nullptr);
  }
  // Read anew on each call, because the pointer is null until set-up has run.
  dbgtbBucket **list() { return static_cast<dbgtbBucket **>(env.gp->qmdpga_.bktlist_qmdpg); }
  // The records of a bucket, oldest first: group name (sections) and text.
  struct Rec {
    std::string group, fmt;
    uint32_t comp;
  };
  // Splits each record's text at its first and last \x01. A section's "place\x01test 1\x01format"
  // gives group "test 1"; a plain record has one \x01, so both searches meet and group stays
  // empty. With no \x01 at all, b + 1 wraps to 0 and the whole text becomes the format.
  std::vector<Rec> recs(dbgtbBucket *b) {
    std::vector<Rec> out;
    for (const dbgtrRecPos &p : tt::walk(env.ctx, b, 0)) {
      tt::VaRec v = tt::readVa(p.rec_dbgtrRecPos);
      Rec r;
      r.comp = v.comp;
      std::string text = v.text ? v.text : v.grptext ? v.grptext : "";
      size_t a = text.find('\x01'), b = text.rfind('\x01');
      r.fmt = text.substr(b + 1);
      if (a != b) r.group = text.substr(a + 1, b - a - 1);
      out.push_back(r);
    }
    return out;
  }
  tt::Env env;
};

TEST_F(Qmd, FirstTracePointSetsUpFourBuckets) {
  dbgtbBucket *b = nullptr;
  dbgc *ctx = nullptr;
  // Preset to a value that neither level 5 nor level 3 yields, so the checks below prove that both
  // words were written.
  uint32_t ctl[2] = {7, 7};
  qmd_set_tracing_params(env.gp, 2, 5, &b, &ctx, ctl);
  ASSERT_NE(list(), nullptr);
  EXPECT_EQ(qmdIsBucketListInit(env.gp), 1);
  EXPECT_EQ(b, list()[2]);
  EXPECT_EQ(ctx, env.ctx);
  EXPECT_EQ(ctl[0], 0x1eu);
  EXPECT_EQ(ctl[1], 0u);
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(list()[i], nullptr);
    EXPECT_STREQ(list()[i]->name_dbgtbBucket, "kwb_bucket");
    EXPECT_EQ(list()[i]->owner_dbgtbBucket, QMD_COMP_GENERIC);
    EXPECT_EQ(dbgtbKind(list()[i]), uint32_t(DBGTB_HEAPB));
  }
  // Keeps the four pointers, so that a call for another column shows it reuses the buckets instead
  // of making new ones.
  dbgtbBucket *again[4];
  memcpy(again, list(), sizeof again);
  qmd_set_tracing_params(env.gp, 0, 3, &b, &ctx, ctl);
  EXPECT_EQ(memcmp(again, list(), sizeof again), 0);
  // Level 3 differs from level 5 just in bit 0x4: 0x1a against 0x1e.
  EXPECT_EQ(ctl[0], 0x1au);
  // Levels without a default leave the words alone.
  ctl[0] = 99;
  qmd_set_tracing_params(env.gp, 0, 9, &b, &ctx, ctl);
  EXPECT_EQ(ctl[0], 99u);

  std::string text;
  // Column 4 is one past the last index, and must raise an error rather than read beyond the list.
  EXPECT_NE(env.caught([&] { qmd_set_tracing_params(env.gp, 4, 5, &b, &ctx, ctl); }, &text), 0);
  EXPECT_NE(text.find("qmdBucketIndexExceeded"), std::string::npos) << text;
  qmd_set_tracing_params(nullptr, 0, 5, &b, &ctx, ctl);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ctx, nullptr);
}

TEST_F(Qmd, MaximumBelowInitialSizeMakesNoBuckets) {
  // One byte too few for a bucket's initial size. The list itself is still allocated with null
  // entries, so a non-null list alone does not mean that buckets exist.
  qmd_init_pga(env.gp, 5119);
  ASSERT_NE(list(), nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list()[i], nullptr);
  EXPECT_EQ(qmdIsBucketListInit(env.gp), 0);
  EXPECT_EQ(qmdDumpBuckets(env.ctx, nullptr), 0u);
  // Level 5 is otherwise enabled, even with the in-memory switch off; here the missing buckets
  // alone turn it off.
  EXPECT_EQ(qmdIsTraceEnabled(env.gp, 3, QMD_COMP_DEFAULT, 5), 0);
  tt::DiskWatch watch;
  qmd_test_tracing(env.gp);
  EXPECT_TRUE(tt::diskSeen().texts.empty());
  // Set up once: a later lookup does not try again.
  qmd_init_pga(env.gp, QMD_BKT_MAX);
  EXPECT_EQ(qmdIsBucketListInit(env.gp), 0);
}

TEST_F(Qmd, LevelsAndTheInMemorySwitch) {
  struct {
    uint16_t level;
    int enabled;
  } cases[] = {{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 1}};
  for (auto &c : cases)
    EXPECT_EQ(qmdIsTraceEnabled(env.gp, 1, QMD_COMP_QUERY, c.level), c.enabled) << c.level;
  // With the switch off level 3 has nowhere to go, while level 5 stays enabled.
  env.ctx->inmem_trace = 0;
  EXPECT_EQ(qmdIsTraceEnabled(env.gp, 1, QMD_COMP_QUERY, 3), 0);
  EXPECT_EQ(qmdIsTraceEnabled(env.gp, 1, QMD_COMP_QUERY, 5), 1);
  env.ctx->inmem_trace = 1;
}

TEST_F(Qmd, SelfTestFillsEachColumnsBucketInOrder) {
  tt::DiskWatch watch;
  qmd_test_tracing(env.gp);
  ASSERT_EQ(qmdIsBucketListInit(env.gp), 1);
  // Each section: begin, one record, end.
  const int first[4] = {1, 11, 31, 36};
  // Together 40 sections of three records, which gives the 120 disk texts checked below. Column 1,
  // for example, holds tests 11 to 30.
  const int count[4] = {10, 20, 5, 5};
  for (int col = 0; col < 4; ++col) {
    SCOPED_TRACE(col);
    std::vector<Rec> r = recs(list()[col]);
    ASSERT_EQ(r.size(), size_t(3 * count[col]));
    for (int i = 0; i < count[col]; ++i) {
      int n = first[col] + i;
      EXPECT_EQ(r[3 * i].group, "test " + std::to_string(n));
      // Argument counts cycle from 0 to 4 within a column: test 7 is i = 6 in column 0, so it has
      // 1 argument.
      EXPECT_NE(r[3 * i].fmt.find(" section begin with " + std::to_string(i % 5) + " args"),
                std::string::npos);
      EXPECT_NE(r[3 * i + 1].fmt.find(" trace with "), std::string::npos);
      EXPECT_NE(r[3 * i + 2].fmt.find(" section end with "), std::string::npos);
    }
  }
  std::vector<Rec> r0 = recs(list()[0]);
  EXPECT_EQ(r0[0].comp, QMD_COMP_REPOSITORY);
  // Record 15 begins the sixth section (3 * 5), where column 0 changes component.
  EXPECT_EQ(r0[15].comp, QMD_COMP_PROTOCOL);
  EXPECT_EQ(recs(list()[3])[0].fmt, "default section begin with 0 args\n");

  // Level 5 goes to disk as well, with the arguments 1 to K.
  std::vector<std::string> t;
  for (const std::string &x : tt::diskSeen().texts) t.push_back(x.substr(x.rfind('\x01') + 1));
  ASSERT_EQ(t.size(), 120u);
  EXPECT_EQ(t[0], "repository section begin with 0 args\n");
  // Index 13 is 3 * 4 + 1: the middle record of the fifth section, the first one with four
  // arguments.
  EXPECT_EQ(t[13], "repository trace with 4 args: 1, 2, 3, 4\n");
  EXPECT_EQ(t[14], "repository section end with 4 args:1, 2, 3, 4\n");
  EXPECT_EQ(t[12], "repository section begin with 4 args:1,2,3,4\n");
  EXPECT_EQ(t[119], "default section end with 4 args:1, 2, 3, 4\n");
}

TEST_F(Qmd, DumpActionWritesItsRecordsInColumnOrder) {
  EXPECT_EQ(qmdDumpBuckets(nullptr, nullptr), 0u);
  // The dump returns 0 while no buckets exist, so set-up has to come first.
  qmd_init_pga(env.gp, QMD_BKT_MAX);
  tt::DiskWatch watch;
  EXPECT_EQ(qmdDumpBuckets(env.ctx, nullptr), 1u);
  std::vector<std::string> t;
  for (const std::string &x : tt::diskSeen().texts) t.push_back(x.substr(x.rfind('\x01') + 1));
  // Each bucket's dump (its banners; the records go to the active file's
  // record output) follows its own line.
  std::vector<std::string> want{"Dumping all buckets\n"};
  for (int i = 0; i < QMD_COLUMNS; i++) {
    want.push_back("dumping bucket num: " + std::to_string(i) + "\n");
    want.push_back("begin");
    want.push_back("end");
  }
  // Reduces each banner to one word, so that the comparison checks order and count: one heading,
  // then three entries per bucket.
  for (std::string &x : t) {
    if (x.find("\nTrace Bucket Dump Begin: kwb_bucket\n") != std::string::npos) x = "begin";
    if (x.find("\nTrace Bucket Dump End: kwb_bucket\n") != std::string::npos) x = "end";
  }
  EXPECT_EQ(t, want);
  std::vector<Rec> d = recs(list()[3]);
  // The heading and one line per bucket, all kept in the last column's bucket, though that bucket
  // is itself among those dumped.
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[0].fmt, "Dumping all buckets\n");
  // The attribute callback dumps the bucket its value points to.
  dbgtbBucket *b = list()[0];
  // The value is the address of a bucket pointer, not the bucket itself; a null value dumps
  // nothing and returns 0.
  EXPECT_EQ(qmd_bucket_dump(env.ctx, nullptr, 0, &b), 1);
  EXPECT_EQ(qmd_bucket_dump(env.ctx, nullptr, 0, nullptr), 0);
}

}  // namespace
