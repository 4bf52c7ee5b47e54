// Error-number events: the counting block of kg_event and the check of an
// error number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgd.h"

using namespace dbgdt;

namespace {

// kg_event's parameters, in order: level, lifetime, armcount, traceinc,
// forever. -1 leaves one out.
struct KgParams {
  int level = -1, lifetime = -1, armcount = -1, traceinc = -1, forever = -1;
};

// Fills s in place and returns the same object, so a call can stand inside the list given to
// apply. Only negative fields are skipped; a 0 is passed on as a given value.
Spec &kgSetting(Spec &s, const KgParams &p) {
  s.kind(0xa).args(5).verify(sizeof(dbgdKgErrBlk), dbgdKalvoErrMarshall);
  // The index here is the argument's slot, so the order must stay: forever is argument 4, as in
  // MarshallBuildsTheBlock.
  const int v[] = {p.level, p.lifetime, p.armcount, p.traceinc, p.forever};
  for (uint32_t i = 0; i < 5; ++i)
    if (v[i] >= 0) s.arg(i, uint32_t(v[i]));
  return s;
}

// Checks use up armcount and lifetime and can shift the level, so the answers depend on their
// order, and a second call on the same env goes on where the first stopped.
std::vector<uint32_t> checks(Env &env, int32_t err, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(dbgdChkEventKgErr(env.ctx, env.body(), err));
  return out;
}

TEST(DbgdKgErr, CountingSemantics) {
  struct {
    const char *what;
    KgParams p;
    // Expected answers of consecutive checks; the length sets how many are made. For {3, 1, 1}
    // armcount 1 swallows the first check, lifetime 1 lets the second answer level 3, and the
    // third gets 0.
    std::vector<uint32_t> answers;
  } cases[] = {
      {"no parameters: simple", {}, {1, 1, 1}},
      {"level only: simple", {5}, {5, 5, 5}},
      {"old style without forever fires once", {7, -1, -1, -1, 2}, {7, 0, 0}},
      {"old style with forever", {7, -1, -1, -1, 1}, {7, 7, 7}},
      {"lifetime 2", {-1, 2}, {1, 1, 0, 0}},
      {"armcount 3", {-1, -1, 3}, {0, 0, 0, 1, 1}},
      {"traceinc 1 climbs", {5, -1, -1, 1}, {5, 6, 7}},
      {"traceinc 2 falls not below 0", {1, -1, -1, 2}, {1, 0, 0}},
      {"armcount then lifetime", {3, 1, 1}, {0, 3, 0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Spec s(DBGD_EV_KGEVENT, 942, c.p.level >= 0 ? uint32_t(c.p.level) : 1);
    apply(env, {&kgSetting(s, c.p)});
    EXPECT_EQ(checks(env, 942, int(c.answers.size())), c.answers);
    EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), 943), 0u);
  }
}

TEST(DbgdKgErr, LifetimeOneWithTraceincStillRaisesTheLevel) {
  Env env;
  Spec s(DBGD_EV_KGEVENT, 600, 5);
  apply(env, {&kgSetting(s, {5, 1, -1, 1})});
  EXPECT_EQ(checks(env, 600, 2), (std::vector<uint32_t>{5, 0}));
  dbgdEventNode *n = dbgdLookupEventNode(env.body(), DBGD_EV_KGEVENT, 600, 0, 0);
  ASSERT_NE(n, nullptr);
  // With traceinc 1 the two checks take the stored level from 5 to 7, so the second raised it too,
  // although the spent lifetime made it answer 0.
  EXPECT_EQ(static_cast<dbgdKgErrBlk *>(n->payload_dbgdEventNode->vblk_dbgdArgBlock)->level_dbgdKgErrBlk, 7u);
}

TEST(DbgdKgErr, NegativeErrorNumberIsSignExtended) {
  Env env;
  // The target has 64 bits. Widened with its sign, -20 becomes 2^64 - 20; widened as an unsigned
  // 32-bit value it would be 4294967276, and the check of -20 would find no setting.
  Spec s(DBGD_EV_KGEVENT, uint64_t(int64_t(-20)), 4);
  apply(env, {&kgSetting(s, {4})});
  EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), -20), 4u);
}

