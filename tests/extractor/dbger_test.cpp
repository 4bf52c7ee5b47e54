// Fast rules: conditions against an error and the incident context, the
// action list and its limit, and the check that refuses malformed rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diag/core/dbgcapi.h"
#include "diag/core/dbgd.h"
#include "diag/core/dbgdpcmd.h"
#include "diag/core/dbgf.h"
#include "diag/core/dbgfcs.h"
#include "diag/dbgc_testenv.h"
#include "diag/extractor/dbgea.h"
#include "diag/extractor/dbgec.h"
#include "diag/extractor/dbgemd.h"
#include "diag/extractor/dbger.h"
#include "kernel/kge.h"
#include "platform/runtime/slrt.h"

namespace {

// The fixture's context is made for library 5, while the rules and actions that the tests register
// themselves go under library 12. That keeps them apart from the library 1 definitions that some
// tests also rely on.
constexpr uint32_t kLib = 5;
constexpr uint32_t kDefLib = 12;
// IRUN closes one run of numbers and IEND closes the whole list. They are the two highest 64-bit
// values, so 0 stays usable as an ordinary entry, as in the case with argument position 0.
constexpr uint64_t IRUN = ~uint64_t(0), IEND = ~uint64_t(1);
// String lists close a run with SRUN and the list with SEND, recognised by address and not by
// text. Null cannot be an end mark because it may be an entry: {"firs", nullptr, SRUN, SEND} is
// one run of two entries. Neither mark is a real string, so nothing may read through them.
const char *const SRUN = reinterpret_cast<const char *>(1);
const char *const SEND = reinterpret_cast<const char *>(16);

const uint32_t kTag = dbgfGid(1, DBGF_KIND_TAG, 1);
const uint32_t kImp = dbgfGid(1, DBGF_KIND_IMPACT, 2);

// Provides one error description that the invocation context reaches through its desc pointer, so
// a test can change d between calls and the next evaluation sees the new error. The incident
// context icx takes part only in tests that hang it on the diagnostic context.
class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = dt::make_ctx(kLib);
    ASSERT_NE(ctx, nullptr);
    ic = std::make_unique<dbgeInvCtx>();
    std::memset(ic.get(), 0, sizeof *ic);
    std::memset(&d, 0, sizeof d);
    d.facgid = dbgexGetFacId(ctx, "DUD");
    // Condition codes are compared with these values: a code 3 run must list 48001 to match, and a
    // code 4 run must hold 1.
    d.errnum = 48001;
    d.internal = 1;
    // The odd capitals in the second text let the cases "second" and "FIRST" show that argument
    // texts are compared without regard to case.
    static const char *const args[] = {"first", "SeCoNd"};
    d.argc = 2;
    for (int i = 0; i < 2; ++i) {
      d.argv[i] = args[i];
      d.argl[i] = uint32_t(strlen(args[i]));
    }
    ic->desc = &d;
    std::memset(&icx, 0, sizeof icx);
    // Slot 0 stays zero on purpose: the "impact carried" case matches only if the search goes on
    // past an empty slot.
    icx.impacts[1] = kImp;
  }
  void TearDown() override {
    // The context merely borrows icx, which is a member of this fixture, so the pointer is taken
    // away before the context is destroyed.
    ctx->gxk_incctx = nullptr;
    dbgc_destroy_diagctx(kLib, &ctx);
  }
  dbgc *ctx = nullptr;
  std::unique_ptr<dbgeInvCtx> ic;
  dbgex_errdesc d;
  dbgemd_incctx icx;
};

