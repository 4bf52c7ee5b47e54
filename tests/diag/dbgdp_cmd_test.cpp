// Commands that set, list and clear event settings from text on an event
// group, checked through the event check and the group's listing.
#include <string>
#include <vector>

#include "dbgc_testenv.h"
#include "dbgdp_env.h"
#include "diag/core/dbgd_up.h"
#include "diag/core/dbgfco.h"
#include "kernel/kgh.h"

using namespace dbgdpt;

namespace {

uint64_t version(Cmd &c) { return c.grp()->version_dbgdEventGrp; }
using Texts = std::vector<std::string>;

}  // namespace

TEST(EventCmd, TraceSettingAnswersIsListedAndTurnedOff) {
  Cmd c;
  uint64_t v0 = version(c);
  EXPECT_EQ(c.body(), nullptr);
  ASSERT_EQ(c.run("trace[diag_events] disk=high"), 1) << c.errors();
  ASSERT_NE(c.body(), nullptr);
  // The fast check opens for the component and the check answers.
  EXPECT_TRUE(dbgdFastChk(c.body(), kDiagEvents));
  dbgdArgBlock *payload = nullptr;
  EXPECT_EQ(c.check(kTrace, kDiagEvents, &payload), 1u);
  ASSERT_NE(payload, nullptr);
  uint32_t flags = 0, levels = 0;
  dbgdpsmTrcCtlPair(c.ctx, &flags, &levels);
  EXPECT_EQ(flags, 0x4u);            // disk only
  EXPECT_EQ(levels, 4u << 24);       // up to level "high"
  EXPECT_EQ(c.check(kTrace, kDiagEvents + 1), 0u);
  EXPECT_EQ(c.list(), Texts{"trace [KORVI.diag_events] disk=high"});
  EXPECT_EQ(version(c), v0 + 1);

  ASSERT_EQ(c.run("trace[diag_events] off"), 1) << c.errors();
  EXPECT_EQ(c.check(kTrace, kDiagEvents), 0u);
  EXPECT_EQ(c.body(), nullptr);      // the last setting took the body along
  EXPECT_EQ(c.ctx->act_body, nullptr);
  EXPECT_EQ(c.list(), Texts{});
  EXPECT_EQ(version(c), v0 + 2);
  EXPECT_EQ(c.errors(), "");
}

TEST(EventCmd, SameStatementTwiceLeavesOneSetting) {
  Cmd c;
  uint64_t v0 = version(c);
  const std::string text = "trace[diag_events] disk=high";
  ASSERT_EQ(c.run(text), 1) << c.errors();
  ASSERT_EQ(c.run(text), 1) << c.errors();
  EXPECT_EQ(dbgdGetNumEvents(c.grp()), 1u);
  EXPECT_EQ(version(c), v0 + 2);
  const std::string spec = "trace [KORVI.diag_events] disk=high";
  EXPECT_EQ(host().calls, Texts{"dup:" + spec + "|" + spec});
  // A different level for the same target replaces it as well.
  ASSERT_EQ(c.run("trace[diag_events] disk=low"), 1) << c.errors();
  EXPECT_EQ(c.list(), Texts{"trace [KORVI.diag_events] disk=low"});
  // A second target is a second setting; a subtree names several.
  ASSERT_EQ(c.run("trace[diag_events | diag_fmwk] memory=high"), 1) << c.errors();
  EXPECT_EQ(dbgdGetNumEvents(c.grp()), 2u);
  EXPECT_EQ(c.check(kTrace, dbgfcoSearchByName(c.ctx, nullptr, "diag_fmwk")), 1u);
}

TEST(EventCmd, OldStyleErrorNumberForms) {
  Cmd c;
  ASSERT_EQ(c.run("10046 trace name context forever, level 12"), 1) << c.errors();
  EXPECT_EQ(c.list(), Texts{"10046 trace name context forever, level 12"});
  // Forever: every check answers the level.
  for (int i = 0; i < 3; i++) EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10046), 12u);
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10047), 0u);
  // Without forever the setting fires once.
  ASSERT_EQ(c.run("10047 trace name context level 3"), 1) << c.errors();
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10047), 3u);
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10047), 0u);
  // Two settings in one text; then each cleared by itself.
  ASSERT_EQ(c.run("942 : 943 trace name context forever, level 2"), 1) << c.errors();
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 942), 1u);
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 943), 2u);
  EXPECT_EQ(dbgdGetNumEvents(c.grp()), 4u);
  ASSERT_EQ(c.run("10046 trace name context off"), 1) << c.errors();
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10046), 0u);
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 943), 2u);
  EXPECT_EQ(dbgdGetNumEvents(c.grp()), 3u);
  // Without a host that resolves numbers a number names no event.
  host().resolveNumbers = false;
  EXPECT_EQ(c.run("10048 trace name context forever, level 1"), 0);
  EXPECT_EQ(c.errors(), "49163 49100(10048 trace name context forever, level 1)");
}