TEST(DbgdKgErr, SettingWithoutPayloadAnswersOne) {
  Env env;
  Spec s(DBGD_EV_KGEVENT, 942, 12);
  s.kind(0xa);
  apply(env, {&s});
  // Without arguments and a verify callback there is no counting block to take a level from, so
  // the answer is 1 and not the Spec's 12.
  EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), 942), 1u);
}

TEST(DbgdKgErr, TracesWhatTheCheckDecided) {
  Env env;
  Spec trace(DBGD_EV_TRACE, DBGD_COMP_EVENTS);
  Spec s(DBGD_EV_KGEVENT, 942, 1);
  kgSetting(s, {});
  // An errarg filter naming two arguments against an error with one.
  s.filter(DBGD_EV_ERRARG, 0x500).filterArg(0, 0, std::string("*")).filterArg(0, 1, std::string("b"));
  apply(env, {&trace, &s});
  // The error has one argument, so the filter entry for "b" has nothing to match.
  kgerec1(env.gp, env.gp->kgefac_, 942, KGE_STR("a"));
  EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), 942), 0u);
  EXPECT_EQ(seen().trace, "Filter False (942)\n");
  kgeres_where(env.gp, "test");
  // Now "*" accepts "a", and "b" matches "B": case does not count.
  kgerec2(env.gp, env.gp->kgefac_, 942, KGE_STR("a"), KGE_STR("B"));
  seen().trace.clear();
  EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), 942), 1u);
  EXPECT_EQ(seen().trace, "Filter True (942)\nSimple Event 942, level 1\n");
}

TEST(DbgdKgErr, NoTracesWithoutATraceSetting) {
  Env env;
  Spec s(DBGD_EV_KGEVENT, 942, 1);
  apply(env, {&kgSetting(s, {})});
  EXPECT_EQ(dbgdChkEventKgErr(env.ctx, env.body(), 942), 1u);
  EXPECT_EQ(seen().trace, "");
}

TEST(DbgdKgErr, MarshallWithoutVerifyBlockIsAnError) {
  Env env;
  dbgdArgBlock b{};
  std::string text;
  int err = kge_protect(env.gp, [&] { dbgdKalvoErrMarshall(env.ctx, &b); }, [&](int) { text = errors(env.gp); });
  EXPECT_EQ(err, DBGD_ERR_NOGROUP);
  EXPECT_EQ(text, "49151");
  kgeres_where(env.gp, "test");
  err = kge_protect(env.gp, [&] { dbgdKalvoErrMarshall(env.ctx, nullptr); }, [&](int) {});
  EXPECT_EQ(err, DBGD_ERR_NOGROUP);
}

TEST(DbgdKgErr, MarshallBuildsTheBlock) {
  uint32_t level = 9, lifetime = 4, forever = 2;
  dbgdKgErrBlk blk{};
  dbgdArgBlock b{};
  b.count_dbgdArgBlock = 5;
  b.vblk_dbgdArgBlock = &blk;
  b.vsize_dbgdArgBlock = sizeof blk;
  // The block holds pointers to the locals, so the later forever = 1 changes argument 4 without
  // storing it again. Slots left null count as not given.
  b.val_dbgdArgBlock[0] = &level;
  b.len_dbgdArgBlock[0] = 4;
  b.val_dbgdArgBlock[4] = &forever;
  b.len_dbgdArgBlock[4] = 4;
  EXPECT_EQ(dbgdKalvoErrMarshall(nullptr, &b), 1);
  EXPECT_EQ(blk.simple_dbgdKgErrBlk, 0u);   // forever = 2
  EXPECT_EQ(blk.level_dbgdKgErrBlk, 9u);
  b.val_dbgdArgBlock[1] = &lifetime;
  b.len_dbgdArgBlock[1] = 4;
  forever = 1;
  EXPECT_EQ(dbgdKalvoErrMarshall(nullptr, &b), 1);
  // forever = 1 with only a level gives a simple event, but a given lifetime has to be counted, so
  // simple stays 0.
  EXPECT_EQ(blk.simple_dbgdKgErrBlk, 0u);
  EXPECT_EQ(blk.lifetime_dbgdKgErrBlk, 4u);
  b.len_dbgdArgBlock[1] = 0;   // a value of length 0 counts as not given
  EXPECT_EQ(dbgdKalvoErrMarshall(nullptr, &b), 1);
  EXPECT_EQ(blk.simple_dbgdKgErrBlk, 1u);
  EXPECT_EQ(blk.lifetime_dbgdKgErrBlk, 0u);
}

}  // namespace