// Codes are evaluated in order and must all hold, with code 1 as the exception that settles the
// result by itself. In "code 1 decides alone" the code 2 behind it would fail on facility 999, yet
// the answer is 1.
TEST_F(Rules, Conditions) {
  const uint64_t dud = dbgexGetFacId(ctx, "DUD");
  struct Case {
    const char *name;
    // The list ends with 0. A code that is not known is passed over without using up a run: with
    // {77, 2, 0} the first run still belongs to code 2.
    std::vector<uint32_t> conds;
    // A code that needs numbers takes the next run. For {4, 5, 0} with 1, IRUN, 1, IRUN, IEND,
    // code 4 compares the first 1 with the internal flag, and code 5 reads the second 1 as an
    // argument position. Positions count from 1, so 0 and 3 match nothing when the error has two
    // arguments.
    std::vector<uint64_t> ints;
    // Candidate texts for code 5. One whole-text match in the run is enough, a prefix such as
    // "firs" is not, and a null entry is stepped over.
    std::vector<const char *> strs;
    // Codes 10 and 11 read the same tag with opposite sense, so each is tried with the tag set and
    // clear.
    bool tag_on;
    // Tells the evaluation whether the error has an incident. It decides code 1, while an empty
    // condition list holds either way.
    int incflag;
    int want;
  } cases[] = {
      {"empty list", {0}, {IEND}, {SEND}, false, 1, 1},
      {"empty list without incident", {0}, {IEND}, {SEND}, false, 0, 1},
      {"code 1 decides alone", {1, 2, 0}, {999, IRUN, IEND}, {SEND}, false, 1, 1},
      {"code 1 without incident", {1, 0}, {IEND}, {SEND}, false, 0, 0},
      {"facility", {2, 0}, {dud, IRUN, IEND}, {SEND}, false, 1, 1},
      {"other facility", {2, 0}, {dud + 1, IRUN, IEND}, {SEND}, false, 1, 0},
      {"error number listed", {3, 0}, {dud, 600, 48001, IRUN, IEND}, {SEND}, false, 1, 1},
      {"code 3 without numbers", {3, 0}, {dud, IRUN, IEND}, {SEND}, false, 1, 0},
      {"internal flag", {4, 0}, {1, IRUN, IEND}, {SEND}, false, 1, 1},
      {"internal flag with high bits", {4, 0}, {(uint64_t(1) << 32) | 1, IRUN, IEND}, {SEND}, false, 1, 0},
      {"argument in other case", {5, 0}, {2, IRUN, IEND}, {"x", "second", SRUN, SEND}, false, 1, 1},
      {"argument position beyond", {5, 0}, {3, IRUN, IEND}, {"second", SRUN, SEND}, false, 1, 0},
      {"argument position 0", {5, 0}, {0, IRUN, IEND}, {"first", SRUN, SEND}, false, 1, 0},
      {"argument prefix only", {5, 0}, {1, IRUN, IEND}, {"firs", nullptr, SRUN, SEND}, false, 1, 0},
      {"runs advance: 4 then 5", {4, 5, 0}, {1, IRUN, 1, IRUN, IEND}, {"FIRST", SRUN, SEND}, false, 1, 1},
      {"tag set", {10, 0}, {kTag, IRUN, IEND}, {SEND}, true, 1, 1},
      {"tag not set", {10, 0}, {kTag, IRUN, IEND}, {SEND}, false, 1, 0},
      {"tag clear", {11, 0}, {kTag, IRUN, IEND}, {SEND}, false, 1, 1},
      {"tag clear but set", {11, 0}, {kTag, IRUN, IEND}, {SEND}, true, 1, 0},
      {"impact carried", {12, 0}, {dbgfGid(1, DBGF_KIND_IMPACT, 1), kImp, IRUN, IEND}, {SEND}, false, 1, 1},
      {"impact absent", {12, 0}, {dbgfGid(1, DBGF_KIND_IMPACT, 1), IRUN, IEND}, {SEND}, false, 1, 0},
      {"unknown code skipped", {77, 2, 0}, {dud, IRUN, IEND}, {SEND}, false, 1, 1},
      {"one failing condition", {2, 3, 0}, {dud, IRUN, dud, 1, IRUN, IEND}, {SEND}, false, 1, 0},
  };
  // The call gets no direct pointer to icx, so the impact cases depend on this link from the
  // diagnostic context.
  ctx->gxk_incctx = &icx;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The tag is written in each round, also when it is to be clear, because it lives in the
    // context and would otherwise carry over from the previous case.
    dbgecTagSet(ctx, kTag, c.tag_on);
    // The rule only points into the vectors of the case, which outlive the call. Evaluating
    // conditions needs no action list, so those pointers are null.
    dbgeFastRuleDef r{c.conds.data(), c.ints.data(), c.strs.data(), nullptr, nullptr, nullptr, c.name};
    EXPECT_EQ(dbgerEvalConditions(ctx, ic.get(), &r, c.incflag), c.want);
  }
}