TEST(EventCmd, ImmediateStatementRunsItsActionsOnly) {
  Cmd c;
  uint64_t v0 = version(c);
  uint32_t flags = 0;
  ASSERT_EQ(c.run("immediate tpos(x, y) tvar(z)", &flags), 1) << c.errors();
  // Both offered to the host as special actions; run in the order written.
  EXPECT_EQ(host().calls, (Texts{"spcl:TPOS", "spcl:TVAR", "pos:X,Y", "var:Z,-"}));
  EXPECT_EQ(flags & DBGD_PFLG_IMMEDIATE, uint32_t(DBGD_PFLG_IMMEDIATE));
  EXPECT_EQ(version(c), v0);
  EXPECT_EQ(c.body(), nullptr);
  EXPECT_EQ(c.ctx->evt_imm_flags, 0u);
  // An immediate action list is the first statement of a handle only.
  EXPECT_EQ(c.run("immediate tpos(x, y)"), 0);
  EXPECT_EQ(c.errors(), "49166 49100(immediate tpos(x, y))");
}

TEST(EventCmd, RejectedTextLeavesTheGroupAlone) {
  Cmd c;
  ASSERT_EQ(c.run("tevent[1] level=2"), 1) << c.errors();
  uint64_t v = version(c);
  struct Case {
    const char *text;
    const char *errors;   // the parser's own errors below 49100
  } cases[] = {
      {"tevent[2] level=", "49601"},
      {"nosuchevent", "49108(NOSUCHEVENT)"},
      {"nolib.tevent[2]", "49109(NOLIB)"},
      {"tevent[2] nosuch=1", "49104(NOSUCH,event,tevent)"},
      {"tevent level=3", "49115(tevent)"},
      {"tplain level=x", "49106(X) 49167(level,event,tplain)"},
      {"tplain level=1, level=2, level=3", "49105(event,tplain)"},
      {"targs str=123456789", "49110(123456789) 49167(str,event,targs)"},
      {"targs mode=huge", "49112(HUGE) 49167(mode,event,targs)"},
      {"tmand level=1", "49103(key,event,tmand)"},
      {"1e5", "49164"},
      {"tevent[1|2|3|4|5|6|7|8|9]", "49165(tevent)"},
      {"tplain [tevent: 1]", "49162(tevent)"},
      {"tplain {tevent: 1}", "49169(tevent)"},
      {"tplain nosuchaction()", "49102(NOSUCHACTION) 49101(NOSUCHACTION)"},
      {"tplain tpos(a)", "49105(action,tpos) 49101(TPOS)"},
      {"tverify ok=0", ""},
      {"trace[nosuchcomp] disk=high", "48904(NOSUCHCOMP)"},
      {"trace[nolib.diag_events]", "48903(NOLIB)"},
      {"trace[diag_events] disk=huge", "49112(HUGE) 49167(disk,event,trace)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(c.run(k.text), 0);
    std::string want = std::string(k.errors) + (*k.errors ? " " : "") + "49100(" + k.text + ")";
    std::string got = c.errors();
    if (std::string(k.errors) == "49601")
      EXPECT_EQ(got.substr(0, 5) + got.substr(got.find(" 49100")), "49601 49100(" + std::string(k.text) + ")");
    else
      EXPECT_EQ(got, want);
    EXPECT_EQ(version(c), v);
    EXPECT_EQ(c.list(), Texts{"tevent [1] level=2"});
  }
}

TEST(EventCmd, TurningOffATargetedEventWithoutTargetClearsEveryTarget) {
  Cmd c;
  ASSERT_EQ(c.run("tevent[1] level=2"), 1) << c.errors();
  ASSERT_EQ(c.run("tevent[2] level=3"), 1) << c.errors();
  ASSERT_EQ(c.run("tplain level=4"), 1) << c.errors();
  EXPECT_EQ(c.check(dbgdt::kEvent, 2), 3u);
  ASSERT_EQ(c.run("tevent[1] off"), 1) << c.errors();
  EXPECT_EQ(c.check(dbgdt::kEvent, 1), 0u);
  EXPECT_EQ(c.check(dbgdt::kEvent, 2), 3u);
  ASSERT_EQ(c.run("tevent[1] level=2"), 1) << c.errors();
  ASSERT_EQ(c.run("tevent off"), 1) << c.errors();
  EXPECT_EQ(c.list(), Texts{"tplain level=4"});
  EXPECT_EQ(c.check(dbgdt::kPlain, 0), 4u);
}

TEST(EventCmd, ListingSkipsScopeSettings) {
  Cmd c;
  ASSERT_EQ(c.run("tevent[1] [tscopea: 5] level=2"), 1) << c.errors();
  ASSERT_EQ(c.run("tevent[2] [tscopea: 5] level=3"), 1) << c.errors();
  EXPECT_EQ(dbgdGetNumEvents(c.grp()), 3u);   // one scope, two members
  EXPECT_EQ(c.list(), (Texts{"tevent [2] [tscopea: 5] level=3", "tevent [1] [tscopea: 5] level=2"}));
  // Members answer only inside their scope.
  EXPECT_EQ(c.check(dbgdt::kEvent, 1), 0u);
  ASSERT_EQ(dbgdEnterScopeInt(c.ctx, dbgdt::kScopeA, 5), 1);
  EXPECT_EQ(c.check(dbgdt::kEvent, 1), 2u);
  EXPECT_EQ(c.check(dbgdt::kEvent, 2), 3u);
  ASSERT_EQ(dbgdExitScopeInt(c.ctx, dbgdt::kScopeA, 5), 1);
  EXPECT_EQ(c.check(dbgdt::kEvent, 1), 0u);
  // The same listing from the heap stack.
  dbgdEventNode *cur = nullptr;
  Texts got;
  for (;;) {
    char *buf = nullptr;
    uint32_t len = 99;
    ASSERT_EQ(dbgdGetNxtEventStmt_StackAlloc(c.ctx, nullptr, &cur, &buf, &len), 1);
    if (!cur) {
      EXPECT_EQ(len, 0u);
      break;
    }
    got.emplace_back(buf, len);
    kghstack_free(c.gp, buf);
  }
  EXPECT_EQ(got, c.list());
  // Deleting the last member drops the scope setting too.
  ASSERT_EQ(c.run("tevent off"), 1) << c.errors();
  EXPECT_EQ(c.body(), nullptr);
}

TEST(EventCmd, EntryPointErrors) {
  Cmd c;
  EXPECT_EQ(dbgdParseCmd(c.ctx, nullptr, nullptr, nullptr, "tplain", 6, 0, 0, nullptr), 0);
  EXPECT_EQ(c.errors(), "49152(0)");
  dbgdPrsCtx *none = nullptr;
  EXPECT_EQ(dbgdEndParse(c.ctx, &none), 0);
  EXPECT_EQ(dbgdEndParse(c.ctx, nullptr), 0);
  EXPECT_EQ(c.errors(), "49152(0) 49152(0)");
  char buf[DBGD_STMT_MAXLEN];
  uint32_t len = 7;
  EXPECT_EQ(dbgdGetNxtEventStmt(c.ctx, nullptr, nullptr, buf, &len), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(c.errors(), "49150(0)");
  // Without a context nothing happens.
  EXPECT_EQ(dbgdParseCmd(nullptr, nullptr, nullptr, c.h, "tplain", 6, 0, 0, nullptr), 0);
  EXPECT_EQ(dbgdInitParse(nullptr, &none), 0);
  // A help request ends the command with the event's usage.
  EXPECT_EQ(c.run("tevent help"), 0);
  EXPECT_EQ(c.errors(), "49161(tevent,)");
  // Error signalling disabled on the context is lifted for the call.
  c.ctx->sig_disabled = 1;
  c.ctx->sig_disabled_by = "test";
  EXPECT_EQ(c.run("tplain level=6"), 1) << c.errors();
  EXPECT_EQ(c.ctx->sig_disabled, 1u);
  c.ctx->sig_disabled = 0;
  EXPECT_EQ(c.check(dbgdt::kPlain, 0), 6u);
}

TEST(EventCmd, OriginStampAndGroup) {
  Cmd c;
  dbgdEventGrp *g = nullptr;
  dbgdInitEventGrp(c.ctx, &g, c.gp, c.ctx->heap, 7, 0);
  uint64_t v = g->version_dbgdEventGrp;
  ASSERT_EQ(dbgdParseCmd(c.ctx, nullptr, g, c.h, "tplain level=2", 14, 0, 0, nullptr), 1) << c.errors();
  ASSERT_EQ(dbgdParseCmd(c.ctx, nullptr, g, c.h, "tevent[3]", 9, 9, 1234, nullptr), 1) << c.errors();
  EXPECT_EQ(c.body(), nullptr);     // the active group did not change
  auto *first = reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(
                    g->body_dbgdEventGrp->settings_dbgdEventGrpBody.prev_dbgdLink) -
                                                  offsetof(dbgdEventNode, list_dbgdEventNode));
  auto *second = reinterpret_cast<dbgdEventNode *>(reinterpret_cast<char *>(
                     g->body_dbgdEventGrp->settings_dbgdEventGrpBody.next_dbgdLink) -
                                                   offsetof(dbgdEventNode, list_dbgdEventNode));
  EXPECT_EQ(first->origin_dbgdEventNode, 7u);
  EXPECT_EQ(first->stamp_dbgdEventNode, v + 1);
  EXPECT_EQ(second->origin_dbgdEventNode, 9u);
  EXPECT_EQ(second->stamp_dbgdEventNode, 1234u);
  EXPECT_EQ(c.list(g), (Texts{"tevent [3] ", "tplain level=2"}));
  dbgdDestroyEventGrp(c.ctx, c.gp, &g);
}

TEST(EventCmd, ParseIsTracedWhileDiagEventsIsTraced) {
  Cmd c;
  ASSERT_EQ(c.run("tplain level=2"), 1);
  EXPECT_EQ(dbgdt::seen().trace.find("eventStr"), std::string::npos);
  ASSERT_EQ(c.run("trace[diag_events] disk=lowest"), 1) << c.errors();
  uint32_t flags = 5;
  ASSERT_EQ(c.run("tevent[4] level=1", &flags), 1) << c.errors();
  const std::string &t = dbgdt::seen().trace;
  EXPECT_NE(t.find("eventStr 'tevent[4] level=1'; *parseFlags = 0x5"), std::string::npos) << t;
  EXPECT_NE(t.find("Get Token"), std::string::npos);
  EXPECT_NE(t.find("dbgdg.y:"), std::string::npos);
  EXPECT_NE(t.find("named_event: event_name 'TEVENT'"), std::string::npos);
  ASSERT_EQ(c.run("tevent[6]"), 1) << c.errors();
  EXPECT_NE(t.find("eventStr 'tevent[6]'; *parseFlags = 0x0"), std::string::npos);
  // A filter on the function keeps the grammar's records out.
  ASSERT_EQ(c.run("trace[diag_events] disk=lowest, function=\"dbgdpLexer\""), 1) << c.errors();
  dbgdt::seen().trace.clear();
  ASSERT_EQ(c.run("tevent[5]"), 1) << c.errors();
  EXPECT_NE(t.find("Get Token"), std::string::npos);
  EXPECT_EQ(t.find("dbgdg.y:"), std::string::npos);
}

TEST(EventCmd, PointerArgumentsNeverComeFromText) {
  Cmd c;
  EXPECT_EQ(c.run("tptr addr=0x7fff1234"), 0);
  EXPECT_EQ(c.errors(), "49106(0x7fff1234) 49167(addr,event,tptr) 49100(tptr addr=0x7fff1234)");
  EXPECT_EQ(c.run("tplain tptract(0x1000)"), 0);
  EXPECT_EQ(c.errors(), "49106(0x1000) 49167(addr,action,TPTRACT) 49101(TPTRACT) 49100(tplain tptract(0x1000))");
  // In-process callers convert nothing: the conversion refuses as well.
  static const dbgdParamDef ptr = {"p", DBGD_PRM_POINTER, 0, 0, nullptr, 0, nullptr};
  uint64_t out = 0;
  EXPECT_NE(dt::caught(c.gp, [&] { dbgdapConvArg(c.ctx, &ptr, "0x1000", &out); }), 0);
  EXPECT_EQ(out, 0u);
}

TEST(EventCmd, SpecialActionsNeedTheHostsConsent) {
  Cmd c;
  EXPECT_EQ(c.run("tplain crash"), 0);
  EXPECT_EQ(c.errors(), "49101(CRASH) 49100(tplain crash)");
  EXPECT_EQ(c.run("tplain debugger"), 0);
  EXPECT_EQ(c.errors(), "49101(DEBUGGER) 49100(tplain debugger)");
  EXPECT_EQ(host().calls, Texts{});   // the host was never asked
  // A word that only looks like one is an ordinary value or action name.
  EXPECT_EQ(c.run("targs str=crash"), 1) << c.errors();

  dbgdpAllowSpecialActions(1);
  host().spclAnswer = 0;
  ASSERT_EQ(c.run("tplain crash after 3 times"), 1) << c.errors();
  EXPECT_EQ(host().calls, Texts{"spcl:CRASH"});
  // The host's driver runs it, knowing the action by the name written.
  EXPECT_EQ(c.check(dbgdt::kPlain, 0), 1u);
  EXPECT_EQ(host().calls, (Texts{"spcl:CRASH", "drv:CRASH:3"}));
  // A special action the host does not take over is no action at all.
  host().spclAnswer = 1;
  EXPECT_EQ(c.run("tplain debug"), 0);
  EXPECT_EQ(c.errors(), "49102(DEBUG) 49101(DEBUG) 49100(tplain debug)");
  host().spclAnswer = 2;
  EXPECT_EQ(c.run("tplain debug"), 0);
  EXPECT_EQ(c.errors(), "49101(DEBUG) 49100(tplain debug)");
  dbgdpAllowSpecialActions(0);
}

TEST(EventCmd, ImmediateSpecialActionNeedsTheHostsConsent) {
  Cmd c;
  EXPECT_EQ(c.run("immediate tvkdebug"), 0);
  EXPECT_EQ(c.errors(), "49101(TVKDEBUG) 49100(immediate tvkdebug)");
}

TEST(EventCmd, OverlongCanonicalTextIsAUserError) {
  Cmd c;
  // Just below the limit the setting is made; at it the text is refused.
  std::string fits = "targs str=a, drv='" + std::string(397 - 19, 'x') + "'";
  ASSERT_EQ(fits.size(), 397u);
  EXPECT_EQ(c.run(fits), 1) << c.errors();
  EXPECT_EQ(c.list(), Texts{fits});
  ASSERT_EQ(c.run("targs off"), 1);
  std::string big = fits;
  big.insert(18, "x");
  EXPECT_EQ(c.run(big), 0);
  std::string e = c.errors();
  EXPECT_EQ(e.substr(0, 15), "49170(398,400) ");
  EXPECT_NE(e.find(" 49100("), std::string::npos);
  EXPECT_EQ(c.body(), nullptr);
}

TEST(EventCmd, HostRewritesAnEvent) {
  Cmd c;
  host().morphText = "tevent[7] level=4 : tplain level=5";
  ASSERT_EQ(c.run("10046 trace name context forever, level 1"), 1) << c.errors();
  EXPECT_EQ(host().calls, Texts{"morph:" + std::to_string(kKgEvent) + ":1"});
  // A later member of a list keeps the blank after the colon.
  EXPECT_EQ(c.list(), (Texts{" tplain level=5", "tevent [7] level=4"}));
  EXPECT_EQ(dbgdChkEventKgErr(c.ctx, c.body(), 10046), 0u);
  // A rewritten event may not carry filters or a scope.
  EXPECT_EQ(c.run("942 {occurence: end_after=1}"), 0);
  EXPECT_EQ(c.errors(), "49160(tevent[7] level=4 : tplain level=5) 49100(942 {occurence: end_after=1})");
  // A replacement that does not parse is the host's fault.
  host().morphText = "tevent[";
  EXPECT_EQ(c.run("942"), 0);
  EXPECT_NE(c.errors().find("dbgdpMorphEvent:Incorrect_Syntax"), std::string::npos);
}

namespace {
std::vector<std::string> g_latch;
int latchGet(kgsmp *, kgslt *, int32_t mode, void *, uintptr_t) {
  g_latch.push_back("get:" + std::to_string(mode));
  return 1;
}
void latchFree(kgsmp *, kgslt *) { g_latch.push_back("free"); }
}  // namespace

TEST(EventCmd, SharedGroupIsLatchedUnlessTheCallerHoldsIt) {
  Cmd c;
  g_latch.clear();
  kgsf sf = *c.gp->kgsfpt_;
  sf.latch_get = latchGet;
  sf.latch_free = latchFree;
  const kgsf *saved = c.gp->kgsfpt_;
  c.gp->kgsfpt_ = &sf;
  // A group as one in shared memory looks: shared, with a latch.
  dbgdEventGrp *g = nullptr;
  dbgdInitEventGrp(c.ctx, &g, c.gp, c.ctx->heap, 3, DBGD_GRP_SHARED);
  alignas(16) unsigned char latch[16];
  g->latch_dbgdEventGrp = reinterpret_cast<kgslt *>(latch);
  const std::string t = "tplain level=2";
  ASSERT_EQ(dbgdParseCmd(c.ctx, c.gp, g, c.h, t.data(), uint32_t(t.size()), 0, 0, nullptr), 1) << c.errors();
  EXPECT_EQ(g_latch, (Texts{"get:5", "free"}));
  EXPECT_TRUE(g->flags_dbgdEventGrp & DBGD_GRP_LATCHED);
  // The caller holds it; without a kernel context there is no latching.
  uint32_t flags = DBGD_PFLG_NOLATCH;
  ASSERT_EQ(dbgdParseCmd(c.ctx, c.gp, g, c.h, t.data(), uint32_t(t.size()), 0, 0, &flags), 1) << c.errors();
  ASSERT_EQ(dbgdParseCmd(c.ctx, nullptr, g, c.h, t.data(), uint32_t(t.size()), 0, 0, nullptr), 1);
  EXPECT_EQ(g_latch.size(), 2u);
  // A failure after the latch was taken still gives it back.
  const std::string bad = "tonce level=3";
  uint64_t v = g->version_dbgdEventGrp;
  EXPECT_EQ(dbgdParseCmd(c.ctx, c.gp, g, c.h, bad.data(), uint32_t(bad.size()), 0, 0, nullptr), 0);
  EXPECT_NE(c.errors().find("tonce"), std::string::npos);
  EXPECT_EQ(g_latch, (Texts{"get:5", "free", "get:5", "free"}));
  EXPECT_EQ(dbgdGetNumEvents(g), 1u);
  EXPECT_EQ(g->version_dbgdEventGrp, v);
  EXPECT_EQ(g->body_dbgdEventGrp->step_dbgdEventGrpBody, uint32_t(DBGD_STEP_COPY));   // for recovery
  dbgdDestroyEventGrp(c.ctx, c.gp, &g);
  c.gp->kgsfpt_ = saved;
}

TEST(EventCmd, ListingIntoACallersBufferIsBounded) {
  Cmd c;
  // Settings made in code may carry texts longer than parsed ones can.
  dbgdt::Spec s(dbgdt::kPlain);
  s.text(std::string(399, 'x'));
  dbgdt::apply(c.env, {&s});
  ASSERT_EQ(c.list(), Texts{std::string(399, 'x')});
  dbgdt::Spec l(dbgdt::kPlain);
  l.text(std::string(400, 'y'));
  dbgdt::apply(c.env, {&l});
  dbgdEventNode *cur = nullptr;
  char buf[DBGD_STMT_MAXLEN];
  uint32_t len = 0;
  EXPECT_EQ(dbgdGetNxtEventStmt(c.ctx, nullptr, &cur, buf, &len), 0);
  EXPECT_NE(c.errors().find("dbgdGetNxtEventStmt_MAXEDLEN,400,400"), std::string::npos);
  char *big = nullptr;
  cur = nullptr;
  ASSERT_EQ(dbgdGetNxtEventStmt_StackAlloc(c.ctx, nullptr, &cur, &big, &len), 1);
  EXPECT_EQ(len, 400u);
  EXPECT_EQ(std::string(big, len), std::string(400, 'y'));
  kghstack_free(c.gp, big);
}

// Texts of each shape of the language, applied to a group: the settings
// they leave and how the first is listed (none: the text is refused).
TEST(EventCmd, AcceptedShapes) {
  struct Case {
    const char *text;
    uint32_t settings;   // in the group afterwards
    const char *first;   // the first listed text
  } cases[] = {
      {"10235", 1, "10235"},
      {"tplain level 12", 1, "tplain level 12"},
      {"targs str=a, num=3", 1, "targs str=a, num=3"},
      {"trace[diag_events] disk=high", 1, "trace [KORVI.diag_events] disk=high"},
      {"trace[diag_events.*] memory=high,\n get_time=highres", 1,
       "trace [KORVI.diag_events] memory=high,\n get_time=highres"},
      {"trace[KORVI.diag_events | diag_fmwk] disk=low", 2, "trace [KORVI.diag_events] disk=low"},
      {"tevent [tscopea: target=5 | target=6]", 0, nullptr},
      {"tevent[1] [tscopea: target=5 | target=6]", 4, "tevent [1] [tscopea: target=5 | target=6]"},
      {"tevent[1] [tscopea: 5 | 6]", 4, "tevent [1] [tscopea: 5 | 6]"},
      {"tevent[1]", 1, "tevent [1] "},
      {"tevent[1, 2]", 0, nullptr},   // one target parameter only
      {"942 {occurence: end_after=2}\n tpos(x, y)", 1, "942 {occurence: end_after=2}\n tpos(x, y)"},
      {"10046 trace name context forever, level 12", 1, "10046 trace name context forever, level 12"},
      {"942 : 943 level 3", 2, "942"},
      {"tplain tpos() tvar()", 1, "tplain tpos() tvar()"},   // an empty list names nothing
      {"tplain tpos(1)", 0, nullptr},                        // positional: all or nothing
      {"tplain tvar()", 1, "tplain tvar()"},
      {"tplain QUARN2.tvar(a=1)", 1, "tplain QUARN2.tvar(a=1)"},
      {"tplain level=1 tvar(p.q.r)", 1, "tplain level=1 tvar(p.q.r)"},
      {"", 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    Cmd c;
    bool ok = k.first != nullptr;
    EXPECT_EQ(c.run(k.text), ok ? 1 : 0) << c.errors();
    EXPECT_EQ(dbgdGetNumEvents(c.grp()), k.settings);
    if (ok) {
      Texts l = c.list();
      ASSERT_FALSE(l.empty());
      EXPECT_EQ(l[0], k.first);
    }
    c.errors();
  }
  // The immediate and off forms change nothing in the group.
  Cmd c;
  host().spclAnswer = 1;
  ASSERT_EQ(c.run("immediate trace name ksdtradvDriver level 3"), 1) << c.errors();
  EXPECT_EQ(host().calls, (Texts{"spcl:KSDTRADVDRIVER", "drv:KSDTRADVDRIVER:-"}));
  ASSERT_EQ(c.run("10046 trace name context forever, level 12"), 1) << c.errors();
  ASSERT_EQ(c.run("10046 trace name context off"), 1) << c.errors();
  EXPECT_EQ(c.body(), nullptr);
  EXPECT_EQ(c.run("tplain off"), 1) << c.errors();
}

TEST(EventCmd, RefusalsReadAsMessages) {
  Cmd c;
  EXPECT_EQ(c.run("tevent[2] nosuch=1"), 0);
  char buf[1024];
  kgebem(c.gp, 1, buf, sizeof buf);
  std::string text = buf;
  EXPECT_NE(text.find("NOSUCH is not a parameter of event tevent"), std::string::npos) << text;
  EXPECT_NE(text.find("failed to parse or apply the event setting tevent[2] nosuch=1"), std::string::npos)
      << text;
  c.errors();
}

namespace {

// Watches the event language's calls into the tracing table.
struct TrcWatch {
  static TrcWatch *cur;
  dbgd_trc_ops saved = dbgd_trc;
  std::vector<std::string> calls;
  TrcWatch() {
    cur = this;
    dbgd_trc.eval_ctrl_flags = [](dbgc *ctx, uint32_t comp, uint32_t level, uint32_t lo, uint32_t hi,
                                  uint32_t f, uint32_t v) {
      cur->calls.push_back("flags:" + std::to_string(comp) + ":" + std::to_string(level) + ":" +
                           std::to_string(f) + ":" + std::to_string(v));
      return cur->saved.eval_ctrl_flags(ctx, comp, level, lo, hi, f, v);
    };
  }
  ~TrcWatch() {
    dbgd_trc = saved;
    cur = nullptr;
  }
};
TrcWatch *TrcWatch::cur = nullptr;

}  // namespace

TEST(EventCmd, TraceControlComesFromTheTracingTableNotAFallback) {
  {
    Cmd c;
    TrcWatch w;
    ASSERT_EQ(c.run("trace[diag_events] disk=high"), 1) << c.errors();
    ASSERT_EQ(c.run("tevent[4] level=1"), 1) << c.errors();
    // The parse evaluates the setting's own pair: disk up to "high".
    ASSERT_FALSE(w.calls.empty());
    EXPECT_EQ(w.calls[0], "flags:" + std::to_string(kDiagEvents) + ":1:4:" + std::to_string(4u << 24));
    EXPECT_NE(dbgdt::seen().trace.find("eventStr 'tevent[4] level=1'"), std::string::npos);
  }
  {
    // Without the tracing layer's verify callback the setting carries no
    // control record: the language traces nothing rather than guessing.
    Cmd c;
    TrcWatch w;
    dbgd_trc.verify = nullptr;
    dbgdt::seen().trace.clear();
    ASSERT_EQ(c.run("trace[diag_events] disk=high"), 1) << c.errors();
    uint32_t flags = 1, levels = 1;
    dbgdpsmTrcCtlPair(c.ctx, &flags, &levels);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(levels, 0u);
    ASSERT_EQ(c.run("tevent[4] level=1"), 1) << c.errors();
    EXPECT_EQ(dbgdt::seen().trace.find("eventStr"), std::string::npos);
    EXPECT_TRUE(w.calls.empty());
  }
}

TEST(EventCmd, ParseApplyAndReleaseLeaveTheContextHeapAsItWas) {
  Cmd c;
  uint64_t inuse0 = 0, total0 = 0;
  kgh_heap_sizes(c.gp, c.ctx->heap, &inuse0, &total0);
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(c.run("trace[diag_events | diag_fmwk] disk=high, function=\"dbgdpLexer\""), 1)
        << c.errors();
    ASSERT_EQ(c.run("tevent[4] level=1"), 1) << c.errors();
    EXPECT_EQ(c.list().size(), 3u);
    uint64_t busy = 0, t = 0;
    kgh_heap_sizes(c.gp, c.ctx->heap, &busy, &t);
    EXPECT_GT(busy, inuse0);   // the settings live in the context's heaps
    EXPECT_EQ(c.run("tevent[5] level=huge"), 0);   // refused, after a partial parse
    c.errors();
    ASSERT_EQ(c.run("trace[diag_events | diag_fmwk] off"), 1) << c.errors();
    ASSERT_EQ(c.run("tevent[4] off"), 1) << c.errors();
    EXPECT_EQ(c.list().size(), 0u);
    uint64_t inuse = 0, total = 0;
    kgh_heap_sizes(c.gp, c.ctx->heap, &inuse, &total);
    EXPECT_EQ(inuse, inuse0) << "round " << round;
  }
}

TEST(EventCmd, MarkAndResetOfAContextHeapUseTheHeapManager) {
  Cmd c;
  void *heap = dbgdpsmHeapNew(c.ctx, nullptr, "test");
  ASSERT_NE(heap, nullptr);
  kghds *h = static_cast<kghds *>(heap);
  dbgdpsmAlloc(c.ctx, heap, 40, "before");
  uint64_t inuse0 = 0, total = 0;
  kgh_heap_sizes(c.gp, h, &inuse0, &total);
  void *mark = dbgdpsmMark(c.ctx, heap);
  ASSERT_NE(mark, nullptr);
  uint64_t marked = 0;
  kgh_heap_sizes(c.gp, h, &marked, &total);
  for (int i = 0; i < 50; ++i) dbgdpsmAlloc(c.ctx, heap, 300, "after");
  uint64_t grown = 0;
  kgh_heap_sizes(c.gp, h, &grown, &total);
  EXPECT_GT(grown, marked);
  dbgdpsmReset(c.ctx, heap, mark);
  uint64_t back = 0;
  kgh_heap_sizes(c.gp, h, &back, &total);
  EXPECT_LE(back, marked);
  EXPECT_GE(back, inuse0);
  dbgdpsmHeapFree(c.ctx, nullptr, &heap);
  EXPECT_EQ(heap, nullptr);
}
