// The event check: finding the setting, post filters and their callbacks,
// target functions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbgd_env_test.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdi.h"

using namespace dbgdt;

namespace {

std::vector<uint32_t> checks(Env &env, uint32_t gid, uint64_t target, int n) {
  std::vector<uint32_t> out;
  for (int i = 0; i < n; ++i) out.push_back(dbgdChkEventInt(env.ctx, env.body(), gid, target, nullptr));
  return out;
}

TEST(DbgdCheck, AnswersLevelAndPayloadOfTheSetting) {
  Env env;
  EXPECT_EQ(dbgdChkEventInt(env.ctx, nullptr, kEvent, 1, nullptr), 0u);
  Spec s(kEvent, 1, 6);
  s.arg(0, 42u);
  apply(env, {&s});
  dbgdArgBlock *p = nullptr;
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 1, &p), 6u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*static_cast<uint32_t *>(p->val_dbgdArgBlock[0]), 42u);
  // Another target in the same bucket, another event, an empty bucket.
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 65, nullptr), 0u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kPlain, 1, nullptr), 0u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 2, nullptr), 0u);
  // Without a context the check still answers.
  EXPECT_EQ(dbgdChkEventInt(nullptr, env.body(), kEvent, 1, nullptr), 6u);
  EXPECT_EQ(dbgdChkEvent(), 0);
}

TEST(DbgdCheck, OccurrenceFilterAnswersInItsSequence) {
  struct {
    const char *what;
    int start, end;   // -1: not given
    std::vector<uint32_t> answers;
  } cases[] = {
      {"start 2 end 3", 2, 3, {0, 0, 5, 5, 5, 0, 0}},
      {"end 0 disarms at once", -1, 0, {0, 0}},
      {"start 1 only", 1, -1, {0, 5, 5, 5}},
      {"end 1", -1, 1, {5, 0, 0}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Spec s(kEvent, 3, 5);
    s.filter(DBGD_EV_OCCURENCE, 0x500);
    if (c.start >= 0) s.filterArg(0, 0, uint32_t(c.start));
    if (c.end >= 0) s.filterArg(0, 1, uint32_t(c.end));
    apply(env, {&s});
    EXPECT_EQ(checks(env, kEvent, 3, int(c.answers.size())), c.answers);
  }
}

TEST(DbgdCheck, DisarmingFilterMarksTheSettingForTheNextCommand) {
  Env env;
  Spec s(kEvent, 3, 5), other(kPlain, 0);
  s.filter(DBGD_EV_OCCURENCE, 0x500).filterArg(0, 1, 2u);
  apply(env, {&s, &other});
  EXPECT_EQ(checks(env, kEvent, 3, 3), (std::vector<uint32_t>{5, 5, 0}));
  dbgdEventNode *n = dbgdLookupEventNode(env.body(), kEvent, 3, 0, 0);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->flags_dbgdEventNode & DBGD_NODE_DISARMED);
  EXPECT_EQ(n->seq_dbgdEventNode, 0u);
  // The next command on the group discards it.
  apply(env, {});
  EXPECT_EQ(dbgdLookupEventNode(env.body(), kEvent, 3, 0, 0), nullptr);
  EXPECT_EQ(dbgdGetNumEvents(env.grp()), 1u);
}

TEST(DbgdCheck, FiltersCombineAlternativesAndFilters) {
  struct {
    const char *what;
    std::vector<int> a;   // answers of filter A's alternatives
    std::vector<int> b;   // answers of filter B's alternatives, none: no filter B
    uint32_t first, second;
  } cases[] = {
      {"one alternative fires", {1, 2}, {}, 4, 4},
      {"no alternative fires", {2, 2}, {}, 0, 4},
      {"2 beats 1", {1}, {2}, 0, 4},
      {"3 beats 2: fire, then disarmed", {3}, {2}, 4, 0},
      {"4 beats 1: disarmed without firing", {1}, {4}, 0, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Spec s(kEvent, 8, 4);
    s.filter(kFiltA, 0x500, int(c.a.size()));
    if (!c.b.empty()) s.filter(kFiltB, 0x500, int(c.b.size()));
    apply(env, {&s});
    seen().filtA = c.a;
    seen().filtB = c.b;
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 8, nullptr), c.first);
    EXPECT_TRUE(seen().filtA.empty());
    // Later checks of a setting still armed find the filters answering 1.
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 8, nullptr), c.second);
  }
}

TEST(DbgdCheck, FilterOfAnotherPhaseDoesNotAnswer) {
  Env env;
  Spec s(kEvent, 8, 4);
  s.filter(kFiltA, DBGD_KIND_FILTER | DBGD_KIND_LINKFILT);
  seen().filtA = {1};   // the link asks it once
  apply(env, {&s});
  seen().filtA = {2, 2, 2};
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 8, nullptr), 4u);
  EXPECT_EQ(seen().filtA.size(), 3u);
}

// A call stack written by the test.
std::string g_stack;
void scriptedStack(dbgc *, uint32_t, char *buf, size_t size) {
  snprintf(buf, size, "%s", g_stack.c_str());
}
int g_tagAnswer = 1;
std::string g_tagName;
int scriptedTag(dbgc *, const char *name) {
  g_tagName = name;
  return g_tagAnswer;
}
struct Services {
  dbgdxsvc svc;
  explicit Services(const dbgdxsvc *base) : svc(*base) {
    svc.callstack = scriptedStack;
    svc.tagactive = scriptedTag;
    dbgdSetXsvc(&svc);
  }
  ~Services() { dbgdSetXsvc(nullptr); }
};