TEST_F(Rules, ActionsAndTheirArguments) {
  const uint32_t conds[] = {0};
  const uint64_t ints[] = {IEND};
  const char *const strs[] = {SEND};
  const uint32_t acts[] = {dbgfGid(1, DBGF_KIND_ACTION, 1), dbgfGid(1, DBGF_KIND_ACTION, 5), 0};
  // One run for each action, in the same order. A run holding a single null means no arguments, so
  // the first action gets argc 0. The second run starts at index 2 and holds two nulls, which
  // count as two arguments that are present but empty.
  const char *const args[] = {nullptr, SRUN, nullptr, nullptr, SRUN, SEND};
  dbgeFastRuleDef r{conds, ints, strs, acts, args, nullptr, "two"};
  dbgerAddActions(ctx, ic.get(), &r);
  ASSERT_EQ(ic->nact, 2u);
  EXPECT_EQ(ic->actions[0].gid, acts[0]);
  EXPECT_EQ(ic->actions[0].argc, 0u);
  EXPECT_EQ(ic->actions[1].argc, 2u);
  // The action points into the rule's own argument list and holds no copy, so that list has to
  // live as long as the chosen actions are used.
  EXPECT_EQ(ic->actions[1].argv, args + 2);
  // An action chosen twice is listed twice.
  dbgerAddActions(ctx, ic.get(), &r);
  EXPECT_EQ(ic->nact, 4u);

  // 129 actions: the last is dropped with one warning.
  ic->nact = 0;
  std::vector<uint32_t> many(129, dbgfGid(1, DBGF_KIND_ACTION, 1));
  many.push_back(0);
  std::vector<const char *> margs;
  // Each of the 129 actions still needs its own run, here a lone null and its end mark, which
  // makes 258 entries before the final SEND.
  for (int i = 0; i < 129; ++i) {
    margs.push_back(nullptr);
    margs.push_back(SRUN);
  }
  margs.push_back(SEND);
  dbgeFastRuleDef big{conds, ints, strs, many.data(), margs.data(), nullptr, "big"};
  dt::Capture cap;
  dbgerAddActions(ctx, ic.get(), &big);
  EXPECT_EQ(ic->nact, uint32_t(DBGE_MAX_ACTIONS));
  const std::string &a = dt::seen().alert;
  size_t at = a.find("Too many GXK actions to run");
  EXPECT_NE(at, std::string::npos) << a;
  // The search restarts one character after the first hit, so a second warning anywhere later in
  // the text would be found.
  EXPECT_EQ(a.find("Too many GXK actions to run", at + 1), std::string::npos) << a;
}

TEST_F(Rules, LibraryRulesAreChosenInPhaseTwo) {
  // Library 1's critical-dump rule matches every error with an incident;
  // the frame-context misuse rule only its own error.
  dbgerEvaluateRules(ctx, ic.get(), 1);
  ASSERT_GE(ic->nact, 4u);
  EXPECT_EQ(ic->actions[0].gid, dbgfGid(1, DBGF_KIND_ACTION, 1));
  uint32_t n1 = ic->nact;
  // Evaluation appends to the list, so the count is reset to look at the second round alone. That
  // round passes 0 for the incident flag, which keeps the critical-dump rule out.
  ic->nact = 0;
  static const char *const popargs[] = {"dbgecPop:loc", "0x1", "0x2"};
  // The description now looks like the error the misuse rule waits for. The action it selects
  // carries the texts "2" and "3", not the error's own "0x1" and "0x2".
  d.argc = 3;
  for (int i = 0; i < 3; ++i) {
    d.argv[i] = popargs[i];
    d.argl[i] = uint32_t(strlen(popargs[i]));
  }
  dbgerEvaluateRules(ctx, ic.get(), 0);
  ASSERT_EQ(ic->nact, 1u);
  EXPECT_EQ(ic->actions[0].gid, dbgfGid(1, DBGF_KIND_ACTION, 5));
  ASSERT_EQ(ic->actions[0].argc, 2u);
  EXPECT_STREQ(ic->actions[0].argv[0], "2");
  EXPECT_STREQ(ic->actions[0].argv[1], "3");
  EXPECT_GT(n1, 0u);
}

