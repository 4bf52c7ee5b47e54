// Debug actions: running a fired setting's actions, a failing action,
// argument packing, asynchronous dispatch and the action lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"

using namespace dbgdt;

namespace {

using Calls = std::vector<std::string>;

uint32_t fire(Env &env, uint64_t target = 1) {
  return dbgdChkEventInt(env.ctx, env.body(), kEvent, target, nullptr);
}

TEST(DbgdAction, FailingActionStopsTheListAndLeavesItsError) {
  Env env;
  Spec s(kEvent, 1, 3);
  s.action(kActRecord, "before").action(kActFail).action(kActRecord, "after");
  apply(env, {&s});
  // The code that made the check goes on with the level.
  EXPECT_EQ(fire(env), 3u);
  EXPECT_EQ(seen().calls, (Calls{"record:before", "fail"}));
  EXPECT_EQ(errors(env.gp), "48001(tfailact,5)");
  // Written without any "trace" setting: the error and the error stack.
  const std::string &t = seen().trace;
  size_t at = t.find("Error in action 'tfailact':\n");
  ASSERT_NE(at, std::string::npos) << t;
  EXPECT_NE(t.find("48001", at), std::string::npos) << t;
  EXPECT_EQ(t.find("Executing action"), std::string::npos);
  EXPECT_EQ(dbgdGetCurrentEventId(env.ctx), 0u);
}

TEST(DbgdAction, ExecutingWithoutReraiseClearsTheError) {
  Env env;
  const ActDef *def = static_cast<const ActDef *>(dbgfcsIlcsGetDef(env.ctx, kActFail));
  ASSERT_NE(def, nullptr);
  dbgdArgBlock blk{};
  EXPECT_EQ(dbgdaExecuteAction(env.ctx, def, kActFail, &blk, 0), 0u);
  EXPECT_EQ(kgetop(env.gp), 0);
  EXPECT_NE(seen().trace.find("Error in action 'tfailact':\n"), std::string::npos);
}

TEST(DbgdAction, TracesOfTheRunWhenTheTraceEventAsks) {
  Env env;
  Spec trace(DBGD_EV_TRACE, DBGD_COMP_EVENTS);
  Spec s(kEvent, 1);
  s.action(kActRecord, "x");
  apply(env, {&trace, &s});
  fire(env);
  EXPECT_EQ(seen().trace, "Executing action 'trecord'\n");
}

TEST(DbgdAction, CurrentEventInsideTheActions) {
  Env env;
  Spec s(kEvent, 9);
  s.action(kActCurrent);
  apply(env, {&s});
  EXPECT_EQ(dbgdGetCurrentEventId(env.ctx), 0u);
  fire(env, 9);
  EXPECT_EQ(seen().curEvent, uint64_t(kEvent));
  EXPECT_EQ(seen().curTarget, 9u);
  EXPECT_EQ(dbgdGetCurrentEventId(env.ctx), 0u);
  EXPECT_EQ(dbgdGetCurrentTargetId(env.ctx), 0u);
  EXPECT_EQ(dbgdGetCurrentTargetId(nullptr), 0u);
}

TEST(DbgdAction, ArgumentAreaBoundsTheParameters) {
  Env env;
  Spec trace(DBGD_EV_TRACE, DBGD_COMP_EVENTS);
  Spec big(kEvent, 1), fits(kEvent, 2);
  big.action(kActBig, "abc");
  fits.action(kActFits, "abc");
  apply(env, {&trace, &big, &fits});
  fire(env, 1);
  fire(env, 2);
  EXPECT_EQ(seen().calls, (Calls{"fits:3"}));
  EXPECT_NE(seen().trace.find("Argument Buffer Overflow\n"), std::string::npos);
}

TEST(DbgdAction, DerivedParameterIsComputedAtEachRun) {
  Env env;
  Spec s(kEvent, 1);
  s.action(kActDerived, "abc");
  apply(env, {&s});
  fire(env);
  fire(env);
  EXPECT_EQ(seen().calls, (Calls{"derived:ABC", "derived:ABC"}));
}

TEST(DbgdAction, UnknownActionRunsNothing) {
  Env env;
  dbgdActNode n{};
  n.gid_dbgdActNode = act(99);
  EXPECT_EQ(dbgdaRunAction(env.ctx, &n), 0u);
  EXPECT_EQ(dbgdaRunAction(env.ctx, nullptr), 0u);
  EXPECT_EQ(kgetop(env.gp), 0);
  EXPECT_EQ(dbgdRunActions(env.ctx, nullptr), 0u);
}

struct Dispatched {
  uint32_t gid = 0, count = 0;
  std::string value;
  int answer = 1;
};
Dispatched g_disp;
int dispatcher(dbgc *, uint32_t gid, uint32_t count, void **vals, uint32_t *lens) {
  g_disp.gid = gid;
  g_disp.count = count;
  g_disp.value.assign(static_cast<const char *>(vals[0]), lens[0]);
  return g_disp.answer;
}

TEST(DbgdAction, AsynchronousActionGoesToTheDispatcherAndComesBack) {
  Env env;
  dbgdxsvc svc = *dbgdGetXsvc();
  svc.dispatch = dispatcher;
  dbgdSetXsvc(&svc);
  g_disp = Dispatched{};
  Spec s(kEvent, 1);
  s.action(kActAsync, "q");
  apply(env, {&s});
  fire(env);
  dbgdSetXsvc(nullptr);
  EXPECT_TRUE(seen().calls.empty());
  EXPECT_EQ(g_disp.gid, uint32_t(kActAsync));
  EXPECT_EQ(g_disp.count, 1u);
  EXPECT_EQ(g_disp.value, "q");
  // The dispatcher hands it back later.
  char q[] = "q";
  void *vals[] = {q};
  uint32_t lens[] = {1};
  EXPECT_EQ(dbgdaAsyncReceive(env.ctx, kActAsync, vals, lens, 1), 3u);
  EXPECT_EQ(seen().calls, (Calls{"async:q"}));
  EXPECT_EQ(dbgdaAsyncReceive(env.ctx, act(99), vals, lens, 1), 0u);
}

TEST(DbgdAction, AsynchronousActionWithoutDispatcherLeavesItsError) {
  Env env;
  Spec s(kEvent, 1, 2);
  s.action(kActAsync, "q").action(kActRecord, "next");
  apply(env, {&s});
  EXPECT_EQ(fire(env), 2u);
  EXPECT_EQ(errors(env.gp), "49205");
  EXPECT_TRUE(seen().calls.empty());
}

TEST(DbgdAction, Lookups) {
  Env env;
  uint32_t gid = 1;
  const ActDef *d = dbgdaGetActionDef(env.ctx, nullptr, "ACTION1", &gid);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(gid, 0x10c000au);
  EXPECT_STREQ(dbgdaActNameFromId(env.ctx, gid), "action1");
  EXPECT_EQ(dbgdaGetActionDef(env.ctx, "BREVIN", "dumpKGERing", &gid),
            dbgfcsIlcsGetDef(env.ctx, 0x40c0002));
  EXPECT_EQ(dbgdaGetActionDef(env.ctx, "NOSUCHLIB", "action1", &gid), nullptr);
  EXPECT_EQ(gid, 0u);
  EXPECT_EQ(dbgdaActNameFromId(env.ctx, 0x10c00ff), nullptr);
  uint32_t cursor = 0;
  d = dbgdaGetNextActionDef(env.ctx, 1, &cursor);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "dumpFrameContext");
  EXPECT_EQ(cursor, 0x10c0001u);
  uint16_t type = 0;
  const char *name = nullptr;
  EXPECT_EQ(dbgdaGetActArgInfo(env.ctx, "act1", nullptr, 3, &type, &name), 1);
  EXPECT_EQ(type, 6);
  EXPECT_STREQ(name, "p3");
  EXPECT_EQ(dbgdaGetActArgInfo(env.ctx, "act1", nullptr, 0, &type, &name), 0);
  EXPECT_EQ(dbgdaGetActArgInfo(env.ctx, "act1", nullptr, 5, &type, &name), 0);
  EXPECT_EQ(dbgdaGetActArgInfo(env.ctx, "nosuch", nullptr, 1, &type, &name), 0);
  EXPECT_EQ(dbgdapGetActArgLen(static_cast<const ActDef *>(dbgfcsIlcsGetDef(env.ctx, 0x10c0009))),
            10u + 4u + 4u + 8u);
}

}  // namespace