TEST(DbgdCheck, CallStackFilterByNameAndPrefix) {
  struct {
    const char *what;
    const char *fname, *fprefix;
    int depth;   // -1: not given
    const char *stack;
    uint32_t level;
  } cases[] = {
      {"name in the stack", "kghalo", nullptr, -1, "<-main()<-kghalo()<-kghfnd()", 2},
      {"name in another case", "KGHALO", nullptr, -1, "<-main()<-KghAlo()", 2},
      {"longer name only", "kghalo", nullptr, -1, "<-main()<-kghalo_int()", 0},
      {"prefix matches both", nullptr, "kghal", -1, "<-kghalo_int()", 2},
      {"prefix matches the plain name", nullptr, "kghal", -1, "<-kghalo()", 2},
      {"prefix must start the name", nullptr, "ghal", -1, "<-kghalo()", 0},
      {"name wins over prefix", "kghfnd", "kghal", -1, "<-kghalo()", 0},
      {"depth 0", "kghalo", nullptr, 0, "<-kghalo()", 0},
      {"no name", nullptr, nullptr, 5, "<-kghalo()", 0},
      {"name longer than 32 is a prefix", "averyveryverylongfunctionnamethatgoeson", nullptr, -1,
       "<-averyveryverylongfunctionnamethatg_other()", 2},
  };
  Services svc(dbgdGetXsvc());
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    g_stack = c.stack;
    Spec s(kEvent, 2, 2);
    s.filter(DBGD_EV_CALLSTACK, 0x500);
    if (c.fname) s.filterArg(0, 0, std::string(c.fname));
    if (c.fprefix) s.filterArg(0, 1, std::string(c.fprefix));
    if (c.depth >= 0) s.filterArg(0, 2, uint32_t(c.depth));
    apply(env, {&s});
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 2, nullptr), c.level);
  }
}

extern "C" __attribute__((noinline, used)) uint32_t dbgdtest_probe_frame(Env *env) {
  uint32_t r = dbgdChkEventInt(env->ctx, env->body(), kEvent, 2, nullptr);
  asm volatile("" ::: "memory");   // keeps this frame on the stack
  return r;
}

TEST(DbgdCheck, CallStackFilterOnTheRealStack) {
  Env env;
  Spec s(kEvent, 2, 3);
  s.filter(DBGD_EV_CALLSTACK, 0x500).filterArg(0, 0, std::string("dbgdtest_probe_frame"));
  apply(env, {&s});
  EXPECT_EQ(dbgdtest_probe_frame(&env), 3u);
  EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 2, nullptr), 0u);
}

TEST(DbgdCheck, TagFilterAsksForTheTagByName) {
  Services svc(dbgdGetXsvc());
  for (int answer : {1, 0}) {
    Env env;
    g_tagAnswer = answer;
    Spec s(kEvent, 2, 3);
    s.filter(DBGD_EV_TAG, 0x500).filterArg(0, 0, std::string("diag_tag_unit_test"));
    apply(env, {&s});
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 2, nullptr), answer ? 3u : 0u);
    EXPECT_EQ(g_tagName, "diag_tag_unit_test");
  }
}

TEST(DbgdCheck, ErrorArgumentFilterWithWildcards) {
  struct {
    const char *what;
    std::vector<std::string> filter;   // "" leaves the argument out
    std::vector<std::string> error;    // arguments of the newest error; none: no error
    uint32_t level;
  } cases[] = {
      {"star and number", {"*", "42"}, {"anything", "42"}, 1},
      {"star against a single argument", {"*", "42"}, {"anything"}, 0},
      {"second differs", {"*", "42"}, {"x", "43"}, 0},
      {"case does not matter", {"ABC"}, {"abc", "7"}, 1},
      {"length matters", {"ab"}, {"abc"}, 0},
      {"unnamed arguments pass", {"", "7"}, {"zzz", "7"}, 1},
      {"no error on the stack", {"*"}, {}, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    Spec s(kEvent, 2, 1);
    s.filter(DBGD_EV_ERRARG, 0x500);
    for (size_t i = 0; i < c.filter.size(); ++i)
      if (!c.filter[i].empty()) s.filterArg(0, uint32_t(i), c.filter[i]);
    apply(env, {&s});
    kgefa *fac = env.gp->kgefac_;
    if (c.error.size() == 1) kgerec1(env.gp, fac, 942, KGE_STR(c.error[0].c_str()));
    if (c.error.size() == 2) kgerec2(env.gp, fac, 942, KGE_STR(c.error[0].c_str()), KGE_STR(c.error[1].c_str()));
    EXPECT_EQ(dbgdChkEventInt(env.ctx, env.body(), kEvent, 2, nullptr), c.level);
    kgeres_where(env.gp, "test");
  }
}

TEST(DbgdCheck, TargetFunctions) {
  uint64_t t = 99;
  EXPECT_EQ(dbgdTargetFuncUb4(nullptr, nullptr, &t), 0);
  dbgdArgBlock b{};
  EXPECT_EQ(dbgdTargetFuncEnum(nullptr, &b, &t), 0);
  EXPECT_EQ(t, 99u);
  uint64_t v = 0x1234567890abcdefull;
  b.val_dbgdArgBlock[0] = &v;
  b.len_dbgdArgBlock[0] = 8;
  b.count_dbgdArgBlock = 1;
  EXPECT_EQ(dbgdTargetFuncUb8(nullptr, &b, &t), 1);
  EXPECT_EQ(t, v);
  EXPECT_EQ(dbgdTargetFuncUb4(nullptr, &b, &t), 1);
  EXPECT_EQ(t, 0x90abcdefull);
  EXPECT_EQ(dbgdTargetFuncEnum(nullptr, &b, &t), 1);
  EXPECT_EQ(t, 0x90abcdefull);
}

}  // namespace