// Each case breaks one thing in an otherwise complete rule and names the error expected for it. In
// the "sound" case code 3 uses the run {dud, 600} and code 5 the run {1} together with the text
// "a".
TEST_F(Rules, MalformedRulesAreRefusedAtRegistration) {
  const uint64_t dud = dbgexGetFacId(ctx, "DUD");
  const uint32_t act1 = dbgfGid(1, DBGF_KIND_ACTION, 1);
  struct Case {
    const char *name;
    std::vector<uint32_t> conds;
    std::vector<uint64_t> ints;
    std::vector<const char *> strs;
    std::vector<uint32_t> acts;
    std::vector<const char *> args;
    const char *error;  // null: accepted
  } cases[] = {
      {"sound", {3, 5, 0}, {dud, 600, IRUN, 1, IRUN, IEND}, {"a", SRUN, SEND}, {act1, 0}, {nullptr, SRUN, SEND},
       nullptr},
      {"no error number", {3, 0}, {dud, IRUN, IEND}, {SEND}, {0}, {SEND}, "dbgerChkConditions:Error Number Absent"},
      {"no facility", {3, 0}, {dbgfGid(1, DBGF_KIND_FAC, 999), 1, IRUN, IEND}, {SEND}, {0}, {SEND},
       "dbgerChkConditions:Invalid Facility Id"},
      {"empty position run", {5, 0}, {IRUN, IEND}, {"a", SRUN, SEND}, {0}, {SEND}, "dbgerFindNxtIntArg_hitDeadEnd"},
      {"null argument text", {5, 0}, {1, IRUN, IEND}, {nullptr, SRUN, SEND}, {0}, {SEND},
       "dbgerChkConditions:Error Arg Absent"},
      {"unknown component", {6, 0}, {dbgfGid(1, DBGF_KIND_COMP, 999), IRUN, IEND}, {SEND}, {0}, {SEND},
       "dbgerChkConditions:Invalid Component Id"},
      {"null function", {9, 0}, {IEND}, {"f", nullptr, SRUN, SEND}, {0}, {SEND},
       "dbgerChkConditions:Signaling Function Absent"},
      {"unknown action", {0}, {IEND}, {SEND}, {dbgfGid(1, DBGF_KIND_ACTION, 999), 0}, {nullptr, SRUN, SEND},
       "dbgerChkConditions:Invalid Action Id"},
      {"action without its run", {0}, {IEND}, {SEND}, {act1, 0}, {SEND}, "dbgerFindNxtStrArg_hitDeadEnd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dbgeFastRuleDef r{c.conds.data(), c.ints.data(), c.strs.data(), c.acts.data(), c.args.data(), nullptr,
                      "test_rule"};
    // Definitions are numbered from 1, so slot 0 of the table stays null and the count passed
    // below is 2 for a single rule.
    const void *tab[] = {nullptr, &r};
    std::string errs;
    dt::Capture cap;
    int err = dt::caught(ctx->gp, [&] {
      dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_FASTRULE, 1, sizeof r, 2, tab);
    }, &errs);
    // Unregistering happens whether or not registration raised an error, so that the next case can
    // register under the same library and kind again.
    dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_FASTRULE, tab);
    if (!c.error) {
      EXPECT_EQ(err, 0) << errs;
      continue;
    }
    EXPECT_NE(err, 0);
    EXPECT_NE(errs.find(c.error), std::string::npos) << errs;
    // Two errors are expected together: the specific one from the check, and the general one that
    // marks the rule as invalid.
    EXPECT_NE(errs.find("dbgerRuleChk:InvalidRule"), std::string::npos) << errs;
    // The bracket prints the rule for the errors of the check itself.
    bool printed = dt::seen().trace.find("\nDumping RuleDef structure for rule test_rule\n") != std::string::npos;
    // The test for a match at position 0 means "starts with". Errors raised while looking for the
    // next run, such as dbgerFindNxtIntArg_hitDeadEnd, must leave the rule unprinted.
    EXPECT_EQ(printed, std::string(c.error).rfind("dbgerChkConditions:", 0) == 0) << dt::seen().trace;
  }
}

}  // namespace

// ---- The action runner ----

namespace {

int g_runs = 0;
uint64_t g_mono = 0;
// Each read of the monotonic clock moves it 7 centiseconds on.
uint64_t step_clock() { return g_mono += 70000000ull; }

uint32_t act_ok(dbgc *, dbgdArgBlock *blk) {
  ++g_runs;
  return blk ? 1 : 0;
}
uint32_t act_none(dbgc *, dbgdArgBlock *) { return 0; }
// Raises an error while the argument is being made, before the executor is reached. The function
// has no return statement, so it relies on kgesin not coming back.
uint32_t derive_fail(dbgc *ctx, const char *, void *, uint32_t) {
  kgesin(ctx->gp, dbgc_fac(ctx), "derive_failed", 0);
}

const dbgdParamDef p_bad = {"bad", DBGD_PRM_DERIVED, 0, 0, nullptr, 0, derive_fail};
const dbgdParamDef p_num = {"num", DBGD_PRM_UB4, 0, 0, nullptr, 0, nullptr};
const dbgdParamDef *const bad_params[] = {&p_bad};
const dbgdParamDef *const num_params[] = {&p_num};
// The same definition seventeen times over: only the number of parameters matters to the test that
// uses it.
const dbgdParamDef *const many_params[] = {&p_num, &p_num, &p_num, &p_num, &p_num, &p_num, &p_num, &p_num, &p_num,
                                           &p_num, &p_num, &p_num, &p_num, &p_num, &p_num, &p_num, &p_num};
// Entry 0 is a blank placeholder, which makes the index in this table equal to the number given to
// act(): act(1) is t_ok and act(6) is t_async.
const ActDef kActs[] = {
    {nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {"t_ok", num_params, 1, DBGD_ACT_LIB, 0, act_ok, nullptr, "ok"},
    {"t_bad", bad_params, 1, DBGD_ACT_LIB, 0, act_ok, nullptr, "raises in its argument"},
    {"t_many", many_params, 17, DBGD_ACT_LIB, 0, act_ok, nullptr, "seventeen parameters"},
    {"t_none", nullptr, 0, DBGD_ACT_LIB, 0, act_none, nullptr, "answers 0"},
    {"t_owndumps", nullptr, 0, DBGD_ACT_LIB | 0x100, 0, act_ok, nullptr, "allowed with own dumps"},
    {"t_async", num_params, 1, DBGD_ACT_LIB | DBGD_ACT_ASYNC, 0, act_ok, nullptr, "asynchronous"},
};
const void *const kActTab[] = {&kActs[0], &kActs[1], &kActs[2], &kActs[3], &kActs[4], &kActs[5], &kActs[6]};
uint32_t act(uint32_t i) { return dbgfGid(kDefLib, DBGF_KIND_ACTION, i); }

class Runner : public Rules {
 protected:
  void SetUp() override {
    Rules::SetUp();
    // The count 7 includes the blank entry 0, so it has to change together with kActTab.
    dbgfcsIlcsRegister(ctx, kDefLib, DBGF_KIND_ACTION, 1, sizeof(ActDef), 7, kActTab);
    saved_ = slrt_set_clock(SLRT_CLOCK_MONOTONIC, step_clock);
    g_runs = 0;
  }
  void TearDown() override {
    // Undone in reverse order of SetUp: the clock first, then the definitions while the context
    // still exists, and last the context itself.
    slrt_set_clock(SLRT_CLOCK_MONOTONIC, saved_);
    dbgfcsIlcsUnRegister(ctx, kDefLib, DBGF_KIND_ACTION, kActTab);
    Rules::TearDown();
  }
  void add(uint32_t gid, std::vector<const char *> args = {}) {
    // The action's argv points into the vector kept here, so args_ has to hold it until the run is
    // over.
    auto &keep = args_.emplace_back(std::move(args));
    dbgeAction &a = ic->actions[ic->nact++];
    a.gid = gid;
    a.argc = uint32_t(keep.size());
    a.argv = keep.empty() ? nullptr : keep.data();
  }
  std::string run() {
    dt::Capture cap;
    // The alert text is saved in alert_ and the trace returned, because the capture ends with this
    // function.
    dbgerRunActions(ctx, ic.get(), nullptr);
    alert_ = dt::seen().alert;
    return dt::seen().trace;
  }
  std::vector<std::vector<const char *>> args_;
  std::string alert_;
  slrt_clock_fn saved_ = nullptr;
};

// Moves on by one character after a hit, so overlapping matches are counted too.
size_t count(const std::string &s, const std::string &what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST_F(Runner, LinesOfARun) {
  args_.reserve(16);
  add(act(1), {"5"});
  add(act(4));
  add(act(1), {"6"});
  // An entry with gid 0 leaves no line at all in the expected trace.
  add(0);
  std::string t = run();
  // A failing action is reported with 0 csec, so the total is 7 + 0 + 7 = 14. The exact comparison
  // also fixes the order: the second pass starts after the synchronous actions are done.
  EXPECT_EQ(t,
            "----- START GXK Actions Dump -----\n"
            "Executing SYNC actions\n"
            "----- START GXK Action: 't_ok' (Sync) -----\n"
            "----- END GXK Action: 't_ok' (SUCCESS, 7 csec) -----\n"
            "----- START GXK Action: 't_none' (Sync) -----\n"
            "----- END GXK Action: 't_none' (FAILURE, 0 csec) -----\n"
            "----- START GXK Action: 't_ok' (Sync) -----\n"
            "----- END GXK Action: 't_ok' (SUCCESS, 7 csec) -----\n"
            "Executing ASYNC actions\n"
            "----- END GXK Actions Dump (total 14 csec) -----\n");
  EXPECT_EQ(g_runs, 2);
  // The ran marks follow the positions in the action list and are set only for the actions that
  // answered success.
  EXPECT_EQ(ic->ran[0], 1);
  EXPECT_EQ(ic->ran[1], 0);
  EXPECT_EQ(ic->ran[2], 1);
}

TEST_F(Runner, TheThirdInternalFailureStopsBothPasses) {
  args_.reserve(16);
  // Four failing actions, although three already reach the limit: the fourth and the t_ok behind
  // them must not even start.
  for (int i = 0; i < 4; ++i) add(act(2), {"x"});
  add(act(1), {"1"});
  std::string t = run();
  EXPECT_EQ(count(t, "START GXK Action: 't_bad'"), 3u) << t;
  EXPECT_EQ(count(t, "GXK encounter an error while executing action 't_bad'\nErrors:\n"), 3u) << t;
  EXPECT_NE(t.find("derive_failed"), std::string::npos) << t;
  EXPECT_EQ(count(t, "----- END GXK Action: 't_bad' (FAILURE, 0 csec) -----\n"), 3u) << t;
  EXPECT_EQ(t.find("t_ok"), std::string::npos) << t;
  // Each failure is an incident of its own, whose dumps land in between;
  // the run itself ends after the third without its second pass.
  const std::string tail = "GXK encounter an error while executing action 't_bad'\nErrors:\n";
  std::string last = t.substr(t.rfind(tail));
  EXPECT_EQ(last.find("Executing ASYNC actions"), std::string::npos) << last;
  const std::string end = "----- END GXK Action: 't_bad' (FAILURE, 0 csec) -----\n"
                          "----- END GXK Actions Dump (total 0 csec) -----\n";
  EXPECT_EQ(t.compare(t.size() - end.size(), end.size(), end), 0) << t;
  EXPECT_EQ(g_runs, 0);
  EXPECT_EQ(kgetop(ctx->gp), 0);
}

TEST_F(Runner, SeventeenParametersFailWithoutTheExecutor) {
  args_.reserve(16);
  // One text is given for seventeen parameters. The number comes from the definition, so the
  // action still fails before act_ok is called.
  add(act(3), {"1"});
  std::string t = run();
  EXPECT_NE(t.find("----- END GXK Action: 't_many' (FAILURE, 0 csec) -----\n"), std::string::npos) << t;
  EXPECT_EQ(g_runs, 0);
}

TEST_F(Runner, MissingDefinitionsAndTheHostsOwnDumps) {
  args_.reserve(16);
  add(act(9));
  add(act(1), {"1"});
  add(act(5));
  std::string t = run();
  // One undefined entry gives two warnings, in line with the two passes over the list. The gid is
  // printed as a signed number, hence the cast.
  EXPECT_EQ(count(alert_, "GXK action definition is missing: " + std::to_string(int(act(9)))), 2u) << alert_;
  EXPECT_EQ(count(t, "START GXK Action:"), 2u) << t;
  // With the host's own dumps only the actions that allow it run; the
  // others leave no line.
  ASSERT_EQ(dbgc_iset_options(kLib, ctx, DBGER_OPT_OWNDUMPS), 0);
  g_runs = 0;
  // The list from the first run is still in place, so the same three entries are tried again under
  // the new option.
  t = run();
  EXPECT_EQ(t.find("t_ok"), std::string::npos) << t;
  EXPECT_NE(t.find("----- END GXK Action: 't_owndumps' (SUCCESS, 7 csec) -----\n"), std::string::npos) << t;
  EXPECT_EQ(g_runs, 1);
}

// The "disable_gxk_action" event end to end: its target names the action
// by library and name; with a facility and an error only that error's run
// leaves the action out.
TEST_F(Runner, DisabledThroughTheEventForOneError) {
  dbgdPrsCtx *h = nullptr;
  ASSERT_EQ(dbgdInitParse(ctx, &h), 1);
  auto set = [&](const std::string &text) {
    return dbgdParseCmd(ctx, nullptr, nullptr, h, text.data(), uint32_t(text.size()), 0, 0, nullptr);
  };
  const std::string target = std::string(dbgfcsLibName(ctx, kDefLib)) + ".t_ok";
  // The event names the facility by its text, while SetUp filled in only the numeric id, so the
  // text is added here.
  d.fac = "DUD";
  icx.desc = &d;
  ctx->gxk_incctx = &icx;
  args_.reserve(16);
  add(act(1), {"1"});
  add(act(5));
  struct Case {
    const char *setting;
    uint32_t errnum;
    bool disabled;
  } cases[] = {
      {"facility=DUD, error=48001", 48001, true},
      {"facility=DUD, error=48001", 48002, false},
      {"facility=XYZ, error=48001", 48001, false},
      {"", 48002, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + std::to_string(c.errnum));
    ASSERT_EQ(set("disable_gxk_action[" + target + "] " + c.setting), 1) << dt::stack_text(ctx->gp);
    // icx.desc points to this same description, so the filter sees the new number. With
    // error=48001 set, 48002 lets the action run. The empty setting disables it for 48002 as well.
    d.errnum = c.errnum;
    g_runs = 0;
    std::string t = run();
    EXPECT_EQ(t.find("GXK Action 't_ok' disabled thru event control\n") != std::string::npos, c.disabled) << t;
    // The other action is not touched by the setting.
    EXPECT_NE(t.find("----- END GXK Action: 't_owndumps' (SUCCESS"), std::string::npos) << t;
    EXPECT_EQ(g_runs, c.disabled ? 1 : 2);
    // Switched off again before the next case, which must be judged by its own setting alone.
    ASSERT_EQ(set("disable_gxk_action[" + target + "] off"), 1) << dt::stack_text(ctx->gp);
  }
  dbgdEndParse(ctx, &h);
}

TEST_F(Runner, ArgumentsArePackedAtFourByteBoundaries) {
  dbgdArgBlock desc;
  alignas(8) uint8_t buf[DBGDA_VALUE_AREA];
  const char *const args[] = {"7", nullptr, "9"};
  const dbgdParamDef *const three[] = {&p_num, &p_num, &p_num};
  ActDef def{"three", three, 3, DBGD_ACT_LIB, 0, act_ok, nullptr, ""};
  // Value "7" lands at the start of the buffer, the null text gives a null pointer with length 0,
  // and "9" follows at an offset divisible by 4.
  ASSERT_EQ(dbgerPackArgDesc(ctx, &def, 3, args, &desc, buf), 1);
  EXPECT_EQ(desc.count_dbgdArgBlock, 3u);
  EXPECT_EQ(desc.val_dbgdArgBlock[0], buf);
  EXPECT_EQ(desc.val_dbgdArgBlock[1], nullptr);
  EXPECT_EQ(desc.len_dbgdArgBlock[1], 0u);
  ASSERT_NE(desc.val_dbgdArgBlock[2], nullptr);
  EXPECT_EQ((static_cast<uint8_t *>(desc.val_dbgdArgBlock[2]) - buf) % 4, 0);
  uint32_t v = 0;
  std::memcpy(&v, desc.val_dbgdArgBlock[2], 4);
  EXPECT_EQ(v, 9u);
  // Fewer texts than parameters: the count still comes from the definition.
  ASSERT_EQ(dbgerPackArgDesc(ctx, &def, 1, args, &desc, buf), 1);
  EXPECT_EQ(desc.count_dbgdArgBlock, 3u);
  EXPECT_EQ(desc.val_dbgdArgBlock[2], nullptr);
}

TEST_F(Runner, AsynchronousActionsArePackedForTheHost) {
  alignas(8) uint8_t buf[4096];
  // With no asynchronous action in the list the function returns 0. Later t_ok is in the list too,
  // but being synchronous it is not packed.
  EXPECT_EQ(dbgerGetAsyncActActivation(ctx, ic.get(), buf, sizeof buf), 0u);
  args_.reserve(16);
  add(act(1), {"1"});
  add(act(6), {"5"});
  uint32_t n = dbgerGetAsyncActActivation(ctx, ic.get(), buf, sizeof buf);
  uint32_t len;
  std::memcpy(&len, buf, 4);
  // The result is a 4-byte length, the packed action and 4 closing bytes. Here the action takes 4
  // + 148 + 4 + 4 + 4 = 164 bytes, so the whole is 172.
  EXPECT_EQ(n, 4 + len + 4);
  EXPECT_EQ(len, 4u + 148 + 4 + 4 + 4);
  dbgeaHdr h;
  uint32_t argc = 0;
  void *rv[16];
  uint32_t rl[16];
  alignas(8) uint8_t vals[DBGEA_ARGBUF];
  dbgea_unpack(ctx, buf + 4, len, &h, &argc, rv, rl, vals, sizeof vals);
  EXPECT_EQ(h.gid, act(6));
  ASSERT_EQ(argc, 1u);
  uint32_t v = 0;
  std::memcpy(&v, rv[0], 4);
  EXPECT_EQ(v, 5u);
  EXPECT_EQ(g_runs, 0);
  // A gid without a definition.
  add(act(9));
  std::string errs;
  // Here a missing definition raises an error, whereas running the list only writes an alert.
  EXPECT_NE(dt::caught(ctx->gp, [&] { dbgerGetAsyncActActivation(ctx, ic.get(), buf, sizeof buf); }, &errs), 0);
  EXPECT_NE(errs.find("dbgerGetAsyncActActivation:actDef"), std::string::npos) << errs;
}

}  // namespace
